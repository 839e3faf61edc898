import { describe, expect, it } from 'vitest';
import type { SelectionHit, SelectionIndexStatus } from '../../ipc';
import {
  defaultFilters,
  indexStatusText,
  LatestOnly,
  modeLabel,
  queryOf,
  reviewQuestion,
  signalSummary,
  syncJustEnded,
  toggleLevel,
  toggleSignal,
} from './selectionLogic';

const status = (overrides: Partial<SelectionIndexStatus> = {}): SelectionIndexStatus => ({
  syncing: false,
  phase: 'idle',
  done: 0,
  total: 0,
  universe_count: 5000,
  indexed_count: 4800,
  last_synced_at: '2026-12-24 15:01:30',
  last_error: null,
  ...overrides,
});

describe('filters', () => {
  it('builds the default query', () => {
    expect(queryOf(defaultFilters())).toEqual({
      scope: 'all',
      level_rules: [
        { period: '1d', signals: ['up_leave', '1B', '2B', '3B'] },
        { period: '30m', signals: ['1B', '2B', 'L2B', '3B'] },
      ],
      stage: 'retest_ready',
      max_defense_pct: 5,
    });
    expect(queryOf({ ...defaultFilters(), maxDefensePct: 5.5 }).max_defense_pct).toBe(5.5);
  });

  it.each([
    [['1d', '30m'], '30m', ['1d']],
    [['1d'], '1d', ['1d']],
    [['30m'], '1w', ['1w', '30m']],
    [['1w', '5m'], '1d', ['1w', '1d', '5m']],
  ] as const)('levels %j toggled at %s give %j', (levels, level, next) => {
    expect(toggleLevel(levels, level)).toEqual(next);
  });

  it.each([
    [['1B', '2B'], '2B', false, ['1B']],
    [['2B'], '2B', false, ['2B']],
    [['3B'], '1B', true, ['1B', '3B']],
    [['up_leave', '1B'], '2B', true, ['1B', '2B', 'up_leave']],
  ] as const)('signals %j with %s %s give %j', (signals, signal, on, next) => {
    expect(toggleSignal(signals, signal, on)).toEqual(next);
  });

  it.each([
    [['1d'], '单级别 · 1d'],
    [['1d', '30m'], '多级共振 · 1d+30m'],
  ] as const)('labels levels %j as %s', (levels, label) => {
    expect(modeLabel(levels)).toBe(label);
  });

  it('summarises signals by their short labels', () => {
    expect(signalSummary(['1B', 'L2B', 'up_leave'])).toBe('一买/类二买/向上离开');
  });
});

describe('index status', () => {
  it.each<[SelectionIndexStatus | undefined, string]>([
    [undefined, '本地库准备中…'],
    [status({ syncing: true, phase: 'syncing_d1', done: 120, total: 5000 }), '同步日线 120/5000'],
    [status({ syncing: true, phase: 'discovering' }), '扫描全市场池…'],
    [status({ syncing: true, phase: 'idle' }), '同步本地库…'],
    [status({ last_error: '网络错误' }), '同步失败（点击重试）'],
    [status({ universe_count: 0, indexed_count: 0 }), '本地库未同步'],
    [status(), '本地库 4800 只 · 截至 12-24 15:01'],
    [status({ indexed_count: 0, last_synced_at: null }), '本地库 5000 只'],
  ])('%j reads %s', (value, text) => {
    expect(indexStatusText(value)).toBe(text);
  });

  it.each([
    [status({ syncing: true }), status(), true],
    [status(), status(), false],
    [undefined, status(), false],
    [status({ syncing: true }), status({ syncing: true }), false],
  ])('a sync from %j to %j ended: %s', (previous, next, ended) => {
    expect(syncJustEnded(previous, next)).toBe(ended);
  });
});

describe('scans and reviews', () => {
  it('applies only the newest generation', () => {
    const scans = new LatestOnly();
    const first = scans.next();
    const second = scans.next();
    expect([scans.isLatest(first), scans.isLatest(second)]).toEqual([false, true]);
  });

  const hit = (matched: string[]): SelectionHit => ({
    symbol: { exchange: 'SH', code: '600000' },
    name: '浦发银行',
    price_scale: 100,
    last_scaled: 1000,
    change_bps: 100,
    matched_levels: matched,
    resonance_count: matched.length,
    stage_label: '回试就绪',
    defense_price_scaled: null,
    defense_distance_bps: null,
    summary: '',
  });
  it.each([
    [['1d 二买', '30m 三买'], '[选股复核] 1d 二买 / 30m 三买 · 回试就绪'],
    [[], '[选股复核] 多级共振 · 1d+30m · 回试就绪'],
  ])('asks about %j as %s', (matched, question) => {
    expect(reviewQuestion(hit(matched), ['1d', '30m'])).toBe(question);
  });
});
