import type { KLineData } from 'klinecharts';
import { changeBps, DASH, formatBigAmount, formatCount, formatScaledPrice, priceDecimals } from '../lib/format';
import type { ChartPayload, NestPoint, NestState, Period } from './payload';

// The texts of the panel's readout line and nest strip, from the shown payload and the hovered bar.

export interface Readout {
  open: string;
  high: string;
  low: string;
  close: string;
  change: number | undefined;
  volume: string;
  amount: string;
}

export interface HoveredBar {
  bar: KLineData;
  previousClose: number | undefined;
}

export function hoveredReadout({ bar, previousClose }: HoveredBar, scale: number): Readout {
  const digits = priceDecimals(scale);
  const change = previousClose !== undefined && previousClose > 0 ? Math.round(((bar.close - previousClose) * 10000) / previousClose) : undefined;
  return {
    open: bar.open.toFixed(digits),
    high: bar.high.toFixed(digits),
    low: bar.low.toFixed(digits),
    close: bar.close.toFixed(digits),
    change,
    volume: bar.volume === undefined ? DASH : formatCount(Math.round(bar.volume)),
    amount: bar.turnover === undefined ? DASH : formatBigAmount(Math.round(bar.turnover * 100)),
  };
}

/** With nothing hovered: the forming bar, else the last bar, and the quote's change of the day. */
export function restingReadout(payload: ChartPayload): Readout | null {
  const bar = payload.forming ?? payload.bars[payload.bars.length - 1];
  if (!bar) return null;
  const scale = payload.price_scale;
  return {
    open: formatScaledPrice(bar.open_scaled, scale),
    high: formatScaledPrice(bar.high_scaled, scale),
    low: formatScaledPrice(bar.low_scaled, scale),
    close: formatScaledPrice(bar.close_scaled, scale),
    change: payload.quote ? changeBps(payload.quote.last_scaled, payload.quote.previous_close_scaled) : undefined,
    volume: formatCount(bar.volume_shares),
    amount: formatBigAmount(bar.amount_cents),
  };
}

export type NestTone = 'up' | 'down' | 'buy' | 'flat' | 'none';

const NEST_STATES: Record<string, [string, NestTone]> = {
  up: ['向上', 'up'],
  down: ['向下', 'down'],
  buy_signal: ['买点/背驰', 'buy'],
  sell_signal: ['卖点', 'down'],
  consolidate: ['中枢', 'flat'],
};

export function nestStateWord(state: NestState | undefined): [string, NestTone] {
  return (state && NEST_STATES[state]) || ['无数据', 'none'];
}

export interface NestChip {
  role: '大级' | '本级' | '次级';
  period: Period;
  word: string;
  tone: NestTone;
  current: boolean;
}

/** Up to three chips: the period above (if any), the panel's own period (always), the period below (if any). */
export function nestChips(entry: NestPoint | undefined, period: Period): NestChip[] {
  const chip = (role: NestChip['role'], p: Period, state: NestState | undefined): NestChip => {
    const [word, tone] = nestStateWord(state);
    return { role, period: p, word, tone, current: p === period };
  };
  const chips: NestChip[] = [];
  if (entry?.upper_period) chips.push(chip('大级', entry.upper_period, entry.upper_state));
  chips.push(chip('本级', period, entry?.current_state));
  if (entry?.lower_period) chips.push(chip('次级', entry.lower_period, entry.lower_state));
  return chips;
}

export function nestRatioText(entry: NestPoint | undefined): string | null {
  const ratio = entry?.divergence_ratio;
  return typeof ratio === 'number' && Number.isFinite(ratio) ? `力度比 ${ratio.toFixed(2)}` : null;
}
