import type { KLineData } from 'klinecharts';
import { describe, expect, it } from 'vitest';
import { bollLegend, maLegend } from './legend';

const bars = (closes: number[]): KLineData[] => closes.map((close, i) => ({ timestamp: i, open: close, high: close, low: close, close, volume: 1 }));

describe('candle-pane legend', () => {
  it('gives each MA at the bar, and n/a until the period has enough bars', () => {
    const series = bars([10, 11, 12, 13, 14]);
    expect(maLegend(series, 4, [3, 5, 10], 2).map((item) => `${item.label} ${item.value}`)).toEqual(['MA3 13.00', 'MA5 12.00', 'MA10 n/a']);
    expect(maLegend(series, 1, [3], 2)[0].value).toBe('n/a');
  });

  it('gives BOLL (20, 2) as the mean and two population deviations', () => {
    const series = bars(Array.from({ length: 20 }, (_, i) => (i % 2 === 0 ? 9 : 11)));
    expect(bollLegend(series, 19, 2).map((item) => item.value)).toEqual(['12.00', '10.00', '8.00']);
    expect(bollLegend(series, 18, 2).map((item) => item.value)).toEqual(['n/a', 'n/a', 'n/a']);
  });
});
