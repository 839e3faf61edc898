// Display formats: the back end sends prices, money, ratios and share counts as integers and times as
// Beijing wall-clock text; these pure functions turn them into the texts every screen shows and turn typed
// decimal text back into scaled integers. None of them throws; an absent value prints as the dash.

export const DASH = '—';
export const BEIJING_OFFSET_MS = 28_800_000;

export type Tone = 'neutral' | 'danger' | 'success';

/** Decimals shown for a price of this scale: 3 for exchange-traded funds (scale 1000), else 2. */
export function priceDecimals(scale: number): number {
  return scale >= 1000 ? 3 : 2;
}

function splitScaled(value: number, scale: number): { sign: string; whole: number; rest: number } {
  const truncated = Math.trunc(value);
  const magnitude = Math.abs(truncated);
  return { sign: truncated < 0 ? '-' : '', whole: Math.floor(magnitude / scale), rest: magnitude % scale };
}

export function formatScaledPrice(scaled: number, scale = 100): string {
  const { sign, whole, rest } = splitScaled(scaled, scale);
  return `${sign}${whole}.${String(rest).padStart(priceDecimals(scale), '0')}`;
}

const PRICE_TEXT = /^([+-]?)(\d+)(?:\.(\d+))?$/;

/** Typed decimal text to a scaled price, rounding half away from zero on the first dropped digit. */
export function parseScaledPrice(text: string, scale = 100): number | undefined {
  const match = PRICE_TEXT.exec(text.trim());
  if (!match) return undefined;
  const [, sign, digits, fraction = ''] = match;
  const whole = Number(digits);
  if (!Number.isSafeInteger(whole)) return undefined;
  const decimals = priceDecimals(scale);
  let kept = Number(fraction.slice(0, decimals).padEnd(decimals, '0'));
  if (Number(fraction.charAt(decimals) || '0') >= 5) kept += 1;
  const result = whole * scale + kept;
  if (!Number.isSafeInteger(result)) return undefined;
  return sign === '-' ? -result : result;
}

/** A typed price that must be positive: its scaled value, or none. */
export function parsePositivePrice(text: string, scale: number): number | undefined {
  const value = parseScaledPrice(text, scale);
  return value !== undefined && value > 0 ? value : undefined;
}

/** A typed share count: a positive whole number of digits only, or none. */
export function parseWholeShares(text: string): number | undefined {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return undefined;
  const value = Number(trimmed);
  return value > 0 ? value : undefined;
}

/** Turnover in cents: shares × price, rounded, or none while either input is unusable. */
export function turnoverCents(priceText: string, sharesText: string, scale: number): number | undefined {
  const price = parsePositivePrice(priceText, scale);
  const shares = parseWholeShares(sharesText);
  if (price === undefined || shares === undefined) return undefined;
  return Math.round((shares * price * 100) / scale);
}

export function groupThousands(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

export function formatCount(value: number): string {
  const truncated = Math.trunc(value);
  return (truncated < 0 ? '-' : '') + groupThousands(String(Math.abs(truncated)));
}

function yuanText(cents: number): string {
  const { whole, rest } = splitScaled(cents, 100);
  return `${groupThousands(String(whole))}.${String(rest).padStart(2, '0')}`;
}

export function formatMoney(cents: number, withSymbol = true): string {
  return `${Math.trunc(cents) < 0 ? '-' : ''}${withSymbol ? '¥ ' : ''}${yuanText(cents)}`;
}

export function formatSignedMoney(cents: number | null | undefined, withSymbol = false): string {
  if (cents == null) return DASH;
  const truncated = Math.trunc(cents);
  const sign = truncated > 0 ? '+' : truncated < 0 ? '-' : '';
  return `${sign}${withSymbol ? '¥' : ''}${yuanText(cents)}`;
}

const BIG_UNITS: ReadonlyArray<[number, string]> = [
  [1e12, '万亿'],
  [1e8, '亿'],
  [1e4, '万'],
];

export function formatBigAmount(cents: number | null | undefined): string {
  if (cents == null) return DASH;
  const yuan = cents / 100;
  for (const [size, unit] of BIG_UNITS) {
    if (Math.abs(yuan) >= size) return `${(yuan / size).toFixed(2)}${unit}`;
  }
  return yuan.toFixed(2);
}

export function formatPercent(bps: number | null | undefined, withPlus = false): string {
  if (bps == null) return DASH;
  return `${withPlus && bps > 0 ? '+' : ''}${(bps / 100).toFixed(2)}%`;
}

/** Change of the last price against the reference in basis points; absent without a usable reference. */
export function changeBps(last: number, reference: number): number | undefined {
  if (!(last > 0) || !(reference > 0)) return undefined;
  return Math.round(((last - reference) * 10000) / reference);
}

export function parseBeijingTime(text: string): number {
  const iso = text.includes('T') ? text : text.replace(' ', 'T');
  const instant = Date.parse(`${iso}+08:00`);
  return Number.isFinite(instant) ? instant : 0;
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatBeijingClock(instant: number): string {
  const wall = new Date(instant + BEIJING_OFFSET_MS);
  return `${two(wall.getUTCHours())}:${two(wall.getUTCMinutes())}:${two(wall.getUTCSeconds())}`;
}

export function timeOfDay(text: string): string {
  const t = text.indexOf('T');
  if (t >= 0) return text.slice(t + 1, t + 6);
  const words = text.split(' ');
  if (words.length > 1) return words[1].slice(0, 5);
  return text.slice(0, 5);
}

export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

export function formatSeconds(ms: number | null | undefined): string {
  return `${(Math.max(0, ms ?? 0) / 1000).toFixed(1)}s`;
}

/** Red up, green down: a rising value takes the danger tone, a falling one the success tone. */
export function toneOf(value: number | null | undefined): Tone {
  if (value == null || value === 0 || Number.isNaN(value)) return 'neutral';
  return value > 0 ? 'danger' : 'success';
}

/** The price-direction class the screens put on a signed figure. */
export function toneClass(value: number | null | undefined): 'sv-up' | 'sv-down' | 'sv-flat' {
  const tone = toneOf(value);
  return tone === 'danger' ? 'sv-up' : tone === 'success' ? 'sv-down' : 'sv-flat';
}

const SIGNAL_KIND_LABELS: Record<string, string> = {
  '1B': '一买',
  '2B': '二买',
  L2B: '类二买',
  '3B': '三买',
  '1S': '一卖',
  '2S': '二卖',
  '3S': '三卖',
};

const ALERT_KIND_LABELS: Record<string, string> = {
  stop_broken: '跌破止损位',
  target_reached: '到达目标价',
  observation_reached: '入场机会到位',
  watch_invalidated: '入场计划已破坏',
};

const STOP_BASIS_LABELS: Record<string, string> = {
  centre_zg: '中枢上沿',
  breakeven: '保本',
  manual: '手动',
};

export function signalKindLabel(kind: string): string {
  return SIGNAL_KIND_LABELS[kind] ?? kind;
}

export function alertKindLabel(kind: string): string {
  return ALERT_KIND_LABELS[kind] ?? kind;
}

export function stopBasisLabel(basis: string): string {
  return STOP_BASIS_LABELS[basis] ?? '锚点';
}
