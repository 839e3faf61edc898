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

export const focusLabel = (label: string) => cutText(label, 14);

/** A path's colour slot: red, pink, green in turn. */
export const pathSlot = (index: number) => index % 3;

export type LevelKind = 'invalid' | 'linked' | 'dim';

/** How a level relates to the selected path: its invalidation, its confirmation or target, or neither. */
export function levelKind(level: ProjectionLevel, path: ProjectionPath | undefined): LevelKind {
  if (!path) return 'dim';
  if (level.price_scaled === path.invalidation_scaled) return 'invalid';
  if (level.price_scaled === path.confirm_scaled || level.price_scaled === path.points_scaled.at(-1)) return 'linked';
  return 'dim';
}

// The diagram's fixed frame (view box 920 × 296): realised structure, projected paths, price axis.
export const VIEW_WIDTH = 920;
export const VIEW_HEIGHT = 296;
export const REALISED_LEFT = 18;
export const ANCHOR_X = 326;
export const AXIS_X = 636;
const REALISED_SPAN = 292;
const PATH_SPAN = 286;

export interface DiagramPoint {
  at: string;
  price_scaled: number;
}

export interface DiagramStroke {
  start: DiagramPoint;
  end: DiagramPoint;
}

export interface DiagramCentre {
  start_at: string;
  end_at: string;
  zd_scaled: number;
  zg_scaled: number;
}

export interface DiagramSource {
  strokes: readonly DiagramStroke[];
  extending: DiagramStroke | null;
  unfinished: DiagramStroke | null;
  centres: readonly DiagramCentre[];
  markers: ReadonlyArray<{ point: DiagramPoint; kind: string }>;
}

/** The realised turning points: the last five finished strokes, then the stroke still moving. */
export function realisedNodes(source: DiagramSource): DiagramPoint[] {
  const strokes = source.strokes.slice(-5);
  const nodes: DiagramPoint[] = strokes.length > 0 ? [strokes[0].start, ...strokes.map((s) => s.end)] : [];
  const tail = source.extending ?? source.unfinished;
  if (tail) {
    if (nodes.length === 0) nodes.push(tail.start);
    const last = nodes[nodes.length - 1];
    if (tail.end.at !== last.at || tail.end.price_scaled !== last.price_scaled) nodes.push(tail.end);
  }
  return nodes;
}

/** The last centre, when the realised nodes reach into its time span. */
export function diagramCentre(source: DiagramSource, nodes: readonly DiagramPoint[]): DiagramCentre | undefined {
  const centre = source.centres.at(-1);
  if (!centre || nodes.length < 2) return undefined;
  return centre.end_at >= nodes[0].at && centre.start_at <= nodes[nodes.length - 1].at ? centre : undefined;
}

/** Every price the diagram must show, the live price first. */
export function diagramPrices(live: number, nodes: readonly DiagramPoint[], centre: DiagramCentre | undefined, spec: ProjectionSpec): number[] {
  return [
    live,
    ...nodes.map((n) => n.price_scaled),
    ...(centre ? [centre.zd_scaled, centre.zg_scaled] : []),
    ...spec.levels.map((l) => l.price_scaled),
    ...spec.paths.flatMap((p) => [p.confirm_scaled, p.invalidation_scaled, ...p.points_scaled]),
  ];
}

export interface PlacedNode extends DiagramPoint {
  x: number;
  y: number;
  high: boolean;
  badge?: string;
  showPrice: boolean;
}

/** Spreads the nodes over the realised column and marks highs, signal badges and printed prices. */
export function placeNodes(
  nodes: readonly DiagramPoint[],
  y: (price: number) => number,
  live: number,
  markers: DiagramSource['markers'],
  badgeOf: (kind: string) => string,
): PlacedNode[] {
  const n = nodes.length;
  return nodes.map((node, i) => {
    const left = i === 0 ? node.price_scaled : nodes[i - 1].price_scaled;
    const right = i === n - 1 ? live : nodes[i + 1].price_scaled;
    const marker = markers.find((m) => m.point.at === node.at && m.point.price_scaled === node.price_scaled);
    const badge = marker ? badgeOf(marker.kind) : undefined;
    return {
      ...node,
      x: REALISED_LEFT + (REALISED_SPAN * i) / n,
      y: y(node.price_scaled),
      high: node.price_scaled >= left && node.price_scaled >= right,
      badge,
      showPrice: i >= n - 3 || badge !== undefined,
    };
  });
}

/** A path's polyline from the anchor over its projected prices; its length rounded up drives the drawing. */
export function pathPoints(path: ProjectionPath, anchorY: number, y: (price: number) => number) {
  const prices = path.points_scaled.filter((p) => p > 0);
  const m = prices.length;
  const points = [{ x: ANCHOR_X, y: anchorY }, ...prices.map((p, k) => ({ x: ANCHOR_X + (PATH_SPAN * (k + 1)) / m, y: y(p) }))];
  let length = 0;
  for (let i = 1; i < points.length; i += 1) length += Math.hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  return { points, length: Math.ceil(length) };
}

/** The box of the centre between the first and last node inside its span; none when no node lies in it. */
export function centreBox(centre: DiagramCentre, nodes: readonly PlacedNode[], y: (price: number) => number) {
  const first = nodes.find((n) => n.at >= centre.start_at);
  const last = [...nodes].reverse().find((n) => n.at <= centre.end_at);
  if (!first || !last) return undefined;
  const x = first.x;
  const width = Math.min(ANCHOR_X - x - 6, Math.max(x + 36, last.x + 18) - x);
  const top = y(centre.zg_scaled);
  const height = Math.max(10, y(centre.zd_scaled) - top);
  const inside = width >= 58 && height >= 18;
  return { x, y: top, width, height, labelY: inside ? top + 14 : Math.max(40, top - 5), labelInside: inside };
}

/** The axis's text columns from the longest printed price: role tag, price, percentage and meaning. */
export function axisColumns(priceTexts: readonly string[]) {
  const w = Math.max(0, ...priceTexts.map((t) => t.length));
  const percent = 672 + Math.max(46, w * 7.6 + 6);
  const meaning = percent + 48;
  return { percent, meaning, meaningChars: Math.max(7, Math.floor((910 - meaning) / 12)) };
}

/** A text cut to `limit` characters, its last one replaced by "…" when it is longer. */
export function cutText(text: string, limit: number): string {
  const characters = [...text];
  return characters.length > limit ? `${characters.slice(0, limit - 1).join('')}…` : text;
}

/** The focus pill of the selected path: its width, kept in the path column, above the point unless near the top. */
export function focusPill(label: string, point: { x: number; y: number }) {
  const text = focusLabel(label);
  const width = Math.min(168, Math.max(92, [...text].length * 11 + 20));
  const x = Math.min(Math.max(point.x - width / 2, 334), AXIS_X - 6 - width);
  return { text, width, height: 22, x, y: point.y < 76 ? point.y + 15 : point.y - 34 };
}

/** A signal badge's width and place: centred on its node, inside the realised column, under the node. */
export function badgePill(text: string, node: { x: number; y: number }) {
  const width = Math.max(54, [...text].length * 8.5 + 14);
  const x = Math.min(Math.max(node.x - width / 2, REALISED_LEFT), ANCHOR_X - 6 - width);
  return { width, height: 17, x, y: node.y > 252 ? 275 : Math.min(275, node.y + 20) };
}
