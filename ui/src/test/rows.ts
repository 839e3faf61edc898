// Sample rows for the screens' tests: every field present, overridden per case.

import type { ChatMessageView, FillRow, HoldingView, StockRow } from '../ipc';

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

export const fillRow = (id: number, overrides: Partial<FillRow> = {}): FillRow => ({
  id,
  symbol: { exchange: 'SH', code: '600000' },
  name: '浦发银行',
  price_scale: 100,
  trade_date: '2026-12-23',
  created_at: '2026-12-23T10:12:00',
  side: 'buy',
  shares: 1000,
  price_scaled: 1050,
  turnover_cents: 1_050_000,
  realized_pnl_cents: null,
  ...overrides,
});
