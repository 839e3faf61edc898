// What the tray glance shows for one snapshot: the status line, the rest notice, the wallet figures and the
// alert a right click points at. The tray window is sized from the surface, so these stay free of layout.

import { DASH, formatMoney, formatPercent, formatSignedMoney, toneClass } from '../../lib/format';
import type { AlertCard, TrayGlanceSnapshot } from '../../ipc';
import { sameSymbol, type Symbol } from '../../lib/symbol';
import { contextSymbol } from '../watchlist/watchlistLogic';

export type { AlertCard, TrayGlanceSnapshot } from '../../ipc';
export type TrayStatus = TrayGlanceSnapshot['status'];

export const isIntraday = (status: TrayStatus) => status === 'intraday_unread' || status === 'intraday_normal';
const isLunch = (snapshot: TrayGlanceSnapshot) => snapshot.session_phase === 'lunch';

export function trayStatusLine(snapshot: TrayGlanceSnapshot, clock: string): string {
  if (snapshot.status === 'offline') return '网络连接中断 · 自动重连中';
  if (isIntraday(snapshot.status)) return `盘中监控中 · ${clock}`;
  return isLunch(snapshot) ? '午间休市 · 13:00 恢复盯盘' : `已休盘静默 · ${clock}`;
}

export function trayRestNotice(snapshot: TrayGlanceSnapshot): { lunch: boolean; title: string; description: string } {
  return isLunch(snapshot)
    ? { lunch: true, title: '午间休市静默待命', description: '11:30–13:00 休市，午后连续竞价自动恢复实时盯盘' }
    : {
        lunch: false,
        title: 'A 股已休盘 · 实时监控静默中',
        description: `最近交易日 ${snapshot.clock.latest_trade_date}，下个交易时段开盘自动恢复盯盘`,
      };
}

export function trayWallet(snapshot: TrayGlanceSnapshot): { value: string; pnl: string; toneClass: string } {
  if (!snapshot.valuation_complete) return { value: DASH, pnl: DASH, toneClass: 'sv-flat' };
  const money = formatSignedMoney(snapshot.daily_pnl_cents);
  const pnl = snapshot.daily_pnl_bps == null ? money : `${money} (${formatPercent(snapshot.daily_pnl_bps, true)})`;
  return {
    value: `¥${formatMoney(snapshot.total_market_value_cents, false)}`,
    pnl,
    toneClass: toneClass(snapshot.daily_pnl_cents),
  };
}

export const alertContextKey = (symbol: Symbol) => `tray-alert:${symbol.exchange}.${symbol.code}`;

/** The alert a "tray-alert:" context key names: "SH.600000" in any case, or "600000.SH". */
export function alertOfContextKey(key: string | null | undefined, alerts: readonly AlertCard[]): AlertCard | undefined {
  if (!key?.startsWith('tray-alert:')) return undefined;
  const symbol = contextSymbol(key.slice('tray-alert:'.length));
  return symbol ? alerts.find((alert) => sameSymbol(alert.symbol, symbol)) : undefined;
}

export const alertSummaryText = (alert: AlertCard) =>
  `${alert.name} ${alert.symbol.code}.${alert.symbol.exchange} ${alert.badge_label} · ${alert.summary}`;

/** Elements on which the system's own context menu stays available. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const element = target.closest('textarea, input, [contenteditable]:not([contenteditable="false"])');
  if (!element) return false;
  if (element instanceof HTMLInputElement) {
    return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'file', 'hidden'].includes(element.type);
  }
  return true;
}
