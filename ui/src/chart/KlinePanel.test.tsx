import { act, render, screen, waitFor } from '@testing-library/react';
import type { DataLoader } from 'klinecharts';
import { installResizeObserver } from '../test/resizeObserver';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { samplePayload } from './fixture';
import type { ChartPayload } from './payload';

// The chart library draws on a canvas the test document lacks; a stand-in records what the panel asks of it.
const chart = vi.hoisted(() => {
  const state: { loader?: DataLoader; live?: (bar: unknown) => void; ticker?: string } = {};
  const fn = () => vi.fn();
  const api = {
    state,
    subscribeAction: fn(), resize: fn(), setStyles: fn(), overrideIndicator: fn(), overrideOverlay: fn(), overrideXAxis: fn(), overrideYAxis: fn(),
    setOffsetRightDistance: fn(), setMaxOffsetRightDistance: fn(), setMaxOffsetLeftDistance: fn(), removeIndicator: fn(), createIndicator: fn(), setPaneOptions: fn(),
    removeOverlay: fn(), createOverlay: fn(), resetData: fn(), getSize: vi.fn(() => null), setPeriod: fn(), getPeriod: vi.fn(() => ({ type: 'day', span: 1 })),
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
});
