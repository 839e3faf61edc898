import { describe, expect, it } from 'vitest';
import type { NestPoint } from './payload';
import { hoveredReadout, nestChips, nestRatioText } from './readout';

const entry = (part: Partial<NestPoint>): NestPoint => ({
  at: '2024-01-02T15:00:00', upper_period: '1w', upper_state: 'up', current_state: 'buy_signal', lower_period: '30m', lower_state: 'consolidate', divergence_ratio: null, summary: '', ...part,
});

describe('nest strip', () => {
  it('shows the upper, own and lower chips with their words and tones, the own period current', () => {
    expect(nestChips(entry({}), '1d')).toEqual([
      { role: '大级', period: '1w', word: '向上', tone: 'up', current: false },
      { role: '本级', period: '1d', word: '买点/背驰', tone: 'buy', current: true },
      { role: '次级', period: '30m', word: '中枢', tone: 'flat', current: false },
    ]);
  });
  it('shows only the own chip without upper and lower periods, and "无数据" without any entry', () => {
    expect(nestChips(entry({ upper_period: null, lower_period: null, current_state: 'sell_signal' }), '1d').map((c) => [c.role, c.word, c.tone])).toEqual([['本级', '卖点', 'down']]);
    expect(nestChips(undefined, '5m')).toEqual([{ role: '本级', period: '5m', word: '无数据', tone: 'none', current: true }]);
  });
  it.each([
    [0.6234, '力度比 0.62'],
    [1, '力度比 1.00'],
    [null, null],
    [Number.NaN, null],
  ])('gives the ratio %s as %s', (ratio, text) => {
    expect(nestRatioText(entry({ divergence_ratio: ratio }))).toBe(text);
  });
});

describe('hovered readout', () => {
  const bar = { timestamp: 1, open: 10, high: 10.5, low: 9.8, close: 10.2, volume: 1234.6, turnover: 5_000_000 };
  it('prints prices by the scale, the change against the bar before, volume and amount', () => {
    expect(hoveredReadout({ bar, previousClose: 10 }, 100)).toEqual({ open: '10.00', high: '10.50', low: '9.80', close: '10.20', change: 200, volume: '1,235', amount: '500.00万' });
    expect(hoveredReadout({ bar, previousClose: 10 }, 1000).close).toBe('10.200');
  });
  it.each([
    ['the first bar', undefined],
    ['a non-positive previous close', 0],
  ])('shows no change for %s', (_, previousClose) => {
    expect(hoveredReadout({ bar, previousClose }, 100).change).toBeUndefined();
  });
  it('shows a dash without volume or amount', () => {
    expect(hoveredReadout({ bar: { timestamp: 1, open: 1, high: 1, low: 1, close: 1 }, previousClose: 1 }, 100)).toMatchObject({ volume: '—', amount: '—' });
  });
});
