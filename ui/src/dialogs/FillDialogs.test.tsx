import { act, render, renderHook, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HoldingView } from '../ipc/types';
import { CalibrateHoldingDialog, RecordFillDialog } from './FillDialogs';
import { instrumentOf } from './fill';
import { SEARCH_QUIET_MS, useSecuritySearch } from './useSecuritySearch';

describe('security search', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits 140 ms of quiet, drops an older answer and leaves indices out', async () => {
    const answers: Record<string, (v: ReturnType<typeof instrumentOf>[]) => void> = {};
    const search = vi.fn((q: string) => new Promise<ReturnType<typeof instrumentOf>[]>((done) => (answers[q] = done)));
    const { result, rerender } = renderHook(({ text }) => useSecuritySearch(text, true, false, search), { initialProps: { text: '60' } });
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_QUIET_MS - 1));
    expect(search).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(search).toHaveBeenCalledWith('60');
    rerender({ text: '600' });
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_QUIET_MS));
    await act(async () => answers['600']([instrumentOf({ exchange: 'SH', code: '600000' }, '浦发银行'), { ...instrumentOf({ exchange: 'SH', code: '000001' }, '上证指数'), kind: 'index' }]));
    await act(async () => answers['60']([instrumentOf({ exchange: 'SH', code: '601318' }, '中国平安')]));
    expect(result.current.results.map((i) => i.name)).toEqual(['浦发银行']);
  });
});

describe('record and calibration dialogs', () => {
  it('preset 200 shares and the last price for a STAR holding', async () => {
    const holding = { symbol: { exchange: 'SH', code: '688001' }, name: '华兴源创', total_shares: 400, avail_shares: 400, average_buy_price_scaled: 3000, last_price_scaled: 3210, price_scale: 100 } as HoldingView;
    render(
      <RecordFillDialog open defaultTradeDate="2026-12-25" initialSymbol={holding.symbol} initialName={holding.name} sources={{ holdings: [holding] }} search={async () => []} onClose={() => {}} onCreate={async () => null} />,
    );
    await waitFor(() => expect(screen.getByPlaceholderText('100')).toHaveValue('200'));
    expect(screen.getByPlaceholderText('例如 248.50')).toHaveValue('32.10');
    expect(screen.getByText('成交金额 ¥6,420.00')).toBeInTheDocument();
  });

  it('preview the calibrated total cost and send one merge row', async () => {
    const holding = { symbol: { exchange: 'SH', code: '600000' }, name: '浦发银行', total_shares: 800, avail_shares: 800, average_buy_price_scaled: 1000, last_price_scaled: 1100, price_scale: 100 } as HoldingView;
    const onSave = vi.fn(async () => 1);
    render(<CalibrateHoldingDialog holding={holding} defaultTradeDate="2026-12-25" onClose={() => {}} onSave={onSave} />);
    const shares = await screen.findByPlaceholderText('例如 1000');
    const user = userEvent.setup();
    await user.clear(shares);
    await user.type(shares, '1000');
    const cost = screen.getByPlaceholderText('例如 248.50');
    await user.clear(cost);
    await user.type(cost, '10.50');
    expect(screen.getByText('校准后总成本 ¥10,500.00')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '保存校准' }));
    expect(onSave).toHaveBeenCalledWith({ symbol: holding.symbol, shares: 1000, cost_price_scaled: 1050, trade_date: '2026-12-25' });
  });
});

describe('the record dialog\'s security search', () => {
  it('says the search failed, with its message, where it would say nothing matched', async () => {
    const search = vi.fn(async () => {
      throw { code: 'network_error', message: '行情服务暂时无法连接' };
    });
    render(<RecordFillDialog open defaultTradeDate="2026-12-25" sources={{}} search={search} onClose={() => {}} onCreate={async () => null} />);
    const user = userEvent.setup();
    await user.type(screen.getByPlaceholderText('输入 300750 / 宁德时代 / ndsd…'), '600000');
    expect(await screen.findByText('证券检索失败：行情服务暂时无法连接')).toBeInTheDocument();
    expect(screen.queryByText('未找到匹配证券')).toBeNull();
  });
});

describe('the record dialog after a stored fill', () => {
  it('closes after one insert although the re-read that follows fails', async () => {
    const { FillDialogsHost } = await import('./FillDialogsHost');
    const { WorkspaceProvider, useWorkspace } = await import('../workspace/WorkspaceProvider');
    const { fakeTransport, A, row, shellOf } = await import('../workspace/testTransport');
    let failing = false;
    const { transport } = fakeTransport({
      shellSnapshot: vi.fn(async () => {
        if (failing) throw { code: 'storage_error', message: '读取快照失败' };
        return shellOf({ watchlist: [row(A)] });
      }),
      searchSecurities: vi.fn(async () => []),
      insertFill: vi.fn(async (fill: object) => ({ ...fill, id: 12 })),
    });
    let ws: ReturnType<typeof useWorkspace> | undefined;
    function Grab() {
      ws = useWorkspace();
      return null;
    }
    render(<WorkspaceProvider transport={transport}><Grab /><FillDialogsHost /></WorkspaceProvider>);
    await waitFor(() => expect(ws?.stockStream).toBeDefined());
    act(() => ws!.openQuickFillModal(A, '浦发银行'));
    const dialog = await screen.findByRole('dialog', { name: '记录账户成交' });
    const user = userEvent.setup();
    await user.type(screen.getByPlaceholderText('例如 248.50'), '10.50');
    failing = true;
    await user.click(screen.getByRole('button', { name: '确认入账' }));
    await waitFor(() => expect(dialog).not.toBeInTheDocument());
    expect(transport.insertFill).toHaveBeenCalledTimes(1);
  });
});
