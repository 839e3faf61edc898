import type { ChartPayload, RawBar } from './payload';

// A made-up daily series with a structure on it, for tests, the sample page and the benchmark.

const DAY_MS = 86_400_000;

function dateText(index: number): string {
  const day = new Date(Date.UTC(2020, 0, 2) + index * DAY_MS);
  return `${day.toISOString().slice(0, 10)}T15:00:00`;
}

export function samplePayload(count = 160, scale = 100): ChartPayload {
  const bars: RawBar[] = [];
  let price = 10 * scale;
  for (let i = 0; i < count; i += 1) {
    const swing = Math.round(Math.sin(i / 9) * 0.35 * scale + Math.sin(i / 2.3) * 0.12 * scale);
    const open = price;
    const close = Math.max(scale, 10 * scale + swing + Math.round(i * 0.01 * scale));
    const high = Math.max(open, close) + Math.round(0.08 * scale);
    const low = Math.min(open, close) - Math.round(0.08 * scale);
    bars.push({ dt: dateText(i), open_scaled: open, close_scaled: close, high_scaled: high, low_scaled: low, volume_shares: 100_000 + (i % 7) * 15_000, amount_cents: (100_000 + i) * close });
    price = close;
  }
  // strokes between alternating extremes every ~14 bars
  const pivots: number[] = [];
  for (let i = 0; i < count - 6; i += 14) pivots.push(i);
  const point = (i: number, top: boolean) => ({ at: bars[i].dt, price_scaled: top ? bars[i].high_scaled : bars[i].low_scaled });
  const strokes = pivots.slice(0, -1).map((i, k) => ({ start: point(i, k % 2 === 1), end: point(pivots[k + 1], k % 2 === 0) }));
  const last = strokes[strokes.length - 1];
  const tail = count - 2;
  const centres = [];
  for (let k = 0; k + 3 < strokes.length; k += 4) {
    const a = strokes[k].start.at;
    const b = strokes[k + 2].end.at;
    const mid = bars[pivots[k + 1]].close_scaled;
    centres.push({ start_at: a, end_at: b, zd_scaled: mid - Math.round(0.12 * scale), zg_scaled: mid + Math.round(0.12 * scale), dd_scaled: mid - scale, gg_scaled: mid + scale });
  }
  const macd = bars.map((bar, i) => ({ at: bar.dt, dif: i < 3 ? null : Math.sin(i / 9) * 0.2, dea: i < 3 ? null : Math.sin((i - 3) / 9) * 0.18, hist: i < 3 ? null : (Math.sin(i / 9) - Math.sin((i - 3) / 9)) * 0.5 }));
  return {
    symbol: { exchange: 'SH', code: '600000' },
    period: '1d',
    price_scale: scale,
    quote: null,
    bars,
    forming: null,
    fractals: [],
    strokes,
    extending: last ? { start: last.end, end: { at: bars[tail].dt, price_scaled: bars[tail].close_scaled } } : null,
    unfinished: null,
    centres,
    markers: [
      { point: point(pivots[2], false), kind: '1B' },
      { point: point(pivots[3], true), kind: '3S' },
      { point: point(pivots[pivots.length - 3], pivots.length % 2 === 0), kind: pivots.length % 2 === 0 ? '3S' : '1B' },
      { point: point(pivots[pivots.length - 2], pivots.length % 2 === 1), kind: pivots.length % 2 === 1 ? '2S' : '2B' },
    ],
    macd,
    nest: [],
  };
}
