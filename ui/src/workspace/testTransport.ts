import { vi } from 'vitest';
import type { Transport } from '../ipc/transport';
import type * as T from '../ipc/types';
import { stockRow } from '../test/rows';

export const A = { exchange: 'SH', code: '600000' } as const;
export const B = { exchange: 'SZ', code: '000001' } as const;

export function row(symbol: T.Symbol, extra: Partial<T.StockRow> = {}): T.StockRow {
  return stockRow(symbol.code, {
    symbol,
    name: symbol.code === '600000' ? '浦发银行' : '平安银行',
    change_bps: 120,
    amount_cents: 0,
    memberships: ['watchlist'],
    ...extra,
  });
}

export function shellOf(extra: Partial<T.ShellSnapshot> = {}): T.ShellSnapshot {
  return {
    session_phase: 'trading',
    beijing_now: '2026-01-05T10:00:00',
    clock: { latest_trade_date: '2026-01-05' },
    settings: { theme: 'system', webhook_url: null, auto_ai_review: false, desktop_notifications: false, enabled_boards: ['sh_main'] },
    holdings: [],
    watchlist: [],
    all: [],
    search_history: [],
    entry_watch_plans: [],
    ...extra,
  };
}

export function streamOf(symbol: T.Symbol, date = '2026-01-05'): T.StockStreamSnapshot {
  return {
    trade_date: date,
    latest_trade_date: date,
    date_summaries: [],
    quote: null,
    hud: { instrument: { symbol, name: symbol.code, price_scale: 100 }, holding: null, period_chain: [], benchmark: { name: '上证指数' } },
    entries: [],
  };
}

type Listener = (payload: unknown) => void;

/** A transport whose commands are mocks and whose events the test emits. */
export function fakeTransport(overrides: Partial<Record<keyof Transport, unknown>> = {}) {
  const listeners: Record<string, Listener[]> = {};
  const sub = (name: string) =>
    vi.fn(async (callback: Listener) => {
      (listeners[name] ??= []).push(callback);
      return () => {
        listeners[name] = listeners[name].filter((l) => l !== callback);
      };
    });
  const transport = {
    shellSnapshot: vi.fn(async () => shellOf({ watchlist: [row(A)] })),
    stockStreamSnapshot: vi.fn(async (symbol: T.Symbol, date?: string | null) => streamOf(symbol, date ?? '2026-01-05')),
    accountPageSnapshot: vi.fn(async () => ({ holdings: [], fills: [], review_messages: [], calendar: {} })),
    markStockRead: vi.fn(async () => false),
    loadStock: vi.fn(async () => null),
    recordSearchView: vi.fn(async () => null),
    indexSnapshots: vi.fn(async () => []),
    updateStatus: vi.fn(async () => ({ current_version: '0.1.3', checking: false, available: null, step: {} })),
    startStockChat: vi.fn(async () => 'r1'),
    onAiStream: sub('ai'),
    onStateChanged: sub('state'),
    onNavigate: sub('navigate'),
    onUpdateStatus: sub('update'),
    onReconnect: sub('reconnect'),
    ...overrides,
  } as unknown as Transport & Record<string, ReturnType<typeof vi.fn>>;
  const emit = (name: 'ai' | 'state' | 'navigate' | 'update' | 'reconnect', payload?: unknown) => listeners[name]?.forEach((l) => l(payload));
  return { transport, emit };
}
