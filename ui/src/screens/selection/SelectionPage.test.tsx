import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SelectionHit, SelectionIndexStatus } from '../../ipc';
import { resetToasts } from '../../kit/toast';
import { SelectionPageView, type SelectionPageViewProps } from './SelectionPage';
import { defaultFilters, queryOf } from './selectionLogic';

afterEach(() => resetToasts());

const hit = (code: string, name: string): SelectionHit => ({
  symbol: { exchange: 'SH', code },
  name,
  price_scale: 100,
  last_scaled: 1000,
  change_bps: 120,
  matched_levels: ['1d 二买'],
  resonance_count: 1,
  stage_label: '回试就绪',
  defense_price_scaled: null,
  defense_distance_bps: null,
  summary: '',
});

const status = (syncing: boolean): SelectionIndexStatus => ({
  syncing,
  phase: syncing ? 'syncing_d1' : 'idle',
  done: 1,
  total: syncing ? 10 : 0,
  universe_count: 5000,
  indexed_count: 5000,
  last_synced_at: null,
  last_error: null,
});

function setup(overrides: Record<string, ReturnType<typeof vi.fn>> = {}) {
  let onMarket: (domain: string) => void = () => undefined;
  const transport = {
    scanSelection: vi.fn().mockResolvedValue([]),
    selectionIndexStatus: vi.fn().mockResolvedValue(status(false)),
    syncSelectionIndex: vi.fn().mockResolvedValue(status(true)),
    loadStock: vi.fn().mockResolvedValue(null),
    onStateChanged: vi.fn(async (handler: (domain: string) => void) => {
      onMarket = handler;
      return () => undefined;
    }),
    ...overrides,
  };
  render(
    <SelectionPageView transport={transport as unknown as SelectionPageViewProps["transport"]} selectStock={vi.fn()} toggleWatchlist={vi.fn()} setWatchlistObserved={vi.fn()} />,
  );
  return { transport, market: () => onMarket('market') };
}

const flush = () => act(async () => undefined);

describe('SelectionPageView', () => {
  it('scans the default query once on entry', async () => {
    const { transport } = setup();
    await flush();
    expect(transport.scanSelection).toHaveBeenCalledTimes(1);
    expect(transport.scanSelection).toHaveBeenCalledWith(queryOf(defaultFilters()));
  });

  it('keeps the last level selected', async () => {
    const { transport } = setup();
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '30m' }));
    fireEvent.click(screen.getByRole('button', { name: '1d' }));
    await flush();
    expect(screen.getByRole('button', { name: '1d' })).toHaveAttribute('aria-pressed', 'true');
    expect(transport.scanSelection.mock.calls.at(-1)?.[0].level_rules.map((r: { period: string }) => r.period)).toEqual(['1d']);
  });

  it('applies only the answer of the newest scan', async () => {
    const answers: Array<(hits: SelectionHit[]) => void> = [];
    setup({ scanSelection: vi.fn(() => new Promise<SelectionHit[]>((resolve) => answers.push(resolve))) });
    await flush();
    fireEvent.change(screen.getByRole('slider', { name: '防守距离上限' }), { target: { value: '6' } });
    await flush();
    await act(async () => answers[1]([hit('600004', '新结果')]));
    await act(async () => answers[0]([hit('600000', '旧结果')]));
    expect(screen.getAllByText('新结果').length).toBeGreaterThan(0);
    expect(screen.queryByText('旧结果')).toBeNull();
  });

  it('rescans by itself when a synchronisation ends', async () => {
    const selectionIndexStatus = vi.fn().mockResolvedValueOnce(status(true)).mockResolvedValue(status(false));
    const { transport, market } = setup({ selectionIndexStatus });
    await flush();
    expect(screen.getByText('同步日线 1/10')).toBeInTheDocument();
    const before = transport.scanSelection.mock.calls.length;
    await act(async () => market());
    expect(transport.scanSelection.mock.calls.length).toBe(before + 1);
    expect(screen.getByText('本地库 5000 只')).toBeInTheDocument();
  });

  it('loads the selected candidate 120 ms after it settles', async () => {
    vi.useFakeTimers();
    try {
      const { transport } = setup({ scanSelection: vi.fn().mockResolvedValue([hit('600000', '浦发银行')]) });
      await act(async () => undefined);
      await act(async () => undefined);
      vi.advanceTimersByTime(119);
      expect(transport.loadStock).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(transport.loadStock).toHaveBeenCalledWith({ exchange: 'SH', code: '600000' });
    } finally {
      vi.useRealTimers();
    }
  });
});
