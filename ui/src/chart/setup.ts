import { init, utils, type Chart, type DataLoaderSubscribeBarParams, type FormatDateParams, type KLineData } from 'klinecharts';
import { useEffect, useRef } from 'react';
import { registerChanChartExtensions } from './extensions';
import { chartPalette, chartStylesFor } from './palette';

// Creation of one chart on an element, shared by the embedded panel and the large modal.

export const CHART_TIME_ZONE = 'Asia/Shanghai';
export const CANDLE_PANE = 'candle_pane';
export const OFFSET_PX = 24;

export type BarCallback = DataLoaderSubscribeBarParams['callback'];

export function clampTime(timestamp: number, bars: readonly KLineData[]): number {
  if (bars.length === 0) return timestamp;
  const first = bars[0].timestamp;
  const last = bars[bars.length - 1].timestamp;
  return Math.min(Math.max(timestamp, first), last);
}

/** Only the library's own ticks whose time lies within the first..last bar. */
export function ticksWithin<T extends { value: number | string }>(ticks: readonly T[], bars: readonly KLineData[]): T[] {
  if (bars.length === 0) return [...ticks];
  const first = bars[0].timestamp;
  const last = bars[bars.length - 1].timestamp;
  return ticks.filter((tick) => {
    const value = Number(tick.value);
    return value >= first && value <= last;
  });
}

/** The x-axis labels' drawn width, estimated at the axis' 11 px type: wide for CJK, narrow otherwise. */
export function tickLabelWidth(text: string): number {
  let width = 0;
  for (const ch of text) width += ch.charCodeAt(0) > 0x2e7f ? 11 : 6.6;
  return width;
}

/** The ticks whose label fits whole inside an axis `width` wide (a label cut at either edge is dropped). */
export function ticksWhole<T extends { coord: number; text: string }>(ticks: readonly T[], width: number): T[] {
  return ticks.filter((tick) => {
    const half = tickLabelWidth(tick.text) / 2;
    return tick.coord - half >= 0 && tick.coord + half <= width;
  });
}

export interface ChartHandle {
  chart: Chart;
  /** The callback the library handed over for live updates of the newest bar, once it asked. */
  barCallback(): BarCallback | null;
  /** Replaces the bar list the data loader answers with. */
  setBars(bars: KLineData[]): void;
  bars(): KLineData[];
}

export interface CreateChartOptions {
  locale?: string;
  /** Called after the loader has answered "get bars". */
  afterLoad?: (chart: Chart) => void;
  topGap?: number;
  bottomGap?: number;
}

/**
 * A chart on `element` in the Beijing time zone with the theme's styles; dates on axis and crosshair are
 * clamped into the bars' range and the x-axis keeps only ticks inside it, so nothing is labelled for
 * the empty space right of the newest bar.
 */
export function createKlineChart(element: HTMLElement, options: CreateChartOptions = {}): ChartHandle | null {
  registerChanChartExtensions();
  let bars: KLineData[] = [];
  let callback: BarCallback | null = null;
  const chart = init(element, {
    locale: options.locale ?? 'zh-CN',
    timezone: CHART_TIME_ZONE,
    styles: chartStylesFor(chartPalette(true)),
    formatter: {
      formatDate: ({ dateTimeFormat, timestamp, template }: FormatDateParams) => utils.formatDate(dateTimeFormat, clampTime(timestamp, bars), template),
    },
  });
  if (!chart) return null;
  chart.overrideXAxis({ createTicks: ({ defaultTicks, bounding }) => ticksWhole(ticksWithin(defaultTicks, bars), bounding.width) });
  chart.overrideYAxis({ paneId: CANDLE_PANE, gap: { top: options.topGap ?? 0.14, bottom: options.bottomGap ?? 0.1 } });
  chart.setOffsetRightDistance(OFFSET_PX);
  chart.setMaxOffsetRightDistance(OFFSET_PX);
  chart.setMaxOffsetLeftDistance(OFFSET_PX);
  chart.setDataLoader({
    getBars: ({ callback: answer }) => {
      answer(bars, false);
      options.afterLoad?.(chart);
    },
    subscribeBar: ({ callback: live }) => {
      callback = live;
    },
  });
  return {
    chart,
    barCallback: () => callback,
    setBars: (next) => {
      bars = next;
    },
    bars: () => bars,
  };
}

/**
 * How the large chart takes a refreshed bar list: appended one by one through the live-update callback
 * when it is the same series grown by at most two bars, else reloaded. Returns the bars to append, or
 * null for a full reload.
 */
export function appendableBars(previousKey: string | null, key: string, previous: readonly KLineData[], next: readonly KLineData[], hasCallback: boolean): KLineData[] | null {
  if (previousKey !== key || previous.length === 0 || !hasCallback) return null;
  if (next.length < previous.length || next.length > previous.length + 2) return null;
  if (next[next.length - 1].timestamp < previous[previous.length - 1].timestamp) return null;
  return next.slice(previous.length - 1);
}

/**
 * Runs `task` so that runs never overlap: asking while one runs only marks it; when the run ends with the
 * mark set, the mark is cleared and it runs once more, however many asks came in between.
 */
export function singleFlight(task: () => Promise<void>): { run(): void; cancel(): void } {
  let running = false;
  let again = false;
  let cancelled = false;
  const start = () => {
    running = true;
    task()
      .catch(() => undefined)
      .finally(() => {
        running = false;
        if (again && !cancelled) {
          again = false;
          start();
        }
      });
  };
  return {
    run() {
      if (cancelled) return;
      if (running) again = true;
      else start();
    },
    cancel() {
      cancelled = true;
    },
  };
}

/**
 * Requests a payload whenever `key` changes while `enabled`, and again on every "market" change, one
 * request at a time; answers and failures after the key changed or the view closed are dropped.
 */
export function usePayloadRequests<P>(
  enabled: boolean,
  key: string,
  load: () => Promise<P>,
  subscribeMarket: ((listener: () => void) => () => void) | undefined,
  onAnswer: (payload: P) => void,
  onFailure: (error: unknown) => void,
): void {
  const latest = useRef({ load, onAnswer, onFailure });
  latest.current = { load, onAnswer, onFailure };
  useEffect(() => {
    if (!enabled) return undefined;
    let live = true;
    const flight = singleFlight(async () => {
      try {
        const answer = await latest.current.load();
        if (live) latest.current.onAnswer(answer);
      } catch (error) {
        if (live) latest.current.onFailure(error);
      }
    });
    flight.run();
    const unsubscribe = subscribeMarket?.(() => flight.run());
    return () => {
      live = false;
      flight.cancel();
      unsubscribe?.();
    };
  }, [enabled, key, subscribeMarket]);
}
