import { describe, expect, it } from 'vitest';
import {
  allInvalidated,
  arrowHead,
  autoStartKey,
  axisColumns,
  badgePill,
  centreBox,
  diagramCentre,
  focusPill,
  levelKind,
  placeNodes,
  realisedNodes,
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

describe('realised structure', () => {
  const p = (at: string, price: number) => ({ at, price_scaled: price });
  const stroke = (a: [string, number], b: [string, number]) => ({ start: p(...a), end: p(...b) });
  const strokes = [
    stroke(['01', 900], ['02', 1000]),
    stroke(['02', 1000], ['03', 950]),
    stroke(['03', 950], ['04', 1100]),
    stroke(['04', 1100], ['05', 1000]),
    stroke(['05', 1000], ['06', 1200]),
    stroke(['06', 1200], ['07', 1050]),
  ];
  const source = (extra: object = {}) => ({ strokes, extending: null, unfinished: null, centres: [], markers: [], ...extra });

  it.each([
    ['the last five strokes', source(), ['02', '03', '04', '05', '06', '07']],
    ['an extending stroke adds its end', source({ extending: stroke(['07', 1050], ['08', 1150]) }), ['02', '03', '04', '05', '06', '07', '08']],
    ['a tail ending on the last node adds nothing', source({ unfinished: stroke(['06', 1200], ['07', 1050]) }), ['02', '03', '04', '05', '06', '07']],
    ['without strokes the tail gives both ends', { ...source({ unfinished: stroke(['07', 1050], ['08', 990]) }), strokes: [] }, ['07', '08']],
  ])('%s', (_, input, ats) => {
    expect(realisedNodes(input).map((n) => n.at)).toEqual(ats);
  });

  it.each([
    ['overlapping', { start_at: '06', end_at: '09' }, true],
    ['ending before the first node', { start_at: '00', end_at: '01' }, false],
    ['starting after the last node', { start_at: '08', end_at: '09' }, false],
  ])('a centre %s is drawn: %s', (_, span, drawn) => {
    const nodes = realisedNodes(source());
    expect(diagramCentre(source({ centres: [{ ...span, zd_scaled: 1000, zg_scaled: 1100 }] }), nodes) !== undefined).toBe(drawn);
  });

  it('places nodes, marks highs against the live price and badges by marker', () => {
    const nodes = [p('a', 1000), p('b', 900), p('c', 1100), p('d', 1050), p('e', 1200)];
    const placed = placeNodes(nodes, (price) => price, 1150, [{ point: p('b', 900), kind: '1B' }], (kind) => `30m ${kind}`);
    expect(placed.map((n) => n.x)).toEqual([18, 18 + 292 / 5, 18 + (292 * 2) / 5, 18 + (292 * 3) / 5, 18 + (292 * 4) / 5]);
    expect(placed.map((n) => n.high)).toEqual([true, false, true, false, true]);
    expect(placed.map((n) => n.badge)).toEqual([undefined, '30m 1B', undefined, undefined, undefined]);
    expect(placed.map((n) => n.showPrice)).toEqual([false, true, true, true, true]);
  });

  it('boxes a centre from its first to its last node inside the realised column', () => {
    const nodes = placeNodes([p('a', 1000), p('b', 900), p('c', 1100)], (price) => 1200 - price, 1000, [], String);
    const box = centreBox({ start_at: 'b', end_at: 'c', zd_scaled: 950, zg_scaled: 1050 }, nodes, (price) => 1200 - price)!;
    expect(box).toMatchObject({ x: nodes[1].x, y: 150, height: 100, labelInside: true, labelY: 164 });
    expect(box.width).toBeCloseTo(nodes[2].x + 18 - nodes[1].x);
    expect(centreBox({ start_at: 'x', end_at: 'z', zd_scaled: 950, zg_scaled: 1050 }, nodes, (price) => price)).toBeUndefined();
  });
});

describe('diagram labels', () => {
  const path = { title: '', points_scaled: [1050, 1200], focus: null, confirm_scaled: 1100, invalidation_scaled: 950, watch: '', action: '' };
  it.each([
    [950, 'invalid'],
    [1100, 'linked'],
    [1200, 'linked'],
    [1050, 'dim'],
  ] as const)('a level at %i is %s for the selected path', (price, kind) => {
    expect(levelKind({ price_scaled: price, label: '', role: 'pivot' }, path)).toBe(kind);
  });

  it('widens the axis columns for long prices and keeps at least seven meaning characters', () => {
    expect(axisColumns(['10.00'])).toEqual({ percent: 672 + 46, meaning: 672 + 46 + 48, meaningChars: Math.floor((910 - 766) / 12) });
    expect(axisColumns(['1,680.000000000']).meaningChars).toBe(7);
  });

  it.each([
    [{ x: 340, y: 200 }, 334, 166],
    [{ x: 630, y: 60 }, 636 - 6 - 92, 75],
  ])('keeps the focus pill at %j inside the path column', (at, x, y) => {
    const pill = focusPill('确认', at);
    expect(pill.width).toBe(92);
    expect(pill.x).toBe(x);
    expect(pill.y).toBe(y);
  });

  it.each([
    [{ x: 18, y: 260 }, 18, 275],
    [{ x: 320, y: 100 }, 326 - 6 - 54, 120],
    [{ x: 150, y: 269.5 }, 150 - 27, 275],
  ])('keeps a badge at %j beside and under its node', (at, x, y) => {
    const badge = badgePill('1B', at);
    expect(badge.x).toBe(x);
    expect(badge.y).toBe(y);
  });
});
