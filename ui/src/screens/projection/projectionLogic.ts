// Trend projection rules that do not draw: which periods can be projected, the live price, each path's
// status from the bars that arrived after the projection, the default path, the percentage texts and the
// placement of the price-axis rows of the diagram.

import type { Period } from '../../ipc';
import { parseBeijingTime } from '../../lib/format';

export interface ProjectionBar {
  dt: string;
  high_scaled: number;
  low_scaled: number;
  close_scaled: number;
}

export interface ProjectionPath {
  title: string;
  points_scaled: number[];
  focus: { point_index: number; label: string } | null;
  confirm_scaled: number;
  invalidation_scaled: number;
  watch: string;
  action: string;
}

export interface ProjectionLevel {
  price_scaled: number;
  label: string;
  role: 'resistance' | 'pivot' | 'support';
}

export interface ProjectionSpec {
  levels: ProjectionLevel[];
  paths: ProjectionPath[];
}

export type PathStatus = 'active' | 'pending' | 'invalidated';

const SUPPORTED: readonly Period[] = ['1d', '30m', '5m'];
const CHILD: Partial<Record<Period, Period>> = { '1w': '1d', '1d': '30m', '30m': '5m', '5m': '1m' };

export const isProjectionPeriod = (period: Period) => SUPPORTED.includes(period);
export const childPeriod = (period: Period): Period | undefined => CHILD[period];

/** The key of one automatic start: a projection opens by itself once per security and period. */
export const autoStartKey = (symbol: { exchange: string; code: string }, period: Period) =>
  `${symbol.exchange}:${symbol.code}:${period}`;

export function livePrice(input: {
  quoteLast?: number | null;
  forming?: ProjectionBar | null;
  bars: readonly ProjectionBar[];
  anchor?: number | null;
}): number {
  if (input.quoteLast && input.quoteLast > 0) return input.quoteLast;
  if (input.forming) return input.forming.close_scaled;
  const last = input.bars.at(-1);
  if (last) return last.close_scaled;
  return input.anchor ?? 0;
}

export function pathStatuses(input: {
  paths: readonly ProjectionPath[];
  anchor: number;
  createdAt: string;
  bars: readonly ProjectionBar[];
  forming?: ProjectionBar | null;
  quoteLast?: number | null;
}): PathStatus[] {
  const since = parseBeijingTime(input.createdAt);
  const later = since > 0 ? input.bars.filter((bar) => parseBeijingTime(bar.dt) > since) : [];
  const extra: number[] = [];
  if (input.quoteLast && input.quoteLast > 0) extra.push(input.quoteLast);
  else if (input.forming && since > 0 && parseBeijingTime(input.forming.dt) >= since) extra.push(input.forming.close_scaled);
  const highs = [...later.map((bar) => bar.high_scaled), ...extra];
  const lows = [...later.map((bar) => bar.low_scaled), ...extra];
  const { anchor } = input;
  return input.paths.map((path) => {
    const stop = path.invalidation_scaled;
    const broken =
      (stop < anchor && later.some((bar) => bar.close_scaled <= stop)) ||
      (stop > anchor && later.some((bar) => bar.close_scaled >= stop));
    if (broken) return 'invalidated';
    const confirm = path.confirm_scaled;
    const reached = confirm >= anchor ? highs.some((high) => high >= confirm) : lows.some((low) => low <= confirm);
    return reached ? 'active' : 'pending';
  });
}

export const allInvalidated = (statuses: readonly PathStatus[]) =>
  statuses.length > 0 && statuses.every((status) => status === 'invalidated');

export function defaultPathIndex(statuses: readonly PathStatus[]): number {
  const active = statuses.indexOf('active');
  if (active >= 0) return active;
  const open = statuses.findIndex((status) => status !== 'invalidated');
  return open >= 0 ? open : 0;
}

export function pathStatusText(status: PathStatus, index: number): string {
  if (status === 'active') return '● 已触发 · 演进中';
  if (status === 'pending') return index === 0 ? '○ 主推演 · 待触发' : '○ 备选 · 待触发';
  return '× 已证伪';
}

/** A price against the live price, as "+2.4%" or "-1.0%"; empty when either is not positive. */
export function percentAgainst(price: number, live: number): string {
  if (!(price > 0) || !(live > 0)) return '';
  const value = ((price - live) / live) * 100;
  const text = value.toFixed(1);
  return `${value >= 0 && !text.startsWith('-') ? '+' : ''}${text}%`;
}

export const PLOT_TOP = 32;
export const PLOT_BOTTOM = 274;
const PLOT_HEIGHT = PLOT_BOTTOM - PLOT_TOP;

/** The price range of the diagram, padded, and the y of a price in it; none without any price. */
export function priceScale(prices: readonly number[], live: number): ((price: number) => number) | undefined {
  const values = prices.filter((price) => price > 0);
  if (values.length === 0) return undefined;
  let lo = Math.min(...values);
  let hi = Math.max(...values);
  const range = Math.max(hi - lo, Math.round(live * 0.025), 1);
  const padding = Math.max(1, Math.round(range * 0.12));
  lo -= padding;
  hi += padding;
  return (price) => PLOT_TOP + ((hi - price) / (hi - lo)) * PLOT_HEIGHT;
}

export const AXIS_ROW_GAP = 27;
const AXIS_ROW_MIN = 38;

/**
 * Places the axis rows so that none is closer than 27 to the one above, pushing the stack up from the
 * bottom when it overflows; a row moved more than 1.5 from its line gets a connector back to it.
 */
export function placeAxisRows(lineYs: readonly number[]): Array<{ index: number; y: number; connector: boolean }> {
  const rows = lineYs.map((y, index) => ({ index, line: y, y })).sort((a, b) => a.line - b.line);
  for (let i = 1; i < rows.length; i += 1) rows[i].y = Math.max(rows[i].y, rows[i - 1].y + AXIS_ROW_GAP);
  const last = rows.at(-1);
  if (last && last.y > PLOT_BOTTOM) {
    last.y = PLOT_BOTTOM;
    for (let i = rows.length - 2; i >= 0; i -= 1) rows[i].y = Math.min(rows[i].y, rows[i + 1].y - AXIS_ROW_GAP);
  }
  return rows.map(({ index, line, y }) => {
    const clamped = Math.min(PLOT_BOTTOM, Math.max(AXIS_ROW_MIN, y));
    return { index, y: clamped, connector: Math.abs(clamped - line) > 1.5 };
  });
}

/** The two back corners of an arrow head whose tip is `to`, 10 units back and 30° to either side. */
export function arrowHead(from: { x: number; y: number }, to: { x: number; y: number }): Array<{ x: number; y: number }> {
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  return [angle - Math.PI / 6, angle + Math.PI / 6].map((a) => ({ x: to.x - 10 * Math.cos(a), y: to.y - 10 * Math.sin(a) }));
}

export function focusLabel(label: string): string {
  const characters = [...label];
  return characters.length > 14 ? `${characters.slice(0, 13).join('')}…` : label;
}
