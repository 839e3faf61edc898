import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { StrictMode, useEffect } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type * as T from '../../ipc/types';
import { getToasts, resetToasts } from '../../kit/toast';
import { installResizeObserver } from '../../test/resizeObserver';
import { holdingView, stockRow } from '../../test/rows';
import { fakeTransport, shellOf } from '../../workspace/testTransport';
import { useWorkspace, WorkspaceProvider } from '../../workspace/WorkspaceProvider';
import { MonitorPage } from './MonitorPage';

// The chart pane draws with a canvas library the test document cannot run; a silent stand-in takes its place.
vi.mock('klinecharts', async () => {
  const stub = await import('../../test/klinechartsStub');
  return stub.klinechartsModule(stub.silentChart());
});

beforeAll(installResizeObserver);
beforeEach(() => {
  localStorage.clear();
  resetToasts();
});
afterEach(() => vi.useRealTimers());

const held = [
  stockRow('600000', { name: '浦发银行', floating_pnl_bps: 633, floating_pnl_cents: 1 }),
  stockRow('600004', { name: '白云机场', highlight_active: true, summary: '30m 顶背驰' }),
  stockRow('600009', { name: '上海机场' }),
];
const prepared = stockRow('600010', { name: '包钢股份', observed: true });
const unobserved = stockRow('600011', { name: '大唐发电' });
const shell = shellOf({ holdings: held, watchlist: [prepared, unobserved], all: [...held, prepared, unobserved] });
const sym = (code: string) => ({ exchange: 'SH' as const, code });

const review = (id: number, content: string, automatic: boolean): T.MonitorReviewRow => ({
  id,
  symbol: sym('600000'),
  trade_date: '2026-01-05',
  event_id: null,
  trigger_summary: automatic ? '30m 顶背驰' : '持仓区间套与防线复核',
  content,
  thinking_ms: 900,
  finish: 'completed',
  automatic,
  created_at: `2026-01-05T10:3${id}:00`,
});

function setUp(overrides: Record<string, unknown> = {}) {
  const mocks = {
    loadStock: vi.fn(async (_symbol: T.Symbol) => null),
    monitorReviews: vi.fn(async (_symbol: T.Symbol): Promise<T.MonitorReviewRow[]> => []),
    startMonitorReview: vi.fn(async (_symbol: T.Symbol, _event?: number | null, _trigger?: string | null) => 'r1'),
    deleteEntryWatch: vi.fn(async (_symbol: T.Symbol, _clear: boolean) => true),
    setWatchlistObserved: vi.fn(async (_symbol: T.Symbol, _observed: boolean) => true),
    stopAiChat: vi.fn(async (_requestId: string) => true),
    saveSettings: vi.fn(async (_settings: T.AppSettings) => null),
  };
  const fake = fakeTransport({
    shellSnapshot: vi.fn(async () => ({ ...shell })),
    chartPayload: vi.fn(() => new Promise(() => {})),
    ...mocks,
    ...overrides,
  });
  const transport = { ...fake.transport, ...mocks, ...overrides } as typeof fake.transport & typeof mocks;
  const emit = (event: T.AiStreamEvent) => act(() => fake.emit('ai', event));
  return { transport, emit };
}

/** Renders the screen in a workspace; `before` runs once the shell is in, as the user's earlier steps. */
function Harness({ before }: { before?: (ws: ReturnType<typeof useWorkspace>) => void }) {
  const ws = useWorkspace();
  useEffect(() => {
    if (ws.shell && before) before(ws);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [!!ws.shell]);
  return ws.viewMode === 'monitor' ? <MonitorPage /> : null;
}

async function mount(transport: ReturnType<typeof setUp>['transport'], before?: (ws: ReturnType<typeof useWorkspace>) => void) {
  // Strict mode runs every effect twice, as the page does, so a subscription left behind shows up as doubled text.
  render(
    <StrictMode>
      <WorkspaceProvider transport={transport} initialViewMode="monitor">
        <Harness before={before} />
      </WorkspaceProvider>
    </StrictMode>,
  );
  if (!before) await screen.findByText('浦发银行', { selector: 'strong' });
}

const card = (name: string) => screen.getByText(name, { selector: 'strong' }).closest('button')!;
const detail = () => screen.getByRole('region', { name: '当前盯盘状态与Pellion建议' });
const stock = (code: string): T.ChatScope => ({ kind: 'stock', symbol: sym(code), trade_date: '2026-01-05' });

describe('MonitorPage', () => {
  it('counts held and prepared rows with their woken ones and shows the first held row', async () => {
    const { transport } = setUp();
    await mount(transport);
    expect(screen.getByRole('radio', { name: '已有持仓 (3·1)' })).toBeChecked();
    expect(screen.getByRole('radio', { name: '准备买入 (1)' })).not.toBeChecked();
    expect(card('浦发银行')).toHaveAttribute('data-selected', 'true');
    // the chart pane opens on the screen's own period, 30m
    await waitFor(() => expect(transport.chartPayload).toHaveBeenCalledWith(sym('600000'), '30m'));
    expect(within(card('白云机场')).getByText('● 已唤醒')).toBeInTheDocument();
    expect(within(detail()).getByText('区间套静默监测中，尚未触发买卖点或风控防线（0 Token 消耗）。')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: '仅看已唤醒' }));
    expect(screen.queryByText('浦发银行', { selector: 'strong' })).toBeNull();
    expect(card('白云机场')).toHaveAttribute('data-selected', 'true');
    expect(within(detail()).getByText('已触发关键节点：30m 顶背驰')).toBeInTheDocument();
  });

  it('follows a prepared security selected in the workspace before the screen opened', async () => {
    const { transport } = setUp();
    await mount(transport, (ws) => {
      void ws.selectStock(sym('600010')).then(() => ws.setViewMode('monitor'));
    });
    await waitFor(() => expect(screen.getByRole('radio', { name: '准备买入 (1)' })).toBeChecked());
    expect(card('包钢股份')).toHaveAttribute('data-selected', 'true');
    expect(screen.getByText('准备买入（观察中） · 1d/30m 区间套买点监控')).toBeInTheDocument();
  });

  it('opens with stored widths held to their ranges and forgets a width on double click', async () => {
    localStorage.setItem('strovant.monitor_left_width', '1000');
    localStorage.setItem('strovant.monitor_right_width', '100');
    const { transport } = setUp();
    await mount(transport);
    const left = screen.getByRole('separator', { name: '调整左侧盯盘列表宽度' });
    const right = screen.getByRole('separator', { name: '调整右侧 K 线画布宽度' });
    const row = screen.getByRole('region', { name: 'Pellion盯盘工作区' });
    expect([left.getAttribute('aria-valuenow'), right.getAttribute('aria-valuenow')]).toEqual(['440', '320']);
    expect(row.style.getPropertyValue('--sv-monitor-left-width')).toBe('440px');
    expect(row.style.getPropertyValue('--sv-monitor-right-width')).toBe('320px');

    fireEvent.doubleClick(right);
    expect(localStorage.getItem('strovant.monitor_right_width')).toBeNull();
    // unset, the chart pane takes its share of the row from the style sheet
    expect(row.style.getPropertyValue('--sv-monitor-right-width')).toBe('');
    expect(right).toHaveAttribute('title', '拖动调整 K 线画布宽度，双击恢复默认');
  });

  it('reads the holding details itself while the workspace has no account page, ignoring a failed read', async () => {
    const page: T.AccountPageSnapshot = { holdings: [holdingView('600000', { stop_price_scaled: 950, stop_basis: 'manual' })], fills: [], review_messages: [], calendar: {} } as unknown as T.AccountPageSnapshot;
    const accountPageSnapshot = vi.fn(async (_month?: [number, number] | null) => page);
    const { transport } = setUp({ accountPageSnapshot });
    await mount(transport);
    await screen.findByRole('region', { name: '持仓明细与止损防线' });
    expect(accountPageSnapshot).toHaveBeenCalledWith([2026, 1]);

    accountPageSnapshot.mockClear();
    accountPageSnapshot.mockRejectedValue({ code: 'storage_error', message: '读取失败' });
    cleanup();
    await mount(transport);
    await waitFor(() => expect(accountPageSnapshot).toHaveBeenCalled());
    expect(screen.queryByRole('region', { name: '持仓明细与止损防线' })).toBeNull();
    expect(getToasts()).toEqual([]);
  });

  it('counts stored widths that are not above 0 as unset', async () => {
    localStorage.setItem('strovant.monitor_left_width', '-5');
    localStorage.setItem('strovant.monitor_right_width', '0');
    const { transport } = setUp();
    await mount(transport);
    const row = screen.getByRole('region', { name: 'Pellion盯盘工作区' });
    expect(row.style.getPropertyValue('--sv-monitor-left-width')).toBe('290px');
    expect(row.style.getPropertyValue('--sv-monitor-right-width')).toBe('');
  });

  it('loads the stock only once the selection rests for 80 ms, and its saved reviews at once', async () => {
    const { transport } = setUp();
    await mount(transport);
    await waitFor(() => expect(transport.loadStock).toHaveBeenCalledWith(sym('600000')));
    transport.loadStock.mockClear();
    transport.monitorReviews.mockClear();
    vi.useFakeTimers();
    fireEvent.click(card('白云机场'));
    act(() => void vi.advanceTimersByTime(50));
    fireEvent.click(card('上海机场'));
    act(() => void vi.advanceTimersByTime(79));
    expect(transport.loadStock).not.toHaveBeenCalled();
    expect(transport.monitorReviews.mock.calls.map(([s]) => s.code)).toEqual(['600004', '600009']);
    act(() => void vi.advanceTimersByTime(1));
    expect(transport.loadStock.mock.calls).toEqual([[sym('600009')]]);
  });

  it('takes up an automatic review the user never asked for and shows it when its row is chosen', async () => {
    const { transport, emit } = setUp();
    await mount(transport);
    emit({ kind: 'thinking', request_id: 'a1', scope: stock('600009'), prompt: '[事件点评] 30m 顶背驰', phase: 'thinking', elapsed_ms: 0 });
    emit({ kind: 'thinking', request_id: 'c1', scope: stock('600000'), prompt: '今天怎么看？', phase: 'thinking', elapsed_ms: 0 });
    emit({ kind: 'text_delta', request_id: 'a1', delta: '顶背驰已' });
    emit({ kind: 'text_delta', request_id: 'a1', delta: '确认，**减仓**一半。' });
    emit({ kind: 'text_delta', request_id: 'c1', delta: '聊天的回答' });
    // a chat turn about the selected row is none of the screen's business
    expect(within(detail()).queryByText('Pellion复核 · 推演中…')).toBeNull();

    fireEvent.click(card('上海机场'));
    await within(detail()).findByText('减仓');
    expect(within(detail()).getByText('Pellion复核 · 推演中…')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '停止' })).toBeInTheDocument();
    expect(screen.queryByText('聊天的回答')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '停止' }));
    expect(transport.stopAiChat).toHaveBeenCalledWith('a1');

    transport.monitorReviews.mockClear();
    emit({ kind: 'finished', request_id: 'a1', finish: 'completed', elapsed_ms: 900, error: null });
    expect(within(detail()).getByText('Pellion复核')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '停止' })).toBeNull();
    expect(transport.monitorReviews).toHaveBeenCalledWith(sym('600009'));
  });

  it.each([
    ['after its thinking', true],
    ['with no event before it', false],
  ])('leaves nothing streaming when the turn ends before the start answers, %s', async (_name, thinking) => {
    let answer: (id: string) => void = () => {};
    const { transport, emit } = setUp({ startMonitorReview: vi.fn(() => new Promise<string>((done) => (answer = done))) });
    await mount(transport);
    await waitFor(() => expect(transport.monitorReviews).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByRole('button', { name: '请Pellion复核' }));
    expect(transport.startMonitorReview).toHaveBeenCalledWith(sym('600000'), null, '持仓区间套与防线复核');
    expect(within(detail()).getByText('正在汇总多级别区间套事实卡，请稍候…')).toBeInTheDocument();

    if (thinking) emit({ kind: 'thinking', request_id: 'r7', scope: stock('600000'), prompt: '[事件点评] 持仓区间套与防线复核', phase: 'thinking', elapsed_ms: 0 });
    emit({ kind: 'finished', request_id: 'r7', finish: 'completed', elapsed_ms: 900, error: null });
    transport.monitorReviews.mockResolvedValue([review(2, '守住 9.80。', false)]);
    await act(async () => answer('r7'));

    await within(detail()).findByText('守住 9.80。');
    expect(within(detail()).queryByText(/推演中/)).toBeNull();
    expect(screen.getByRole('button', { name: '重新复核' })).not.toHaveAttribute('aria-busy');
    expect(screen.queryByRole('button', { name: '停止' })).toBeNull();
  });

  it('shows a failed start in the review block and as a toast', async () => {
    const { transport } = setUp({ startMonitorReview: vi.fn(async () => Promise.reject({ code: 'chat_busy', message: 'AI 正忙' })) });
    await mount(transport);
    fireEvent.click(screen.getByRole('button', { name: '请Pellion复核' }));
    await within(detail()).findByText('AI 正忙');
    expect(getToasts().map((t) => t.title ?? t.description)).toContain('AI 正忙');
    expect(screen.getByRole('button', { name: '重新复核' })).not.toHaveAttribute('aria-busy');
  });

  it('shows the newest saved review with the older ones folded below', async () => {
    const { transport } = setUp({ monitorReviews: vi.fn(async () => [review(3, '自动结论', true), review(2, '手动结论', false), review(1, '更早结论', true)]) });
    await mount(transport);
    await within(detail()).findByText('自动结论');
    expect(within(detail()).getByText('自动 AI 复核 · 30m 顶背驰')).toBeInTheDocument();
    expect(within(detail()).getByText('01-05 10:33')).toBeInTheDocument();
    expect(screen.getByText('历史复核记录 (2)')).toBeInTheDocument();
    expect(screen.getByText('手动 · 持仓区间套与防线复核')).toBeInTheDocument();
    expect(screen.getByText('自动 · 30m 顶背驰')).toBeInTheDocument();
  });

  it('saves the automatic-review switch with the rest of the settings and reports a failed save', async () => {
    const { transport } = setUp();
    await mount(transport);
    const toggle = screen.getByRole('switch', { name: '自动AI复核' });
    expect(toggle).not.toBeChecked();
    fireEvent.click(toggle);
    await waitFor(() => expect(transport.saveSettings).toHaveBeenCalledWith({ ...shell.settings, auto_ai_review: true }));
    transport.saveSettings.mockRejectedValueOnce({ code: 'storage_error', message: '设置保存失败' });
    fireEvent.click(toggle);
    await waitFor(() => expect(getToasts().map((t) => t.title ?? t.description)).toContain('设置保存失败'));
    // the switch shows the stored settings, which did not change
    expect(toggle).not.toBeChecked();
  });

  it.each([
    ['with an entry-watch plan, ends the plan and the observation in one command', true],
    ['without a plan, turns the observation off', false],
  ])('"取消观察" %s', async (_name, withPlan) => {
    const plan = { symbol: sym('600010'), status: 'watching', invalidation_price_scaled: 900, purpose: 'main_trend', primary_period: '30m', primary_signal: '2B', nest_period: null, trigger_price_scaled: null, entry_reason: '', target_condition: '', invalidation_reason: '' };
    const { transport } = setUp({ shellSnapshot: vi.fn(async () => ({ ...shell, entry_watch_plans: withPlan ? [plan] : [] })) });
    await mount(transport);
    fireEvent.click(screen.getByRole('radio', { name: '准备买入 (1)' }));
    fireEvent.click(screen.getByRole('button', { name: '取消观察' }));
    await waitFor(() => expect(withPlan ? transport.deleteEntryWatch : transport.setWatchlistObserved).toHaveBeenCalled());
    if (withPlan) {
      expect(transport.deleteEntryWatch).toHaveBeenCalledWith(sym('600010'), true);
      expect(transport.setWatchlistObserved).not.toHaveBeenCalled();
    } else {
      expect(transport.setWatchlistObserved).toHaveBeenCalledWith(sym('600010'), false);
      expect(transport.deleteEntryWatch).not.toHaveBeenCalled();
    }
  });
});
