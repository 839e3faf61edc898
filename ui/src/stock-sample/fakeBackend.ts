import { samplePayload } from '../chart/fixture';
import type { Transport } from '../ipc/transport';
import type * as T from '../ipc/types';

// An in-page stand-in for the back end: one held security, its day's stream, a chart payload and a chat
// that streams one reply with a position proposal. Calls are recorded on window.__calls for the tests.

const symbol: T.Symbol = { exchange: 'SH', code: '600000' };
const DATE = '2026-12-25';
const instrument: T.Instrument = { symbol, name: '浦发银行', kind: 'stock', price_scale: 100 };

export interface FakeOptions {
  /** Stream entries present from the start. */
  entries?: T.StreamEntry[];
  /** Makes "start_stock_chat" fail. */
  failChat?: boolean;
  /** The day the stream shows, when not the latest. */
  shownDate?: string;
}

export function fakeTransport(options: FakeOptions = {}): Transport {
  const calls: Array<[string, unknown[]]> = [];
  (window as unknown as { __calls: typeof calls }).__calls = calls;
  const listeners = { ai: [] as Array<(e: T.AiStreamEvent) => void>, state: [] as Array<(d: T.StateDomain) => void> };
  const entries: T.StreamEntry[] = [...(options.entries ?? [])];
  let nextId = 1;
  const row = { symbol, name: instrument.name, price_scale: 100, last_scaled: 1234, change_bps: 120, amount_cents: null, floating_pnl_cents: 0, floating_pnl_bps: 0, memberships: ['holding'], observed: true, unread: false, dynamic_updated_at: null } as T.StockRow;
  const shell = {
    session_phase: 'trading', beijing_now: `${DATE}T10:00:00`, clock: { latest_trade_date: DATE }, settings: {}, holdings: [row], watchlist: [row], all: [row], search_history: [], entry_watch_plans: [],
  } as unknown as T.ShellSnapshot;
  const stream = (): T.StockStreamSnapshot => ({
    trade_date: options.shownDate ?? DATE,
    latest_trade_date: DATE,
    date_summaries: [{ trade_date: '2026-12-24', fill_count: 0, signal_count: 1, chat_count: 0, preview: '30m 二买' }, { trade_date: DATE, fill_count: 0, signal_count: 0, chat_count: 0, preview: '' }],
    quote: { instrument, last_scaled: 1234, previous_close_scaled: 1220 },
    hud: { instrument, holding: { total_shares: 700, avail_shares: 700 }, period_chain: [{ period: '30m', auto_stop_scaled: 1180, centre_zg_scaled: 1180 }], benchmark: { name: '上证指数' } },
    entries: [...entries],
  });
  const emit = (event: T.AiStreamEvent) => listeners.ai.forEach((l) => l(event));
  const chat = (question: string) => {
    const requestId = `req-${nextId}`;
    const scope: T.ChatScope = { kind: 'stock', symbol, trade_date: DATE };
    const reply = '30m 二买成立，可小仓位试探加仓，止损放在中枢上沿下方。';
    const draft: T.PositionActionDraft = { symbol, action: 'add', shares: 100, price_scaled: 1234, stop_price_scaled: null };
    setTimeout(() => emit({ kind: 'thinking', request_id: requestId, scope, prompt: question, phase: 'thinking', elapsed_ms: 0 } as T.AiStreamEvent), 30);
    [...reply].forEach((_, i) => setTimeout(() => emit({ kind: 'text_delta', request_id: requestId, delta: reply.slice(i * 4, i * 4 + 4) }), 60 + i * 15));
    setTimeout(() => emit({ kind: 'position_action', request_id: requestId, draft }), 400);
    setTimeout(() => {
      entries.push({ id: nextId++, kind: 'chat', occurred_at: `${DATE}T10:01:00`, message: { id: nextId, role: 'user', content: question } as T.ChatMessageView });
      entries.push({ id: nextId++, kind: 'chat', occurred_at: `${DATE}T10:01:05`, message: { id: 77, role: 'assistant', content: reply, thinking_ms: 900, finish: 'completed', position_action: draft, confirmed_fill: null, entry_watch: null, entry_watch_activated: false, created_at: `${DATE}T10:01:05` } as T.ChatMessageView });
      emit({ kind: 'finished', request_id: requestId, finish: 'completed', elapsed_ms: 900, error: null } as T.AiStreamEvent);
      listeners.state.forEach((l) => l('chat'));
    }, 600);
    return requestId;
  };
  const handlers: Partial<Record<keyof Transport, (...args: never[]) => unknown>> = {
    shellSnapshot: () => shell,
    stockStreamSnapshot: () => stream(),
    chartPayload: (_s: T.Symbol, period: T.Period) => ({ ...samplePayload(160), period, quote: { instrument, last_scaled: 1127, previous_close_scaled: 1119 } }),
    indexSnapshots: () => [],
    startStockChat: (_s: T.Symbol, _d: string, question: string) => {
      if (options.failChat) throw { code: 'chat_busy', message: '正在回答上一个问题' };
      return chat(question);
    },
    insertFill: (fill: T.FillRecord) => {
      const stored = { ...fill, id: 501 };
      entries.push({ id: nextId++, kind: 'fill', occurred_at: fill.created_at, fill: { ...stored, name: instrument.name, price_scale: 100, turnover_cents: fill.shares * fill.price_scaled, realized_pnl_cents: null } });
      return stored;
    },
    onAiStream: (l: (e: T.AiStreamEvent) => void) => (listeners.ai.push(l), () => {}),
    onStateChanged: (l: (d: T.StateDomain) => void) => (listeners.state.push(l), () => {}),
  };
  return new Proxy({} as Transport, {
    get: (_, name: string) =>
      async (...args: unknown[]) => {
        calls.push([name, args]);
        const handler = handlers[name as keyof Transport] as ((...a: unknown[]) => unknown) | undefined;
        if (name.startsWith('on')) return handler ? handler(...args) : () => {};
        return handler ? handler(...args) : null;
      },
  });
}
