import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EntryWatchDraft, EntryWatchPlan, MonitorPlan } from '../ipc/types';
import { getToasts, resetToasts } from '../kit/toast';
import { holdingView } from '../test/rows';
import { DefenseEditor, EntryWatchDraftCard, EntryWatchEmptyCard, EntryWatchPlanCard, HoldingDefenseCard } from './EntryWatchCards';

// The cards as the stream and the monitor screen draw them: what each button sends, and the typed prices
// they refuse with a toast before anything reaches the back end.

const symbol = { exchange: 'SH' as const, code: '600000' };
const draft: EntryWatchDraft = {
  symbol, primary_period: '30m', primary_signal: '2B', nest_period: '5m', trigger_price_scaled: 1050, invalidation_price_scaled: 1000,
  purpose: 'main_trend', entry_reason: '回踩中枢不破', target_condition: '', invalidation_reason: '',
};
const plan = (status: EntryWatchPlan['status']): EntryWatchPlan => ({ ...draft, status, source_message_id: 4, triggered_event_id: null, updated_at: '2026-12-25T10:00:00' });

const toastTitles = () => getToasts().map((t) => t.title);
const user = () => userEvent.setup();

async function retype(label: string, text: string) {
  const field = screen.getByRole('textbox', { name: label });
  await user().clear(field);
  if (text) await user().type(field, text);
}

afterEach(() => act(() => resetToasts()));

describe('entry-watch draft card', () => {
  it('sends the typed invalidation, drops a trigger at or below it, and turns compact once added', async () => {
    const onActivate = vi.fn(async () => undefined);
    const onOpenMonitor = vi.fn();
    render(<EntryWatchDraftCard draft={draft} priceScale={100} messageId={7} onActivate={onActivate} onOpenMonitor={onOpenMonitor} />);
    expect(screen.getByText('30m 二买 叠加 5m 入场')).toBeInTheDocument();
    expect(screen.getByText('关注价：10.50')).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: '入场机会失效底线价' })).toHaveValue('10.00');
    await retype('入场机会失效底线价', '10.80');
    await user().click(screen.getByRole('button', { name: '加入盯盘' }));
    expect(onActivate).toHaveBeenCalledWith({ ...draft, invalidation_price_scaled: 1080, trigger_price_scaled: null }, 7);
    const done = await screen.findByRole('region', { name: '入场机会卡已加入盯盘' });
    expect(done).toHaveTextContent('30m 二买 叠加 5m 入场 · 失效位 10.80');
    await user().click(within(done).getByRole('button', { name: '去盯盘看 →' }));
    expect(onOpenMonitor).toHaveBeenCalled();
  });

  it('cannot add an unreadable invalidation, shows a refusal as a toast and stays ready', async () => {
    const onActivate = vi.fn(async () => Promise.reject({ code: 'invalid', message: '已持仓的股票不能再建入场计划' }));
    render(<EntryWatchDraftCard draft={draft} priceScale={100} messageId={7} onActivate={onActivate} onOpenMonitor={() => {}} />);
    await retype('入场机会失效底线价', '0');
    expect(screen.getByRole('button', { name: '加入盯盘' })).toBeDisabled();
    await retype('入场机会失效底线价', '9.90');
    await user().click(screen.getByRole('button', { name: '加入盯盘' }));
    await waitFor(() => expect(toastTitles()).toEqual(['已持仓的股票不能再建入场计划']));
    expect(onActivate).toHaveBeenCalledWith(expect.objectContaining({ invalidation_price_scaled: 990, trigger_price_scaled: 1050 }), 7);
    expect(screen.getByRole('region', { name: '入场机会卡' })).toBeInTheDocument();
  });

  it('cancels locally and comes back with "恢复"', async () => {
    const onActivate = vi.fn(async () => undefined);
    render(<EntryWatchDraftCard draft={draft} priceScale={100} messageId={7} onActivate={onActivate} onOpenMonitor={() => {}} />);
    await user().click(screen.getByRole('button', { name: '取消' }));
    expect(screen.getByText('已取消本次盯盘机会卡')).toBeInTheDocument();
    await user().click(screen.getByRole('button', { name: '恢复' }));
    expect(screen.getByRole('button', { name: '加入盯盘' })).toBeInTheDocument();
    expect(onActivate).not.toHaveBeenCalled();
  });

  it('starts compact when the message already records the activation', () => {
    render(<EntryWatchDraftCard draft={draft} priceScale={100} messageId={7} activated onActivate={vi.fn()} onOpenMonitor={() => {}} />);
    expect(screen.getByRole('region', { name: '入场机会卡已加入盯盘' })).toBeInTheDocument();
  });
});

describe('entry-watch plan card', () => {
  const card = (status: EntryWatchPlan['status'], onResume = vi.fn(async () => undefined)) => {
    render(<EntryWatchPlanCard plan={plan(status)} priceScale={100} lastPrice={900} onMarkBought={() => {}} onResume={onResume} onReplan={() => {}} onEnd={() => {}} />);
    return onResume;
  };

  it('resumes a broken plan only at or below the last price', async () => {
    const onResume = card('broken');
    expect(screen.getByText('计划已破坏')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '我已买入' })).toBeNull();
    await retype('调整后失效底线价', '9.10');
    await user().click(screen.getByRole('button', { name: '继续盯' }));
    expect(toastTitles()).toEqual(['新失效底线价需不高于当前现价，否则会立即再次破坏']);
    expect(onResume).not.toHaveBeenCalled();
    await retype('调整后失效底线价', '8.90');
    await user().click(screen.getByRole('button', { name: '继续盯' }));
    expect(onResume).toHaveBeenCalledWith(890);
  });

  it.each([
    ['watching', '自动盯盘中', false],
    ['opportunity_hit', '机会到位', true],
  ] as const)('a %s plan shows "%s", offers "我已买入" and resumes without a price: %s', async (status, badge, resumable) => {
    const onResume = card(status);
    expect(screen.getByText(badge)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '我已买入' })).toBeInTheDocument();
    expect(screen.queryByRole('textbox', { name: '调整后失效底线价' })).toBeNull();
    const resume = screen.queryByRole('button', { name: '继续盯' });
    expect(Boolean(resume)).toBe(resumable);
    if (resume) {
      await user().click(resume);
      expect(onResume).toHaveBeenCalledWith(null);
    }
  });

  it('gives the invalidation with its distance to the last price and names a missing trigger', () => {
    render(<EntryWatchPlanCard plan={{ ...plan('watching'), trigger_price_scaled: null }} priceScale={100} lastPrice={1250} onMarkBought={() => {}} onResume={vi.fn()} onReplan={() => {}} onEnd={() => {}} />);
    expect(screen.getByText('10.00 (-20.00%)')).toBeInTheDocument();
    expect(screen.getByText('按结构信号确认')).toBeInTheDocument();
  });
});

describe('entry-watch empty card', () => {
  it('prefills 4 % under the last price and saves the chosen levels as a manual draft', async () => {
    const onCreate = vi.fn(async () => undefined);
    render(<EntryWatchEmptyCard symbol={symbol} priceScale={100} lastPrice={1000} onGoToChat={() => {}} onCreate={onCreate} />);
    await user().click(screen.getByRole('button', { name: '手动填写机会卡' }));
    expect(screen.getByRole('textbox', { name: '手动失效底线价' })).toHaveValue('9.60');
    await user().click(screen.getByRole('radio', { name: '1d' }));
    await user().click(screen.getByRole('radio', { name: '叠加 30m' }));
    await user().click(screen.getByRole('button', { name: '保存并开始盯盘' }));
    expect(onCreate).toHaveBeenLastCalledWith(expect.objectContaining({ primary_period: '1d', nest_period: '30m', invalidation_price_scaled: 960, trigger_price_scaled: null }));
    await waitFor(() => expect(screen.queryByRole('button', { name: '保存并开始盯盘' })).toBeNull());
  });

  it('moves a 30m nest to 5m when the primary becomes 30m, and offers no nest under 5m', async () => {
    render(<EntryWatchEmptyCard symbol={symbol} priceScale={100} lastPrice={1000} onGoToChat={() => {}} onCreate={vi.fn()} />);
    await user().click(screen.getByRole('button', { name: '手动填写机会卡' }));
    await user().click(screen.getByRole('radio', { name: '1d' }));
    await user().click(screen.getByRole('radio', { name: '叠加 30m' }));
    await user().click(screen.getByRole('radio', { name: '30m' }));
    expect(screen.getByRole('radio', { name: '叠加 5m' })).toBeChecked();
    await user().click(screen.getByRole('radio', { name: '5m' }));
    expect(screen.queryByRole('radio', { name: '叠加 5m' })).toBeNull();
    expect(screen.getByRole('radio', { name: '不叠加' })).toBeChecked();
  });
});

describe('defence editor and holding card', () => {
  const held = holdingView('600000', { name: '浦发银行', average_buy_price_scaled: 1000, stop_price_scaled: 950, stop_basis: 'centre_zg', stop_distance_bps: -1364, total_shares: 1200, avail_shares: 800 });

  async function openEditor(onSave: (plan: MonitorPlan) => Promise<unknown>) {
    render(<DefenseEditor holding={held} onSave={onSave} />);
    await user().click(screen.getByRole('button', { name: '调整防线' }));
    return screen.findByRole('textbox', { name: '盯盘硬止损防守价' });
  }

  it.each([
    ['the unchanged stop keeps its centre basis', null, 950, 'centre_zg'],
    ['"保本价" writes the average buy price, sent as breakeven', '保本价', 1000, 'breakeven'],
    ['any other typed stop is manual', '9.40', 940, 'manual'],
  ])('%s', async (_, change, stop, basis) => {
    const onSave = vi.fn(async () => undefined);
    const field = await openEditor(onSave);
    expect(field).toHaveValue('9.50');
    if (change === '保本价') await user().click(screen.getByRole('button', { name: '保本价' }));
    else if (change) await retype('盯盘硬止损防守价', change);
    await user().click(screen.getByRole('button', { name: '保存防线' }));
    expect(onSave).toHaveBeenCalledWith({ symbol: held.symbol, period: '30m', stop_price_scaled: stop, stop_basis: basis, target_price_scaled: null });
    await waitFor(() => expect(screen.queryByRole('button', { name: '保存防线' })).toBeNull());
  });

  it('refuses a target not above the stop and keeps the popover open', async () => {
    const onSave = vi.fn(async () => undefined);
    await openEditor(onSave);
    await retype('盯盘硬止损防守价', '10');
    await retype('盯盘目标价', '10');
    await user().click(screen.getByRole('button', { name: '保存防线' }));
    expect(toastTitles()).toEqual(['目标价必须高于止损价']);
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: '保存防线' })).toBeInTheDocument();
  });

  it('ignores a second save while one runs, and clears the whole defence', async () => {
    let finish: () => void = () => {};
    const onSave = vi.fn(() => new Promise<void>((done) => (finish = done)));
    await openEditor(onSave);
    const save = screen.getByRole('button', { name: '保存防线' });
    await user().click(save);
    await user().click(save);
    expect(onSave).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    await user().click(screen.getByRole('button', { name: '调整防线' }));
    await user().click(await screen.findByRole('button', { name: '清空防线' }));
    expect(onSave).toHaveBeenLastCalledWith({ symbol: held.symbol, period: '30m', stop_price_scaled: null, stop_basis: null, target_price_scaled: null });
  });

  it('shows shares, cost and the defence line with its distance and target', () => {
    const withPlan = { ...held, monitor_plan: { symbol: held.symbol, period: '5m' as const, stop_price_scaled: 950, stop_basis: 'centre_zg' as const, target_price_scaled: 1200 } };
    render(<HoldingDefenseCard holding={withPlan} onSavePlan={vi.fn()} onRecordFill={() => {}} onGoToChat={() => {}} onGoToAccount={() => {}} />);
    const card = screen.getByRole('region', { name: '持仓明细与止损防线' });
    expect(card).toHaveTextContent('1,200 / 800 股');
    expect(card).toHaveTextContent('中枢上沿 9.50 (-13.64%) · 目标 12.00');
    expect(within(card).getByRole('button', { name: '调整防线' })).toBeInTheDocument();
    expect(within(card).getByRole('button', { name: '去持仓完善计划' })).toBeInTheDocument();
  });

  it('warns without a stop and offers to set one', () => {
    render(<HoldingDefenseCard holding={{ ...held, stop_price_scaled: null, stop_basis: null, stop_distance_bps: null }} onSavePlan={vi.fn()} onRecordFill={() => {}} onGoToChat={() => {}} onGoToAccount={() => {}} />);
    expect(screen.getByText('未设止损')).toBeInTheDocument();
    expect(screen.getByText('未设结构止损')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '设置硬止损' })).toBeInTheDocument();
  });
});
