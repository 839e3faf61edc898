import { stockRow } from '../../test/rows';
import { describe, expect, it } from 'vitest';
import type { EntryWatchPlan } from '../../ipc';
import {
  cardNote,
  cardPrice,
  cardState,
  cardSummary,
  followSelection,
  isWokenIn,
  modeOptionLabel,
  monitorLists,
  MONITOR_LEFT_WIDTH,
  MONITOR_RIGHT_WIDTH,
  readWidth,
  reviewTime,
  reviewTrigger,
  selectedRow,
  shownRows,
  statusText,
} from './monitorLogic';

const row = stockRow;
const plan = (code: string, status: EntryWatchPlan['status']) => ({ symbol: { exchange: 'SH', code }, status }) as EntryWatchPlan;

describe('lists and woken rows', () => {
  const lists = monitorLists(
    [row('600000', { unread: true }), row('600004'), row('600009')],
    [row('600000', { observed: true }), row('600010', { observed: true }), row('600011'), row('000001', { observed: true })],
  );

  it('keeps held, index and unobserved rows out of the prepared list', () => {
    expect(lists.watching.map((r) => r.symbol.code)).toEqual(['600010']);
    expect(lists.notObserved.map((r) => r.symbol.code)).toEqual(['600011']);
  });

  it.each([
    ['holding', row('600000', { unread: true }), [], true],
    ['holding', row('600000', { highlight_active: true }), [], true],
    ['holding', row('600000'), [plan('600000', 'broken')], false],
    ['watching', row('600000'), [plan('600000', 'opportunity_hit')], true],
    ['watching', row('600000'), [plan('600000', 'broken')], true],
    ['watching', row('600000'), [plan('600000', 'watching')], false],
  ] as const)('in %s mode %j with plans %j is woken: %s', (mode, r, plans, woken) => {
    expect(isWokenIn(mode, r, plans)).toBe(woken);
  });

  it('labels the modes with their counts', () => {
    expect(modeOptionLabel('已有持仓', lists.holding, 1)).toBe('已有持仓 (3·1)');
    expect(modeOptionLabel('准备买入', lists.watching, 0)).toBe('准备买入 (1)');
  });

  it('filters to woken rows and falls back to the first shown row', () => {
    const shown = shownRows('holding', lists, true, []);
    expect(shown.map((r) => r.symbol.code)).toEqual(['600000']);
    expect(selectedRow(shown, '600004.SH')?.symbol.code).toBe('600000');
    expect(selectedRow([], undefined)).toBeUndefined();
  });

  it.each([
    ['600004', { mode: 'holding', clearWokenOnly: true }],
    ['600000', { mode: 'holding', clearWokenOnly: false }],
    ['600010', { mode: 'watching', clearWokenOnly: true }],
    ['600011', undefined],
  ])('follows a selection of %s with %j', (code, result) => {
    expect(followSelection(lists, { exchange: 'SH', code }, [])).toEqual(result);
  });
});

describe('stored widths', () => {
  it.each([
    ['1000', MONITOR_LEFT_WIDTH, 440],
    ['100', MONITOR_RIGHT_WIDTH, 320],
    ['300.4', MONITOR_LEFT_WIDTH, 300],
    ['0', MONITOR_LEFT_WIDTH, undefined],
    ['-5', MONITOR_RIGHT_WIDTH, undefined],
    ['abc', MONITOR_RIGHT_WIDTH, undefined],
    ['', MONITOR_RIGHT_WIDTH, undefined],
    [null, MONITOR_LEFT_WIDTH, undefined],
  ])('%j for %o reads %s', (stored, setting, width) => {
    expect(readWidth(stored, setting)).toBe(width);
  });
});

describe('state texts', () => {
  const lit = row('600000', { highlight_active: true, summary: '30m 顶背驰' });
  const quiet = row('600000');

  it.each([
    ['watching', quiet, plan('600000', 'broken'), 'trading', '计划已破坏', 'up'],
    ['watching', lit, plan('600000', 'opportunity_hit'), 'lunch', '机会到位', 'accent'],
    ['holding', lit, plan('600000', 'broken'), 'lunch', '● 上午已触发', 'accent'],
    ['holding', lit, undefined, 'closed', '今日曾触发', 'accent'],
    ['watching', lit, undefined, 'trading', '● 已唤醒', 'accent'],
    ['holding', row('600000', { unread: true }), undefined, 'lunch', '午休待开盘', 'muted'],
    ['watching', quiet, undefined, 'closed', '已收盘', 'muted'],
    ['holding', quiet, undefined, 'trading', '代码盯盘中', 'muted'],
    ['watching', quiet, plan('600000', 'watching'), 'trading', '代码观察中', 'muted'],
  ] as const)('a %s card %j with plan %j while %s reads %s', (mode, r, p, phase, text, tone) => {
    expect(cardState(mode, r, p, phase)).toEqual({ text, tone });
  });

  it.each([
    ['holding', lit, true, 'closed', '今日盘中曾触发关键节点（收盘复盘留痕）：30m 顶背驰'],
    ['watching', lit, true, 'lunch', '已触发关键节点：30m 顶背驰'],
    ['holding', quiet, false, 'closed', '已收盘，今日未触发区间套买卖点或防线；次交易日 09:15 自动恢复盯盘。'],
    ['watching', quiet, false, 'lunch', '午休暂停扫描，13:00 自动恢复区间套监测（0 Token 消耗）。'],
    ['holding', quiet, false, 'trading', '区间套静默监测中，尚未触发买卖点或风控防线（0 Token 消耗）。'],
    ['watching', quiet, false, 'trading', '买侧区间套观察中，尚未触发 1d/30m 一买背驰、二买或三买区间套（0 AI 消耗）。'],
  ] as const)('the %s status of %j (woken %s) while %s', (mode, r, woken, phase, text) => {
    expect(statusText(mode, r, woken, phase)).toBe(text);
  });

  it.each([
    ['holding', lit, '30m 顶背驰'],
    ['holding', row('600000', { highlight_active: true }), '持仓区间套与防线复核'],
    ['watching', row('600000', { summary: '旧提示' }), '观察标的区间套买点复核'],
  ] as const)('a %s review of %j is asked for as %s', (mode, r, trigger) => {
    expect(reviewTrigger(mode, r)).toBe(trigger);
  });

  it('shows the card lines and a saved time', () => {
    expect([cardPrice(row('600000', { last_scaled: 0 })), cardPrice(row('600000', { last_scaled: null })), cardPrice(row('600000', { last_scaled: 1234 }))]).toEqual(['—', '—', '12.34']);
    expect([cardNote('holding', quiet), cardNote('holding', row('600000', { floating_pnl_bps: 633 })), cardNote('watching', quiet)]).toEqual(['已有持仓', '浮盈 +6.33%', '观察中·准备买']);
    expect([cardSummary('holding', quiet), cardSummary('watching', quiet), cardSummary('watching', lit)]).toEqual(['未触发卖点或防线（0 AI 消耗）', '等待买侧结构到位（0 AI 消耗）', '30m 顶背驰']);
    expect(reviewTime('2026-12-24T10:31:05')).toBe('12-24 10:31');
  });
});
