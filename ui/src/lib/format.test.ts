import { describe, expect, it } from 'vitest';
import {
  alertKindLabel,
  changeBps,
  formatBeijingClock,
  formatBigAmount,
  formatCount,
  formatElapsed,
  formatMoney,
  formatPercent,
  formatScaledPrice,
  formatSeconds,
  formatSignedMoney,
  parseBeijingTime,
  parseScaledPrice,
  signalKindLabel,
  stopBasisLabel,
  timeOfDay,
  toneClass,
  toneOf,
} from './format';

describe('formatScaledPrice', () => {
  it.each([
    [-1234, 100, '-12.34'],
    [5, 1000, '0.005'],
    [123456, 100, '1234.56'],
    [7, 100, '0.07'],
    [-7, 100, '-0.07'],
    [1234.9, 100, '12.34'],
    [-1234.9, 100, '-12.34'],
    [0, 100, '0.00'],
    [1235, 1000, '1.235'],
  ])('%s at scale %s is %s', (value, scale, text) => expect(formatScaledPrice(value, scale)).toBe(text));
});

describe('parseScaledPrice', () => {
  it.each([
    ['12.34', 100, 1234],
    ['1.5', 100, 150],
    ['1.2349', 100, 123],
    ['1.235', 100, 124],
    ['-0.005', 100, -1],
    ['+5', 100, 500],
    ['007.10', 100, 710],
    ['  9.99 ', 100, 999],
    ['1.2345', 1000, 1235],
    ['0.9995', 1000, 1000],
  ])('%j at scale %s is %s', (text, scale, value) => expect(parseScaledPrice(text, scale)).toBe(value));

  it.each(['', '   ', '1,234.5', '¥5', '.5', '5.', '- 5', '1e3', '12a', '9007199254740992', '90071992547409.92'])(
    'refuses %j',
    (text) => expect(parseScaledPrice(text)).toBeUndefined(),
  );

  it('rounds a price back to the same text at fund scale', () => {
    expect(formatScaledPrice(parseScaledPrice('1.2345', 1000)!, 1000)).toBe('1.235');
  });
});

describe('counts and money', () => {
  it.each([
    [12300, '12,300'],
    [999, '999'],
    [1234567.8, '1,234,567'],
    [-1000, '-1,000'],
  ])('formatCount(%s) is %s', (value, text) => expect(formatCount(value)).toBe(text));

  it.each([
    [123456789, true, '¥ 1,234,567.89'],
    [-5, true, '-¥ 0.05'],
    [0, false, '0.00'],
    [100, false, '1.00'],
  ])('formatMoney(%s, %s) is %s', (cents, symbol, text) => expect(formatMoney(cents, symbol)).toBe(text));

  it.each([
    [-5, true, '-¥0.05'],
    [123456, true, '+¥1,234.56'],
    [0, false, '0.00'],
    [null, false, '—'],
    [undefined, true, '—'],
  ])('formatSignedMoney(%s, %s) is %s', (cents, symbol, text) => expect(formatSignedMoney(cents, symbol)).toBe(text));

  it.each([
    [123456789, '123.46万'],
    [999999, '9999.99'],
    [1000000, '1.00万'],
    [-1000000, '-1.00万'],
    [-999999, '-9999.99'],
    [9999990000, '9999.99万'],
    [9999999999, '10000.00万'], // rounds within the unit below 10^8 yuan
    [10000000000, '1.00亿'],
    [-2.5e10, '-2.50亿'],
    [1.5e12, '150.00亿'],
    [1e14, '1.00万亿'],
    [-1e14, '-1.00万亿'],
    [0, '0.00'],
    [null, '—'],
  ])('formatBigAmount(%s) is %s', (cents, text) => expect(formatBigAmount(cents)).toBe(text));
});

describe('ratios and tones', () => {
  it.each([
    [1234, true, '+12.34%'],
    [-56, false, '-0.56%'],
    [-56, true, '-0.56%'],
    [0, true, '0.00%'],
    [1234, false, '12.34%'],
    [undefined, true, '—'],
  ])('formatPercent(%s, %s) is %s', (bps, plus, text) => expect(formatPercent(bps, plus)).toBe(text));

  it.each([
    [1100, 1000, 1000],
    [999, 1000, -10],
    [1000, 0, undefined],
    [0, 1000, undefined],
    [-5, 1000, undefined],
    [10001, 20000, -4999], // -4999.5 rounds upward,
    [20001, 20000, 1], // 0.5 bps rounds up
  ])('changeBps(%s, %s) is %s', (last, reference, bps) => expect(changeBps(last, reference)).toBe(bps));

  it.each([
    [5, 'danger', 'sv-up'],
    [-5, 'success', 'sv-down'],
    [0, 'neutral', 'sv-flat'],
    [undefined, 'neutral', 'sv-flat'],
  ] as const)('toneOf(%s) is %s', (value, tone, cls) => {
    expect(toneOf(value)).toBe(tone);
    expect(toneClass(value)).toBe(cls);
  });

  it('shows a missing reference price as a dash in the neutral tone', () => {
    const bps = changeBps(1000, 0);
    expect([formatPercent(bps, true), toneOf(bps)]).toEqual(['—', 'neutral']);
  });
});

describe('Beijing times', () => {
  it.each([
    ['2026-01-05T09:31:00', Date.UTC(2026, 0, 5, 1, 31)],
    ['2026-01-05 09:31:00', Date.UTC(2026, 0, 5, 1, 31)],
    ['2026-01-05T09:31:00.250', Date.UTC(2026, 0, 5, 1, 31, 0, 250)],
    ['2026-01-05T00:00:00', Date.UTC(2026, 0, 4, 16)],
    ['不是时间', 0],
    ['', 0],
  ])('parseBeijingTime(%j)', (text, instant) => expect(parseBeijingTime(text)).toBe(instant));

  it('reads the Beijing wall clock whatever the computer zone', () => {
    expect(formatBeijingClock(Date.UTC(2026, 0, 4, 16, 5, 9))).toBe('00:05:09');
    expect(formatBeijingClock(parseBeijingTime('2026-06-30 23:59:59'))).toBe('23:59:59');
  });

  it.each([
    ['2026-01-05T09:31:00', '09:31'],
    ['2026-01-05 09:31:00', '09:31'],
    ['14:57:03', '14:57'],
  ])('timeOfDay(%j) is %s', (text, hhmm) => expect(timeOfDay(text)).toBe(hhmm));

  it.each([
    [59_999, '59s'],
    [60_000, '1m 0s'],
    [61_000, '1m 1s'],
    [-5, '0s'],
  ])('formatElapsed(%s) is %s', (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it.each([
    [12345, '12.3s'],
    [-10, '0.0s'],
    [undefined, '0.0s'],
  ])('formatSeconds(%s) is %s', (ms, text) => expect(formatSeconds(ms)).toBe(text));
});

describe('labels', () => {
  it('names the signal, alert and stop kinds', () => {
    expect(['1B', '2B', 'L2B', '3B', '1S', '2S', '3S'].map(signalKindLabel)).toEqual(['一买', '二买', '类二买', '三买', '一卖', '二卖', '三卖']);
    expect(['stop_broken', 'target_reached', 'observation_reached', 'watch_invalidated'].map(alertKindLabel)).toEqual([
      '跌破止损位',
      '到达目标价',
      '入场机会到位',
      '入场计划已破坏',
    ]);
    expect(['centre_zg', 'breakeven', 'manual', 'anchor', ''].map(stopBasisLabel)).toEqual(['中枢上沿', '保本', '手动', '锚点', '锚点']);
  });
});
