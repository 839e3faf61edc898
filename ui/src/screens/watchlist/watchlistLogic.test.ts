import { stockRow } from '../../test/rows';
import { describe, expect, it } from 'vitest';
import type { StockRow } from '../../ipc';
import type { Symbol } from '../../lib/symbol';
import {
  dropTargetAt,
  monitorHasWoken,
  observationAfterDrop,
  orderAfterDrop,
  parseContextTarget,
  shortIndexName,
  wakePillRow,
  watchlistGroups,
  type Box,
} from './watchlistLogic';

const row = (code: string, overrides: Partial<StockRow> = {}) => stockRow(code, overrides);
const sh = (code: string): Symbol => ({ exchange: 'SH', code });
const key = (code: string) => `${code}.SH`;

describe('woken rows', () => {
  it('prefers a held row that is both woken and unread', () => {
    const holdings = [row('600000', { highlight_active: true }), row('600004', { highlight_active: true, unread: true })];
    const watchlist = [row('600009', { observed: true, highlight_active: true, unread: true })];
    expect(wakePillRow(holdings, watchlist)?.symbol.code).toBe('600004');
  });

  it.each([
    ['an observed woken row', [], [row('600009', { observed: true, highlight_active: true })], '600009'],
    ['an unread row that is not highlighted', [row('600000', { unread: true })], [], undefined],
    ['an unobserved watchlist row', [], [row('600009', { highlight_active: true })], undefined],
  ])('%s', (_, holdings, watchlist, code) => {
    expect(wakePillRow(holdings, watchlist)?.symbol.code).toBe(code);
  });

  it('puts the dot on the monitor for unread or highlighted candidates only', () => {
    expect(monitorHasWoken([row('600000', { unread: true })], [])).toBe(true);
    expect(monitorHasWoken([], [row('600009', { unread: true })])).toBe(false);
  });
});

describe('groups', () => {
  it('splits the watchlist into observed, plain and index rows, leaving held rows out', () => {
    const groups = watchlistGroups(
      [row('600000')],
      [row('600000', { observed: true }), row('600004', { observed: true }), row('600009'), { ...row('399001'), symbol: { exchange: 'SZ', code: '399001' } }],
    );
    expect(groups.map((g) => [g.id, g.rows.map((r) => r.symbol.code)])).toEqual([
      ['holdings', ['600000']],
      ['observed', ['600004']],
      ['watchlist', ['600009']],
      ['indices', ['399001']],
    ]);
    expect(watchlistGroups([], []).map((g) => g.id)).toEqual(['holdings', 'observed', 'watchlist']);
  });
});

describe('dragging', () => {
  const box = (top: number, bottom: number): Box => ({ left: 0, right: 200, top, bottom });
  const groups = [
    { id: 'holdings' as const, box: box(0, 100), rows: [] },
    { id: 'observed' as const, box: box(100, 160), rows: [] },
    { id: 'watchlist' as const, box: box(160, 300), rows: [{ key: key('600009'), box: box(190, 220) }, { key: key('600010'), box: box(220, 250) }] },
  ];
  it.each([
    [{ x: 50, y: 50 }, undefined],
    [{ x: 50, y: 130 }, { group: 'observed', place: 'after' }],
    [{ x: 50, y: 200 }, { group: 'watchlist', rowKey: key('600009'), place: 'before' }],
    [{ x: 50, y: 206 }, { group: 'watchlist', rowKey: key('600010'), place: 'before' }],
    [{ x: 50, y: 240 }, { group: 'watchlist', rowKey: key('600010'), place: 'after' }],
    [{ x: 50, y: 290 }, { group: 'watchlist', rowKey: key('600010'), place: 'after' }],
    [{ x: 220, y: 200 }, { group: 'watchlist', rowKey: key('600009'), place: 'before' }],
    [{ x: 230, y: 200 }, undefined],
  ])('a pointer at %j lands at %j', (pointer, target) => {
    expect(dropTargetAt(pointer, groups)).toEqual(target);
  });

  const order = ['600004', '600009', '600010', '600011'].map(sh);
  it.each([
    ['before the first 自选 row', sh('600011'), { group: 'watchlist', rowKey: key('600009'), place: 'before' }, [], ['600004', '600011', '600009', '600010']],
    ['in place', sh('600009'), { group: 'watchlist', rowKey: key('600010'), place: 'before' }, [], undefined],
    ['onto its own row', sh('600009'), { group: 'watchlist', rowKey: key('600009'), place: 'after' }, [], undefined],
    ['into an empty group after its tail', sh('600004'), { group: 'observed', place: 'after' }, [key('600004')], ['600009', '600010', '600011', '600004']],
    ['into a group after its last remaining row', sh('600004'), { group: 'watchlist', place: 'after' }, [key('600009'), key('600010')], ['600009', '600010', '600004', '600011']],
    ['after the tail that is already last', sh('600011'), { group: 'watchlist', place: 'after' }, [key('600009'), key('600010'), key('600011')], undefined],
  ] as const)('a drop %s', (_, dragged, target, groupKeys, next) => {
    expect(orderAfterDrop(order, dragged, target, groupKeys)?.map((s) => s.code)).toEqual(next);
  });

  it.each([
    ['observed', 'watchlist', false],
    ['watchlist', 'observed', true],
    ['watchlist', 'watchlist', undefined],
  ] as const)('a drop from %s into %s sets observation %s', (source, group, observed) => {
    expect(observationAfterDrop(source, { group, place: 'after' })).toBe(observed);
  });
});

describe('context targets and names', () => {
  it.each([
    ['chat', { kind: 'chat' }],
    ['hud-chart', { kind: 'hud-chart' }],
    ['stock:sh.600000', { kind: 'stock', symbol: sh('600000') }],
    ['holding:600000.SH', { kind: 'holding', symbol: sh('600000') }],
    ['event:42:30m', { kind: 'event', eventId: 42, period: '30m' }],
    ['event:42:60m', undefined],
    ['event:x:30m', undefined],
    ['fill:7', { kind: 'fill', fillId: 7 }],
    ['fill:0', undefined],
    ['stock:SH.123456', undefined],
    ['other', undefined],
    [null, undefined],
  ])('%j reads as %j', (value, target) => {
    expect(parseContextTarget(value)).toEqual(target);
  });

  it.each([
    ['上证指数', '上证'],
    ['深证成指', '深成'],
    ['创业板指', '创业板'],
    ['沪深300', '沪深300'],
  ])('shortens %s to %s', (name, short) => {
    expect(shortIndexName(name)).toBe(short);
  });
});
