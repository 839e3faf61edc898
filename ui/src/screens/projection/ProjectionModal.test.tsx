import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { ChartPayload, Period } from '../../chart/payload';
import type { AiStreamEvent, TrendProjectionRow } from '../../ipc';
import { getToasts, resetToasts } from '../../kit/toast';
import { ProjectionModal, type ProjectionTransport } from './ProjectionModal';
import { loadMarkdownRenderer } from '../../ai/MarkdownView';

// These cases read the drawn narrative at once, so the Markdown renderer is loaded before them.
beforeAll(() => loadMarkdownRenderer());
import type { ProjectionPath, ProjectionSpec } from './projectionLogic';

afterEach(() => resetToasts());

const SYMBOL = { exchange: 'SH', code: '600000' } as const;
const bar = (dt: string, close: number) => ({ dt, open_scaled: close, close_scaled: close, high_scaled: close + 5, low_scaled: close - 5, volume_shares: 1, amount_cents: null });
const point = (at: string, price: number) => ({ at, price_scaled: price });

const payload: ChartPayload = {
  symbol: SYMBOL,
  period: '30m',
  price_scale: 100,
  quote: null,
  bars: [bar('2026-12-24T09:30:00', 950), bar('2026-12-24T10:00:00', 1000)],
  forming: null,
  fractals: [],
  strokes: [
    { start: point('2026-12-22T10:00:00', 900), end: point('2026-12-23T10:00:00', 1200) },
    { start: point('2026-12-23T10:00:00', 1200), end: point('2026-12-24T09:30:00', 950) },
  ],
  extending: null,
  unfinished: null,
  centres: [],
  markers: [],
  macd: [],
  nest: [],
};

const path = (title: string, confirm: number, invalidation: number, points: number[]): ProjectionPath => ({
  title,
  points_scaled: points,
  focus: { point_index: 0, label: '回踩确认' },
  confirm_scaled: confirm,
  invalidation_scaled: invalidation,
  watch: '看量能',
  action: '分批',
});

// Levels 1100 and 1103 lie about 2 units apart on the diagram's scale, far from the live row at 1000.
const SPEC: ProjectionSpec = {
  levels: [
    { price_scaled: 1100, label: '前高压力', role: 'resistance' },
    { price_scaled: 1103, label: '中枢上沿', role: 'pivot' },
  ],
  paths: [path('向上突破', 1100, 950, [1050, 1150]), path('回落整理', 970, 1080, [980, 960])],
};

const stored = (overrides: Partial<TrendProjectionRow> = {}): TrendProjectionRow => ({
  id: 7,
  symbol: SYMBOL,
  trade_date: '2026-12-24',
  period: '30m',
  price_scale: 100,
  anchor_price_scaled: 1000,
  content: '## 拆解\n正文',
  spec: SPEC,
  thinking_ms: 1000,
  finish: 'completed',
  created_at: '2026-12-24 10:00:00',
  ...overrides,
});

function setup(options: { period?: Period; stored?: Array<TrendProjectionRow | null> } = {}) {
  const answers = [...(options.stored ?? [null])];
  let listener: (event: AiStreamEvent) => void = () => undefined;
  let requests = 0;
  const transport = {
    trendProjection: vi.fn(async () => (answers.length > 1 ? answers.shift()! : answers[0])),
    startTrendProjection: vi.fn(async () => `p${++requests}`),
    stopAiChat: vi.fn(async () => true),
    onAiStream: vi.fn(async (callback: (event: AiStreamEvent) => void) => {
      listener = callback;
      return () => undefined;
    }),
  };
  const onClose = vi.fn();
  const view = (open: boolean) => (
    <StrictMode>
      <ProjectionModal
        open={open}
        symbol={SYMBOL}
        period={options.period ?? '30m'}
        name="浦发银行"
        transport={transport as unknown as ProjectionTransport}
        loadPayload={async () => payload}
        onClose={onClose}
      />
    </StrictMode>
  );
  const result = render(view(true));
  return {
    transport,
    emit: (event: AiStreamEvent) => act(async () => listener(event)),
    reopen: async () => {
      result.rerender(view(false));
      await flush();
      result.rerender(view(true));
      await flush();
    },
    close: () => result.rerender(view(false)),
  };
}

const flush = () => act(async () => undefined);
const toastTexts = () => getToasts().map((t) => String(t.title ?? t.description));

describe('ProjectionModal', () => {
  it('starts exactly one projection per opening while nothing is stored, follows it and draws the result', async () => {
    const { transport, emit, reopen } = setup({ stored: [null, null, stored()] });
    await flush();
    expect(transport.startTrendProjection).toHaveBeenCalledTimes(1);
    expect(transport.startTrendProjection).toHaveBeenCalledWith(SYMBOL, '30m');
    expect(screen.getByRole('status')).toHaveTextContent('正在调用Pellion推演结构…');
    await emit({ kind: 'thinking', request_id: 'p1', scope: { kind: 'stock', symbol: SYMBOL, trade_date: '2026-12-24' }, prompt: '[走势推演] 30m', phase: 'answering', elapsed_ms: 0 });
    expect(screen.getByRole('status')).toHaveTextContent('Pellion正在生成推演路径…');
    await emit({ kind: 'text_delta', request_id: 'other', delta: 'x' });
    await emit({ kind: 'finished', request_id: 'p1', finish: 'completed', elapsed_ms: 10, error: null });
    expect(screen.getByRole('img', { name: '30m 缠论线段结构演化示意' })).toBeInTheDocument();
    expect(screen.getByText('30m 走势推演 · 生成于 10:00')).toBeInTheDocument();
    expect(within(screen.getByRole('tablist', { name: '演化作战卡' })).getAllByRole('tab')).toHaveLength(2);
    expect(transport.startTrendProjection).toHaveBeenCalledTimes(1);

    // reopened with a projection stored: it is shown and nothing starts
    await reopen();
    expect(transport.startTrendProjection).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: '重新推演' })).toBeEnabled();
  });

  it('starts again on a new opening while still nothing is stored', async () => {
    const { transport, emit, reopen } = setup();
    await flush();
    await emit({ kind: 'finished', request_id: 'p1', finish: 'completed', elapsed_ms: 10, error: null });
    expect(transport.startTrendProjection).toHaveBeenCalledTimes(1);
    await reopen();
    expect(transport.startTrendProjection).toHaveBeenCalledTimes(2);
  });

  it('reads and starts nothing on an unsupported period', async () => {
    const { transport } = setup({ period: '1w' });
    await flush();
    expect(screen.getByText('走势推演支持 1d / 30m / 5m 周期')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '走势推演' })).toBeDisabled();
    expect(screen.getByText('请切换到 1d / 30m / 5m 周期后再发起走势推演。')).toBeInTheDocument();
    expect(transport.trendProjection).not.toHaveBeenCalled();
    expect(transport.startTrendProjection).not.toHaveBeenCalled();
  });

  it('stops a start answered after the view closed and leaves no run behind', async () => {
    let answer: (id: string) => void = () => undefined;
    const { transport, close } = setup();
    transport.startTrendProjection.mockImplementation(() => new Promise<string>((resolve) => (answer = resolve)));
    await flush();
    expect(transport.startTrendProjection).toHaveBeenCalledTimes(1);
    close();
    await act(async () => answer('late'));
    expect(transport.stopAiChat).toHaveBeenCalledWith('late');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it.each([
    ['failed', { code: 'gateway', message: '网关超时' }, 0],
    ['completed', null, 1],
  ] as const)('settles a turn that ends %s before its start answers', async (finish, error, rereads) => {
    let answer: (id: string) => void = () => undefined;
    const { transport, emit } = setup();
    transport.startTrendProjection.mockImplementation(() => new Promise<string>((resolve) => (answer = resolve)));
    await flush();
    const reads = transport.trendProjection.mock.calls.length;
    await emit({ kind: 'finished', request_id: 'early', finish, elapsed_ms: 10, error });
    await act(async () => answer('early'));
    await flush();
    expect(screen.queryByRole('button', { name: '停止推演' })).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
    expect(transport.trendProjection.mock.calls.length - reads).toBe(rereads);
    if (error) expect(toastTexts()).toContain(error.message);
  });

  it.each([
    ['failed', { code: 'gateway', message: '网关超时' }, '网关超时'],
    ['failed', null, '走势推演失败，请稍后重试'],
    ['stopped', null, '已停止走势推演'],
  ] as const)('a run that ends %s shows its toast and keeps the projection', async (finish, error, text) => {
    const { transport, emit } = setup({ stored: [stored()] });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '重新推演' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '停止推演' }));
    expect(transport.stopAiChat).toHaveBeenCalledWith('p1');
    const reads = transport.trendProjection.mock.calls.length;
    await emit({ kind: 'finished', request_id: 'p1', finish, elapsed_ms: 10, error });
    expect(toastTexts()).toContain(text);
    expect(transport.trendProjection.mock.calls.length).toBe(reads);
    expect(screen.getByRole('img', { name: '30m 缠论线段结构演化示意' })).toBeInTheDocument();
  });

  it('keeps axis rows 27 apart, moving the lower one down with a connector to its line', async () => {
    setup({ stored: [stored()] });
    await flush();
    const svg = screen.getByRole('img', { name: '30m 缠论线段结构演化示意' });
    const row = (index: number) => svg.querySelector(`[data-row="${index}"]`)!;
    const lineY = (role: string) => Number(svg.querySelector(`.sv-proj-level[data-role="${role}"]`)!.getAttribute('y1'));
    const upper = Number(row(1).getAttribute('data-y'));
    const lower = Number(row(0).getAttribute('data-y'));
    expect(lineY('resistance') - lineY('pivot')).toBeGreaterThan(1.5);
    expect(lineY('resistance') - lineY('pivot')).toBeLessThan(2.5);
    expect(upper).toBeCloseTo(lineY('pivot'));
    expect(lower - upper).toBeCloseTo(27);
    expect(row(1).querySelector('.sv-proj-connector')).toBeNull();
    expect(row(0).querySelector('.sv-proj-connector')).not.toBeNull();
    expect(svg.querySelector('[data-row="live"]')!.textContent).toBe('现价 10.0030m 当下锚点');
  });

  it('warns when every path is invalidated and selects the first', async () => {
    const broken = stored({ created_at: '2026-12-24 09:00:00', anchor_price_scaled: 990 });
    setup({ stored: [{ ...broken, spec: { ...SPEC, paths: [path('向上突破', 1100, 955, [1050]), path('回落整理', 970, 1000, [980])] } }] });
    await flush();
    // after the projection a close of 950 breaks the lower stop of the first path, a close of 1000 the upper one of the second
    expect(screen.getByRole('alert')).toHaveTextContent('原推演路径已全部证伪，可点击「重新推演」更新');
    const cards = within(screen.getByRole('tablist', { name: '演化作战卡' })).getAllByRole('tab');
    expect(cards[0]).toHaveAttribute('aria-selected', 'true');
    expect(cards.map((c) => c.getAttribute('data-status'))).toEqual(['invalidated', 'invalidated']);
  });

  it('selects a path from the diagram with the keyboard', async () => {
    setup({ stored: [stored()] });
    await flush();
    const target = screen.getByRole('tab', { name: '切换到推演路径：回落整理' });
    fireEvent.keyDown(target, { key: 'Enter' });
    expect(target).toHaveAttribute('aria-selected', 'true');
    const cards = within(screen.getByRole('tablist', { name: '演化作战卡' })).getAllByRole('tab');
    expect(cards[1]).toHaveAttribute('aria-selected', 'true');
  });

  it('shows only the narrative and a note for a projection without paths', async () => {
    setup({ stored: [stored({ spec: null })] });
    await flush();
    expect(screen.getByText('本次未生成可绘制路径，已保留下方文字拆解')).toBeInTheDocument();
    expect(screen.getByText('正文')).toBeInTheDocument();
    expect(screen.queryByRole('img', { name: /缠论线段结构演化示意/ })).toBeNull();
  });
});
