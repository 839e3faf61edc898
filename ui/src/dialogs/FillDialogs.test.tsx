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
