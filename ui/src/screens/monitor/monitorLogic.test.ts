import { stockRow } from '../../test/rows';
import { describe, expect, it } from 'vitest';
import type { EntryWatchPlan } from '../../ipc';
import {
  followSelection,
  isWokenIn,
  modeOptionLabel,
  monitorLists,
  MONITOR_LEFT_WIDTH,
  MONITOR_RIGHT_WIDTH,
  readWidth,
  selectedRow,
  shownRows,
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
