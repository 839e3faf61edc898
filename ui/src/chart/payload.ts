// The chart payload as the back end sends it for "chart_payload": bars, the forming bar and the
// structure the analysis found. Keys are the wire keys.

export type Period = '1w' | '1d' | '30m' | '5m' | '1m';
export const PERIODS: readonly Period[] = ['1w', '1d', '30m', '5m', '1m'];

export interface SymbolRef {
  exchange: 'SH' | 'SZ';
  code: string;
}

export interface RawBar {
  symbol?: SymbolRef;
  period?: Period;
  dt: string;
  open_scaled: number;
  close_scaled: number;
  high_scaled: number;
  low_scaled: number;
  volume_shares: number;
  amount_cents: number | null;
}

export interface PricePoint {
  at: string;
  price_scaled: number;
}

export interface Stroke {
  start: PricePoint;
  end: PricePoint;
}

export interface ChartCentre {
  start_at: string;
  end_at: string;
  zd_scaled: number;
  zg_scaled: number;
  dd_scaled: number;
  gg_scaled: number;
}

export interface ChartMarker {
  point: PricePoint;
  kind: string;
}

export interface ChartMacdPoint {
  at: string;
  dif: number | null;
  dea: number | null;
  hist: number | null;
}

export type NestState = 'up' | 'down' | 'buy_signal' | 'sell_signal' | 'consolidate' | 'unavailable' | 'none';

export interface NestPoint {
  at: string;
  upper_period: Period | null;
  upper_state: NestState;
  current_state: NestState;
  lower_period: Period | null;
  lower_state: NestState;
  divergence_ratio: number | null;
  summary: string;
}

export interface ChartQuote {
  instrument: { symbol: SymbolRef; name: string; kind: string; price_scale: number };
  last_scaled: number;
  previous_close_scaled: number;
  [key: string]: unknown;
}

export interface ChartPayload {
  symbol: SymbolRef;
  period: Period;
  price_scale: number;
  quote: ChartQuote | null;
  bars: RawBar[];
  forming: RawBar | null;
  fractals: Array<{ point: PricePoint; kind: string }>;
  strokes: Stroke[];
  extending: Stroke | null;
  unfinished: Stroke | null;
  centres: ChartCentre[];
  markers: ChartMarker[];
  macd: ChartMacdPoint[];
  nest: NestPoint[];
}

export function symbolText(symbol: SymbolRef): string {
  return `${symbol.code}.${symbol.exchange}`;
}
