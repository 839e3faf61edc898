// The JSON records the back end sends and accepts. Field names are the wire names; only the fields the
// page reads are listed, so a record may carry more.

export interface IpcError {
  code: string;
  message: string;
}

import type { Board, Exchange, Symbol } from '../lib/symbol';

export type { Board, Exchange, Symbol };

export type Period = '1w' | '1d' | '30m' | '5m' | '1m';
export type SessionPhase = 'trading' | 'lunch' | 'closed';
export type ChatFinish = 'completed' | 'tool_called' | 'stopped' | 'failed';
export type ChatPhase = 'context' | 'thinking' | 'tool' | 'answering';
export type StateDomain = 'market' | 'personal' | 'chat';
export type Purpose = 'main_trend' | 'swing_t';
export type HoldingsImportMode = 'replace' | 'merge';

export interface Instrument {
  symbol: Symbol;
  name: string;
  kind?: 'stock' | 'etf' | 'index';
  price_scale: number;
}

export interface Quote {
  instrument: Instrument;
  last_scaled: number;
  previous_close_scaled: number;
  [key: string]: unknown;
}

export interface AppSettings {
  theme: 'system' | 'light' | 'dark';
  webhook_url: string | null;
  auto_ai_review: boolean;
  desktop_notifications: boolean;
  enabled_boards: Board[];
}

export interface MarketClock {
  latest_trade_date: string;
  [key: string]: unknown;
}

export interface StockRow {
  symbol: Symbol;
  name: string;
  price_scale: number;
  last_scaled: number | null;
  change_bps: number | null;
  amount_cents: number | null;
  floating_pnl_cents: number | null;
  floating_pnl_bps: number | null;
  memberships: ('watchlist' | 'holding')[];
  observed: boolean;
  unread: boolean;
  dynamic_updated_at: string | null;
  highlight_active: boolean;
  status: string;
  summary: string;
}

export interface SearchHistoryEntry {
  instrument: Instrument;
  viewed_at: string;
  watched: boolean;
}

export interface SearchHit {
  instrument: Instrument;
  pinyin: string;
}

export type EntryWatchStatus = 'watching' | 'opportunity_hit' | 'broken';

export interface EntryWatchDraft {
  symbol: Symbol;
  primary_period: '1d' | '30m' | '5m';
  primary_signal: '1B' | '2B' | 'L2B' | '3B' | 'any_buy';
  nest_period: '30m' | '5m' | null;
  trigger_price_scaled: number | null;
  invalidation_price_scaled: number;
  purpose: Purpose;
  entry_reason: string;
  target_condition: string;
  invalidation_reason: string;
}

export interface EntryWatchPlan extends EntryWatchDraft {
  status: EntryWatchStatus;
  source_message_id: number | null;
  triggered_event_id: number | null;
  updated_at: string;
}

export interface ShellSnapshot {
  session_phase: SessionPhase;
  beijing_now: string;
  clock: MarketClock;
  settings: AppSettings;
  holdings: StockRow[];
  watchlist: StockRow[];
  all: StockRow[];
  search_history: SearchHistoryEntry[];
  entry_watch_plans: EntryWatchPlan[];
  [key: string]: unknown;
}

export interface PositionActionDraft {
  symbol: Symbol;
  action: 'open' | 'add' | 'reduce' | 'clear';
  shares: number | null;
  price_scaled: number | null;
  stop_price_scaled: number | null;
}

export interface ChatMessageView {
  id: number;
  role: 'user' | 'assistant';
  content: string;
  thinking_ms: number | null;
  finish: ChatFinish | null;
  position_action: PositionActionDraft | null;
  confirmed_fill: { fill_id: number; side: 'buy' | 'sell'; shares: number; price_scaled: number } | null;
  entry_watch: EntryWatchDraft | null;
  entry_watch_activated: boolean;
  created_at: string;
}

export interface FillRecord {
  id: number;
  symbol: Symbol;
  trade_date: string;
  side: 'buy' | 'sell';
  shares: number;
  price_scaled: number;
  created_at: string;
}

export interface FillRow {
  id: number;
  symbol: Symbol;
  name: string;
  price_scale: number;
  trade_date: string;
  created_at: string;
  side: 'buy' | 'sell';
  shares: number;
  price_scaled: number;
  turnover_cents: number;
  realized_pnl_cents: number | null;
}

export interface MonitorPlan {
  symbol: Symbol;
  period: '5m' | '30m' | '1d';
  stop_price_scaled: number | null;
  stop_basis: 'centre_zg' | 'breakeven' | 'manual' | null;
  target_price_scaled: number | null;
}

export interface PositionThesis {
  symbol: Symbol;
  entry_period: '5m' | '30m' | '1d' | '1w';
  entry_reason: string;
  purpose: Purpose;
  target_condition: string;
  invalid_condition: string;
  updated_at: string;
}

export interface HoldingView {
  symbol: Symbol;
  name: string;
  price_scale: number;
  total_shares: number;
  avail_shares: number;
  average_buy_price_scaled: number;
  last_price_scaled: number | null;
  weight_bps: number;
  daily_pnl_cents: number;
  floating_pnl_cents: number;
  floating_pnl_bps: number | null;
  stop_price_scaled: number | null;
  stop_basis: 'centre_zg' | 'breakeven' | 'manual' | null;
  stop_distance_bps: number | null;
  thesis: PositionThesis | null;
  monitor_plan: MonitorPlan | null;
  structure_summary: string;
}

export interface PnlMonth {
  [key: string]: unknown;
}

export interface AccountPageSnapshot {
  holdings: HoldingView[];
  fills: FillRow[];
  review_messages: ChatMessageView[];
  calendar: PnlMonth;
  [key: string]: unknown;
}

export interface DateSummary {
  trade_date: string;
  fill_count: number;
  signal_count: number;
  chat_count: number;
  preview: string;
}

export interface StreamEntry {
  id: number;
  kind: 'structure' | 'defense' | 'invalidation' | 'fill' | 'chat';
  occurred_at: string;
  fill?: FillRow;
  message?: ChatMessageView;
  [key: string]: unknown;
}

export interface StockStreamSnapshot {
  trade_date: string;
  latest_trade_date: string;
  date_summaries: DateSummary[];
  quote: Quote | null;
  hud: {
    instrument: Instrument;
    holding: { total_shares: number; avail_shares: number; [key: string]: unknown } | null;
    period_chain: { period: Period; auto_stop_scaled: number | null; centre_zg_scaled: number | null }[];
    benchmark: { name: string };
  };
  entries: StreamEntry[];
  [key: string]: unknown;
}

export interface IndexSnapshot {
  instrument: Instrument;
  quote: Quote | null;
}

export interface LevelBuyRule {
  period: Period;
  signals: ('1B' | '2B' | 'L2B' | '3B' | 'up_leave')[];
}

export interface SelectionQuery {
  scope: 'all' | 'watchlist';
  level_rules: LevelBuyRule[];
  stage: 'all' | 'confirmed' | 'retest_ready' | 'retest_watch';
  max_defense_pct: number;
}

export interface SelectionHit {
  symbol: Symbol;
  name: string;
  price_scale: number;
  last_scaled: number | null;
  change_bps: number | null;
  matched_levels: string[];
  resonance_count: number;
  stage_label: string;
  defense_price_scaled: number | null;
  defense_distance_bps: number | null;
  summary: string;
}

export interface SelectionIndexStatus {
  syncing: boolean;
  phase: 'idle' | 'discovering' | 'syncing_d1' | 'syncing_m30' | 'indexing';
  done: number;
  total: number;
  universe_count: number;
  indexed_count: number;
  last_synced_at: string | null;
  last_error: string | null;
}

export interface HoldingsImportRow {
  symbol: Symbol;
  shares: number;
  cost_price_scaled: number;
  trade_date: string;
}

export interface ParsedHoldingView {
  symbol: Symbol | null;
  name: string;
  shares: number;
  cost_yuan: number;
  cost_price_scaled: number | null;
  error?: string | null;
}

export interface DraftPositionThesis {
  entry_reason: string;
  target_condition: string;
  invalid_condition: string;
  stop_price: string | null;
  target_price: string | null;
}

export interface ChartPayload {
  symbol: Symbol;
  period: Period;
  price_scale: number;
  quote: Quote | null;
  bars: unknown[];
  forming: unknown | null;
  [key: string]: unknown;
}

export interface MonitorReviewRow {
  id: number;
  symbol: Symbol;
  trade_date: string;
  event_id: number | null;
  trigger_summary: string | null;
  content: string;
  thinking_ms: number | null;
  finish: ChatFinish;
  automatic: boolean;
  created_at: string;
}

export interface TrendProjectionRow {
  id: number;
  symbol: Symbol;
  trade_date: string;
  period: '1d' | '30m' | '5m';
  price_scale: number;
  anchor_price_scaled: number;
  content: string;
  spec: unknown | null;
  thinking_ms: number | null;
  finish: ChatFinish;
  created_at: string;
}

export interface AvailableUpdate {
  version: string;
  [key: string]: unknown;
}

export interface UpdateStatus {
  current_version: string;
  checking: boolean;
  available: AvailableUpdate | null;
  step: { [key: string]: unknown };
  [key: string]: unknown;
}

export interface AlertCard {
  symbol: Symbol;
  name: string;
  pool_label: string;
  badge_label: string;
  summary: string;
  triggered_at: string;
  last_price_scaled: number | null;
  price_scale: number;
  unread: boolean;
}

export interface TrayGlanceSnapshot {
  status: 'intraday_unread' | 'intraday_normal' | 'paused_or_closed' | 'offline';
  session_phase: SessionPhase;
  beijing_now: string;
  clock: MarketClock;
  is_post_close: boolean;
  holding_count: number;
  total_market_value_cents: number;
  daily_pnl_cents: number;
  daily_pnl_bps: number | null;
  valuation_complete: boolean;
  unread_count: number;
  alerts: AlertCard[];
}

export type ChatScope =
  | { kind: 'stock'; symbol: Symbol; trade_date: string }
  | { kind: 'account'; trade_date: string };

export type AiStreamEvent =
  | { kind: 'thinking'; request_id: string; scope: ChatScope; prompt: string; phase: ChatPhase; elapsed_ms: number }
  | { kind: 'text_delta'; request_id: string; delta: string }
  | { kind: 'position_action'; request_id: string; draft: PositionActionDraft }
  | { kind: 'finished'; request_id: string; finish: ChatFinish; elapsed_ms: number; error: IpcError | null };

export type NavigateTarget = { target: 'stock'; symbol: Symbol } | { target: 'account' };
