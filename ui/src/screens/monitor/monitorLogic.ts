// The monitor screen's lists and rules: held and prepared rows, which of them are woken in each mode, the
// mode labels with their counts, the row shown as selected, the stored pane widths, and the texts that
// tell the user what the code is watching for and what woke a row.

import type { EntryWatchPlan, Purpose, SessionPhase, StockRow } from '../../ipc';
import { DASH, formatPercent, formatScaledPrice } from '../../lib/format';
import { instrumentKindOf, sameSymbol, symbolKey, type Symbol } from '../../lib/symbol';
import { isWoken } from '../watchlist/watchlistLogic';

export type MonitorMode = 'holding' | 'watching';

export interface MonitorLists {
  holding: StockRow[];
  watching: StockRow[];
  notObserved: StockRow[];
}

export function monitorLists(holdings: readonly StockRow[], watchlist: readonly StockRow[]): MonitorLists {
  const held = new Set(holdings.map((row) => symbolKey(row.symbol)));
  const candidates = watchlist.filter((row) => instrumentKindOf(row.symbol) !== 'index' && !held.has(symbolKey(row.symbol)));
  return {
    holding: [...holdings],
    watching: candidates.filter((row) => row.observed),
    notObserved: candidates.filter((row) => !row.observed),
  };
}

export const planOf = (plans: readonly EntryWatchPlan[], symbol: Symbol) => plans.find((plan) => sameSymbol(plan.symbol, symbol));

/** Woken in a mode: a prepared row also wakes when its entry-watch plan was hit or broken. */
export function isWokenIn(mode: MonitorMode, row: StockRow, plans: readonly EntryWatchPlan[]): boolean {
  if (isWoken(row)) return true;
  if (mode === 'holding') return false;
  const status = planOf(plans, row.symbol)?.status;
  return status === 'opportunity_hit' || status === 'broken';
}

/** "已有持仓 (3·1)": the row count, and the woken count after "·" when some are woken. */
export function modeOptionLabel(label: string, rows: readonly StockRow[], woken: number): string {
  return `${label} (${rows.length}${woken > 0 ? `·${woken}` : ''})`;
}

export function shownRows(mode: MonitorMode, lists: MonitorLists, wokenOnly: boolean, plans: readonly EntryWatchPlan[]): StockRow[] {
  const rows = lists[mode];
  return wokenOnly ? rows.filter((row) => isWokenIn(mode, row, plans)) : rows;
}

export function selectedRow(rows: readonly StockRow[], key: string | undefined): StockRow | undefined {
  return rows.find((row) => symbolKey(row.symbol) === key) ?? rows[0];
}

/**
 * How the screen follows a symbol selected elsewhere: the mode that lists it and whether the woken-only
 * filter must be turned off to show it; none when neither list holds it.
 */
export function followSelection(
  lists: MonitorLists,
  symbol: Symbol,
  plans: readonly EntryWatchPlan[],
): { mode: MonitorMode; clearWokenOnly: boolean } | undefined {
  for (const mode of ['holding', 'watching'] as const) {
    const row = lists[mode].find((r) => sameSymbol(r.symbol, symbol));
    if (row) return { mode, clearWokenOnly: !isWokenIn(mode, row, plans) };
  }
  return undefined;
}

export interface WidthSetting {
  key: string;
  fallback?: number;
  min: number;
  max: number;
}

export const MONITOR_LEFT_WIDTH: WidthSetting = { key: 'strovant.monitor_left_width', fallback: 290, min: 220, max: 440 };
export const MONITOR_RIGHT_WIDTH: WidthSetting = { key: 'strovant.monitor_right_width', min: 320, max: 860 };

/** A stored width: not finite or not positive counts as unset; else clamped into its range and rounded. */
export function readWidth(stored: string | null | undefined, setting: WidthSetting): number | undefined {
  if (stored == null || stored.trim() === '') return undefined;
  const value = Number(stored);
  if (!Number.isFinite(value) || value <= 0) return undefined;
  return Math.round(Math.min(Math.max(value, setting.min), Math.max(setting.min, setting.max)));
}

export const MODE_LABELS: Record<MonitorMode, string> = { holding: '已有持仓', watching: '准备买入' };

export type StateTone = 'up' | 'accent' | 'muted';

/** The state text at the right of a list card's top line, and its colour. */
export function cardState(mode: MonitorMode, row: StockRow, plan: EntryWatchPlan | undefined, phase: SessionPhase): { text: string; tone: StateTone } {
  if (mode === 'watching' && plan?.status === 'broken') return { text: '计划已破坏', tone: 'up' };
  if (mode === 'watching' && plan?.status === 'opportunity_hit') return { text: '机会到位', tone: 'accent' };
  if (row.highlight_active) {
    return { text: phase === 'lunch' ? '● 上午已触发' : phase === 'closed' ? '今日曾触发' : '● 已唤醒', tone: 'accent' };
  }
  if (phase === 'lunch') return { text: '午休待开盘', tone: 'muted' };
  if (phase === 'closed') return { text: '已收盘', tone: 'muted' };
  return { text: mode === 'holding' ? '代码盯盘中' : '代码观察中', tone: 'muted' };
}

/** A list card's one-line summary: the row's own, else what the code is waiting for. */
export function cardSummary(mode: MonitorMode, row: StockRow): string {
  if (row.summary) return row.summary;
  return mode === 'holding' ? '未触发卖点或防线（0 AI 消耗）' : '等待买侧结构到位（0 AI 消耗）';
}

/** A list card's right-hand note on its middle line. */
export function cardNote(mode: MonitorMode, row: StockRow): string {
  if (mode === 'watching') return '观察中·准备买';
  return row.floating_pnl_bps == null ? '已有持仓' : `浮盈 ${formatPercent(row.floating_pnl_bps, true)}`;
}

/** The last price as shown on a card: none or zero reads "—". */
export const cardPrice = (row: StockRow) => (row.last_scaled ? formatScaledPrice(row.last_scaled, row.price_scale) : DASH);

/** The one-line state under the list's title. */
export function headerStateText(phase: SessionPhase): string {
  if (phase === 'lunch') return '午休 · 13:00 恢复';
  if (phase === 'closed') return '已收盘 · 09:15 恢复';
  return '代码到位 → 自动复核';
}

export const autoReviewTooltip = (on: boolean) => (on ? '到位自动调 AI 复核（消耗 Token）' : '关闭后仅本地盯盘，不消耗 Token');

export const MODE_HINTS: Record<MonitorMode, string> = { holding: '双侧：卖出 / 做T / 止损', watching: '买侧：到位建议开仓' };

export const EMPTY_LISTS: Record<MonitorMode, { title: string; text: string }> = {
  holding: { title: '暂无持仓盯盘标的', text: '记录持仓后自动开启双侧买卖点与防线盯盘' },
  watching: {
    title: '暂无准备买入的观察标的',
    text: '从下方自选列表一键开启观察，或在选股 / Chat 中加入观察，代码到位后自动唤醒Pellion',
  },
};

/** The detail's status text: what woke the row, else what the code is doing in this session phase. */
export function statusText(mode: MonitorMode, row: StockRow, woken: boolean, phase: SessionPhase): string {
  if (woken) return phase === 'closed' ? `今日盘中曾触发关键节点（收盘复盘留痕）：${row.summary}` : `已触发关键节点：${row.summary}`;
  if (phase === 'closed') return '已收盘，今日未触发区间套买卖点或防线；次交易日 09:15 自动恢复盯盘。';
  if (phase === 'lunch') return '午休暂停扫描，13:00 自动恢复区间套监测（0 Token 消耗）。';
  return mode === 'holding'
    ? '区间套静默监测中，尚未触发买卖点或风控防线（0 Token 消耗）。'
    : '买侧区间套观察中，尚未触发 1d/30m 一买背驰、二买或三买区间套（0 AI 消耗）。';
}

/** The muted line under the detail's title. */
export function detailSubtitle(mode: MonitorMode, purpose: Purpose | undefined): string {
  if (mode === 'watching') return '准备买入（观察中） · 1d/30m 区间套买点监控';
  return purpose === 'swing_t' ? '波段做T · 30m/1d 卖侧、5m 接回与硬防线监控' : '主升波段 · 30m/1d 区间套卖侧与硬防线监控';
}

/** What a review asked for by the user names as its trigger: the row's alert when it is lit, else the mode's check. */
export function reviewTrigger(mode: MonitorMode, row: StockRow): string {
  if (row.highlight_active && row.summary !== '') return row.summary;
  return mode === 'holding' ? '持仓区间套与防线复核' : '观察标的区间套买点复核';
}

/** A saved review's time as month-day hour:minute ("2026-12-24T10:31:05" reads "12-24 10:31"). */
export const reviewTime = (createdAt: string) => createdAt.replace('T', ' ').slice(5, 16);
