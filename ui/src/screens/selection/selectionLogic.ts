// The selection screen's filters and what they build: levels and their buy-point signals, the stage, the
// defence distance, the query sent to the scan, and the texts of the local index's state.

import type { LevelBuyRule, SelectionHit, SelectionIndexStatus, SelectionQuery } from '../../ipc';

export type SelectionLevel = '1w' | '1d' | '30m' | '5m';
export type SelectionSignal = LevelBuyRule['signals'][number];
export type SelectionStage = SelectionQuery['stage'];
export type SelectionScope = SelectionQuery['scope'];

export const LEVELS: readonly SelectionLevel[] = ['1w', '1d', '30m', '5m'];
export const SIGNALS: readonly SelectionSignal[] = ['1B', '2B', 'L2B', '3B', 'up_leave'];

export const SIGNAL_LABELS: Record<SelectionSignal, { menu: string; short: string }> = {
  '1B': { menu: '一买 / 底背驰 (1B)', short: '一买' },
  '2B': { menu: '二买 (2B)', short: '二买' },
  L2B: { menu: '类二买 (L2B)', short: '类二买' },
  '3B': { menu: '三买 (3B)', short: '三买' },
  up_leave: { menu: '向上离开', short: '向上离开' },
};

export const STAGE_LABELS: Record<SelectionStage, string> = {
  all: '全部有效阶段',
  confirmed: '仅看已确认买点',
  retest_ready: '回试就绪 / 区间套',
  retest_watch: '回试形成中（提前观察）',
};

export interface SelectionFilters {
  scope: SelectionScope;
  levels: SelectionLevel[];
  signals: Record<SelectionLevel, SelectionSignal[]>;
  stage: SelectionStage;
  maxDefensePct: number;
}

export function defaultFilters(): SelectionFilters {
  return {
    scope: 'all',
    levels: ['1d', '30m'],
    signals: {
      '1w': ['up_leave', '1B', '2B', '3B'],
      '1d': ['up_leave', '1B', '2B', '3B'],
      '30m': ['1B', '2B', 'L2B', '3B'],
      '5m': ['1B', '2B', 'L2B', '3B'],
    },
    stage: 'retest_ready',
    maxDefensePct: 5,
  };
}

/** Adds or removes a level in level order; the only selected level stays. */
export function toggleLevel(levels: readonly SelectionLevel[], level: SelectionLevel): SelectionLevel[] {
  if (levels.includes(level)) return levels.length === 1 ? [...levels] : levels.filter((l) => l !== level);
  return LEVELS.filter((l) => l === level || levels.includes(l));
}

/** Adds or removes one signal of a level; the last one stays. Unlisted signals keep the fixed order. */
export function toggleSignal(signals: readonly SelectionSignal[], signal: SelectionSignal, on: boolean): SelectionSignal[] {
  if (!on) return signals.length === 1 && signals[0] === signal ? [...signals] : signals.filter((s) => s !== signal);
  if (signals.includes(signal)) return [...signals];
  return SIGNALS.filter((s) => s === signal || signals.includes(s));
}

export function queryOf(filters: SelectionFilters): SelectionQuery {
  return {
    scope: filters.scope,
    level_rules: filters.levels.map((period) => ({ period, signals: [...filters.signals[period]] })),
    stage: filters.stage,
    max_defense_pct: filters.maxDefensePct,
  };
}

export function modeLabel(levels: readonly SelectionLevel[]): string {
  return levels.length === 1 ? `单级别 · ${levels[0]}` : `多级共振 · ${levels.join('+')}`;
}

export const signalSummary = (signals: readonly SelectionSignal[]) => signals.map((s) => SIGNAL_LABELS[s].short).join('/');

const PHASE_LABELS: Record<string, string> = {
  discovering: '扫描全市场池',
  syncing_d1: '同步日线',
  syncing_m30: '同步 30m',
  indexing: '构建缠论索引',
};

export function indexStatusText(status: SelectionIndexStatus | undefined): string {
  if (!status) return '本地库准备中…';
  if (status.syncing) {
    const label = PHASE_LABELS[status.phase] ?? '同步本地库';
    return status.total > 0 ? `${label} ${status.done}/${status.total}` : `${label}…`;
  }
  if (status.last_error) return '同步失败（点击重试）';
  if (status.universe_count === 0) return '本地库未同步';
  const count = status.indexed_count || status.universe_count;
  const at = status.last_synced_at;
  return `本地库 ${count} 只${at ? ` · 截至 ${at.slice(5, 10)} ${at.slice(11, 16)}` : ''}`;
}

/** A synchronisation that has just ended refreshes the list by itself. */
export const syncJustEnded = (previous: SelectionIndexStatus | undefined, next: SelectionIndexStatus) =>
  !!previous?.syncing && !next.syncing;

export function reviewQuestion(hit: SelectionHit, levels: readonly SelectionLevel[]): string {
  const matched = hit.matched_levels.length > 0 ? hit.matched_levels.join(' / ') : modeLabel(levels);
  return `[选股复核] ${matched} · ${hit.stage_label}`;
}

/**
 * Hands out request generations so that only the newest answer is applied; answers of superseded
 * requests are recognised and dropped.
 */
export class LatestOnly {
  private generation = 0;
  next(): number {
    this.generation += 1;
    return this.generation;
  }
  isLatest(generation: number): boolean {
    return generation === this.generation;
  }
}
