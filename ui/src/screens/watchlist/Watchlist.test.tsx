import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type * as T from '../../ipc/types';
import { ConfirmHost, resetConfirmations } from '../../kit/confirm';
import { Toaster } from '../../kit/Toaster';
import { resetToasts } from '../../kit/toast';
import { installPointerEvent } from '../../test/pointerEvent';
import { holdingView } from '../../test/rows';
import { fakeTransport, row, shellOf, streamOf } from '../../workspace/testTransport';
import { WorkspaceProvider, type ViewMode } from '../../workspace/WorkspaceProvider';
import { NavRail } from './NavRail';
import { TickerBar } from './TickerBar';
import { WatchlistSidebar } from './WatchlistSidebar';
import { WorkbenchContextMenu } from './WorkbenchContextMenu';

beforeAll(installPointerEvent);
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  resetToasts();
  resetConfirmations();
  localStorage.clear();
});

const sh = (code: string): T.Symbol => ({ exchange: 'SH', code });
const named = (code: string, name: string, extra: Partial<T.StockRow> = {}) => row(sh(code), { name, ...extra });

function renderFrame(ui: ReactNode, shell: T.ShellSnapshot, overrides: Record<string, unknown> = {}, view: ViewMode = 'stock') {
  const made = fakeTransport({ shellSnapshot: vi.fn(async () => shell), ...overrides });
  render(
    <WorkspaceProvider transport={made.transport} initialViewMode={view}>
      {ui}
      <ConfirmHost />
      <Toaster />
    </WorkspaceProvider>,
  );
  return made.transport;
}

describe('ticker bar', () => {
  it.each([
    ['trading', '● 盘中 10:00:00', '● 盘中 10:00:02'],
    ['lunch', '○ 午休', '○ 午休'],
    ['closed', '○ 休盘', '○ 休盘'],
  ] as const)('while %s shows %s, two seconds later %s', async (phase, first, later) => {
    vi.useFakeTimers();
    renderFrame(<TickerBar />, shellOf({ session_phase: phase, beijing_now: '2026-01-05T10:00:00' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const clock = document.querySelector('.sv-ticker-bar__phase')!;
    expect(clock).toHaveTextContent(first);
    expect(clock).toHaveAttribute('data-phase', phase);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(clock).toHaveTextContent(later);
  });

  it('names the woken held row before an observed one and opens it on the monitor', async () => {
    const held = named('600004', '白云机场', { highlight_active: true, unread: true, summary: '跌破 30m 中枢', memberships: ['holding'] });
    const observed = named('600009', '上海机场', { observed: true, highlight_active: true, unread: true, summary: '30m 二买' });
    const transport = renderFrame(
      <>
        <TickerBar />
        <NavRail />
      </>,
      shellOf({ holdings: [named('600000', '浦发银行', { highlight_active: true }), held], watchlist: [observed] }),
    );
    const pill = await screen.findByRole('button', { name: /Pellion唤醒/ });
    expect(pill).toHaveTextContent('● Pellion唤醒白云机场 600004 · 跌破 30m 中枢');
    expect(screen.getByTestId('monitor-dot')).toBeInTheDocument();
    fireEvent.click(pill);
    expect(screen.getByRole('button', { name: '盯盘' })).toHaveAttribute('aria-current', 'page');
    await waitFor(() => expect(transport.stockStreamSnapshot).toHaveBeenCalledWith(sh('600004'), null));
  });

  it('shows the idle line without a woken row and at most four core indices', async () => {
    const index = (code: string, name: string, last: number | null): T.IndexSnapshot => ({
      instrument: { symbol: sh(code), name, kind: 'index', price_scale: 100 },
      quote: last === null ? null : ({ instrument: { symbol: sh(code), name, price_scale: 100 }, last_scaled: last, previous_close_scaled: 1000 } as T.Quote),
    });
    renderFrame(<TickerBar />, shellOf({ watchlist: [named('600009', '上海机场', { unread: true })] }), {
      indexSnapshots: vi.fn(async () => [index('000001', '上证指数', 1010), index('399001', '深证成指', 990), index('399006', '创业板指', null), index('000300', '沪深300', 1000), index('000905', '中证500', 1000)]),
    });
    const group = await screen.findByRole('group', { name: '核心指数大盘入口' });
    await waitFor(() => expect(within(group).getAllByRole('button')).toHaveLength(4));
    expect(within(group).getAllByRole('button').map((b) => b.textContent)).toEqual(['上证+1.00%', '深成-1.00%', '创业板—', '沪深3000.00%']);
    expect(within(group).getAllByRole('button')[0]).toHaveAttribute('title', '进入 上证指数 大盘对话与 K 线');
    expect(screen.getByText('代码实时监测中 · 关键节点自动唤醒Pellion')).toBeInTheDocument();
  });
});

describe('navigation rail', () => {
  it('switches views and names the settings button by the update state', async () => {
    const transport = renderFrame(<NavRail />, shellOf(), {
      updateStatus: vi.fn(async () => ({ current_version: '0.1.3', checking: false, available: { version: '0.1.4' }, step: {} })),
    });
    fireEvent.click(screen.getByRole('button', { name: '选股' }));
    expect(screen.getByRole('button', { name: '选股' })).toHaveAttribute('aria-current', 'page');
    expect(await screen.findByRole('button', { name: '系统设置（有可用更新）' })).toBeInTheDocument();
    expect(screen.queryByTestId('monitor-dot')).toBeNull();
    expect(transport.updateStatus).toHaveBeenCalled();
  });
});

describe('watchlist sidebar', () => {
  // The test document lays nothing out: each group gets a 20 px head, each row 30 px, an empty group 20 px.
  function layOut() {
    const boxes = new Map<Element, DOMRect>();
    let y = 0;
    for (const section of document.querySelectorAll('[data-group]')) {
      const top = y;
      y += 20;
      const rows = section.querySelectorAll('li');
      for (const item of rows) {
        boxes.set(item, { left: 0, right: 200, top: y, bottom: y + 30 } as DOMRect);
        y += 30;
      }
      if (rows.length === 0) y += 20;
      boxes.set(section, { left: 0, right: 200, top, bottom: y } as DOMRect);
    }
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return boxes.get(this) ?? ({ left: 0, right: 0, top: 0, bottom: 0 } as DOMRect);
    });
    return (key: string, fraction: number) => {
      const box = boxes.get(document.querySelector(`[data-drop-row="${key}"]`)!)!;
      return { clientX: 100, clientY: box.top + (box.bottom - box.top) * fraction };
    };
  }

  const HELD = named('600000', '浦发银行', { memberships: ['holding', 'watchlist'] });
  const W1 = named('600004', '白云机场');
  const W2 = named('600009', '上海机场');
  const O1 = named('600010', '包钢股份', { observed: true });
  const INDEX = named('000001', '上证指数');

  function setup(watchlist: T.StockRow[]) {
    const mocks = {
      reorderWatchlist: vi.fn(async (_symbols: T.Symbol[]) => null),
      setWatchlistObserved: vi.fn(async (_symbol: T.Symbol, _observed: boolean) => null),
      loadStock: vi.fn(async (_symbol: T.Symbol) => null),
    };
    renderFrame(<WatchlistSidebar />, shellOf({ holdings: [HELD], watchlist, all: watchlist }), mocks);
    return mocks;
  }

  function drag(from: string, to: { clientX: number; clientY: number }) {
    const item = document.querySelector(`[data-drop-row="${from}"]`)!;
    const button = item.querySelector('button')!;
    const start = { clientX: 100, clientY: item.getBoundingClientRect().top + 10 };
    fireEvent.pointerDown(button, { button: 0, pointerId: 1, ...start });
    fireEvent.pointerMove(window, { pointerId: 1, clientX: start.clientX, clientY: start.clientY + 6 });
    fireEvent.pointerMove(window, { pointerId: 1, ...to });
    fireEvent.pointerUp(window, { pointerId: 1, ...to });
    fireEvent.click(button);
  }

  const codes = (mock: { mock: { calls: unknown[][] } }) => (mock.mock.calls[0]?.[0] as T.Symbol[] | undefined)?.map((s) => s.code);

  it.each([
    // name, watchlist order, dragged, where, observation sent, order sent
    ['the top half of the first 自选 row', [HELD, W1, W2, O1, INDEX], '600010.SH', ['600004.SH', 0.25], false, ['600000', '600010', '600004', '600009', '000001']],
    ['the bottom half of the row above it (in place)', [HELD, W1, W2, INDEX], '600009.SH', ['600004.SH', 0.75], undefined, undefined],
    ['its own row', [HELD, W1, W2, INDEX], '600004.SH', ['600004.SH', 0.25], undefined, undefined],
    ['the empty 观察 group, with no observed row anywhere', [W1, HELD, W2, INDEX], '600004.SH', ['group:observed', 0], true, ['600000', '600009', '000001', '600004']],
  ] as const)('a row dropped on %s', async (_, watchlist, dragged, [where, fraction], observed, order) => {
    const transport = setup([...watchlist]);
    await screen.findByRole('region', { name: '自选分组' });
    const at = layOut();
    const section = document.querySelector('[data-group="observed"]')!;
    const point = where === 'group:observed' ? { clientX: 100, clientY: section.getBoundingClientRect().top + 10 } : at(where, fraction);
    drag(dragged, point);
    await waitFor(() => expect(transport.setWatchlistObserved.mock.calls.length + transport.reorderWatchlist.mock.calls.length).toBe((observed === undefined ? 0 : 1) + (order ? 1 : 0)));
    expect(transport.setWatchlistObserved.mock.calls[0]?.[1]).toBe(observed);
    expect(codes(transport.reorderWatchlist)).toEqual(order);
    if (observed !== undefined && order) {
      expect(transport.setWatchlistObserved.mock.invocationCallOrder[0]).toBeLessThan(transport.reorderWatchlist.mock.invocationCallOrder[0]);
    }
    // the release is not also a click on the row
    expect(transport.loadStock).not.toHaveBeenCalled();
    expect(document.querySelector('[data-dragging]')).toBeNull();
  });

  it('treats a press that moves less than 5 px as a click, and Escape abandons a drag', async () => {
    const transport = setup([W1, W2]);
    const button = await screen.findByRole('button', { name: /^上海机场/ });
    layOut();
    fireEvent.pointerDown(button, { button: 0, pointerId: 1, clientX: 100, clientY: 80 });
    fireEvent.pointerMove(window, { pointerId: 1, clientX: 103, clientY: 83 });
    expect(document.querySelector('[data-dragging]')).toBeNull();
    fireEvent.pointerUp(window, { pointerId: 1, clientX: 103, clientY: 83 });
    fireEvent.click(button);
    await waitFor(() => expect(transport.loadStock).toHaveBeenCalledWith(sh('600009')));

    fireEvent.pointerDown(button, { button: 0, pointerId: 2, clientX: 100, clientY: 80 });
    fireEvent.pointerMove(window, { pointerId: 2, clientX: 100, clientY: 40 });
    expect(document.querySelector('[data-dragging="true"]')).not.toBeNull();
    expect(document.body.dataset.svRowDragging).toBe('true');
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.pointerUp(window, { pointerId: 2, clientX: 100, clientY: 40 });
    expect(document.querySelector('[data-dragging]')).toBeNull();
    expect(document.body.dataset.svRowDragging).toBeUndefined();
    expect(transport.reorderWatchlist).not.toHaveBeenCalled();
  });

  it('opens only the index group collapsed and moves a row to 观察 with its eye button', async () => {
    const transport = setup([W1, INDEX]);
    const indices = await screen.findByRole('region', { name: '收藏指数分组' });
    expect(within(indices).getByRole('button', { name: /收藏指数/ })).toHaveAttribute('aria-expanded', 'false');
    expect(within(indices).queryByText('上证指数')).toBeNull();
    expect(within(screen.getByRole('region', { name: '观察分组' })).getByText('拖入或点击眼睛加入观察')).toBeInTheDocument();
    expect(within(screen.getByRole('region', { name: '持仓分组' })).queryByRole('button', { name: /移出自选/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '移入观察 白云机场' }));
    await waitFor(() => expect(transport.setWatchlistObserved).toHaveBeenCalledWith(sh('600004'), true));
    expect(transport.loadStock).not.toHaveBeenCalled();
  });
});

describe('workbench context menu', () => {
  const STOCK = named('600000', '浦发银行', { unread: true });
  const FILL: T.FillRow = {
    id: 7, symbol: sh('600000'), name: '浦发银行', price_scale: 100, trade_date: '2026-01-05', created_at: '2026-01-05T10:00:00',
    side: 'buy', shares: 1000, price_scaled: 1050, turnover_cents: 1_050_000, realized_pnl_cents: null,
  };
  const STRUCTURE = { id: 42, kind: 'structure', occurred_at: '2026-01-05T10:00:00', period: '30m', signal: { kind: '2B' }, summary: '回踩不破中枢', ai_review_action: 'available' } as T.StreamEntry;

  function setup(view: ViewMode = 'stock') {
    const shell = shellOf({ watchlist: [STOCK], all: [STOCK] });
    const transport = renderFrame(
      <WorkbenchContextMenu>
        <ul>
          <li data-ctx="stock:sh.600000">浦发</li>
          <li data-ctx="holding:SH.600000" data-ctx-name="浦发">持仓</li>
          <li data-ctx="event:42:30m">信号</li>
          <li data-ctx="hud-chart">图</li>
          <li data-ctx="fill:7">成交</li>
          <li data-ctx="fill:8">别的成交</li>
          <li data-ctx="chat">整条回复</li>
          <li data-ctx="event:x:30m">坏值</li>
          <li>背景</li>
        </ul>
        <textarea aria-label="提问" />
        <input aria-label="停用" disabled />
        <input aria-label="勾选" type="checkbox" />
      </WorkbenchContextMenu>,
      shell,
      {
        stockStreamSnapshot: vi.fn(async (symbol: T.Symbol) => ({ ...streamOf(symbol), entries: [STRUCTURE] })),
        accountPageSnapshot: vi.fn(async () => ({ holdings: [], fills: [FILL], review_messages: [], calendar: {} })),
        deleteFill: vi.fn(async () => null),
      },
      view,
    );
    return transport;
  }

  const entriesOf = () =>
    Array.from(screen.getByRole('menu', { name: '工作台快捷操作菜单' }).querySelectorAll('[role^="menuitem"], [role="separator"]')).map((el) =>
      el.getAttribute('role') === 'separator' ? '—' : `${el.textContent}${el.getAttribute('aria-disabled') === 'true' ? ' (disabled)' : ''}`,
    );

  it.each([
    ['stock:sh.600000', ['查看单票看盘', '放大查看详细 K 线', '移出自选', '录入本票成交…', '标记本票已读', '—', '复制名称与代码']],
    ['holding:SH.600000', ['查看单票看盘', '放大查看详细 K 线', '录入加减仓成交…', '修改持仓股数 / 成本价…', '—', '复制名称与代码']],
    ['event:42:30m', ['查看对应周期 K 线', '放大查看详细 K 线', 'Pellion点评此信号', '—', '复制异动摘要']],
    ['hud-chart', ['放大查看详细 K 线', '切换 K 线周期', '—', '恢复默认右侧卡片']],
    ['chat', ['复制选中内容', '复制整条消息']],
  ])('on %s lists %j', async (ctx, entries) => {
    setup();
    await waitFor(() => expect(document.querySelector('[data-ctx="event:42:30m"]')).not.toBeNull());
    vi.spyOn(window, 'getSelection').mockReturnValue({ toString: () => '选中的字' } as Selection);
    await waitFor(() => {
      fireEvent.contextMenu(document.querySelector(`[data-ctx="${ctx}"]`)!, { clientX: 10, clientY: 10 });
      expect(entriesOf()).toEqual(entries);
    });
  });

  it('lists a fill of the account page and asks before deleting it', async () => {
    const transport = setup('account');
    await waitFor(() => expect(transport.accountPageSnapshot).toHaveBeenCalled());
    await waitFor(() => {
      fireEvent.contextMenu(document.querySelector('[data-ctx="fill:7"]')!, { clientX: 10, clientY: 10 });
      expect(entriesOf()).toEqual(['查看单票看盘', '编辑此笔成交…', '删除此笔成交…', '—', '复制成交摘要']);
    });
    fireEvent.click(screen.getByRole('menuitem', { name: '删除此笔成交…' }));
    const dialog = await screen.findByRole('alertdialog', { name: '删除成交流水？' }).catch(() => screen.findByRole('dialog', { name: '删除成交流水？' }));
    expect(dialog).toHaveTextContent('确定删除 2026-01-05 浦发银行 买入 1000 股记录吗？删除后将立即重算账户持仓与盈亏。');
    fireEvent.click(within(dialog).getByRole('button', { name: '删除' }));
    await waitFor(() => expect(transport.deleteFill).toHaveBeenCalledWith(7));
  });

  it('reads the holdings itself to calibrate a holding before the account view has been opened', async () => {
    const transport = setup();
    const held = holdingView('600000', { name: '浦发银行' });
    vi.mocked(transport.accountPageSnapshot).mockResolvedValue({ holdings: [held], fills: [], review_messages: [], calendar: {} } as unknown as T.AccountPageSnapshot);
    await waitFor(() => {
      fireEvent.contextMenu(document.querySelector('[data-ctx="holding:SH.600000"]')!, { clientX: 10, clientY: 10 });
      expect(screen.getByRole('menu')).toBeInTheDocument();
    });
    expect(transport.accountPageSnapshot).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('menuitem', { name: '修改持仓股数 / 成本价…' }));
    expect(await screen.findByRole('dialog', { name: /校准持仓 · 浦发银行 \(600000\)/ })).toBeInTheDocument();
    expect(transport.accountPageSnapshot).toHaveBeenCalledWith(null);
  });

  it('copies the name and code and tells so', async () => {
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    setup();
    await waitFor(() => {
      fireEvent.contextMenu(document.querySelector('[data-ctx="holding:SH.600000"]')!, { clientX: 10, clientY: 10 });
      expect(screen.getByRole('menu')).toBeInTheDocument();
    });
    fireEvent.click(screen.getByRole('menuitem', { name: '复制名称与代码' }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('浦发 600000.SH'));
    expect(await screen.findByText('已复制 浦发 600000.SH')).toBeInTheDocument();
    vi.unstubAllGlobals();
  });

  it.each([
    ['the text area', '提问', true],
    ['a disabled input', '停用', false],
    ['a checkbox', '勾选', false],
  ])('on %s the platform menu stays: %s', async (_, label, kept) => {
    setup();
    await waitFor(() => expect(document.querySelector('[data-ctx="chat"]')).not.toBeNull());
    expect(fireEvent.contextMenu(screen.getByLabelText(label))).toBe(kept);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each([['背景'], ['别的成交'], ['坏值']])('a right click on %s opens no menu at all', async (text) => {
    setup('account');
    await screen.findByText(text);
    await act(async () => {});
    expect(fireEvent.contextMenu(screen.getByText(text), { clientX: 10, clientY: 10 })).toBe(false);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('a security search that fails', () => {
  it('shows the failure and its message, not "no such security"', async () => {
    const failing = vi.fn(async () => {
      throw { code: 'network_error', message: '行情服务暂时无法连接' };
    });
    renderFrame(<WatchlistSidebar />, shellOf(), { searchSecurities: failing });
    fireEvent.change(await screen.findByRole('searchbox', { name: '搜索证券' }), { target: { value: '600000' } });
    expect(await screen.findByText('证券检索失败')).toBeInTheDocument();
    expect(screen.getByText('行情服务暂时无法连接')).toBeInTheDocument();
    expect(screen.queryByText('未匹配到证券')).toBeNull();
    expect(failing).toHaveBeenCalledWith('600000');
  });
});
