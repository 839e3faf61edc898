import type { EntryWatchDraft, HoldingView, MonitorPlan } from '../ipc/types';
import type { Checked } from '../lib/checked';
import { formatScaledPrice, parsePositivePrice, signalKindLabel } from '../lib/format';

// The rules behind the entry-watch and defence cards: condition texts, the prices each form accepts and
// the plans sent to the back end, which checks them again.

export function watchSignalLabel(signal: string): string {
  return signal === 'any_buy' ? '任意买点' : signalKindLabel(signal);
}

export function purposeLabel(purpose: string): string {
  return purpose === 'swing_t' ? '波段做T' : '主升波段';
}

/** For example "30m 二买 叠加 5m 入场". */
export function conditionText(plan: Pick<EntryWatchDraft, 'primary_period' | 'primary_signal' | 'nest_period'>): string {
  const head = `${plan.primary_period} ${watchSignalLabel(plan.primary_signal)}`;
  return plan.nest_period ? `${head} 叠加 ${plan.nest_period} 入场` : head;
}

/** The draft as activated: the typed invalidation, the trigger kept only while it stays above it. */
export function activationDraft(draft: EntryWatchDraft, invalidationText: string, scale: number): Checked<EntryWatchDraft> {
  const invalidation = parsePositivePrice(invalidationText, scale);
  if (invalidation === undefined) return { ok: false, error: '请输入有效的失效底线价' };
  const trigger = draft.trigger_price_scaled !== null && draft.trigger_price_scaled > invalidation ? draft.trigger_price_scaled : null;
  return { ok: true, value: { ...draft, invalidation_price_scaled: invalidation, trigger_price_scaled: trigger } };
}

/**
 * A broken plan resumes only with a new invalidation price at or below the last price, since one above it
 * would break the plan again at once. A plan that is not broken resumes as it stands.
 */
export function resumePrice(broken: boolean, text: string, scale: number, last: number | null | undefined): Checked<number | null> {
  if (!broken) return { ok: true, value: null };
  const price = parsePositivePrice(text, scale);
  if (price === undefined) return { ok: false, error: '请输入有效的新失效底线价' };
  if (last && last > 0 && price > last) return { ok: false, error: '新失效底线价需不高于当前现价，否则会立即再次破坏' };
  return { ok: true, value: price };
}

/** Signed distance of a price from the last price, in basis points. */
export function distanceBps(price: number, last: number): number {
  return Math.round(((price - last) * 10000) / last);
}

/** The manual form's starting invalidation: 4 % under the last price, never below one tick. */
export function defaultInvalidationText(last: number | null | undefined, scale: number): string {
  return last && last > 0 ? formatScaledPrice(Math.max(1, Math.round(last * 0.96)), scale) : '';
}

export type PrimaryPeriod = EntryWatchDraft['primary_period'];
export type NestChoice = 'none' | '30m' | '5m';

export function nestOptions(primary: PrimaryPeriod): NestChoice[] {
  return primary === '1d' ? ['none', '30m', '5m'] : primary === '30m' ? ['none', '5m'] : ['none'];
}

/** The nest choice after the primary period changed. */
export function nestAfterPrimary(primary: PrimaryPeriod, nest: NestChoice): NestChoice {
  if (primary === '5m') return 'none';
  if (primary === '30m' && nest === '30m') return '5m';
  return nest;
}

export function effectiveNest(primary: PrimaryPeriod, nest: NestChoice): EntryWatchDraft['nest_period'] {
  if (nest === 'none' || primary === '5m' || (primary === '30m' && nest === '30m')) return null;
  return nest;
}

export function manualDraft(
  symbol: EntryWatchDraft['symbol'],
  primary: PrimaryPeriod,
  signal: EntryWatchDraft['primary_signal'],
  nest: NestChoice,
  invalidationText: string,
  reason: string,
  scale: number,
): Checked<EntryWatchDraft> {
  const invalidation = parsePositivePrice(invalidationText, scale);
  if (invalidation === undefined) return { ok: false, error: '请输入有效的失效底线价' };
  const nest_period = effectiveNest(primary, nest);
  const condition = conditionText({ primary_period: primary, primary_signal: signal, nest_period });
  return {
    ok: true,
    value: {
      symbol,
      primary_period: primary,
      primary_signal: signal,
      nest_period,
      trigger_price_scaled: null,
      invalidation_price_scaled: invalidation,
      purpose: 'main_trend',
      entry_reason: reason.trim() || `等待 ${condition} 确认`,
      target_condition: '',
      invalidation_reason: `跌破 ${formatScaledPrice(invalidation, scale)} 则本次计划失效`,
    },
  };
}

export interface DefenceValues {
  stop: number | null;
  target: number | null;
  basis: MonitorPlan['stop_basis'];
  level: MonitorPlan['period'];
}

export function currentDefence(holding: HoldingView): DefenceValues {
  const plan = holding.monitor_plan;
  const entry = holding.thesis?.entry_period;
  const level = plan?.period ?? (entry === '5m' || entry === '30m' || entry === '1d' ? entry : '30m');
  return {
    stop: plan?.stop_price_scaled ?? holding.stop_price_scaled ?? null,
    target: plan?.target_price_scaled ?? null,
    basis: plan?.stop_basis ?? holding.stop_basis ?? null,
    level,
  };
}

/**
 * The plan the defence editor saves. The basis says where the stop came from: kept when the stop is
 * unchanged, "breakeven" at the average buy price, "manual" for any other typed price.
 */
export function defencePlan(holding: HoldingView, level: MonitorPlan['period'], stopText: string, targetText: string): Checked<MonitorPlan> {
  const scale = holding.price_scale;
  const stop = stopText.trim() ? parsePositivePrice(stopText, scale) : null;
  if (stop === undefined) return { ok: false, error: '请输入有效的硬止损价' };
  const target = targetText.trim() ? parsePositivePrice(targetText, scale) : null;
  if (target === undefined) return { ok: false, error: '请输入有效的目标价' };
  if (stop !== null && target !== null && target <= stop) return { ok: false, error: '目标价必须高于止损价' };
  const current = currentDefence(holding);
  const basis: MonitorPlan['stop_basis'] =
    stop === null ? null : stop === current.stop && current.basis ? current.basis : stop === holding.average_buy_price_scaled ? 'breakeven' : 'manual';
  return { ok: true, value: { symbol: holding.symbol, period: level, stop_price_scaled: stop, stop_basis: basis, target_price_scaled: target } };
}
