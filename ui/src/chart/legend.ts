import type { KLineData } from 'klinecharts';

// The candle pane's indicator values, drawn as a line of the panel above the chart rather than by the
// library inside the pane, so in a narrow pane they never wrap over the candles, the centre boxes or the
// price labels.

export interface LegendItem {
  key: string;
  label: string;
  /** The value as drawn, "n/a" before the indicator has enough bars. */
  value: string;
  /** Index into the pane's line colours. */
  tone: number;
}

const NOT_YET = 'n/a';

function mean(bars: readonly KLineData[], end: number, count: number): number | undefined {
  if (count <= 0 || end < count - 1 || end >= bars.length) return undefined;
  let sum = 0;
  for (let i = end - count + 1; i <= end; i += 1) sum += bars[i].close;
  return sum / count;
}

/** MA of each period at bar `index` (the closes' simple mean), in the order of the periods. */
export function maLegend(bars: readonly KLineData[], index: number, periods: readonly number[], decimals: number): LegendItem[] {
  return periods.map((period, tone) => {
    const value = mean(bars, index, period);
    return { key: `ma${period}`, label: `MA${period}`, value: value === undefined ? NOT_YET : value.toFixed(decimals), tone };
  });
}

/** BOLL (20, 2) at bar `index`: the middle band and two population deviations above and below it. */
export function bollLegend(bars: readonly KLineData[], index: number, decimals: number): LegendItem[] {
  const mid = mean(bars, index, 20);
  let deviation = 0;
  if (mid !== undefined) {
    let squares = 0;
    for (let i = index - 19; i <= index; i += 1) squares += (bars[i].close - mid) ** 2;
    deviation = Math.sqrt(squares / 20);
  }
  const text = (v: number | undefined) => (v === undefined ? NOT_YET : v.toFixed(decimals));
  return [
    { key: 'boll-up', label: 'UP', value: text(mid === undefined ? undefined : mid + 2 * deviation), tone: 2 },
    { key: 'boll-mid', label: 'MID', value: text(mid), tone: 1 },
    { key: 'boll-dn', label: 'DN', value: text(mid === undefined ? undefined : mid - 2 * deviation), tone: 0 },
  ];
}
