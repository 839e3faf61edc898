// Rules of the account page that do not depend on drawing: which holding is selected, what the thesis
// panel starts from, how a save is checked and which monitor plan it stores, and which check-up is shown.

import type { ChatMessageView, FillRow, HoldingView, MonitorPlan, PositionThesis, ShellSnapshot } from '../../ipc';
import { formatScaledPrice, parseScaledPrice } from '../../lib/format';
import { symbolKey } from '../../lib/symbol';

export type EntryPeriod = PositionThesis['entry_period'];
export const ENTRY_PERIODS: readonly EntryPeriod[] = ['5m', '30m', '1d', '1w'];

export function accountCounts(holdings: readonly HoldingView[]) {
  return {
    holdings: holdings.length,
    withoutThesis: holdings.filter((holding) => holding.thesis === null).length,
    withStop: holdings.filter((holding) => holding.stop_price_scaled !== null).length,
  };
}

/** The holding of the selected key, else the first one; a sold-out selection falls back by itself. */
export function selectedHolding(holdings: readonly HoldingView[], key: string | undefined): HoldingView | undefined {
  return holdings.find((holding) => symbolKey(holding.symbol) === key) ?? holdings[0];
}

export function normaliseEntryPeriod(period: string | null | undefined): EntryPeriod {
  return (ENTRY_PERIODS as readonly string[]).includes(period ?? '') ? (period as EntryPeriod) : '30m';
}

export interface ThesisForm {
  entryPeriod: EntryPeriod;
  entryReason: string;
  purpose: PositionThesis['purpose'];
  targetCondition: string;
  invalidCondition: string;
  stopText: string;
  targetText: string;
}

const priceText = (scaled: number | null | undefined, scale: number) => (scaled == null ? '' : formatScaledPrice(scaled, scale));

export function initialStopScaled(holding: HoldingView): number | null {
  return holding.monitor_plan?.stop_price_scaled ?? holding.stop_price_scaled ?? null;
}

export function initialTargetScaled(holding: HoldingView): number | null {
  return holding.monitor_plan?.target_price_scaled ?? null;
}

export function thesisFormOf(holding: HoldingView): ThesisForm {
  const thesis = holding.thesis;
  return {
    entryPeriod: normaliseEntryPeriod(thesis?.entry_period),
    entryReason: thesis?.entry_reason ?? '',
    purpose: thesis?.purpose ?? 'main_trend',
    targetCondition: thesis?.target_condition ?? '',
    invalidCondition: thesis?.invalid_condition ?? '',
    stopText: priceText(initialStopScaled(holding), holding.price_scale),
    targetText: priceText(initialTargetScaled(holding), holding.price_scale),
  };
}

/** Everything that, when it changes, resets the panel from the holding and drops a running draft. */
export function thesisResetKey(holding: HoldingView | undefined): string {
  if (!holding) return '';
  const t = holding.thesis;
  return JSON.stringify([
    symbolKey(holding.symbol),
    t?.entry_period,
    t?.entry_reason,
    t?.purpose,
    t?.target_condition,
    t?.invalid_condition,
    t?.updated_at,
    initialStopScaled(holding),
    initialTargetScaled(holding),
    holding.price_scale,
  ]);
}

export type ThesisPrices = { stop: number | null; target: number | null } | { error: string };

export function checkThesisPrices(stopText: string, targetText: string, scale: number): ThesisPrices {
  const read = (text: string) => (text.trim() === '' ? null : (parseScaledPrice(text, scale) ?? Number.NaN));
  const stop = read(stopText);
  const target = read(targetText);
  if (stop !== null && !(stop > 0)) return { error: '请输入有效的硬止损防守价' };
  if (target !== null && !(target > 0)) return { error: '请输入有效的目标价' };
  if (stop !== null && target !== null && stop >= target) return { error: '目标价必须高于止损防守价' };
  return { stop, target };
}

/** The time a thesis is saved at: the shell's Beijing time, else the close of the latest trade date. */
export function thesisUpdatedAt(shell: Pick<ShellSnapshot, 'beijing_now' | 'clock'> | undefined): string {
  if (shell?.beijing_now) return shell.beijing_now;
  return `${shell?.clock.latest_trade_date ?? ''}T15:00:00`;
}

export function thesisOf(holding: HoldingView, form: ThesisForm, updatedAt: string): PositionThesis {
  return {
    symbol: holding.symbol,
    entry_period: form.entryPeriod,
    entry_reason: form.entryReason.trim(),
    purpose: form.purpose,
    target_condition: form.targetCondition.trim(),
    invalid_condition: form.invalidCondition.trim(),
    updated_at: updatedAt,
  };
}

/**
 * The monitor plan a thesis save stores, or none when the holding never had a stop or target and still has
 * neither. The monitor watches only up to the daily period, so a weekly entry is watched on the daily.
 */
export function monitorPlanOf(holding: HoldingView, period: EntryPeriod, stop: number | null, target: number | null): MonitorPlan | null {
  const initialStop = initialStopScaled(holding);
  const initialTarget = initialTargetScaled(holding);
  if (stop === null && target === null && initialStop === null && initialTarget === null) return null;
  const knownBasis = holding.monitor_plan?.stop_basis ?? holding.stop_basis ?? null;
  let basis: MonitorPlan['stop_basis'] = null;
  if (stop !== null) {
    if (stop === initialStop && knownBasis) basis = knownBasis;
    else if (stop === holding.average_buy_price_scaled) basis = 'breakeven';
    else basis = 'manual';
  }
  return {
    symbol: holding.symbol,
    period: period === '1w' ? '1d' : period,
    stop_price_scaled: stop,
    stop_basis: basis,
    target_price_scaled: target,
  };
}

/** "保存于 MM-DD HH:MM" from the stored time, or the notice that nothing is saved yet. */
export function savedCaption(updatedAt: string | null | undefined): string {
  if (!updatedAt) return '尚未保存档案';
  return `保存于 ${updatedAt.replace('T', ' ').slice(5, 16)}`;
}

export function deleteFillText(fill: FillRow): string {
  const side = fill.side === 'buy' ? '买入' : '卖出';
  return `确定删除 ${fill.trade_date} ${fill.name} ${side} ${Math.trunc(fill.shares)} 股记录吗？删除后将立即重算账户持仓与盈亏。`;
}

export interface CheckupRun {
  requestId: string;
  settling: boolean;
  text: string;
}

export interface CheckupMemory {
  requestId: string;
  latestReviewId: number | null;
}

export const latestReview = (messages: readonly ChatMessageView[]) =>
  messages.filter((message) => message.role === 'assistant').at(-1);

/**
 * Which check-up the card shows: the running one, unless it is winding down and its answer is already
 * stored, in which case the stored review replaces it so the same answer never shows twice.
 */
export function checkupShown(
  run: CheckupRun | undefined,
  memory: CheckupMemory | undefined,
  reviews: readonly ChatMessageView[],
): { kind: 'run'; run: CheckupRun } | { kind: 'review'; review: ChatMessageView } | undefined {
  const latest = latestReview(reviews);
  if (run) {
    const ownMemory = memory?.requestId === run.requestId ? memory : undefined;
    const storedIsNew =
      latest !== undefined && (ownMemory ? latest.id !== ownMemory.latestReviewId : latest.content === run.text);
    if (!(run.settling && storedIsNew)) return { kind: 'run', run };
  }
  return latest ? { kind: 'review', review: latest } : undefined;
}
