import { act, render, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type * as T from '../ipc/types';
import { getToasts, resetToasts } from '../kit/toast';
import { normaliseRightCards, readRightCards, RIGHT_CARDS_KEY } from './storage';
import { A, B, fakeTransport, row, shellOf, streamOf } from './testTransport';
import { useActiveAiRuns, useWorkspace, WorkspaceProvider, type ViewMode } from './WorkspaceProvider';

function mount(transport: ReturnType<typeof fakeTransport>['transport'], initialViewMode?: ViewMode) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <WorkspaceProvider transport={transport} initialViewMode={initialViewMode}>
      {children}
    </WorkspaceProvider>
  );
  return renderHook(() => useWorkspace(), { wrapper });
}

const toastTexts = () => getToasts().map((t) => String(t.title ?? t.description ?? ''));

beforeEach(() => {
  localStorage.clear();
  resetToasts();
});
afterEach(() => vi.useRealTimers());

describe('start-up selection', () => {
  it.each<[string, Partial<T.ShellSnapshot>, ViewMode | undefined, T.Symbol | undefined]>([
    ['the first holding', { holdings: [row(A)], watchlist: [row(B, { observed: true })] }, undefined, A],
    ['the first observed entry when nothing is held', { watchlist: [row(A), row(B, { observed: true })] }, undefined, B],
    ['the first entry when none is observed', { watchlist: [row(B), row(A)] }, undefined, B],
    ['the account view for an empty shell', {}, 'stock', undefined],
    ['the account view when asked for', { holdings: [row(A)] }, 'account', undefined],
  ])('opens on %s', async (_name, shell, initial, symbol) => {
    const { transport } = fakeTransport({ shellSnapshot: vi.fn(async () => shellOf(shell)) });
    const { result } = mount(transport, initial);
    await waitFor(() => expect(result.current.shell).toBeDefined());
    if (symbol) {
      await waitFor(() => expect(result.current.stockStream?.hud.instrument.symbol).toEqual(symbol));
      expect(result.current.selectedSymbol).toEqual(symbol);
      expect(transport.markStockRead).toHaveBeenCalledWith(symbol);
      expect(result.current.selectedTradeDate).toBe('2026-01-05');
    } else {
      await waitFor(() => expect(result.current.accountPage).toBeDefined());
      expect(result.current.viewMode).toBe('account');
      expect(transport.accountPageSnapshot).toHaveBeenCalledWith([2026, 1]);
    }
    expect(document.documentElement.getAttribute('data-accent')).toBe('pink');
  });
});

describe('selection race', () => {
  it('shows neither the late answer nor the error of an earlier selection', async () => {
    let answerA: (s: T.StockStreamSnapshot) => void = () => {};
    const { transport } = fakeTransport({
      stockStreamSnapshot: vi.fn((symbol: T.Symbol) =>
        symbol.code === A.code
          ? new Promise((resolve) => (answerA = resolve))
          : Promise.resolve(streamOf(symbol)),
      ),
      loadStock: vi.fn(async (symbol: T.Symbol) => {
        if (symbol.code === A.code) throw { code: 'network', message: 'A 失败' };
        return null;
      }),
      shellSnapshot: vi.fn(async () => shellOf({ watchlist: [row(B)] })),
    });
    const { result } = mount(transport);
    await waitFor(() => expect(result.current.stockStream).toBeDefined());
    let first: Promise<void> = Promise.resolve();
    let second: Promise<void> = Promise.resolve();
    act(() => {
      first = result.current.selectStock(A);
    });
    act(() => {
      second = result.current.selectStock(B);
    });
    await act(() => second);
    await act(async () => {
      answerA(streamOf(A));
      await first;
    });
    expect(result.current.selectedSymbol).toEqual(B);
    expect(result.current.stockStream?.hud.instrument.symbol).toEqual(B);
    expect(result.current.loadingStock).toBe(false);
    expect(toastTexts()).not.toContain('A 失败');
  });
});

describe('state changes', () => {
  it('skips a lone "chat" change right after a full refresh, but not a "market" change', async () => {
    vi.useFakeTimers({ toFake: ['performance'] });
    const { transport, emit } = fakeTransport({ shellSnapshot: vi.fn(async () => shellOf({ watchlist: [row(A)] })) });
    const { result } = mount(transport);
    await waitFor(() => expect(result.current.stockStream).toBeDefined());
    await act(() => result.current.refreshAll());
    const streamReads = vi.mocked(transport.stockStreamSnapshot).mock.calls.length;
    const shellReads = vi.mocked(transport.shellSnapshot).mock.calls.length;
    vi.advanceTimersByTime(200);
    await act(async () => emit('state', 'chat'));
    expect(vi.mocked(transport.stockStreamSnapshot).mock.calls.length).toBe(streamReads);
    await act(async () => emit('state', 'market'));
    await waitFor(() => expect(vi.mocked(transport.shellSnapshot).mock.calls.length).toBe(shellReads + 1));
    expect(vi.mocked(transport.stockStreamSnapshot).mock.calls.length).toBe(streamReads + 1);
    expect(transport.indexSnapshots).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(400);
    await act(async () => emit('state', 'chat'));
    await waitFor(() => expect(vi.mocked(transport.stockStreamSnapshot).mock.calls.length).toBe(streamReads + 2));
  });

  it('a "market" change in the monitor view re-reads the shell, the account page and the indices, not the stream', async () => {
    const { transport, emit } = fakeTransport();
    const { result } = mount(transport);
    await waitFor(() => expect(result.current.stockStream).toBeDefined());
    act(() => result.current.setViewMode('monitor'));
    await waitFor(() => expect(transport.accountPageSnapshot).toHaveBeenCalledTimes(1));
    const streamReads = vi.mocked(transport.stockStreamSnapshot).mock.calls.length;
    await act(async () => emit('state', 'market'));
    await waitFor(() => expect(transport.accountPageSnapshot).toHaveBeenCalledTimes(2));
    expect(transport.shellSnapshot).toHaveBeenCalledTimes(2);
    expect(transport.indexSnapshots).toHaveBeenCalledTimes(2);
    expect(vi.mocked(transport.stockStreamSnapshot).mock.calls.length).toBe(streamReads);
  });

  it.each([
    ['the latest day', '2026-01-05', '2026-01-06'],
    ['an older day', '2026-01-02', '2026-01-02'],
  ])('when the latest day moves on while viewing %s, the stream shows %s', async (_name, viewing, expected) => {
    let latest = '2026-01-05';
    const { transport } = fakeTransport({
      shellSnapshot: vi.fn(async () => shellOf({ watchlist: [row(A)], clock: { latest_trade_date: latest } })),
    });
    const { result } = mount(transport);
    await waitFor(() => expect(result.current.stockStream).toBeDefined());
    await act(() => result.current.selectTradeDate(viewing));
    latest = '2026-01-06';
    await act(() => result.current.refreshAll());
    expect(transport.stockStreamSnapshot).toHaveBeenLastCalledWith(A, expected);
  });
});

describe('navigation and keys', () => {
  it('follows a navigation request to a stock and to the account', async () => {
    const { transport, emit } = fakeTransport();
    const { result } = mount(transport);
    await waitFor(() => expect(result.current.stockStream).toBeDefined());
    act(() => result.current.setSettingsModalOpen(true));
    await act(async () => emit('navigate', { target: 'stock', symbol: B }));
    await waitFor(() => expect(result.current.stockStream?.hud.instrument.symbol).toEqual(B));
    expect(result.current.settingsModalOpen).toBe(false);
    await act(async () => emit('navigate', { target: 'account' }));
    expect(result.current.viewMode).toBe('account');
  });

  it.each([
    ['Ctrl+K', { ctrlKey: true, key: 'k' }],
    ['Cmd+Shift+K', { metaKey: true, key: 'K' }],
  ])('%s focuses and selects the search box', async (_name, init) => {
    const { transport } = fakeTransport();
    function Search() {
      const { searchInputRef } = useWorkspace();
      return <input ref={searchInputRef} defaultValue="600000" aria-label="搜索" />;
    }
    const { getByLabelText } = render(
      <WorkspaceProvider transport={transport}>
        <Search />
      </WorkspaceProvider>,
    );
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    const box = getByLabelText('搜索') as HTMLInputElement;
    await waitFor(() => expect(document.activeElement).toBe(box));
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, 6]);
  });
});

describe('runs and side cards', () => {
  it('starts a stock question and streams it into the runs channel', async () => {
    const { transport, emit } = fakeTransport();
    const wrapper = ({ children }: { children: ReactNode }) => <WorkspaceProvider transport={transport}>{children}</WorkspaceProvider>;
    const { result } = renderHook(() => ({ ws: useWorkspace(), runs: useActiveAiRuns() }), { wrapper });
    await waitFor(() => expect(result.current.ws.stockStream).toBeDefined());
    await act(async () => {
      await expect(result.current.ws.askStockAi('  能买吗 ')).resolves.toBe(true);
    });
    expect(transport.startStockChat).toHaveBeenCalledWith(A, '2026-01-05', '能买吗');
    const scope = { kind: 'stock', symbol: A, trade_date: '2026-01-05' };
    await act(async () => {
      emit('ai', { kind: 'thinking', request_id: 'r1', scope, prompt: '能买吗', phase: 'thinking', elapsed_ms: 0 });
      emit('ai', { kind: 'text_delta', request_id: 'r1', delta: '可以' });
    });
    expect(result.current.runs['stock:600000.SH:2026-01-05']).toMatchObject({ requestId: 'r1', text: '可以' });
    await expect(result.current.ws.askStockAi('   ')).resolves.toBe(false);
  });

  it('refuses to turn off the last card other than "holding"', async () => {
    localStorage.setItem(RIGHT_CARDS_KEY, '["holding","orderbook"]');
    const { transport } = fakeTransport();
    const { result } = mount(transport);
    act(() => result.current.toggleRightCard('orderbook', false));
    expect(result.current.enabledRightCards).toEqual(['holding', 'orderbook']);
    expect(localStorage.getItem(RIGHT_CARDS_KEY)).toBe('["holding","orderbook"]');
    expect(toastTexts()).toContain('至少保留 1 张常驻看板卡片');
  });

  it.each<[string, unknown, string[]]>([
    ['a known and an unknown id', ['orderbook', 'nope'], ['orderbook']],
    ['an empty array', [], ['holding', 'periods', 'chart', 'overview']],
    ['not an array', { a: 1 }, ['holding', 'periods', 'chart', 'overview']],
    ['ids out of order', ['chart', 'holding'], ['holding', 'chart']],
  ])('stored side cards: %s', (_name, stored, expected) => {
    expect(normaliseRightCards(stored)).toEqual(expected);
  });

  it('unparsable stored cards read as the default', () => {
    localStorage.setItem(RIGHT_CARDS_KEY, '[holding');
    expect(readRightCards()).toHaveLength(4);
  });
});

describe('hooks outside the provider', () => {
  it.each([
    ['useWorkspace', useWorkspace],
    ['useActiveAiRuns', useActiveAiRuns],
  ])('%s fails', (name, hook) => {
    let caught: unknown;
    function Reader() {
      try {
        hook();
      } catch (error) {
        caught = error;
      }
      return null;
    }
    render(<Reader />);
    expect(String(caught)).toContain(`${name} must be used within WorkspaceProvider`);
  });
});

describe('after a write that went through', () => {
  const failedReread = { code: 'storage_error', message: '读取快照失败' };
  const fill = { id: 0, symbol: A, trade_date: '2026-01-05', side: 'buy', shares: 100, price_scaled: 1000, created_at: '2026-01-05T14:30:00' } as T.FillRecord;
  const plan = { symbol: A } as unknown as T.MonitorPlan;
  const thesis = { symbol: A } as unknown as T.PositionThesis;
  const draft = { symbol: A } as unknown as T.EntryWatchDraft;
  it.each<[string, string, unknown, (ws: ReturnType<typeof useWorkspace>) => Promise<unknown>, string]>([
    ['submitFill', 'insertFill', { ...fill, id: 7 }, (ws) => ws.submitFill(fill, null, null), '买入成交已记录'],
    ['savePlan', 'saveMonitorPlan', null, (ws) => ws.savePlan(plan), '监控布防计划已保存'],
    ['activateEntryWatch', 'activateEntryWatch', { symbol: A }, (ws) => ws.activateEntryWatch(draft, null), '已加入盯盘「准备买入」观察计划'],
    ['importHoldings', 'importHoldings', 2, (ws) => ws.importHoldings([], 'merge'), '已导入 2 只持仓'],
    ['savePositionThesis', 'savePositionThesis', null, (ws) => ws.savePositionThesis(thesis), '知行合一档案已保存'],
  ])('%s succeeds once the write did, and shows the failed re-read as its own error', async (_name, command, answer, act_, success) => {
    let failing = false;
    const write = vi.fn(async () => answer);
    const { transport } = fakeTransport({
      [command]: write,
      shellSnapshot: vi.fn(async () => {
        if (failing) throw failedReread;
        return shellOf({ watchlist: [row(A)] });
      }),
    });
    const { result } = mount(transport);
    await waitFor(() => expect(result.current.stockStream).toBeDefined());
    failing = true;
    await act(async () => {
      await expect(act_(result.current)).resolves.toEqual(answer === null ? undefined : answer);
    });
    expect(write).toHaveBeenCalledTimes(1);
    expect(toastTexts()).toEqual(expect.arrayContaining([success, '读取快照失败']));
  });
});

describe('the event stream and its reconnects', () => {
  it('re-reads every snapshot after a reconnect and lets go of a run whose end was lost', async () => {
    const { transport, emit } = fakeTransport();
    const wrapper = ({ children }: { children: ReactNode }) => <WorkspaceProvider transport={transport}>{children}</WorkspaceProvider>;
    const { result } = renderHook(() => ({ ws: useWorkspace(), runs: useActiveAiRuns() }), { wrapper });
    await waitFor(() => expect(result.current.ws.stockStream).toBeDefined());
    const scope = { kind: 'stock', symbol: A, trade_date: '2026-01-05' };
    await act(async () => emit('ai', { kind: 'thinking', request_id: 'r1', scope, prompt: '能买吗', phase: 'thinking', elapsed_ms: 0 }));
    expect(result.current.runs['stock:600000.SH:2026-01-05']).toBeDefined();
    const reads = () => [transport.shellSnapshot, transport.stockStreamSnapshot, transport.indexSnapshots].map((f) => vi.mocked(f).mock.calls.length);
    const before = reads();
    await act(async () => emit('reconnect'));
    await waitFor(() => expect(result.current.runs['stock:600000.SH:2026-01-05']).toBeUndefined());
    const after = reads();
    after.forEach((count, i) => expect(count).toBeGreaterThan(before[i]));
  });

  it('brings a run back that was still going after the reconnect', async () => {
    const { transport, emit } = fakeTransport();
    const wrapper = ({ children }: { children: ReactNode }) => <WorkspaceProvider transport={transport}>{children}</WorkspaceProvider>;
    const { result } = renderHook(() => ({ ws: useWorkspace(), runs: useActiveAiRuns() }), { wrapper });
    await waitFor(() => expect(result.current.ws.stockStream).toBeDefined());
    const scope = { kind: 'stock', symbol: A, trade_date: '2026-01-05' };
    await act(async () => {
      emit('ai', { kind: 'thinking', request_id: 'r1', scope, prompt: '能买吗', phase: 'answering', elapsed_ms: 0 });
      emit('ai', { kind: 'text_delta', request_id: 'r1', delta: '可以' });
    });
    await act(async () => emit('reconnect'));
    await waitFor(() => expect(result.current.runs['stock:600000.SH:2026-01-05']).toBeUndefined());
    await act(async () => emit('ai', { kind: 'text_delta', request_id: 'r1', delta: '，轻仓' }));
    await waitFor(() => expect(result.current.runs['stock:600000.SH:2026-01-05']).toMatchObject({ requestId: 'r1', settling: false, text: '可以，轻仓' }));
  });

  it('ignores a state change of a domain it does not know', async () => {
    const { transport, emit } = fakeTransport();
    const { result } = mount(transport);
    await waitFor(() => expect(result.current.stockStream).toBeDefined());
    await act(() => result.current.refreshAll());
    const reads = () => [transport.shellSnapshot, transport.stockStreamSnapshot, transport.accountPageSnapshot, transport.indexSnapshots].map((f) => vi.mocked(f).mock.calls.length);
    const before = reads();
    await act(async () => emit('state', 'settings'));
    await new Promise((done) => setTimeout(done, 400));
    expect(reads()).toEqual(before);
  });
});

describe('the account view and the quick fill', () => {
  it('reads the account page when the shell navigates to the account from a stock start', async () => {
    const { transport, emit } = fakeTransport({ shellSnapshot: vi.fn(async () => shellOf({ holdings: [row(A)] })) });
    const { result } = mount(transport);
    await waitFor(() => expect(result.current.stockStream).toBeDefined());
    expect(transport.accountPageSnapshot).not.toHaveBeenCalled();
    await act(async () => emit('navigate', { target: 'account' }));
    expect(result.current.viewMode).toBe('account');
    await waitFor(() => expect(result.current.accountPage).toBeDefined());
    expect(transport.accountPageSnapshot).toHaveBeenCalledTimes(1);
  });

  it('opens the quick fill once the account page it limits sells by has arrived', async () => {
    let answer: (page: T.AccountPageSnapshot) => void = () => {};
    const { transport } = fakeTransport({ accountPageSnapshot: vi.fn(() => new Promise((done) => (answer = done))) });
    const { result } = mount(transport);
    await waitFor(() => expect(result.current.stockStream).toBeDefined());
    act(() => result.current.openQuickFillModal(A, '浦发银行'));
    expect(result.current.quickFillOpen).toBe(false);
    await act(async () => answer({ holdings: [], fills: [], review_messages: [], calendar: {} } as unknown as T.AccountPageSnapshot));
    await waitFor(() => expect(result.current.quickFillOpen).toBe(true));
    expect(result.current.accountPage).toBeDefined();
    expect(result.current.quickFillSymbol).toEqual(A);
  });
});
