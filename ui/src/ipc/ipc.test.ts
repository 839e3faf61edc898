import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listenEvent, resetEventStream } from './bridge';
import { FALLBACK_ERROR_MESSAGE, toIpcError } from './errors';
import { detectPlatform, drawsWindowControls, inDesktopShell, windowCommand } from './shell';
import { createTransport, createTrayTransport, type Transport, type TrayTransport } from './transport';

const SYM = { exchange: 'SH', code: '600000' } as const;

class FakeEventSource {
  static made: FakeEventSource[] = [];
  listeners = new Map<string, ((event: MessageEvent<string>) => void)[]>();
  closed = false;
  constructor(public url: string) {
    FakeEventSource.made.push(this);
  }
  addEventListener(name: string, fn: (event: MessageEvent<string>) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
  }
  close() {
    this.closed = true;
  }
  emit(name: string, data: string) {
    for (const fn of this.listeners.get(name) ?? []) fn({ data } as MessageEvent<string>);
  }
}

function answering(body: unknown) {
  const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) => new Response(JSON.stringify(body)));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

function sent(fetchMock: ReturnType<typeof answering>) {
  const [url, init] = fetchMock.mock.calls[0];
  return { url, method: init?.method, args: JSON.parse(String(init?.body)) };
}

afterEach(() => {
  vi.unstubAllGlobals();
  resetEventStream();
  FakeEventSource.made = [];
  delete window.__STROVANT_SHELL__;
});

describe('main-window client', () => {
  const fill = { id: 0, symbol: SYM, trade_date: '2026-01-05', side: 'buy', shares: 100, price_scaled: 1000, created_at: '' } as const;
  const cases: [string, (t: Transport) => Promise<unknown>, string, Record<string, unknown>][] = [
    ['shellSnapshot', (t) => t.shellSnapshot(), 'shell_snapshot', {}],
    ['accountPageSnapshot without a month', (t) => t.accountPageSnapshot(), 'account_page_snapshot', { month: null }],
    ['accountPageSnapshot with a month', (t) => t.accountPageSnapshot([2026, 1]), 'account_page_snapshot', { month: [2026, 1] }],
    ['stockStreamSnapshot without a date', (t) => t.stockStreamSnapshot(SYM), 'stock_stream_snapshot', { symbol: SYM, tradeDate: null }],
    ['insertFill without plan or source', (t) => t.insertFill(fill), 'insert_fill', { fill, plan: null, sourceMessageId: null }],
    ['resumeEntryWatch without a price', (t) => t.resumeEntryWatch(SYM), 'resume_entry_watch', { symbol: SYM, invalidationPriceScaled: null }],
    ['deleteEntryWatch', (t) => t.deleteEntryWatch(SYM, true), 'delete_entry_watch', { symbol: SYM, clearObserved: true }],
    ['aiParseHoldings with text only', (t) => t.aiParseHoldings({ text: 'x' }), 'ai_parse_holdings', { text: 'x', imageDataUrl: null }],
    ['aiDraftPositionThesis without options', (t) => t.aiDraftPositionThesis(SYM), 'ai_draft_position_thesis', { symbol: SYM, entryPeriod: null, purpose: null }],
    ['aiDraftPositionThesis with a purpose', (t) => t.aiDraftPositionThesis(SYM, { purpose: 'swing_t' }), 'ai_draft_position_thesis', { symbol: SYM, entryPeriod: null, purpose: 'swing_t' }],
    ['startMonitorReview without event', (t) => t.startMonitorReview(SYM), 'start_monitor_review', { symbol: SYM, eventId: null, triggerSummary: null }],
    ['startStockChat', (t) => t.startStockChat(SYM, '2026-01-05', '能买吗'), 'start_stock_chat', { symbol: SYM, tradeDate: '2026-01-05', question: '能买吗' }],
    ['reviewStockEvent', (t) => t.reviewStockEvent(SYM, '2026-01-05', 7), 'review_stock_event', { symbol: SYM, tradeDate: '2026-01-05', eventId: 7 }],
    ['stopAiChat', (t) => t.stopAiChat('r1'), 'stop_ai_chat', { requestId: 'r1' }],
    ['reorderWatchlist', (t) => t.reorderWatchlist([SYM]), 'reorder_watchlist', { symbols: [SYM] }],
    ['setWatchlistObserved', (t) => t.setWatchlistObserved(SYM, false), 'set_watchlist_observed', { symbol: SYM, observed: false }],
    ['dailyPnlMonth', (t) => t.dailyPnlMonth(2026, 2), 'daily_pnl_month', { year: 2026, month: 2 }],
    ['chartPayload', (t) => t.chartPayload(SYM, '30m'), 'chart_payload', { symbol: SYM, period: '30m' }],
  ];
  it.each(cases)('%s posts its command with its argument keys', async (_name, run, command, args) => {
    const fetchMock = answering({ ok: 'done' });
    await expect(run(createTransport())).resolves.toBe('done');
    expect(sent(fetchMock)).toEqual({ url: `/ipc/${command}`, method: 'POST', args });
  });

  it('rejects with the back end error record', async () => {
    answering({ err: { code: 'chat_busy', message: '当前对话正在生成回复' } });
    await expect(createTransport().startAccountReview()).rejects.toEqual({ code: 'chat_busy', message: '当前对话正在生成回复' });
  });

  it('rejects with a text when the answer is not the bridge format', async () => {
    vi.stubGlobal('fetch', async () => new Response('not json', { status: 502 }));
    const failure = await createTransport().shellSnapshot().catch((error) => error);
    expect(toIpcError(failure)).toEqual({ code: 'ipc_error', message: expect.stringContaining('502') });
  });
});

describe('tray client', () => {
  const cases: [string, (t: TrayTransport) => Promise<unknown>, string, Record<string, unknown>][] = [
    ['trayWakeMain without a target', (t) => t.trayWakeMain(), 'tray_wake_main', { navigate: null }],
    ['trayWakeMain to the account', (t) => t.trayWakeMain({ target: 'account' }), 'tray_wake_main', { navigate: { target: 'account' } }],
    ['trayResize', (t) => t.trayResize(412), 'tray_resize', { height: 412 }],
    ['markAllAlertsRead', (t) => t.markAllAlertsRead(), 'mark_all_alerts_read', {}],
  ];
  it.each(cases)('%s posts its command with its argument keys', async (_name, run, command, args) => {
    const fetchMock = answering({ ok: null });
    await run(createTrayTransport());
    expect(sent(fetchMock)).toEqual({ url: `/ipc/${command}`, method: 'POST', args });
  });

  it('hides the window only through the shell', async () => {
    const windowCommandSpy = vi.fn();
    await createTrayTransport().hideTrayWindow();
    window.__STROVANT_SHELL__ = { windowCommand: windowCommandSpy };
    await createTrayTransport().hideTrayWindow();
    expect(windowCommandSpy.mock.calls).toEqual([['hide']]);
  });
});

describe('toIpcError', () => {
  class Odd {
    toString() {
      return 'odd';
    }
  }
  it.each<[string, unknown, { code: string; message: string }]>([
    ['the back end record', { code: 'update_busy', message: '正在更新', extra: 1 }, { code: 'update_busy', message: '正在更新' }],
    ['an exception', new TypeError('Failed to fetch'), { code: 'ipc_error', message: 'Failed to fetch' }],
    ['an exception with a text code only', Object.assign(new Error('boom'), { code: 5 }), { code: 'ipc_error', message: 'boom' }],
    ['a plain text', 'unknown command foo', { code: 'ipc_error', message: 'unknown command foo' }],
    ['an object with other fields', { reason: 'x' }, { code: 'ipc_error', message: FALLBACK_ERROR_MESSAGE }],
    ['a record whose message is not text', { code: 'x', message: 3 }, { code: 'ipc_error', message: FALLBACK_ERROR_MESSAGE }],
    ['null', null, { code: 'ipc_error', message: FALLBACK_ERROR_MESSAGE }],
    ['a number', 42, { code: 'ipc_error', message: FALLBACK_ERROR_MESSAGE }],
    ['an instance of another class', new Odd(), { code: 'ipc_error', message: FALLBACK_ERROR_MESSAGE }],
  ])('%s', (_name, input, expected) => {
    expect(toIpcError(input)).toEqual(expected);
  });
});

describe('event stream', () => {
  beforeEach(() => vi.stubGlobal('EventSource', FakeEventSource));

  it('opens one stream for all four subscriptions and passes each payload to its own callbacks', async () => {
    const t = createTransport();
    const got: [string, unknown][] = [];
    await t.onAiStream((p) => got.push(['ai', p]));
    await t.onStateChanged((p) => got.push(['state', p]));
    const stopNavigate = await t.onNavigate((p) => got.push(['nav', p]));
    await t.onUpdateStatus((p) => got.push(['update', p]));
    await t.onStateChanged((p) => got.push(['state2', p]));
    expect(FakeEventSource.made).toHaveLength(1);
    expect(FakeEventSource.made[0].url).toBe('/events');
    const stream = FakeEventSource.made[0];
    stream.emit('strovant://state-changed', '"market"');
    stream.emit('strovant://ai-stream', '{"kind":"text_delta","request_id":"r1","delta":"好"}');
    stopNavigate();
    stream.emit('strovant://navigate', '{"target":"account"}');
    stream.emit('strovant://update-status', 'not json');
    expect(got).toEqual([
      ['state', 'market'],
      ['state2', 'market'],
      ['ai', { kind: 'text_delta', request_id: 'r1', delta: '好' }],
    ]);
  });

  it('keeps the stream when every subscription was released, so a remount does not reconnect', async () => {
    const stop = await listenEvent('strovant://navigate', () => {});
    stop();
    await listenEvent('strovant://navigate', () => {});
    expect(FakeEventSource.made).toHaveLength(1);
    expect(FakeEventSource.made[0].closed).toBe(false);
  });

  it('tells the reconnect handlers of every opening after the first', async () => {
    const t = createTransport();
    const reconnects = vi.fn();
    await t.onStateChanged(() => {});
    const stop = await t.onReconnect(reconnects);
    const stream = FakeEventSource.made[0];
    stream.emit('open', '');
    expect(reconnects).not.toHaveBeenCalled();
    stream.emit('open', '');
    stream.emit('open', '');
    expect(reconnects).toHaveBeenCalledTimes(2);
    stop();
    stream.emit('open', '');
    expect(reconnects).toHaveBeenCalledTimes(2);
    expect(FakeEventSource.made).toHaveLength(1);
  });
});

describe('shell detection', () => {
  const agents = {
    mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15',
    windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36',
    linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15',
  };
  it.each([
    [agents.mac, 'macos'],
    [agents.windows, 'windows'],
    [agents.linux, 'other'],
  ])('%s is %s', (agent, platform) => {
    vi.stubGlobal('navigator', { userAgent: agent });
    expect(detectPlatform()).toBe(platform);
  });

  it.each<[string, string, object | undefined, boolean]>([
    ['a plain browser on Windows', agents.windows, undefined, false],
    ['the shell on Windows', agents.windows, {}, true],
    ['the shell on Linux with its frame', agents.linux, {}, false],
    ['the frameless shell on Linux', agents.linux, { frameless: true }, true],
  ])('window buttons in %s: %s', (_name, agent, marker, drawn) => {
    vi.stubGlobal('navigator', { userAgent: agent });
    if (marker) window.__STROVANT_SHELL__ = marker;
    expect(inDesktopShell()).toBe(marker !== undefined);
    expect(drawsWindowControls()).toBe(drawn);
  });

  it('sends window commands only inside the shell and swallows their failures', () => {
    expect(() => windowCommand('close')).not.toThrow();
    const spy = vi.fn(() => {
      throw new Error('no window');
    });
    window.__STROVANT_SHELL__ = { windowCommand: spy };
    expect(() => windowCommand('minimize')).not.toThrow();
    expect(spy).toHaveBeenCalledWith('minimize');
  });
});
