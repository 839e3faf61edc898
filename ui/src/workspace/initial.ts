import type { ShellSnapshot, Symbol } from '../ipc/types';

/** The security the workbench opens on: the first holding, else the first observed watchlist entry, else the first entry. */
export function initialSymbolOf(shell: ShellSnapshot): Symbol | undefined {
  return (shell.holdings[0] ?? shell.watchlist.find((row) => row.observed) ?? shell.watchlist[0])?.symbol;
}

/** [year, month] of a "YYYY-MM-DD" date; an unusable date gives November 2026. */
export function calendarMonthOf(date: string | undefined): [number, number] {
  const [year, month] = (date ?? '').split('-').map(Number);
  return year > 0 && month > 0 ? [year, month] : [2026, 11];
}
