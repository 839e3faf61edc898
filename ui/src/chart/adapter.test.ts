import { describe, expect, it } from 'vitest';
import { macdLookup, structureGeometry, toChartBar, toChartBars } from './convert';
import { MARKER_OFFSET, macdRows, structureFigures } from './extensions';
import type { ChartPalette } from './palette';
import type { ChartPayload } from './payload';
import { addSubchart, defaultKlinePrefs, loadKlinePrefs, normalizeKlinePrefs, removeSubchart, switchSubchart, toggleMaPeriod, type KlinePrefs } from './prefs';
import { appendableBars, clampTime, singleFlight, ticksWhole, ticksWithin } from './setup';

const palette: ChartPalette = {
  up: 'red', down: 'green', accent: 'blue', stroke: 'ink', centreFill: 'fill', centreBorder: 'border', text: 't', textSecondary: 't2',
  textMuted: 't3', line: 'l', lineStrong: 'l2', crosshairBg: 'bg', card: 'card', fontFamily: 'f',
};

function payload(part: Partial<ChartPayload>): ChartPayload {
  return {
    symbol: { exchange: 'SH', code: '600000' }, period: '1d', price_scale: 100, quote: null, bars: [], forming: null, fractals: [],
    strokes: [], extending: null, unfinished: null, centres: [], markers: [], macd: [], nest: [], ...part,
  };
}

const pt = (at: string, price_scaled: number) => ({ at, price_scaled });
const T = (text: string) => Date.parse(`${text}+08:00`);

describe('bar conversion', () => {
  it('reads Beijing times, divides prices by the scale and gives the amount in yuan', () => {
    expect(toChartBar({ dt: '2024-01-02 15:00:00', open_scaled: 1000, close_scaled: 1010, high_scaled: 1020, low_scaled: 990, volume_shares: 500, amount_cents: 12345 }, 100)).toEqual({
      timestamp: T('2024-01-02T15:00:00'), open: 10, close: 10.1, high: 10.2, low: 9.9, volume: 500, turnover: 123.45,
    });
  });
  it('leaves the turnover out without an amount, gives 0 for an unreadable time and appends the forming bar last', () => {
    const bar = { dt: 'x', open_scaled: 1, close_scaled: 1, high_scaled: 1, low_scaled: 1, volume_shares: 0, amount_cents: null };
    expect(toChartBar(bar, 1000)).not.toHaveProperty('turnover');
    expect(toChartBar(bar, 1000).timestamp).toBe(0);
    const bars = toChartBars(payload({ bars: [{ ...bar, dt: '2024-01-02T15:00:00' }], forming: { ...bar, dt: '2024-01-03T15:00:00' } }));
    expect(bars.map((b) => b.timestamp)).toEqual([T('2024-01-02T15:00:00'), T('2024-01-03T15:00:00')]);
  });
});

describe('MACD values', () => {
  it('are taken by timestamp only; a bar without an entry has none and a null is no value', () => {
    const lookup = macdLookup([
      { at: '2024-01-02T15:00:00', dif: 0.1, dea: null, hist: -0.2 },
      { at: '2024-01-04T15:00:00', dif: 1, dea: 2, hist: 3 },
    ]);
    expect(macdRows([T('2024-01-04T15:00:00'), T('2024-01-03T15:00:00'), T('2024-01-02T15:00:00')], lookup)).toEqual([
      { dif: 1, dea: 2, hist: 3 },
      {},
      { dif: 0.1, dea: undefined, hist: -0.2 },
    ]);
  });
});

describe('structure overlay', () => {
  const s1 = { start: pt('2024-01-02T15:00:00', 1000), end: pt('2024-01-05T15:00:00', 1200) };
  const s2 = { start: pt('2024-01-05T15:00:00', 1200), end: pt('2024-01-09T15:00:00', 1100) };
  const x = (t: number) => (t - T('2024-01-02T15:00:00')) / 3_600_000;
  const y = (p: number) => 1000 - p * 10;

  it('draws an extending stroke that continues the last stroke dashed from its start, with no solid copy', () => {
    const geometry = structureGeometry(payload({ strokes: [s1, s2], extending: { start: s2.end, end: pt('2024-01-12T15:00:00', 1050) } }));
    expect(geometry.strokes).toHaveLength(1);
    expect(geometry.extending).toEqual({ startTime: T('2024-01-05T15:00:00'), startPrice: 12, endTime: T('2024-01-12T15:00:00'), endPrice: 10.5 });
    const lines = structureFigures(geometry, palette, x, y).filter((f) => f.type === 'line');
    expect(lines.map((f) => (f.styles as { style: string }).style)).toEqual(['solid', 'dashed']);
    expect((lines[1].attrs as { coordinates: unknown[] }).coordinates[0]).toEqual({ x: x(T('2024-01-05T15:00:00')), y: y(12) });
  });

  it.each([
    ['a different price', pt('2024-01-09T15:00:00', 1101)],
    ['a different time', pt('2024-01-10T15:00:00', 1100)],
  ])('keeps the last stroke solid when the extending stroke starts at %s', (_, start) => {
    const geometry = structureGeometry(payload({ strokes: [s1, s2], extending: { start, end: pt('2024-01-12T15:00:00', 1050) } }));
    expect(geometry.strokes).toHaveLength(2);
    expect(geometry.extending?.startTime).toBe(T(start.at));
  });

  it.each([
    ['1B', true, MARKER_OFFSET, 'red'],
    ['3S', false, -MARKER_OFFSET, 'green'],
  ])('puts "%s" 14 px from its point on the buy or sell side in its colour', (kind, buy, dy, colour) => {
    const geometry = structureGeometry(payload({ markers: [{ point: pt('2024-01-05T15:00:00', 1200), kind }] }));
    expect(geometry.markers[0].buy).toBe(buy);
    const [text] = structureFigures(geometry, palette, x, y);
    expect(text.attrs).toMatchObject({ text: kind, x: x(T('2024-01-05T15:00:00')), y: y(12) + dy, align: 'center', baseline: 'middle' });
    expect(text.styles).toMatchObject({ backgroundColor: colour, borderColor: colour, color: 'card', size: 11, weight: 600, borderRadius: 4 });
  });

  it('draws centres at least 4 px wide and 2 px high, in order before strokes, and caches per payload', () => {
    const p = payload({ strokes: [s1], centres: [{ start_at: '2024-01-02T15:00:00', end_at: '2024-01-02T15:00:00', zd_scaled: 1100, zg_scaled: 1100, dd_scaled: 0, gg_scaled: 0 }] });
    const figures = structureFigures(structureGeometry(p), palette, x, y);
    expect(figures.map((f) => f.type)).toEqual(['rect', 'line']);
    expect(figures[0].attrs).toMatchObject({ width: 4, height: 2 });
    expect(structureGeometry(p)).toBe(structureGeometry(p));
  });
});

describe('chart preferences', () => {
  it('normalise stored values', () => {
    expect(normalizeKlinePrefs({ maPeriods: [250, 5, 7], subcharts: ['RSI', 'RSI', 'VOL', 'MACD'], boll: 'true' })).toEqual({ maPeriods: [5, 250], boll: false, subcharts: ['RSI', 'VOL'] });
    expect(normalizeKlinePrefs({ maPeriods: [7], subcharts: 'VOL', boll: true })).toEqual({ maPeriods: [], boll: true, subcharts: ['VOL', 'MACD'] });
  });
  it.each([
    ['no text', null],
    ['unreadable JSON', '{'],
    ['a non-object', '3'],
  ])('give the defaults for %s', (_, text) => {
    expect(loadKlinePrefs({ getItem: () => text })).toEqual(defaultKlinePrefs());
  });
  it('give the defaults when the storage throws', () => {
    expect(loadKlinePrefs({ getItem: () => { throw new Error('blocked'); } })).toEqual(defaultKlinePrefs());
  });

  const prefs = (subcharts: KlinePrefs['subcharts']): KlinePrefs => ({ maPeriods: [10], boll: false, subcharts });
  it('keep MA periods in ascending order', () => {
    expect(toggleMaPeriod(prefs([]), 5, true).maPeriods).toEqual([5, 10]);
    expect(toggleMaPeriod(prefs([]), 10, false).maPeriods).toEqual([]);
  });
  it.each([
    ['adds a pane', addSubchart(prefs(['VOL']), 'KDJ').subcharts, ['VOL', 'KDJ']],
    ['adds nothing with two shown', addSubchart(prefs(['VOL', 'MACD']), 'KDJ').subcharts, ['VOL', 'MACD']],
    ['adds nothing already shown', addSubchart(prefs(['VOL']), 'VOL').subcharts, ['VOL']],
    ['swaps when the target is shown', switchSubchart(prefs(['VOL', 'MACD']), 'VOL', 'MACD').subcharts, ['MACD', 'VOL']],
    ['replaces otherwise', switchSubchart(prefs(['VOL', 'MACD']), 'VOL', 'RSI').subcharts, ['RSI', 'MACD']],
    ['closes a pane', removeSubchart(prefs(['VOL', 'MACD']), 'VOL').subcharts, ['MACD']],
  ])('%s', (_, got, want) => {
    expect(got).toEqual(want);
  });
});

describe('axis and loading rules', () => {
  const bars = [100, 200, 300].map((timestamp) => ({ timestamp, open: 1, high: 1, low: 1, close: 1 }));
  it('clamps dates and drops ticks outside the bars', () => {
    expect([clampTime(50, bars), clampTime(250, bars), clampTime(999, bars)]).toEqual([100, 250, 300]);
    expect(ticksWithin([{ value: 50 }, { value: 100 }, { value: 300 }, { value: 301 }], bars).map((t) => t.value)).toEqual([100, 300]);
  });
  it('drops a tick whose label would be cut at either edge of the axis', () => {
    const ticks = [4, 20, 200, 380, 396].map((coord) => ({ coord, text: '11:00', value: coord }));
    expect(ticksWhole(ticks, 400).map((t) => t.coord)).toEqual([20, 200, 380]);
  });
  const grown = (n: number) => [...bars, ...[400, 500, 600].slice(0, n).map((timestamp) => ({ timestamp, open: 1, high: 1, low: 1, close: 1 }))];
  it.each([
    ['the same length', 0, [300]],
    ['one more bar', 1, [300, 400]],
    ['two more bars', 2, [300, 400, 500]],
    ['three more bars', 3, null],
  ])('the large chart appends for %s', (_, n, want) => {
    expect(appendableBars('k', 'k', bars, grown(n), true)?.map((b) => b.timestamp) ?? null).toEqual(want);
  });
  it.each([
    ['another key', 'j', bars, true],
    ['no callback', 'k', bars, false],
    ['an empty previous list', 'k', [], true],
  ])('the large chart reloads with %s', (_, key, previous, cb) => {
    expect(appendableBars('k', key, previous, grown(1), cb)).toBeNull();
  });

  it('runs asks during a running request as exactly one more request', async () => {
    const resolvers: Array<() => void> = [];
    let calls = 0;
    const flight = singleFlight(() => {
      calls += 1;
      return new Promise<void>((done) => resolvers.push(done));
    });
    flight.run();
    flight.run();
    flight.run();
    expect(calls).toBe(1);
    resolvers[0]();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toBe(2);
    resolvers[1]();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toBe(2);
  });
});
