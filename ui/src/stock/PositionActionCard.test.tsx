import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { Instrument, PositionActionDraft } from '../ipc/types';
import { PositionActionCard } from './PositionActionCard';

const instrument: Instrument = { symbol: { exchange: 'SH', code: '600000' }, name: '浦发银行', kind: 'stock', price_scale: 100 };
const draft = (action: PositionActionDraft['action'], shares: number | null = null): PositionActionDraft => ({ symbol: instrument.symbol, action, shares, price_scaled: 1234, stop_price_scaled: null });
const card = (props: Partial<Parameters<typeof PositionActionCard>[0]>) =>
  render(<PositionActionCard instrument={instrument} tradeDate="2026-12-25" lastPrice={1234} holding={null} periodChain={[]} onConfirm={vi.fn(async () => null)} {...props} />);

describe('position-action card', () => {
  it('labels a clear of all 700 available "确认 清仓" and of 600 "确认 减仓"', async () => {
    card({ draft: draft('clear'), holding: { total_shares: 700, avail_shares: 700 }, messageId: 5 });
    const shares = screen.getByRole('textbox', { name: '成交股数' });
    expect(shares).toHaveValue('700');
    expect(screen.getByRole('button', { name: '确认 清仓' })).toBeEnabled();
    const user = userEvent.setup();
    await user.clear(shares);
    await user.type(shares, '600');
    expect(screen.getByRole('button', { name: '确认 减仓' })).toBeEnabled();
  });

  it.each([
    ['300 held and none available', 'T+1 今日锁仓 · 300股', { total_shares: 300, avail_shares: 0 }],
    ['a holding row of 0 shares', '本地账本暂无持仓，请先补录持仓', { total_shares: 0, avail_shares: 0 }],
    ['no holding row', '本地账本暂无持仓，请先补录持仓', null],
  ])('a sell with %s says "%s" and refuses to confirm', (_name, text, holding) => {
    card({ draft: draft('reduce', 100), holding, messageId: 5 });
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /^确认/ })).toBeDisabled();
  });

  it('estimates 100 shares at 12.34 as ¥1,234.00 and confirms a buy with the message id', async () => {
    const onConfirm = vi.fn(async () => null);
    card({ draft: draft('open', 100), messageId: 9, onConfirm });
    expect(screen.getByText('预估 ¥1,234.00')).toBeInTheDocument();
    await userEvent.setup().click(screen.getByRole('button', { name: '确认 开仓' }));
    expect(onConfirm).toHaveBeenCalledWith(expect.objectContaining({ side: 'buy', shares: 100, price_scaled: 1234, trade_date: '2026-12-25' }), null, 9);
    expect(await screen.findByText('已确认入账')).toBeInTheDocument();
  });

  it('cancels a card with a message id into the dismissed list', async () => {
    const onDismiss = vi.fn();
    card({ draft: draft('open', 100), messageId: 9, onDismiss });
    await userEvent.setup().click(screen.getByRole('button', { name: '取消' }));
    expect(onDismiss).toHaveBeenCalledWith(9);
  });
});
