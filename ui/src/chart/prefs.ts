// The chart preferences kept on this computer: moving-average periods, the Bollinger band and up to two
// sub-panes. Unreadable or missing values give the defaults; a failing write is ignored.

import { localStorageOrNull } from '../lib/storage';

export const KLINE_PREFS_KEY = 'strovant.vorn_kline_prefs.v2';
export const MA_PERIODS = [5, 10, 20, 60, 120, 250] as const;
export type SubchartId = 'VOL' | 'MACD' | 'KDJ' | 'RSI';
export const SUBCHARTS: readonly SubchartId[] = ['VOL', 'MACD', 'KDJ', 'RSI'];
export const SUBCHART_LABELS: Record<SubchartId, string> = { VOL: '成交量', MACD: 'MACD', KDJ: 'KDJ', RSI: 'RSI' };
export const MAX_SUBCHARTS = 2;

export interface KlinePrefs {
  maPeriods: number[];
  boll: boolean;
  subcharts: SubchartId[];
}

export function defaultKlinePrefs(): KlinePrefs {
  return { maPeriods: [5, 10, 20, 60], boll: false, subcharts: ['VOL', 'MACD'] };
}

export function subchartPaneId(id: SubchartId): string {
  return `vorn_pane_${id.toLowerCase()}`;
}

export function normalizeKlinePrefs(value: unknown): KlinePrefs {
  const defaults = defaultKlinePrefs();
  if (!value || typeof value !== 'object') return defaults;
  const raw = value as Record<string, unknown>;
  const stored = raw.maPeriods;
  const maPeriods = Array.isArray(stored) ? MA_PERIODS.filter((p) => stored.includes(p)) : defaults.maPeriods;
  let subcharts = defaults.subcharts;
  if (Array.isArray(raw.subcharts)) {
    subcharts = [];
    for (const id of raw.subcharts) {
      if (SUBCHARTS.includes(id as SubchartId) && !subcharts.includes(id as SubchartId)) subcharts.push(id as SubchartId);
    }
    subcharts = subcharts.slice(0, MAX_SUBCHARTS);
  }
  return { maPeriods: [...maPeriods], boll: raw.boll === true, subcharts };
}

export function loadKlinePrefs(storage: Pick<Storage, 'getItem'> | null = localStorageOrNull()): KlinePrefs {
  try {
    const text = storage?.getItem(KLINE_PREFS_KEY);
    return text ? normalizeKlinePrefs(JSON.parse(text)) : defaultKlinePrefs();
  } catch {
    return defaultKlinePrefs();
  }
}

export function saveKlinePrefs(prefs: KlinePrefs, storage: Pick<Storage, 'setItem'> | null = localStorageOrNull()): void {
  try {
    storage?.setItem(KLINE_PREFS_KEY, JSON.stringify(prefs));
  } catch {
    // a full or blocked storage keeps the preferences for this session only
  }
}

export function toggleMaPeriod(prefs: KlinePrefs, period: number, on: boolean): KlinePrefs {
  const set = new Set(prefs.maPeriods);
  if (on) set.add(period);
  else set.delete(period);
  return { ...prefs, maPeriods: MA_PERIODS.filter((p) => set.has(p)) };
}

export function addSubchart(prefs: KlinePrefs, id: SubchartId): KlinePrefs {
  if (prefs.subcharts.includes(id) || prefs.subcharts.length >= MAX_SUBCHARTS) return prefs;
  return { ...prefs, subcharts: [...prefs.subcharts, id] };
}

/** Switches pane `from` to `to`; when `to` is already shown the two swap places. */
export function switchSubchart(prefs: KlinePrefs, from: SubchartId, to: SubchartId): KlinePrefs {
  if (from === to || !prefs.subcharts.includes(from)) return prefs;
  const subcharts = prefs.subcharts.map((id) => (id === from ? to : id === to ? from : id));
  return { ...prefs, subcharts };
}

export function removeSubchart(prefs: KlinePrefs, id: SubchartId): KlinePrefs {
  return { ...prefs, subcharts: prefs.subcharts.filter((s) => s !== id) };
}
