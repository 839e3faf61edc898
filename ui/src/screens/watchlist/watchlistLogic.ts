// The frame around the views: which rows count as woken, the ticker's wake pill, the watchlist groups,
// where a dragged row lands and the order that results, and the target a right click names.

import type { AccountPageSnapshot, FillRow, Period, ShellSnapshot, StockRow, StockStreamSnapshot } from '../../ipc';
import { alertKindLabel, formatCount, formatMoney, formatScaledPrice, signalKindLabel } from '../../lib/format';
import { instrumentKindOf, parseSymbolText, sameSymbol, symbolKey, validateSymbol, type Symbol } from '../../lib/symbol';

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
  // A row dropped on its own line stays where it is (removing it first would lose its place).
  if (target.rowKey === draggedKey) return undefined;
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

/**
 * Elements that keep the platform's own text menu on a right click: text areas, text-like inputs that are
 * not disabled, and editable content.
 */
export function isEditableElement(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const element = target.closest('textarea, input, [contenteditable]:not([contenteditable="false"])');
  if (!element) return false;
  if (element instanceof HTMLInputElement) return !element.disabled && TEXT_INPUT_TYPES.has(element.type);
  return true;
}

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number']);

/** The element naming the target of a right click: the closest with `data-ctx`, else the first one in its table row. */
export function contextElementOf(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  return target.closest('[data-ctx]') ?? target.closest('tr')?.querySelector('[data-ctx]') ?? null;
}

/** What the workbench knows that names and summaries are read from. */
export interface ContextSources {
  shell?: ShellSnapshot;
  accountPage?: AccountPageSnapshot;
  stockStream?: StockStreamSnapshot;
}

/** A symbol's name: the element's hint, the shell's row, the held position, the open stream, the search history. */
export function symbolName(symbol: Symbol, hint: string | null | undefined, sources: ContextSources): string | undefined {
  if (hint) return hint;
  const { shell, accountPage, stockStream } = sources;
  return (
    shell?.all.find((row) => sameSymbol(row.symbol, symbol))?.name ??
    accountPage?.holdings.find((h) => sameSymbol(h.symbol, symbol))?.name ??
    (stockStream && sameSymbol(stockStream.hud.instrument.symbol, symbol) ? stockStream.hud.instrument.name : undefined) ??
    shell?.search_history.find((entry) => sameSymbol(entry.instrument.symbol, symbol))?.instrument.name
  );
}

/** "浦发银行 600000.SH", or the symbol alone without a name. */
export const nameAndCode = (symbol: Symbol, name: string | undefined) => (name ? `${name} ${symbolKey(symbol)}` : symbolKey(symbol));

interface EventEntryFields {
  kind: string;
  period?: string;
  summary?: string;
  signal?: { kind?: string };
  alert?: { kind?: string };
  ai_review_action?: string;
}

/** A stream event's copy text and whether it may be reviewed; the element's fallback without a stored entry. */
export function eventFacts(eventId: number, fallback: string | null | undefined, stream: StockStreamSnapshot | undefined): { summary: string; reviewable: boolean } {
  const entry = stream?.entries.find((e) => e.id === eventId && (e.kind === 'structure' || e.kind === 'defense')) as EventEntryFields | undefined;
  if (!entry || !stream) return { summary: (fallback ?? '').trim(), reviewable: false };
  const label = entry.kind === 'structure' ? signalKindLabel(entry.signal?.kind ?? '') : alertKindLabel(entry.alert?.kind ?? '');
  const summary = `${stream.hud.instrument.name} ${entry.period ?? ''} ${label} · ${entry.summary ?? ''}`.trim();
  return { summary, reviewable: entry.ai_review_action === 'available' };
}

/** A fill from the account page's list, else from the open stream's fill entries. */
export function findFill(fillId: number, sources: ContextSources): FillRow | undefined {
  return (
    sources.accountPage?.fills.find((f) => f.id === fillId) ??
    sources.stockStream?.entries.find((e) => e.kind === 'fill' && e.fill?.id === fillId)?.fill
  );
}

const sideText = (fill: FillRow) => (fill.side === 'buy' ? '买入' : '卖出');

/** "2026-01-05 浦发银行 600000.SH 买入 1,000 股 @ 10.50（成交额 ¥10,500.00）" */
export function fillSummary(fill: FillRow): string {
  const head = [fill.trade_date, fill.name, symbolKey(fill.symbol), sideText(fill), `${formatCount(fill.shares)} 股 @ ${formatScaledPrice(fill.price_scaled, fill.price_scale)}`].join(' ');
  return `${head}（成交额 ¥${formatMoney(fill.turnover_cents, false)}）`;
}

/** The question asked before a fill is deleted. */
export const deleteFillText = (fill: FillRow) =>
  `确定删除 ${fill.trade_date} ${fill.name} ${sideText(fill)} ${fill.shares} 股记录吗？删除后将立即重算账户持仓与盈亏。`;
