// Local-storage values the workspace keeps. Unreadable storage gives the defaults; failed writes are skipped.

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // blocked or full storage: the value lives for this page only
  }
}

export const SIDEBAR_KEY = 'strovant.sidebar_collapsed';
export const RIGHT_CARDS_KEY = 'strovant.right_cards';

export const RIGHT_CARDS = [
  { id: 'holding', label: '本票持仓与防线' },
  { id: 'periods', label: '五周期缠论结构' },
  { id: 'chart', label: 'K 线与 MACD' },
  { id: 'overview', label: '今日盘口概览' },
  { id: 'orderbook', label: '实时买卖五档' },
] as const;

export type RightCardId = (typeof RIGHT_CARDS)[number]['id'];
export const DEFAULT_RIGHT_CARDS: RightCardId[] = ['holding', 'periods', 'chart', 'overview'];

/** The ids of the fixed list that the array holds, in the fixed order; nothing usable gives the default. */
export function normaliseRightCards(value: unknown): RightCardId[] {
  if (!Array.isArray(value)) return [...DEFAULT_RIGHT_CARDS];
  const chosen = RIGHT_CARDS.map((card) => card.id).filter((id) => value.includes(id));
  return chosen.length > 0 ? chosen : [...DEFAULT_RIGHT_CARDS];
}

export function readRightCards(): RightCardId[] {
  const text = readStored(RIGHT_CARDS_KEY);
  if (text === null) return [...DEFAULT_RIGHT_CARDS];
  try {
    return normaliseRightCards(JSON.parse(text));
  } catch {
    return [...DEFAULT_RIGHT_CARDS];
  }
}

export function readSidebarCollapsed(): boolean {
  return readStored(SIDEBAR_KEY) === 'true';
}
