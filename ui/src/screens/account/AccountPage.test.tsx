import { chatMessage, fillRow, holdingView } from '../../test/rows';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AiRun } from '../../ai/runStore';
import type { AccountPageSnapshot, ChatMessageView, FillRow, HoldingView, ShellSnapshot } from '../../ipc';
import { ConfirmHost, resetConfirmations } from '../../kit/confirm';
import { getToasts, resetToasts } from '../../kit/toast';
import { AccountPageView, type AccountPageViewProps } from './AccountPage';

afterEach(() => {
  resetToasts();
  resetConfirmations();
  localStorage.clear();
});

const holding = (code: string, name: string, overrides: Partial<HoldingView> = {}) => holdingView(code, { name, avail_shares: 800, ...overrides });

const review = (id: number, content: string) => ({ ...chatMessage(id, content), thinking_ms: 1200 });

const snapshot = (holdings: HoldingView[], review_messages: ChatMessageView[] = [], fills: FillRow[] = []): AccountPageSnapshot => ({
  holdings,
  fills,
  review_messages,
  calendar: {},
});

const shell = { beijing_now: '2026-12-24 10:31:00', clock: { latest_trade_date: '2026-12-24' } } as unknown as ShellSnapshot;

function propsWith(overrides: Partial<AccountPageViewProps> = {}): AccountPageViewProps {
  return {
    accountPage: snapshot([holding('600000', '浦发银行'), holding('600004', '白云机场', { stop_price_scaled: 920, stop_basis: 'centre_zg' })]),
    shell,
    triggerAccountReview: vi.fn().mockResolvedValue(undefined),
    stopAiRun: vi.fn().mockResolvedValue(undefined),
    removeFill: vi.fn().mockResolvedValue(undefined),
    openQuickFillModal: vi.fn(),
    openEditFillModal: vi.fn(),
    importHoldings: vi.fn().mockResolvedValue(1),
    aiParseHoldings: vi.fn(),
    savePositionThesis: vi.fn().mockResolvedValue(undefined),
    savePlan: vi.fn().mockResolvedValue(undefined),
    draftThesis: vi.fn(),
    openChat: vi.fn(),
    ...overrides,
  };
}

/** Shows the one fill of `props` in the fills tab and asks to delete it; answers the confirmation dialog. */
async function askToDelete(props: AccountPageViewProps) {
  render(
    <>
      <AccountPageView {...props} />
      <ConfirmHost />
    </>,
  );
  fireEvent.click(screen.getByRole('radio', { name: '历史交易记录 (1)' }));
  await userEvent.click(screen.getByRole('button', { name: '删除 浦发银行 成交流水' }));
  return screen.findByRole('alertdialog');
}

const run = (settling: boolean, text: string): AiRun =>
  ({ requestId: 'r1', settling, text, scope: { kind: 'account', trade_date: '2026-12-24' }, phase: 'answering', startedAtMs: 0, elapsedMs: 0, promptLabel: '' }) as AiRun;

describe('AccountPageView', () => {
  it('shows zero counts and the placeholder without holdings', () => {
    render(<AccountPageView {...propsWith({ accountPage: snapshot([]) })} />);
    expect(screen.getByText('持仓 0 只 · 待补计划 0 · 已设止损 0')).toBeInTheDocument();
    expect(screen.getByRole('complementary', { name: '知行合一持仓档案' })).toBeInTheDocument();
    expect(screen.getByText('当前空仓')).toBeInTheDocument();
  });

  it('selects a holding by its row and falls back to the first when it is sold out', () => {
    const props = propsWith();
    const { rerender } = render(<AccountPageView {...props} />);
    const panel = () => screen.getByRole('region', { name: '知行合一四问档案' });
    expect(within(panel()).getByText('浦发银行')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '选中 白云机场 查看知行合一档案' }));
    expect(within(panel()).getByText('白云机场')).toBeInTheDocument();
    rerender(<AccountPageView {...props} accountPage={snapshot([holding('600000', '浦发银行')])} />);
    expect(within(panel()).getByText('浦发银行')).toBeInTheDocument();
  });

  it('saves a weekly thesis and plans it on the daily period', async () => {
    const props = propsWith();
    render(<AccountPageView {...props} />);
    await userEvent.click(screen.getByRole('radio', { name: '1w' }));
    fireEvent.change(screen.getByRole('textbox', { name: '硬止损防守价' }), { target: { value: '9.60' } });
    await userEvent.click(screen.getByRole('button', { name: '保存知行合一档案' }));
    await waitFor(() => expect(props.savePlan).toHaveBeenCalled());
    expect(props.savePositionThesis).toHaveBeenCalledWith(expect.objectContaining({ entry_period: '1w', updated_at: '2026-12-24 10:31:00' }));
    expect(props.savePlan).toHaveBeenCalledWith(expect.objectContaining({ period: '1d', stop_price_scaled: 960, stop_basis: 'manual' }));
  });

  it('refuses a stop at or above the target before saving anything', async () => {
    const props = propsWith();
    render(<AccountPageView {...props} />);
    fireEvent.change(screen.getByRole('textbox', { name: '硬止损防守价' }), { target: { value: '10.00' } });
    fireEvent.change(screen.getByRole('textbox', { name: '目标价' }), { target: { value: '9.50' } });
    await userEvent.click(screen.getByRole('button', { name: '保存知行合一档案' }));
    expect(getToasts().map((t) => t.title ?? t.description)).toContain('目标价必须高于止损防守价');
    expect(props.savePositionThesis).not.toHaveBeenCalled();
    expect(props.savePlan).not.toHaveBeenCalled();
  });

  it('drops a draft that arrives after another holding was chosen', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const draftThesis = vi.fn(() => new Promise((resolve) => (answer = resolve))) as AccountPageViewProps['draftThesis'];
    render(<AccountPageView {...propsWith({ draftThesis })} />);
    await userEvent.click(screen.getByRole('button', { name: 'Pellion起草' }));
    fireEvent.click(screen.getByRole('button', { name: '选中 白云机场 查看知行合一档案' }));
    await act(async () =>
      answer({ draft: { entry_reason: '草稿理由', target_condition: '', invalid_condition: '', stop_price: '9.00', target_price: null } }),
    );
    expect(screen.queryByDisplayValue('草稿理由')).toBeNull();
    expect(screen.getByRole('textbox', { name: '硬止损防守价' })).toHaveValue('9.20');
  });

  it('replaces the finished check-up by the stored review without showing both', () => {
    const props = propsWith({ accountPage: snapshot([], [review(1, '上次体检')]) });
    const { rerender } = render(<AccountPageView {...props} run={run(false, '新的体检')} />);
    const card = () => screen.getByRole('region', { name: 'Pellion持仓体检' });
    expect(within(card()).getByText('新的体检')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '停止体检' })).toBeInTheDocument();
    rerender(<AccountPageView {...props} run={run(true, '新的体检')} />);
    expect(within(card()).getByText('新的体检')).toBeInTheDocument();
    rerender(<AccountPageView {...props} accountPage={snapshot([], [review(1, '上次体检'), review(2, '新的体检')])} run={run(true, '新的体检')} />);
    expect(within(card()).getAllByText('新的体检')).toHaveLength(1);
    expect(within(card()).queryByRole('button', { name: /停止/ })).toBeNull();
    expect(screen.getByRole('button', { name: 'Pellion持仓体检' })).toBeDisabled();
  });

  it('lists the fills with side tones and an empty profit as a dash', () => {
    const fills = [fillRow(1), fillRow(2, { side: 'sell', shares: 500, price_scaled: 1120, turnover_cents: 560_000, realized_pnl_cents: 35_000 })];
    render(<AccountPageView {...propsWith({ accountPage: snapshot([], [], fills) })} />);
    fireEvent.click(screen.getByRole('radio', { name: '历史交易记录 (2)' }));
    const table = screen.getByRole('table', { name: '历史交易记录' });
    const [buy, sell] = within(table).getAllByRole('row').slice(1);
    expect(within(buy).getByText('买入').closest('.nx-badge')).toHaveAttribute('data-tone', 'danger');
    expect(within(sell).getByText('卖出').closest('.nx-badge')).toHaveAttribute('data-tone', 'success');
    expect(within(buy).getByText('—')).toHaveClass('sv-flat');
    expect(within(sell).getByText('+¥350.00')).toHaveClass('sv-up');
    expect(within(buy).getByText('10:12')).toBeInTheDocument();
    expect(within(buy).getByText('1,000 股')).toBeInTheDocument();
  });

  it.each([
    [true, 1],
    [false, 0],
  ])('asks before deleting a fill (answer %s deletes %i)', async (answer, deletions) => {
    const props = propsWith({ accountPage: snapshot([], [], [fillRow(9, { side: 'sell', shares: 300 })]) });
    const dialog = await askToDelete(props);
    expect(within(dialog).getByText('删除成交流水？')).toBeInTheDocument();
    expect(within(dialog).getByText('确定删除 2026-12-23 浦发银行 卖出 300 股记录吗？删除后将立即重算账户持仓与盈亏。')).toBeInTheDocument();
    if (answer) await userEvent.click(within(dialog).getByRole('button', { name: '删除' }));
    else await userEvent.keyboard('{Escape}');
    await waitFor(() => expect(props.removeFill).toHaveBeenCalledTimes(deletions));
    if (deletions) expect(props.removeFill).toHaveBeenCalledWith(9);
  });

  it('shows a failed deletion as a toast', async () => {
    const props = propsWith({ accountPage: snapshot([], [], [fillRow(9)]), removeFill: vi.fn().mockRejectedValue({ code: 'store', message: '删除失败' }) });
    await userEvent.click(within(await askToDelete(props)).getByRole('button', { name: '删除' }));
    await waitFor(() => expect(getToasts().map((t) => String(t.title ?? t.description))).toContain('删除失败'));
  });

  it('keeps the archive width in storage, held within 300 to 580, and resets it on double click', () => {
    localStorage.setItem('strovant.portfolio_thesis_width', '200');
    const { container } = render(<AccountPageView {...propsWith()} />);
    const splitter = screen.getByRole('separator', { name: '调整持仓表与知行合一档案宽度' });
    expect(splitter).toHaveAttribute('aria-valuenow', '300');
    fireEvent.keyDown(splitter, { key: 'ArrowLeft', shiftKey: true });
    expect(localStorage.getItem('strovant.portfolio_thesis_width')).toBe('348');
    const split = container.querySelector<HTMLElement>('.sv-account__split')!;
    expect(split.style.getPropertyValue('--sv-thesis-width')).toBe('348px');
    fireEvent.doubleClick(splitter);
    expect(split.style.getPropertyValue('--sv-thesis-width')).toBe('380px');
    expect(localStorage.getItem('strovant.portfolio_thesis_width')).toBeNull();
  });
});
