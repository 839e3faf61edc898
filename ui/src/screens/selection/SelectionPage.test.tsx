import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AiStreamEvent, SelectionHit, SelectionIndexStatus } from '../../ipc';
import { getToasts, resetToasts } from '../../kit/toast';
import { SelectionPageView, type SelectionPageViewProps } from './SelectionPage';
import { defaultFilters, queryOf } from './selectionLogic';

afterEach(() => {
  resetToasts();
  localStorage.clear();
});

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
  let onAi: (event: AiStreamEvent) => void = () => undefined;
  const stopAiRun = vi.fn().mockResolvedValue(undefined);
  const transport = {
    startStockChat: vi.fn().mockResolvedValue('q1'),
    onAiStream: vi.fn(async (handler: (event: AiStreamEvent) => void) => {
      onAi = handler;
      return () => undefined;
    }),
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
    <SelectionPageView
      transport={transport as unknown as SelectionPageViewProps['transport']}
      shell={{ watchlist: [], clock: { latest_trade_date: '2026-12-24' } } as unknown as SelectionPageViewProps['shell']}
      selectStock={vi.fn()}
      toggleWatchlist={vi.fn()}
      setWatchlistObserved={vi.fn()}
      stopAiRun={stopAiRun}
    />,
  );
  return { transport, stopAiRun, market: () => onMarket('market'), ai: (event: AiStreamEvent) => act(async () => onAi(event)) };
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

  it.each([
    ['a running synchronisation', status(true), 'all', '正在同步本地选股库', '同步日线 1/10，完成后将自动刷新候选列表…'],
    ['an empty index over the market', { ...status(false), universe_count: 0, indexed_count: 0 }, 'all', '暂无匹配候选', '点击右上角「更新本地库」建立全市场日线与 30m 缠论本地库（午盘 11:31 与收盘 15:01 自动增量更新）'],
    ['an empty index over the watchlist', { ...status(false), universe_count: 0, indexed_count: 0 }, 'watchlist', '暂无匹配候选', '调整级别、买点或防守距离，所有筛选均基于本地库秒出'],
  ] as const)('explains an empty list during %s', async (_, index, scope, title, text) => {
    setup({ selectionIndexStatus: vi.fn().mockResolvedValue(index) });
    await flush();
    if (scope === 'watchlist') fireEvent.click(screen.getByRole('radio', { name: '我的自选 (0)' }));
    await flush();
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('shows a candidate without a defence level as dashes in the list and in its card', async () => {
    setup({ scanSelection: vi.fn().mockResolvedValue([hit('600000', '浦发银行')]) });
    await flush();
    const row = screen.getByRole('table', { name: '选股候选列表' }).querySelectorAll('tbody tr')[0];
    expect([...row.querySelectorAll('td')].at(-1)?.textContent).toBe('——');
    const card = within(screen.getByRole('region', { name: '候选依据核心指标' })).getByText('防守位与距离%').parentElement!;
    expect(card).toHaveTextContent('—暂无防守位');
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

  it('streams each candidate its own review and keeps it while another is chosen', async () => {
    const { transport, stopAiRun, ai } = setup({ scanSelection: vi.fn().mockResolvedValue([hit('600000', '浦发银行'), hit('600004', '白云机场')]) });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '✨ Pellion复核前排' }));
    const pane = () => screen.getByRole('region', { name: 'Pellion复核' });
    expect(within(pane()).getByText('请Pellion复核 浦发银行')).toBeInTheDocument();
    fireEvent.click(within(pane()).getByRole('button', { name: '✨ 请Pellion复核该股' }));
    await flush();
    expect(transport.loadStock).toHaveBeenCalledWith({ exchange: 'SH', code: '600000' });
    expect(transport.startStockChat).toHaveBeenCalledWith({ exchange: 'SH', code: '600000' }, '2026-12-24', '[选股复核] 1d 二买 · 回试就绪');
    expect(within(pane()).getByText('Pellion正在结合多级别缠论事实卡复核 浦发银行…')).toBeInTheDocument();
    await ai({ kind: 'thinking', request_id: 'q1', scope: { kind: 'stock', symbol: { exchange: 'SH', code: '600000' }, trade_date: '2026-12-24' }, prompt: '', phase: 'answering', elapsed_ms: 0 });
    await ai({ kind: 'text_delta', request_id: 'q1', delta: '成色较好' });
    await ai({ kind: 'text_delta', request_id: 'other', delta: '别的回答' });
    expect(await within(pane()).findByText('成色较好')).toBeInTheDocument();
    fireEvent.click(within(pane()).getByRole('button', { name: '停止生成' }));
    expect(stopAiRun).toHaveBeenCalledWith('q1');

    fireEvent.click(screen.getByText('白云机场'));
    fireEvent.click(screen.getByRole('radio', { name: 'Pellion复核' }));
    expect(within(pane()).getByText('请Pellion复核 白云机场')).toBeInTheDocument();
    await ai({ kind: 'text_delta', request_id: 'q1', delta: '，守住防守位' });
    await ai({ kind: 'finished', request_id: 'q1', finish: 'completed', elapsed_ms: 10, error: null });
    fireEvent.click(screen.getByText('浦发银行'));
    fireEvent.click(screen.getByRole('radio', { name: 'Pellion复核' }));
    expect(within(pane()).getByText('成色较好，守住防守位')).toBeInTheDocument();
    expect(within(pane()).getByRole('button', { name: '✨ 请Pellion复核该股' })).toBeEnabled();
    expect(screen.queryByText(/别的回答/)).toBeNull();
  });

  it('shows a failed review start in the pane and lets it be asked again', async () => {
    const { transport } = setup({
      scanSelection: vi.fn().mockResolvedValue([hit('600000', '浦发银行')]),
      startStockChat: vi.fn().mockRejectedValue({ code: 'gateway', message: '网关不可用' }),
    });
    await flush();
    fireEvent.click(screen.getByRole('radio', { name: 'Pellion复核' }));
    fireEvent.click(screen.getByRole('button', { name: '✨ 请Pellion复核该股' }));
    await flush();
    expect(transport.startStockChat).toHaveBeenCalledTimes(1);
    expect(within(screen.getByRole('region', { name: 'Pellion复核' })).getByText('网关不可用')).toBeInTheDocument();
    expect(getToasts().map((t) => String(t.title ?? t.description))).toContain('网关不可用');
    expect(screen.getByRole('button', { name: '✨ 请Pellion复核该股' })).toBeEnabled();
  });

  it('opens the right pane at its stored width, held within 340 to 760', async () => {
    localStorage.setItem('strovant.selection_right_width', '1000');
    setup();
    await flush();
    const splitter = screen.getByRole('separator', { name: '调整候选列表与详情画布宽度' });
    expect(splitter).toHaveAttribute('aria-valuenow', '760');
    fireEvent.keyDown(splitter, { key: 'ArrowRight' });
    expect(localStorage.getItem('strovant.selection_right_width')).toBe('736');
    expect(screen.getByRole('complementary', { name: '候选依据' }).style.getPropertyValue('--sv-sel-right-width')).toBe('736px');
  });
});
