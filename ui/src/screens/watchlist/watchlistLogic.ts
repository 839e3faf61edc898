// The frame around the views: which rows count as woken, the ticker's wake pill, the watchlist groups,
// where a dragged row lands and the order that results, and the target a right click names.

import type { Period, StockRow } from '../../ipc';
import { instrumentKindOf, parseSymbolText, symbolKey, validateSymbol, type Symbol } from '../../lib/symbol';

/** A row that wants attention; the ticker pill, the monitor dot and the watchlist dot all use this test. */
export const isWoken = (row: Pick<StockRow, 'highlight_active' | 'unread'>) => row.highlight_active || row.unread;

const isIndexRow = (row: StockRow) => instrumentKindOf(row.symbol) === 'index';

/** Held rows first, then observed watchlist rows that are not indices. */
export function wakeCandidates(holdings: readonly StockRow[], watchlist: readonly StockRow[]): StockRow[] {
  return [...holdings, ...watchlist.filter((row) => row.observed && !isIndexRow(row))];
}

/** The row the wake pill names: the first that is both woken and unread, else the first woken one. */
export function wakePillRow(holdings: readonly StockRow[], watchlist: readonly StockRow[]): StockRow | undefined {
  const candidates = wakeCandidates(holdings, watchlist);
  return candidates.find((row) => row.highlight_active && row.unread) ?? candidates.find((row) => row.highlight_active);
}

export const monitorHasWoken = (holdings: readonly StockRow[], watchlist: readonly StockRow[]) =>
  wakeCandidates(holdings, watchlist).some(isWoken);

export type GroupId = 'holdings' | 'observed' | 'watchlist' | 'indices';

export interface WatchlistGroup {
  id: GroupId;
  label: string;
  rows: StockRow[];
  emptyText?: string;
  droppable: boolean;
}

export function watchlistGroups(holdings: readonly StockRow[], watchlist: readonly StockRow[]): WatchlistGroup[] {
  const held = new Set(holdings.map((row) => symbolKey(row.symbol)));
  const plain = watchlist.filter((row) => !isIndexRow(row) && !held.has(symbolKey(row.symbol)));
  const indices = watchlist.filter(isIndexRow);
  const groups: WatchlistGroup[] = [
    { id: 'holdings', label: '持仓', rows: [...holdings], emptyText: '暂无持仓', droppable: false },
    { id: 'observed', label: '观察', rows: plain.filter((row) => row.observed), emptyText: '拖入或点击眼睛加入观察', droppable: true },
    { id: 'watchlist', label: '自选', rows: plain.filter((row) => !row.observed), emptyText: '搜索股票加入自选', droppable: true },
  ];
  if (indices.length > 0) groups.push({ id: 'indices', label: '收藏指数', rows: indices, droppable: false });
  return groups;
}

export interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface DropTarget {
  group: 'observed' | 'watchlist';
  rowKey?: string;
  place: 'before' | 'after';
}

/** Where a drag at the pointer lands, from the boxes of the droppable groups and their rows. */
export function dropTargetAt(
  pointer: { x: number; y: number },
  groups: ReadonlyArray<{ id: GroupId; box: Box; rows: ReadonlyArray<{ key: string; box: Box }> }>,
): DropTarget | undefined {
  const group = groups.find(
    (g) => pointer.x >= g.box.left - 24 && pointer.x <= g.box.right + 24 && pointer.y >= g.box.top && pointer.y <= g.box.bottom,
  );
  if (!group || (group.id !== 'observed' && group.id !== 'watchlist')) return undefined;
  if (group.rows.length === 0) return { group: group.id, place: 'after' };
  const before = group.rows.find((row) => (row.box.top + row.box.bottom) / 2 >= pointer.y);
  if (before) return { group: group.id, rowKey: before.key, place: 'before' };
  const after = group.rows.find((row) => row.box.bottom >= pointer.y) ?? group.rows[group.rows.length - 1];
  return { group: group.id, rowKey: after.key, place: 'after' };
}

/**
 * The whole watchlist order after a drop, or none when nothing moved. Without a target row the symbol
 * goes after the last row of the target group still in the list, else to the end.
 */
export function orderAfterDrop(
  order: readonly Symbol[],
  dragged: Symbol,
  target: DropTarget,
  groupRowKeys: readonly string[],
): Symbol[] | undefined {
  const draggedKey = symbolKey(dragged);
  const rest = order.filter((symbol) => symbolKey(symbol) !== draggedKey);
  let index: number;
  if (target.rowKey !== undefined) {
    const at = rest.findIndex((symbol) => symbolKey(symbol) === target.rowKey);
    index = at < 0 ? rest.length : target.place === 'before' ? at : at + 1;
  } else {
    const keys = rest.map(symbolKey);
    const tail = [...groupRowKeys].reverse().find((key) => keys.includes(key));
    index = tail === undefined ? rest.length : keys.indexOf(tail) + 1;
  }
  const next = [...rest.slice(0, index), dragged, ...rest.slice(index)];
  const same = next.length === order.length && next.every((symbol, i) => symbolKey(symbol) === symbolKey(order[i]));
  return same ? undefined : next;
}

/** Observation after a drop into another group: on in "观察", off in "自选"; none within one group. */
export function observationAfterDrop(source: GroupId, target: DropTarget): boolean | undefined {
  return source === target.group ? undefined : target.group === 'observed';
}

export type ContextTarget =
  | { kind: 'chat' }
  | { kind: 'hud-chart' }
  | { kind: 'stock' | 'holding'; symbol: Symbol }
  | { kind: 'event'; eventId: number; period: Period }
  | { kind: 'fill'; fillId: number };

const PERIODS: readonly Period[] = ['1w', '1d', '30m', '5m', '1m'];

/** "SH.600000" in any case, else the general symbol text. */
export function contextSymbol(text: string): Symbol | undefined {
  const prefixed = /^(sh|sz)\.(\d{6})$/i.exec(text.trim());
  if (prefixed) return validateSymbol(prefixed[1].toUpperCase(), prefixed[2]);
  return parseSymbolText(text);
}

export function parseContextTarget(value: string | null | undefined): ContextTarget | undefined {
  if (!value) return undefined;
  if (value === 'chat' || value === 'hud-chart') return { kind: value };
  const colon = value.indexOf(':');
  if (colon < 0) return undefined;
  const kind = value.slice(0, colon);
  const rest = value.slice(colon + 1);
  if (kind === 'stock' || kind === 'holding') {
    const symbol = contextSymbol(rest);
    return symbol ? { kind, symbol } : undefined;
  }
  if (kind === 'event') {
    const [id, period] = rest.split(':');
    const eventId = Number(id);
    return /^-?\d+$/.test(id ?? '') && Number.isSafeInteger(eventId) && PERIODS.includes(period as Period)
      ? { kind, eventId, period: period as Period }
      : undefined;
  }
  if (kind === 'fill') {
    const fillId = Number(rest);
    return /^\d+$/.test(rest) && Number.isSafeInteger(fillId) && fillId > 0 ? { kind, fillId } : undefined;
  }
  return undefined;
}

const SHORT_INDEX_NAMES: Record<string, string> = { 上证指数: '上证', 深证成指: '深成', 创业板指: '创业板' };
export const shortIndexName = (name: string) => SHORT_INDEX_NAMES[name] ?? name;
