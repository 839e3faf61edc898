import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { DataLoader } from 'klinecharts';
import { installResizeObserver } from '../test/resizeObserver';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { toChartBars } from './convert';
import { samplePayload } from './fixture';
import type { ChartPayload, NestPoint } from './payload';
import { KLINE_PREFS_KEY } from './prefs';

// The chart library draws on a canvas the test document lacks; a stand-in records what the panel asks of it.
const chart = vi.hoisted(() => {
  const state: { loader?: DataLoader; live?: (bar: unknown) => void; ticker?: string } = {};
  const fn = () => vi.fn();
  const api = {
    state,
    subscribeAction: fn(), resize: fn(), setStyles: fn(), overrideIndicator: fn(), overrideOverlay: fn(), overrideXAxis: fn(), overrideYAxis: fn(),
    setOffsetRightDistance: fn(), setMaxOffsetRightDistance: fn(), setMaxOffsetLeftDistance: fn(), removeIndicator: fn(), createIndicator: fn(), setPaneOptions: fn(),
    removeOverlay: fn(), createOverlay: fn(), resetData: fn(), getSize: vi.fn((_pane: string): { top: number; height: number } | null => null), setPeriod: fn(), getPeriod: vi.fn(() => ({ type: 'day', span: 1 })),
    getSymbol: vi.fn(() => (state.ticker ? { ticker: state.ticker, pricePrecision: 2, volumePrecision: 0 } : null)),
    setDataLoader: vi.fn((loader: DataLoader) => (state.loader = loader)),
    setSymbol: vi.fn((symbol: { ticker: string }) => {
      state.ticker = symbol.ticker;
      state.loader?.subscribeBar?.({ symbol: symbol as never, period: { type: 'day', span: 1 }, callback: (bar) => state.live?.(bar) });
    }),
  };
  return api;
});
vi.mock('klinecharts', async () => (await import('../test/klinechartsStub')).klinechartsModule(chart));

const { KlinePanel } = await import('./KlinePanel');

beforeAll(installResizeObserver);

describe('K-line panel', () => {
  it('passes a forming-bar-only change to the live callback and asks again once for a market change during a request', async () => {
    const base = samplePayload(80);
    const forming = (close: number): ChartPayload => ({ ...base, forming: { ...base.bars[79], dt: '2020-03-30T15:00:00', close_scaled: close } });
    const answers: Array<(p: ChartPayload) => void> = [];
    const load = vi.fn(() => new Promise<ChartPayload>((done) => answers.push(done)));
    let market: () => void = () => {};
    const subscribe = (listener: () => void) => ((market = listener), () => {});
    const live = vi.fn();
    chart.state.live = live;
    render(<KlinePanel symbol={base.symbol} period="1d" onPeriodChange={() => {}} loadPayload={load} subscribeMarket={subscribe} />);
    expect(screen.getByText('正在加载 K 线与缠论结构…')).toBeInTheDocument();
    market();
    market();
    expect(load).toHaveBeenCalledTimes(1);
    await act(async () => answers[0](forming(1100)));
    await waitFor(() => expect(load).toHaveBeenCalledTimes(2));
    expect(chart.setSymbol).toHaveBeenCalledTimes(1);
    await act(async () => answers[1](forming(1150)));
    await waitFor(() => expect(live).toHaveBeenCalledWith(expect.objectContaining({ close: 11.5 })));
    expect(chart.setSymbol).toHaveBeenCalledTimes(1);
    expect(chart.resetData).not.toHaveBeenCalled();
    expect(load).toHaveBeenCalledTimes(2);
  });

  const nest = (part: Partial<NestPoint>): NestPoint => ({
    at: '', upper_period: '1w', upper_state: 'up', current_state: 'buy_signal', lower_period: '30m', lower_state: 'consolidate', divergence_ratio: 0.6234, summary: '日线背驰待确认', ...part,
  });
  const strip = () => screen.getByRole('group', { name: '三级别区间套' });

  async function showPanel(payload: ChartPayload, onPeriodChange = vi.fn()) {
    render(<KlinePanel symbol={payload.symbol} period="1d" onPeriodChange={onPeriodChange} loadPayload={async () => payload} />);
    await waitFor(() => expect(screen.queryByText('正在加载 K 线与缠论结构…')).toBeNull());
    return onPeriodChange;
  }

  it('shows the last nest entry as three chips with the ratio; a chip click switches the period', async () => {
    const base = samplePayload(80);
    const payload = { ...base, nest: [nest({ at: base.bars[78].dt, current_state: 'down' }), nest({ at: base.bars[79].dt })] };
    const onPeriodChange = await showPanel(payload);
    const chips = within(strip()).getAllByRole('button');
    expect(chips.map((chip) => [chip.textContent, chip.title, chip.dataset.current ?? null])).toEqual([
      ['1w向上', '大级 · 点击切换主图到 1w', null],
      ['1d买点/背驰', '本级 · 点击切换主图到 1d', 'true'],
      ['30m中枢', '次级 · 点击切换主图到 30m', null],
    ]);
    expect(strip()).toHaveTextContent('力度比 0.62');
    expect(strip()).toHaveAttribute('title', '日线背驰待确认');
    await userEvent.setup().click(chips[0]);
    expect(onPeriodChange).toHaveBeenCalledWith('1w');
  });

  it('follows the hovered bar\'s nest entry and returns to the last one when the pointer leaves', async () => {
    const base = samplePayload(80);
    const payload = { ...base, nest: [nest({ at: base.bars[20].dt, upper_period: null, lower_period: null, current_state: 'sell_signal', divergence_ratio: null, summary: '' }), nest({ at: base.bars[79].dt })] };
    await showPanel(payload);
    const onCrosshair = chart.subscribeAction.mock.calls.at(-1)![1] as (data: unknown) => void;
    const bars = toChartBars(payload);
    act(() => onCrosshair({ kLineData: bars[20], dataIndex: 20 }));
    expect(within(strip()).getAllByRole('button').map((chip) => chip.textContent)).toEqual(['1d卖点']);
    expect(strip()).not.toHaveTextContent('力度比');
    expect(strip()).toHaveAttribute('title', '拖动或悬停 K 线查看三级别区间套与背驰');
    fireEvent.pointerLeave(screen.getByTestId('kline-canvas').parentElement!);
    await waitFor(() => expect(within(strip()).getAllByRole('button')).toHaveLength(3));
  });

  it('reads "无数据" on the own chip without any nest entry', async () => {
    await showPanel(samplePayload(80));
    expect(within(strip()).getAllByRole('button').map((chip) => chip.textContent)).toEqual(['1d无数据']);
    expect(within(strip()).getByRole('button').querySelector('.sv-nest-chip__word')).toHaveTextContent('无数据');
    expect(strip()).not.toHaveTextContent('力度比');
  });

  describe('sub-panes', () => {
    afterEach(() => {
      localStorage.removeItem(KLINE_PREFS_KEY);
      chart.getSize.mockImplementation(() => null);
    });
    type Created = { id: string; paneId: string; createTooltipDataSource?: (params: never) => unknown };
    const subIndicators = () => chart.createIndicator.mock.calls.map(([indicator]) => indicator as Created).filter((i) => i.id.startsWith('sub-'));
    const stored = () => JSON.parse(localStorage.getItem(KLINE_PREFS_KEY) ?? 'null')?.subcharts;

    it('switches a pane from its header, swapping with the pane already showing the choice, and closes one', async () => {
      localStorage.setItem(KLINE_PREFS_KEY, JSON.stringify({ maPeriods: [5], boll: false, subcharts: ['VOL', 'MACD'] }));
      const sizes: Record<string, { top: number; height: number }> = { vorn_pane_vol: { top: 300.4, height: 112 }, vorn_pane_macd: { top: 412.6, height: 112 } };
      chart.getSize.mockImplementation((pane: string) => sizes[pane] ?? null);
      await showPanel(samplePayload(80));
      const user = userEvent.setup();
      await waitFor(() => expect(screen.getAllByRole('button', { name: /^关闭 .* 副图$/ }).map((b) => b.getAttribute('aria-label'))).toEqual(['关闭 成交量 副图', '关闭 MACD 副图']));
      const headers = Array.from(document.querySelectorAll<HTMLElement>('.sv-kline-sub-header'));
      expect(headers.map((h) => h.style.top)).toEqual(['303px', '416px']);
      expect(screen.queryByRole('button', { name: '副图' })).toBeNull();
      // the header names the pane; the library draws only the pane's values
      expect(subIndicators().slice(-2).map((i) => i.createTooltipDataSource?.({} as never))).toEqual([{ name: '', calcParamsText: '' }, { name: '', calcParamsText: '' }]);

      chart.createIndicator.mockClear();
      await user.click(within(headers[0]).getByRole('button', { name: '成交量' }));
      expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['成交量 ✓', 'MACD', 'KDJ', 'RSI']);
      await user.click(screen.getByRole('menuitem', { name: 'MACD' }));
      expect(stored()).toEqual(['MACD', 'VOL']);
      expect(subIndicators().map((i) => [i.id, i.paneId])).toEqual([['sub-CHAN_MACD', 'vorn_pane_macd'], ['sub-VOL', 'vorn_pane_vol']]);

      chart.createIndicator.mockClear();
      await user.click(screen.getByRole('button', { name: '关闭 成交量 副图' }));
      expect(stored()).toEqual(['MACD']);
      expect(subIndicators().map((i) => i.id)).toEqual(['sub-CHAN_MACD']);
      await user.click(screen.getByRole('button', { name: '副图' }));
      expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['成交量', 'KDJ', 'RSI']);
      await user.click(screen.getByRole('menuitem', { name: 'RSI' }));
      expect(stored()).toEqual(['MACD', 'RSI']);
    });
  });
});
