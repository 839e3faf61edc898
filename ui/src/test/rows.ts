// Sample rows for the screens' tests: every field present, overridden per case.

import type { ChatMessageView, HoldingView, StockRow } from '../ipc';

export const stockRow = (code: string, overrides: Partial<StockRow> = {}): StockRow => ({
  symbol: { exchange: 'SH', code },
  name: code,
  price_scale: 100,
  last_scaled: 1000,
  change_bps: 0,
  amount_cents: null,
  floating_pnl_cents: null,
  floating_pnl_bps: null,
  memberships: [],
  observed: false,
  unread: false,
  dynamic_updated_at: null,
  highlight_active: false,
  status: '',
  summary: '',
  ...overrides,
});

export const holdingView = (code: string, overrides: Partial<HoldingView> = {}): HoldingView => ({
  symbol: { exchange: 'SH', code },
  name: `股票${code}`,
  price_scale: 100,
  total_shares: 1000,
  avail_shares: 1000,
  average_buy_price_scaled: 1000,
  last_price_scaled: 1100,
  weight_bps: 5000,
  daily_pnl_cents: 0,
  floating_pnl_cents: 0,
  floating_pnl_bps: 1000,
  stop_price_scaled: null,
  stop_basis: null,
  stop_distance_bps: null,
  thesis: null,
  monitor_plan: null,
  structure_summary: '',
  ...overrides,
});

export const chatMessage = (id: number, content: string, role: 'assistant' | 'user' = 'assistant'): ChatMessageView => ({
  id,
  role,
  content,
  thinking_ms: null,
  finish: 'completed',
  position_action: null,
  confirmed_fill: null,
  entry_watch: null,
  entry_watch_activated: false,
  created_at: '2026-12-24 15:10:00',
});
