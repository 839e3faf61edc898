import { useCallback, useState } from 'react';
import { readStored, writeStored } from '../workspace/storage';

/** Rounds and holds a width within [minimum, max(minimum, maximum)]. */
export function clampWidth(value: number, minimum: number, maximum: number): number {
  return Math.min(Math.max(Math.round(value), minimum), Math.max(minimum, maximum));
}

/** A stored width text as a number; missing, blank or not numeric gives none. */
function numericWidth(text: string | null): number | undefined {
  const stored = text === null || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(stored) ? stored : undefined;
}

/**
 * A pane width kept in local storage as decimal text; junk gives the default. The fourth value tells
 * whether a width is set at all, for panes whose default is a share of the row rather than a pixel width.
 * `read` turns the stored text into a width (none: unset), for panes with their own reading rule.
 */
export function usePersistedWidth(key: string, fallback: number, minimum: number, maximum: number, read: (text: string | null) => number | undefined = numericWidth) {
  const [width, setWidthState] = useState(() => {
    const stored = read(readStored(key));
    return { value: clampWidth(stored ?? fallback, minimum, maximum), set: stored !== undefined };
  });
  const setWidth = useCallback(
    (next: number) => {
      const clamped = clampWidth(next, minimum, maximum);
      setWidthState({ value: clamped, set: true });
      writeStored(key, String(clamped));
    },
    [key, minimum, maximum],
  );
  const reset = useCallback(() => {
    setWidthState({ value: clampWidth(fallback, minimum, maximum), set: false });
    writeStored(key, null);
  }, [key, fallback, minimum, maximum]);
  // Clamped again on every render, so a changed maximum takes effect without rewriting storage.
  return [clampWidth(width.value, minimum, maximum), setWidth, reset, width.set] as const;
}

export const SPLITTER_GAP = 10;
export const KLINE_MIN = 340;
export const STOCK_COLUMN_MIN = 360;
export const KLINE_MAX_BEFORE_MEASURE = 960;

/**
 * The K-line column's maximum for a row of stock column + chart + splitter: the chart takes at most 72 %
 * and the stock column keeps at least 360 px. A total of zero or less gives no new maximum.
 */
export function klineMaximum(total: number): number | undefined {
  if (total <= 0) return undefined;
  return Math.max(KLINE_MIN, Math.min(Math.floor(total * 0.72), Math.floor(total - STOCK_COLUMN_MIN - SPLITTER_GAP)));
}
