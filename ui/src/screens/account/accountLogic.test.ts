import { chatMessage, holdingView } from '../../test/rows';
import { describe, expect, it } from 'vitest';
import {
  accountCounts,
  checkThesisPrices,
  checkupShown,
  deleteFillText,
  monitorPlanOf,
  normaliseEntryPeriod,
  savedCaption,
  selectedHolding,
  thesisFormOf,
  thesisResetKey,
  thesisUpdatedAt,
} from './accountLogic';

const holding = holdingView;

const message = chatMessage;

describe('holdings', () => {
  it('counts holdings, missing theses and stops', () => {
    expect(accountCounts([])).toEqual({ holdings: 0, withoutThesis: 0, withStop: 0 });
    const thesis = { symbol: { exchange: 'SH' as const, code: '600000' }, entry_period: '1d' as const, entry_reason: '', purpose: 'main_trend' as const, target_condition: '', invalid_condition: '', updated_at: '' };
    expect(accountCounts([holding('600000', { thesis, stop_price_scaled: 900 }), holding('600004')])).toEqual({ holdings: 2, withoutThesis: 1, withStop: 1 });
  });

  it.each([
    [undefined, '600000'],
    ['600004.SH', '600004'],
    ['600519.SH', '600000'],
  ])('selects %s as %s', (key, code) => {
    expect(selectedHolding([holding('600000'), holding('600004')], key)?.symbol.code).toBe(code);
  });

  it.each([
    ['1w', '1w'],
    ['5m', '5m'],
    ['60m', '30m'],
    [undefined, '30m'],
  ])('entry period %s reads as %s', (stored, period) => {
    expect(normaliseEntryPeriod(stored)).toBe(period);
  });

  it('starts the stop from the plan, else the holding, and the target from the plan', () => {
    expect(thesisFormOf(holding('600000', { stop_price_scaled: 950 }))).toMatchObject({ stopText: '9.50', targetText: '' });
    const plan = { symbol: { exchange: 'SH' as const, code: '600000' }, period: '30m' as const, stop_price_scaled: 960, stop_basis: 'manual' as const, target_price_scaled: 1500 };
    expect(thesisFormOf(holding('600000', { stop_price_scaled: 950, monitor_plan: plan }))).toMatchObject({ stopText: '9.60', targetText: '15.00' });
    expect(thesisResetKey(holding('600000', { stop_price_scaled: 950 }))).not.toBe(thesisResetKey(holding('600000')));
  });
});

describe('thesis save', () => {
  it.each([
    ['', '', { stop: null, target: null }],
    ['9.50', '', { stop: 950, target: null }],
    ['abc', '', { error: '请输入有效的硬止损防守价' }],
    ['0', '', { error: '请输入有效的硬止损防守价' }],
    ['', '-1', { error: '请输入有效的目标价' }],
    ['10.00', '9.50', { error: '目标价必须高于止损防守价' }],
    ['10.00', '10.00', { error: '目标价必须高于止损防守价' }],
    ['9.50', '12', { stop: 950, target: 1200 }],
  ])('stop %j and target %j give %j', (stop, target, result) => {
    expect(checkThesisPrices(stop, target, 100)).toEqual(result);
  });

  const centred = holding('600000', { stop_price_scaled: 920, stop_basis: 'centre_zg' });
  it.each([
    ['a stop at the buy price is breakeven', centred, '30m', 1000, null, '30m', 'breakeven'],
    ['an unchanged stop keeps its basis', centred, '30m', 920, null, '30m', 'centre_zg'],
    ['another stop is manual', centred, '5m', 930, null, '5m', 'manual'],
    ['a weekly entry is watched daily', centred, '1w', 930, 1200, '1d', 'manual'],
    ['a cleared stop has no basis', centred, '1d', null, null, '1d', null],
  ] as const)('%s', (_, h, period, stop, target, planPeriod, basis) => {
    expect(monitorPlanOf(h, period, stop, target)).toEqual({
      symbol: h.symbol,
      period: planPeriod,
      stop_price_scaled: stop,
      stop_basis: basis,
      target_price_scaled: target,
    });
  });

  it('saves no plan for a holding that never had a stop or target', () => {
    expect(monitorPlanOf(holding('600000'), '1d', null, null)).toBeNull();
  });

  it.each([
    [{ beijing_now: '2026-12-24 10:31:00', clock: { latest_trade_date: '2026-12-24' } }, '2026-12-24 10:31:00'],
    [{ beijing_now: '', clock: { latest_trade_date: '2026-12-23' } }, '2026-12-23T15:00:00'],
  ])('stamps the thesis with %j', (shell, stamp) => {
    expect(thesisUpdatedAt(shell)).toBe(stamp);
  });

  it.each([
    ['2026-12-24T10:31:05', '保存于 12-24 10:31'],
    ['2026-12-24 09:05:00', '保存于 12-24 09:05'],
    ['', '尚未保存档案'],
    [null, '尚未保存档案'],
  ])('captions %j as %s', (stamp, caption) => {
    expect(savedCaption(stamp)).toBe(caption);
  });

  it('asks before deleting a fill with its date, side and shares', () => {
    const fill = { id: 1, symbol: { exchange: 'SH' as const, code: '600000' }, name: '浦发银行', price_scale: 100, trade_date: '2026-12-24', created_at: '', side: 'sell' as const, shares: 500, price_scaled: 1000, turnover_cents: 500000, realized_pnl_cents: null };
    expect(deleteFillText(fill)).toBe('确定删除 2026-12-24 浦发银行 卖出 500 股记录吗？删除后将立即重算账户持仓与盈亏。');
  });
});

describe('check-up card', () => {
  const run = (settling: boolean, text = '体检结论') => ({ requestId: 'r1', settling, text });
  it.each([
    ['nothing at all', undefined, undefined, [], undefined],
    ['a stored review alone', undefined, undefined, [message(1, '旧')], 'review:1'],
    ['a running check-up', run(false), { requestId: 'r1', latestReviewId: 1 }, [message(1, '旧')], 'run'],
    ['a settling run before its answer is stored', run(true), { requestId: 'r1', latestReviewId: 1 }, [message(1, '旧')], 'run'],
    ['a settling run whose answer is stored', run(true), { requestId: 'r1', latestReviewId: 1 }, [message(1, '旧'), message(2, '体检结论')], 'review:2'],
    ['a settling run without memory, stored text equal', run(true), undefined, [message(2, '体检结论')], 'review:2'],
    ['a settling run without memory, stored text different', run(true), { requestId: 'other', latestReviewId: null }, [message(2, '别的')], 'run'],
    ['user messages are not reviews', undefined, undefined, [message(3, '问', 'user')], undefined],
  ] as const)('%s', (_, r, memory, reviews, shown) => {
    const result = checkupShown(r, memory, reviews);
    expect(result && (result.kind === 'run' ? 'run' : `review:${result.review.id}`)).toBe(shown);
  });
});
