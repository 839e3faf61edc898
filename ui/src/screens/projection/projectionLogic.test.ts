import { describe, expect, it } from 'vitest';
import {
  allInvalidated,
  arrowHead,
  autoStartKey,
  childPeriod,
  defaultPathIndex,
  focusLabel,
  isProjectionPeriod,
  livePrice,
  pathStatuses,
  pathStatusText,
  percentAgainst,
  placeAxisRows,
  priceScale,
  type ProjectionBar,
  type ProjectionPath,
} from './projectionLogic';

const bar = (dt: string, close: number, high = close, low = close): ProjectionBar => ({ dt, close_scaled: close, high_scaled: high, low_scaled: low });
const path = (confirm: number, invalidation: number): ProjectionPath => ({
  title: '路径',
  points_scaled: [1050, 1100],
  focus: null,
  confirm_scaled: confirm,
  invalidation_scaled: invalidation,
  watch: '',
  action: '',
});
const CREATED = '2026-12-24 10:00:00';

describe('periods', () => {
  it.each([
    ['1w', false, '1d'],
    ['1d', true, '30m'],
    ['30m', true, '5m'],
    ['5m', true, '1m'],
    ['1m', false, undefined],
  ] as const)('%s: supported %s, child %s', (period, supported, child) => {
    expect(isProjectionPeriod(period)).toBe(supported);
    expect(childPeriod(period)).toBe(child);
  });

  it('keys an automatic start by security and period', () => {
    expect(autoStartKey({ exchange: 'SH', code: '600000' }, '30m')).toBe('SH:600000:30m');
    expect(autoStartKey({ exchange: 'SH', code: '600000' }, '5m')).not.toBe(autoStartKey({ exchange: 'SH', code: '600000' }, '30m'));
  });
});

describe('live price', () => {
  it.each([
    [{ quoteLast: 1010, forming: bar('x', 1005), bars: [bar('y', 1000)], anchor: 990 }, 1010],
    [{ quoteLast: 0, forming: bar('x', 1005), bars: [bar('y', 1000)], anchor: 990 }, 1005],
    [{ bars: [bar('y', 1000)], anchor: 990 }, 1000],
    [{ bars: [], anchor: 990 }, 990],
    [{ bars: [] }, 0],
  ])('from %j is %i', (input, price) => {
    expect(livePrice(input)).toBe(price);
  });
});

describe('path statuses', () => {
  const anchor = 1000;
  it.each<[string, ProjectionPath, ProjectionBar[], number | null, string]>([
    ['a later close exactly at a lower invalidation', path(1100, 950), [bar('2026-12-24 10:30:00', 950)], null, 'invalidated'],
    ['a close at the invalidation before the projection', path(1100, 950), [bar('2026-12-24 09:30:00', 950)], null, 'pending'],
    ['a later close at an upper invalidation', path(900, 1080), [bar('2026-12-24 10:30:00', 1080)], null, 'invalidated'],
    ['an invalidation at the anchor never breaks', path(1100, 1000), [bar('2026-12-24 10:30:00', 1000)], null, 'pending'],
    ['an upper confirmation reached by the quote alone', path(1050, 950), [], 1050, 'active'],
    ['an upper confirmation reached by a later high', path(1050, 950), [bar('2026-12-24 10:30:00', 1020, 1060, 1010)], null, 'active'],
    ['a lower confirmation reached by a later low', path(980, 900), [bar('2026-12-24 10:30:00', 990, 995, 975)], null, 'active'],
    ['no value leaves the confirmation unmet', path(1050, 950), [], null, 'pending'],
  ])('%s', (_, p, bars, quoteLast, status) => {
    expect(pathStatuses({ paths: [p], anchor, createdAt: CREATED, bars, quoteLast })).toEqual([status]);
  });

  it('uses the forming bar only when it is not older than the projection', () => {
    const run = (dt: string) =>
      pathStatuses({ paths: [path(1050, 950)], anchor, createdAt: CREATED, bars: [], forming: bar(dt, 1060) })[0];
    expect(run('2026-12-24 10:00:00')).toBe('active');
    expect(run('2026-12-24 09:59:00')).toBe('pending');
  });

  it.each([
    [['pending', 'active', 'active'], 1, false],
    [['invalidated', 'pending'], 1, false],
    [['invalidated', 'invalidated'], 0, true],
    [[], 0, false],
  ] as const)('statuses %j select path %i, all invalidated %s', (statuses, index, all) => {
    expect(defaultPathIndex(statuses)).toBe(index);
    expect(allInvalidated(statuses)).toBe(all);
  });

  it.each([
    ['active', 0, '● 已触发 · 演进中'],
    ['pending', 0, '○ 主推演 · 待触发'],
    ['pending', 2, '○ 备选 · 待触发'],
    ['invalidated', 1, '× 已证伪'],
  ] as const)('%s path %i reads %s', (status, index, text) => {
    expect(pathStatusText(status, index)).toBe(text);
  });
});

describe('diagram geometry', () => {
  it.each([
    [1024, 1000, '+2.4%'],
    [990, 1000, '-1.0%'],
    [1000, 1000, '+0.0%'],
    [0, 1000, ''],
    [1000, 0, ''],
  ])('%i against %i is %j', (price, live, text) => {
    expect(percentAgainst(price, live)).toBe(text);
  });

  it('maps the padded price range onto the plot', () => {
    const y = priceScale([900, 1100, 0], 1000)!;
    // range 200, padding 24: 876..1124 onto 32..274
    expect(y(1124)).toBeCloseTo(32);
    expect(y(876)).toBeCloseTo(274);
    expect(priceScale([0, -1], 1000)).toBeUndefined();
  });

  it('keeps rows 27 apart, moving the lower one and giving it a connector', () => {
    expect(placeAxisRows([100, 102])).toEqual([
      { index: 0, y: 100, connector: false },
      { index: 1, y: 127, connector: true },
    ]);
  });

  it('pushes the stack up from the bottom and clamps into the plot', () => {
    const rows = placeAxisRows([260, 265, 270]);
    expect(rows.map((r) => r.y)).toEqual([220, 247, 274]);
    expect(placeAxisRows([10])[0]).toEqual({ index: 0, y: 38, connector: true });
  });

  it('draws the arrow head 10 units back at 30° either side', () => {
    const [a, b] = arrowHead({ x: 0, y: 0 }, { x: 10, y: 0 });
    expect(a.x).toBeCloseTo(10 - 10 * Math.cos(Math.PI / 6));
    expect(a.y).toBeCloseTo(5);
    expect(b.y).toBeCloseTo(-5);
  });

  it.each([
    ['二买确认', '二买确认'],
    ['一二三四五六七八九十一二三四', '一二三四五六七八九十一二三四'],
    ['一二三四五六七八九十一二三四五', '一二三四五六七八九十一二三…'],
  ])('cuts the focus label %s', (label, text) => {
    expect(focusLabel(label)).toBe(text);
  });
});
