import type { FillRecord, MonitorPlan, Period, PositionActionDraft, Symbol } from '../ipc/types';
import type { Checked } from '../lib/checked';
import { formatBeijingClock, formatMoney, formatScaledPrice, parsePositivePrice, parseWholeShares, turnoverCents } from '../lib/format';
import { boardOf, checkTradeShares, halfPositionShares, tradeUnitRulesOf } from '../lib/symbol';

// The rules of the position-action card: its mode, its starting values, the share check, the stop taken
// with a buy, the estimate and the records sent on confirm.

export type CardMode = 'open' | 'add' | 'reduce';
export type StopMode = 'auto' | 'manual' | 'none';

export interface CardHolding {
  total_shares: number;
  avail_shares: number;
}

export interface ChainLevel {
  period: Period;
  auto_stop_scaled: number | null;
  centre_zg_scaled: number | null;
}

export const holds = (holding: CardHolding | null | undefined) => Boolean(holding && holding.total_shares > 0);
export const availableOf = (holding: CardHolding | null | undefined) => holding?.avail_shares ?? 0;
export const isSelling = (draft: PositionActionDraft | null | undefined) => draft?.action === 'reduce' || draft?.action === 'clear';

export function initialMode(draft: PositionActionDraft | null | undefined, holding: CardHolding | null | undefined): CardMode {
  if (isSelling(draft)) return 'reduce';
  return holds(holding) ? 'add' : 'open';
}

/** A holding that comes into being turns "open" into "add" (or "reduce" for a selling draft), and back. */
export function modeAfterHolding(mode: CardMode, draft: PositionActionDraft | null | undefined, holding: CardHolding | null | undefined): CardMode {
  if (holds(holding) && mode === 'open') return isSelling(draft) ? 'reduce' : 'add';
  if (!holds(holding) && mode === 'add') return 'open';
  return mode;
}

export function unitRuleText(symbol: Symbol): string {
  if (boardOf(symbol) === 'star') return '200起/1步';
  const { minBuyShares, stepShares } = tradeUnitRulesOf(symbol);
  return `${minBuyShares}起/${stepShares}步`;
}

export function cardTitle(name: string, mode: CardMode, draft: PositionActionDraft | null | undefined, holding: CardHolding | null | undefined): string {
  if (holds(holding)) return draft?.action === 'clear' ? `清仓 · ${name}` : name;
  return mode === 'reduce' ? `卖出 · ${name}` : `开仓 · ${name}`;
}

export function initialShares(symbol: Symbol, mode: CardMode, draft: PositionActionDraft | null | undefined, holding: CardHolding | null | undefined): number {
  const available = availableOf(holding);
  if (draft?.action === 'clear') return available || (draft.shares ?? 0);
  if (draft?.shares && draft.shares > 0) return draft.shares;
  if (mode === 'reduce') return available > 0 ? halfPositionShares(symbol, available) : 0;
  return tradeUnitRulesOf(symbol).minBuyShares;
}

/** Shares after switching the mode: a sell proposes all (for a clear) or half of what is available. */
export function sharesForMode(symbol: Symbol, mode: CardMode, draft: PositionActionDraft | null | undefined, holding: CardHolding | null | undefined): number {
  const available = availableOf(holding);
  if (mode === 'reduce') return draft?.action === 'clear' ? available : available > 0 ? halfPositionShares(symbol, available) : 0;
  return tradeUnitRulesOf(symbol).minBuyShares;
}

export function shareCheck(symbol: Symbol, mode: CardMode, sharesText: string, holding: CardHolding | null | undefined) {
  return checkTradeShares(symbol, mode === 'reduce' ? 'reduce' : mode === 'add' ? 'add' : 'open', Number(sharesText.trim() || NaN), availableOf(holding));
}

export function estimateText(priceText: string, sharesText: string, scale: number): string {
  const cents = turnoverCents(priceText, sharesText, scale);
  return cents === undefined ? '预估 —' : `预估 ¥${formatMoney(cents, false)}`;
}

/** The automatic stop of a period: positive and below the entered price (any positive one without a price). */
export function autoStop(chain: readonly ChainLevel[], period: Period, price: number | undefined): { stop?: number; basis: MonitorPlan['stop_basis'] } {
  const level = chain.find((l) => l.period === period);
  const stop = level?.auto_stop_scaled ?? undefined;
  if (!stop || stop <= 0 || (price !== undefined && stop >= price)) return { basis: null };
  return { stop, basis: level?.centre_zg_scaled === stop ? 'centre_zg' : null };
}

export function autoStopEcho(period: Period, stop: number | undefined, scale: number): string {
  return stop ? `${period} 自动止损价 ¥${formatScaledPrice(stop, scale)}` : `${period} 暂无下方结构锚点，可切级别或手动输入`;
}

export function manualStopError(stopText: string, price: number | undefined, scale: number): string | undefined {
  const stop = parsePositivePrice(stopText, scale);
  if (stop === undefined) return '请输入有效的止损价格';
  if (price !== undefined && stop >= price) return '多头止损价须低于买入成交价';
  return undefined;
}

export function confirmLabel(mode: CardMode, draft: PositionActionDraft | null | undefined, sharesText: string, holding: CardHolding | null | undefined): string {
  const available = availableOf(holding);
  if (draft?.action === 'clear' && mode === 'reduce' && available > 0 && parseWholeShares(sharesText) === available) return '清仓';
  return mode === 'reduce' ? '减仓' : mode === 'add' ? '加仓' : '开仓';
}

export interface CardInputs {
  symbol: Symbol;
  scale: number;
  mode: CardMode;
  priceText: string;
  sharesText: string;
  holding: CardHolding | null | undefined;
  stopMode: StopMode;
  stopPeriod: Period;
  manualStopText: string;
  chain: readonly ChainLevel[];
}

export function confirmDisabled(c: CardInputs): boolean {
  const price = parsePositivePrice(c.priceText, c.scale);
  if (c.mode === 'reduce' && (!holds(c.holding) || availableOf(c.holding) <= 0)) return true;
  if (!shareCheck(c.symbol, c.mode, c.sharesText, c.holding).valid) return true;
  if (price === undefined) return true;
  if (c.mode !== 'reduce' && c.stopMode === 'manual' && (!c.manualStopText.trim() || manualStopError(c.manualStopText, price, c.scale))) return true;
  return false;
}

/** The fill (stamped with the Beijing time of confirming) and, for a buy with a stop, the monitor plan. */
export function confirmRecords(c: CardInputs, tradeDate: string, now: number): Checked<{ fill: FillRecord; plan: MonitorPlan | null }> {
  const check = shareCheck(c.symbol, c.mode, c.sharesText, c.holding);
  if (!check.valid) return { ok: false, error: check.error ?? '请检查成交股数' };
  const price = parsePositivePrice(c.priceText, c.scale);
  if (price === undefined) return { ok: false, error: '请输入有效的成交价格' };
  let plan: MonitorPlan | null = null;
  if (c.mode !== 'reduce') {
    if (c.stopMode === 'auto') {
      const { stop, basis } = autoStop(c.chain, c.stopPeriod, price);
      if (stop) plan = { symbol: c.symbol, period: c.stopPeriod as MonitorPlan['period'], stop_price_scaled: stop, stop_basis: basis, target_price_scaled: null };
    } else if (c.stopMode === 'manual') {
      const error = manualStopError(c.manualStopText, price, c.scale);
      const stop = parsePositivePrice(c.manualStopText, c.scale);
      if (error || stop === undefined) return { ok: false, error: error ?? '请输入有效的手动止损价' };
      plan = { symbol: c.symbol, period: c.stopPeriod as MonitorPlan['period'], stop_price_scaled: stop, stop_basis: 'manual', target_price_scaled: null };
    }
  }
  const fill: FillRecord = {
    id: 0,
    symbol: c.symbol,
    trade_date: tradeDate,
    side: c.mode === 'reduce' ? 'sell' : 'buy',
    shares: Number(c.sharesText.trim()),
    price_scaled: price,
    created_at: `${tradeDate}T${formatBeijingClock(now)}`,
  };
  return { ok: true, value: { fill, plan } };
}
