import type { KLineData, Period as LibraryPeriod } from 'klinecharts';
import { parseBeijingTime } from '../lib/format';
import type { ChartMacdPoint, ChartPayload, NestPoint, Period, RawBar } from './payload';

// Conversion of payload bars, times and structure into what the chart library draws.

export const LIBRARY_PERIODS: Record<Period, LibraryPeriod> = {
  '1w': { type: 'week', span: 1 },
  '1d': { type: 'day', span: 1 },
  '30m': { type: 'minute', span: 30 },
  '5m': { type: 'minute', span: 5 },
  '1m': { type: 'minute', span: 1 },
};

export function toChartBar(bar: RawBar, scale: number): KLineData {
  const out: KLineData = {
    timestamp: parseBeijingTime(bar.dt),
    open: bar.open_scaled / scale,
    high: bar.high_scaled / scale,
    low: bar.low_scaled / scale,
    close: bar.close_scaled / scale,
    volume: bar.volume_shares,
  };
  if (bar.amount_cents !== null && bar.amount_cents !== undefined) out.turnover = bar.amount_cents / 100;
  return out;
}

/** The payload's bars, then the forming bar, if any, last. */
export function toChartBars(payload: ChartPayload): KLineData[] {
  const bars = payload.bars.map((bar) => toChartBar(bar, payload.price_scale));
  if (payload.forming) bars.push(toChartBar(payload.forming, payload.price_scale));
  return bars;
}

export type MacdValues = Pick<ChartMacdPoint, 'dif' | 'dea' | 'hist'>;
export type MacdLookup = Map<number, MacdValues>;

export function macdLookup(points: readonly ChartMacdPoint[]): MacdLookup {
  const map: MacdLookup = new Map();
  for (const { at, dif, dea, hist } of points) map.set(parseBeijingTime(at), { dif, dea, hist });
  return map;
}

export function nestLookup(points: readonly NestPoint[]): Map<number, NestPoint> {
  const map = new Map<number, NestPoint>();
  for (const point of points) map.set(parseBeijingTime(point.at), point);
  return map;
}

export interface Segment {
  startTime: number;
  startPrice: number;
  endTime: number;
  endPrice: number;
}

export interface StructureGeometry {
  centres: Array<{ startTime: number; endTime: number; zg: number; zd: number }>;
  strokes: Segment[];
  extending: Segment | null;
  unfinished: Segment | null;
  markers: Array<{ time: number; price: number; kind: string; buy: boolean }>;
}

const BUY_KINDS = new Set(['1B', '2B', 'L2B', '3B']);

const geometryCache = new WeakMap<ChartPayload, StructureGeometry>();

/**
 * The drawable structure of one payload, computed once per payload object so that the overlay's
 * redraws only convert coordinates. When the extending stroke starts where the last finished stroke
 * ends, that stroke is still being extended: it is left out of the solid strokes and the dashed
 * extending line starts at its start instead.
 */
export function structureGeometry(payload: ChartPayload): StructureGeometry {
  const cached = geometryCache.get(payload);
  if (cached) return cached;
  const scale = payload.price_scale;
  const segment = (stroke: { start: { at: string; price_scaled: number }; end: { at: string; price_scaled: number } }): Segment => ({
    startTime: parseBeijingTime(stroke.start.at),
    startPrice: stroke.start.price_scaled / scale,
    endTime: parseBeijingTime(stroke.end.at),
    endPrice: stroke.end.price_scaled / scale,
  });
  let finished = payload.strokes;
  let extending = payload.extending ? segment(payload.extending) : null;
  const last = finished[finished.length - 1];
  const ext = payload.extending;
  if (ext && last && last.end.at === ext.start.at && last.end.price_scaled === ext.start.price_scaled) {
    finished = finished.slice(0, -1);
    extending = { ...segment(ext), startTime: parseBeijingTime(last.start.at), startPrice: last.start.price_scaled / scale };
  }
  const geometry: StructureGeometry = {
    centres: payload.centres.map((c) => ({
      startTime: parseBeijingTime(c.start_at),
      endTime: parseBeijingTime(c.end_at),
      zg: c.zg_scaled / scale,
      zd: c.zd_scaled / scale,
    })),
    strokes: finished.map(segment),
    extending,
    unfinished: payload.unfinished ? segment(payload.unfinished) : null,
    markers: payload.markers.map((m) => ({
      time: parseBeijingTime(m.point.at),
      price: m.point.price_scaled / scale,
      kind: m.kind,
      buy: BUY_KINDS.has(m.kind),
    })),
  };
  geometryCache.set(payload, geometry);
  return geometry;
}
