import { describe, expect, it } from 'vitest';
import type { EntryWatchDraft, HoldingView } from '../ipc/types';
import { activationDraft, conditionText, defaultInvalidationText, defencePlan, effectiveNest, manualDraft, nestAfterPrimary, resumePrice } from './watch';

const symbol = { exchange: 'SH' as const, code: '600000' };
const draft: EntryWatchDraft = {
  symbol, primary_period: '30m', primary_signal: '2B', nest_period: '5m', trigger_price_scaled: 1050, invalidation_price_scaled: 1000,
  purpose: 'main_trend', entry_reason: '', target_condition: '', invalidation_reason: '',
};

describe('entry-watch cards', () => {
  it('name the condition', () => {
    expect(conditionText(draft)).toBe('30m 二买 叠加 5m 入场');
    expect(conditionText({ ...draft, primary_signal: 'any_buy', nest_period: null })).toBe('30m 任意买点');
  });
  it.each([
    ['drops a trigger at the new invalidation', '10.50', null],
    ['drops a trigger below the new invalidation', '10.80', null],
    ['keeps a trigger above it', '10.20', 1050],
  ])('%s', (_, text, trigger) => {
    expect(activationDraft(draft, text, 100)).toMatchObject({ ok: true, value: { trigger_price_scaled: trigger } });
  });
  it('refuses an unreadable invalidation', () => {
    expect(activationDraft(draft, '0', 100)).toEqual({ ok: false, error: '请输入有效的失效底线价' });
  });
  it.each([
    ['9.10 above a 9.00 last price', true, '9.10', { ok: false, error: '新失效底线价需不高于当前现价，否则会立即再次破坏' }],
    ['8.90', true, '8.90', { ok: true, value: 890 }],
    ['an empty price', true, '', { ok: false, error: '请输入有效的新失效底线价' }],
    ['a plan that is not broken', false, 'x', { ok: true, value: null }],
  ])('resume a broken plan with %s', (_, broken, text, want) => {
    expect(resumePrice(broken, text, 100, 900)).toEqual(want);
  });
  it('prefill the manual form 4 % under the last price', () => {
    expect(defaultInvalidationText(1000, 100)).toBe('9.60');
    expect(defaultInvalidationText(null, 100)).toBe('');
  });
  it.each([
    ['1d', '30m', '30m'],
    ['30m', '30m', null],
    ['5m', '5m', null],
    ['1d', 'none', null],
  ] as const)('with primary %s and nest %s save the nest %s', (primary, nest, want) => {
    expect(effectiveNest(primary, nest)).toBe(want);
  });
  it('move the nest choice with the primary period', () => {
    expect(nestAfterPrimary('30m', '30m')).toBe('5m');
    expect(nestAfterPrimary('5m', '30m')).toBe('none');
  });
  it('fill the manual draft texts', () => {
    expect(manualDraft(symbol, '1d', '3B', '30m', '9.60', ' ', 100)).toEqual({
      ok: true,
      value: { ...draft, primary_period: '1d', primary_signal: '3B', nest_period: '30m', trigger_price_scaled: null, invalidation_price_scaled: 960, entry_reason: '等待 1d 三买 叠加 30m 入场 确认', invalidation_reason: '跌破 9.60 则本次计划失效' },
    });
  });
});

describe('defence editor', () => {
  const holding = (part: Partial<HoldingView> = {}) =>
    ({ symbol, price_scale: 100, average_buy_price_scaled: 1000, stop_price_scaled: 950, stop_basis: 'centre_zg', monitor_plan: null, thesis: null, ...part }) as HoldingView;
  it.each([
    ['the average buy price as breakeven', '10.00', 'breakeven'],
    ['the unchanged stop with its centre basis', '9.50', 'centre_zg'],
    ['any other price as manual', '9.40', 'manual'],
    ['no stop with no basis', '', null],
  ])('sends %s', (_, stop, basis) => {
    expect(defencePlan(holding(), '30m', stop, '')).toMatchObject({ ok: true, value: { stop_basis: basis } });
  });
  it.each([
    ['a target not above the stop', '10', '10', '目标价必须高于止损价'],
    ['a bad stop', 'x', '', '请输入有效的硬止损价'],
    ['a bad target', '', '0', '请输入有效的目标价'],
  ])('refuses %s', (_, stop, target, error) => {
    expect(defencePlan(holding(), '30m', stop, target)).toEqual({ ok: false, error });
  });
});
