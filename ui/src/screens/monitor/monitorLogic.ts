// The monitor screen's lists and rules: held and prepared rows, which of them are woken in each mode, the
// mode labels with their counts, the row shown as selected, and the stored pane widths.

import type { EntryWatchPlan, StockRow } from '../../ipc';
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
