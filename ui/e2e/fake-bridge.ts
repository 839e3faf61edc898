import type { IncomingMessage, ServerResponse } from 'node:http';
import { samplePayload } from '../src/chart/fixture';

// A stand-in for the back end's bridge, with just enough state for the workbench: one watched and held
// security, its day's stream and daily chart, a question that streams its answer over the event stream and then lands in the
// stored stream, a watchlist that can be reordered, a trend projection streamed and then stored, and a few
// test-only hooks (under /__test/) to push events, read the command counts and the arguments each command
// received, and forget the stored projection.

const SYMBOL = { exchange: 'SH', code: '600519' };
const DATE = '2026-01-05';

const HALF_HOURS = ['10:00', '10:30', '11:00', '11:30', '13:30', '14:00', '14:30', '15:00'];

/**
 * The sample daily series moved up to this security's price level (about 1,680 yuan). For a period
 * within the day the bars are re-timed onto the session's half hours, eight a day, ending on DATE.
 */
function chartPayload(period: unknown, symbol: unknown = SYMBOL) {
  const shown = typeof period === 'string' ? period : '1d';
  const sample = samplePayload(160);
  const times = new Map<string, string>();
  if (shown.endsWith('m')) {
    const last = Date.parse(`${DATE}T00:00:00Z`);
    sample.bars.forEach((bar, i) => {
      const back = sample.bars.length - 1 - i;
      const day = new Date(last - Math.floor(back / 8) * 86_400_000).toISOString().slice(0, 10);
      times.set(bar.dt, `${day}T${HALF_HOURS[7 - (back % 8)]}:00`);
    });
  }
  const lift = (value: unknown): unknown => {
    if (typeof value === 'string') return times.get(value) ?? value;
    if (Array.isArray(value)) return value.map(lift);
    if (value && typeof value === 'object')
      return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, key.endsWith('_scaled') && typeof item === 'number' ? item * 168 : lift(item)]));
    return value;
  };
  const payload = lift(sample) as typeof sample;
  return { ...payload, symbol: symbol ?? SYMBOL, period: shown };
}

/**
 * A stored trend projection for the chart of `period`, made ten bars before the last one: three paths
 * from that bar's close, two levels so close together that their axis rows must be pushed apart, and a
 * narrative.
 */
function projectionRow(period: string, id: number) {
  const payload = chartPayload(period);
  const bars = payload.bars;
  const made = bars[bars.length - 11];
  const live = bars[bars.length - 1].close_scaled;
  const anchor = made.close_scaled;
  const at = (factor: number) => Math.round((live * factor) / 100) * 100;
  return {
    id,
    symbol: SYMBOL,
    trade_date: DATE,
    period,
    price_scale: 100,
    anchor_price_scaled: anchor,
    content: '## 结构拆解\n\n30m 中枢上移，回踩不破前低；**放量站上压力**才确认向上路径。',
    spec: {
      levels: [
        { price_scaled: at(1.04), label: '前高压力 · 中枢上沿', role: 'resistance' },
        { price_scaled: at(1.04) + 100, label: '次级别高点', role: 'resistance' },
        { price_scaled: at(0.995), label: '中枢中轴', role: 'pivot' },
        { price_scaled: at(0.96), label: '二买低点防守', role: 'support' },
      ],
      paths: [
        { title: '回踩确认后向上', points_scaled: [at(0.985), at(1.02), at(1.04)], focus: { point_index: 0, label: '回踩中枢中轴不破' }, confirm_scaled: at(1.04), invalidation_scaled: at(0.96), watch: '回踩缩量、5m 出现二买', action: '回踩不破加仓，站上前高持有' },
        { title: '中枢震荡', points_scaled: [at(1.01), at(0.99), at(1.0)], focus: null, confirm_scaled: at(0.995), invalidation_scaled: at(1.04) + 100, watch: '量能持续萎缩', action: '高抛低吸，不追涨' },
        { title: '跌破中枢转弱', points_scaled: [at(0.98), at(0.955)], focus: { point_index: 1, label: '跌破二买低点' }, confirm_scaled: at(0.96), invalidation_scaled: at(1.04), watch: '放量跌破中枢下沿', action: '跌破防守位先减半' },
      ],
    },
    thinking_ms: 2100,
    finish: 'completed',
    created_at: made.dt.replace('T', ' '),
  };
}

interface Frame {
  name: string;
  data: unknown;
}

export function createFakeBridge() {
  const clients = new Set<ServerResponse>();
  const calls: Record<string, number> = {};
  const received: Record<string, unknown[]> = {};
  let messages: { id: number; role: 'user' | 'assistant'; content: string; finish: string | null; thinking_ms: number | null }[] = [];
  let nextId = 1;
  let replyText = '贵州茅台今日**缩量**整理，关注 1,680 元一线支撑。\n\n| 项目 | 数值 |\n| --- | ---: |\n| 涨幅 | +1.25% |\n| 成交 | 3.2 亿 |\n';
  let deltaSize = 6;
  let deltaEveryMs = 40;
  let projection: ReturnType<typeof projectionRow> | null = null;
  // Fields a test lays over the shell snapshot (more rows, plans), and the monitor's saved reviews per security.
  let shellExtra: Record<string, unknown> = {};
  let reviews: Record<string, unknown[]> = {};
  const keyOf = (symbol: unknown) => {
    const s = symbol as { code?: string; exchange?: string } | null;
    return `${s?.code}.${s?.exchange}`;
  };

  const send = (frame: Frame) => {
    for (const client of clients) client.write(`event: ${frame.name}\ndata: ${JSON.stringify(frame.data)}\n\n`);
  };

  const row = {
    symbol: SYMBOL,
    name: '贵州茅台',
    price_scale: 100,
    last_scaled: 168_000,
    change_bps: 125,
    amount_cents: 0,
    floating_pnl_cents: 2_000_000,
    floating_pnl_bps: 633,
    memberships: ['watchlist', 'holding'],
    observed: true,
    unread: false,
    dynamic_updated_at: null,
    highlight_active: false,
    status: '',
    summary: '',
  };

  const holding = {
    symbol: SYMBOL,
    name: '贵州茅台',
    price_scale: 100,
    total_shares: 200,
    avail_shares: 200,
    average_buy_price_scaled: 158_000,
    last_price_scaled: 168_000,
    weight_bps: 10_000,
    daily_pnl_cents: 415_000,
    floating_pnl_cents: 2_000_000,
    floating_pnl_bps: 633,
    stop_price_scaled: 162_000,
    stop_basis: 'centre_zg',
    stop_distance_bps: -357,
    thesis: null,
    monitor_plan: null,
    structure_summary: '',
  };

  // The watchlist beside the held security: one observed row woken by monitoring and two plain ones, in
  // the user's order.
  // Reordering and observation change it as the back end would.
  const watchRow = (exchange: string, code: string, name: string, last: number, bps: number, observed = false) => ({
    ...row,
    symbol: { exchange, code },
    name,
    last_scaled: last,
    change_bps: bps,
    floating_pnl_cents: null,
    floating_pnl_bps: null,
    memberships: ['watchlist'],
    observed,
  });
  let watchlist = [row, { ...watchRow('SH', '600036', '招商银行', 3_512, 86, true), highlight_active: true, summary: '30m 二买确认，回踩不破中枢' }, watchRow('SH', '600000', '浦发银行', 1_021, -45), watchRow('SZ', '000001', '平安银行', 1_168, 0)];
  const sameSymbol = (a: { exchange: string; code: string }, b: unknown) => {
    const other = b as { exchange?: string; code?: string } | null;
    return a.exchange === other?.exchange && a.code === other?.code;
  };

  const index = (exchange: string, code: string, name: string, last: number, previous: number) => {
    const instrument = { symbol: { exchange, code }, name, kind: 'index', price_scale: 100 };
    return { instrument, quote: { instrument, last_scaled: last, previous_close_scaled: previous } };
  };
  const indices = [
    index('SH', '000001', '上证指数', 338_512, 336_020),
    index('SZ', '399001', '深证成指', 1_082_245, 1_090_110),
    index('SZ', '399006', '创业板指', 221_833, 221_833),
    index('SH', '000688', '科创50', 101_267, 100_112),
  ];

  const shell = () => ({
    app_version: '0.1.3',
    session_phase: 'trading',
    beijing_now: `${DATE}T10:00:00`,
    clock: { latest_trade_date: DATE },
    settings: { theme: 'system', webhook_url: null, auto_ai_review: false, desktop_notifications: false, enabled_boards: ['sh_main'] },
    holdings: [row],
    watchlist,
    all: watchlist,
    search_history: [],
    entry_watch_plans: [],
    ...shellExtra,
  });

  const stream = () => ({
    trade_date: DATE,
    latest_trade_date: DATE,
    date_summaries: [],
    quote: { instrument: { symbol: SYMBOL, name: '贵州茅台', kind: 'stock', price_scale: 100 }, last_scaled: 168_000, previous_close_scaled: 165_925 },
    hud: { instrument: { symbol: SYMBOL, name: '贵州茅台', kind: 'stock', price_scale: 100 }, holding: { total_shares: 200, avail_shares: 200 }, period_chain: [{ period: '30m', auto_stop_scaled: 162_000, centre_zg_scaled: 162_000 }], benchmark: { name: '上证指数' } },
    entries: messages.map((message) => ({
      id: message.id,
      kind: 'chat',
      occurred_at: `${DATE}T10:00:00`,
      message: { ...message, position_action: null, confirmed_fill: null, entry_watch: null, entry_watch_activated: false, created_at: `${DATE}T10:00:00` },
    })),
  });

  const streamReply = (requestId: string, question: string) => {
    const scope = { kind: 'stock', symbol: SYMBOL, trade_date: DATE };
    const started = Date.now();
    setTimeout(() => {
      send({ name: 'strovant://ai-stream', data: { kind: 'thinking', request_id: requestId, scope, prompt: question, phase: 'thinking', elapsed_ms: 0 } });
      let at = 0;
      const timer = setInterval(() => {
        if (at < replyText.length) {
          send({ name: 'strovant://ai-stream', data: { kind: 'text_delta', request_id: requestId, delta: replyText.slice(at, at + deltaSize) } });
          at += deltaSize;
          return;
        }
        clearInterval(timer);
        messages = [
          ...messages,
          { id: nextId++, role: 'user', content: question, finish: null, thinking_ms: null },
          { id: nextId++, role: 'assistant', content: replyText, finish: 'completed', thinking_ms: Date.now() - started },
        ];
        send({ name: 'strovant://ai-stream', data: { kind: 'finished', request_id: requestId, finish: 'completed', elapsed_ms: Date.now() - started, error: null } });
        send({ name: 'strovant://state-changed', data: 'chat' });
      }, deltaEveryMs);
    }, 30);
  };

  // A projection turn: its prompt keeps it out of the chat; when it ends the projection is stored.
  const streamProjection = (requestId: string, period: string) => {
    const scope = { kind: 'stock', symbol: SYMBOL, trade_date: DATE };
    const thinking = (phase: string) => ({ name: 'strovant://ai-stream', data: { kind: 'thinking', request_id: requestId, scope, prompt: `[走势推演] ${period}`, phase, elapsed_ms: 0 } });
    setTimeout(() => send(thinking('thinking')), 30);
    setTimeout(() => send(thinking('answering')), 200);
    setTimeout(() => send({ name: 'strovant://ai-stream', data: { kind: 'text_delta', request_id: requestId, delta: '## 结构拆解' } }), 260);
    setTimeout(() => {
      projection = projectionRow(period, nextId++);
      send({ name: 'strovant://ai-stream', data: { kind: 'finished', request_id: requestId, finish: 'completed', elapsed_ms: 400, error: null } });
    }, 420);
  };

  // A monitor review streams under its "[事件点评]" title and is then saved, newest first.
  const streamReview = (requestId: string, symbol: unknown, trigger: string) => {
    const scope = { kind: 'stock', symbol, trade_date: DATE };
    const started = Date.now();
    const text = `**${trigger}**：30m 顶背驰未确认，守住 1,620 元硬防线，跌破减半。`;
    setTimeout(() => {
      send({ name: 'strovant://ai-stream', data: { kind: 'thinking', request_id: requestId, scope, prompt: `[事件点评] ${trigger}`, phase: 'thinking', elapsed_ms: 0 } });
      let at = 0;
      const timer = setInterval(() => {
        if (at < text.length) {
          send({ name: 'strovant://ai-stream', data: { kind: 'text_delta', request_id: requestId, delta: text.slice(at, at + 4) } });
          at += 4;
          return;
        }
        clearInterval(timer);
        const key = keyOf(symbol);
        const row = { id: nextId++, symbol, trade_date: DATE, event_id: null, trigger_summary: trigger, content: text, thinking_ms: Date.now() - started, finish: 'completed', automatic: false, created_at: `${DATE}T10:3${nextId % 10}:00` };
        reviews[key] = [row, ...(reviews[key] ?? [])];
        send({ name: 'strovant://ai-stream', data: { kind: 'finished', request_id: requestId, finish: 'completed', elapsed_ms: Date.now() - started, error: null } });
      }, 30);
    }, 30);
  };

  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    shell_snapshot: shell,
    stock_stream_snapshot: stream,
    mark_stock_read: () => false,
    load_stock: () => null,
    index_snapshots: () => indices,
    reorder_watchlist: (args) => {
      const order = Array.isArray(args.symbols) ? args.symbols : [];
      watchlist = order.map((symbol) => watchlist.find((r) => sameSymbol(r.symbol, symbol))).filter((r) => r !== undefined);
      return null;
    },
    set_watchlist_observed: (args) => {
      watchlist = watchlist.map((r) => (sameSymbol(r.symbol, args.symbol) ? { ...r, observed: args.observed === true } : r));
      return true;
    },
    update_status: () => ({ current_version: '0.1.3', checking: false, available: null, step: { kind: 'idle' } }),
    chart_payload: (args) => chartPayload(args.period, args.symbol),
    monitor_reviews: (args) => reviews[keyOf(args.symbol)] ?? [],
    start_monitor_review: (args) => {
      const requestId = `m${nextId++}`;
      streamReview(requestId, args.symbol, String(args.triggerSummary ?? '盯盘结构复核'));
      return requestId;
    },
    account_page_snapshot: () => ({ holdings: [holding], fills: [], review_messages: [], calendar: {} }),
    trend_projection: (args) => (projection && projection.period === args.period ? projection : null),
    start_trend_projection: (args) => {
      const requestId = `p${nextId++}`;
      streamProjection(requestId, String(args.period));
      return requestId;
    },
    stop_ai_chat: () => true,
    start_stock_chat: (args) => {
      const requestId = `r${nextId++}`;
      streamReply(requestId, String(args.question));
      return requestId;
    },
  };

  async function body(request: IncomingMessage): Promise<string> {
    let text = '';
    for await (const chunk of request) text += chunk;
    return text;
  }

  return async function handle(request: IncomingMessage, response: ServerResponse): Promise<boolean> {
    const url = request.url ?? '';
    if (request.method === 'POST' && url.startsWith('/ipc/')) {
      const command = decodeURIComponent(url.slice('/ipc/'.length));
      calls[command] = (calls[command] ?? 0) + 1;
      response.writeHead(200, { 'Content-Type': 'application/json' });
      if (request.headers['content-type'] !== 'application/json') {
        response.end('{"err":{"code":"bad_request","message":"需要 JSON"}}');
        return true;
      }
      const args = JSON.parse((await body(request)) || '{}') as Record<string, unknown>;
      (received[command] ??= []).push(args);
      const answer = answers[command];
      response.end(JSON.stringify(answer ? { ok: answer(args) } : { err: { code: 'unknown_command', message: '未知命令' } }));
      return true;
    }
    if (request.method === 'GET' && url === '/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      response.write(': open\n\n');
      clients.add(response);
      request.on('close', () => clients.delete(response));
      return true;
    }
    if (url === '/__test/calls') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(calls));
      return true;
    }
    if (url === '/__test/received') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(received));
      return true;
    }
    if (request.method === 'POST' && url === '/__test/emit') {
      send(JSON.parse(await body(request)) as Frame);
      response.writeHead(204).end();
      return true;
    }
    if (request.method === 'POST' && url === '/__test/forget-projection') {
      projection = null;
      response.writeHead(204).end();
      return true;
    }
    if (request.method === 'POST' && url === '/__test/shell') {
      const options = JSON.parse(await body(request)) as { shell?: Record<string, unknown>; reviews?: Record<string, unknown[]> };
      shellExtra = options.shell ?? {};
      reviews = options.reviews ?? {};
      response.writeHead(204).end();
      return true;
    }
    if (request.method === 'POST' && url === '/__test/reply') {
      const options = JSON.parse(await body(request)) as { text: string; deltaSize: number; deltaEveryMs: number };
      replyText = options.text;
      deltaSize = options.deltaSize;
      deltaEveryMs = options.deltaEveryMs;
      messages = [];
      response.writeHead(204).end();
      return true;
    }
    return false;
  };
}
