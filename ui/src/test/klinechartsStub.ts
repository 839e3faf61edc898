// The chart library draws on a canvas the test document lacks. Tests stand in for it with this module
// shape around a chart object of their own: a silent one, or one that records what is asked of it.

const CHART_METHODS = [
  'subscribeAction', 'resize', 'setStyles', 'overrideIndicator', 'overrideOverlay', 'overrideXAxis', 'overrideYAxis', 'setOffsetRightDistance',
  'setMaxOffsetRightDistance', 'setMaxOffsetLeftDistance', 'removeIndicator', 'createIndicator', 'setPaneOptions', 'removeOverlay', 'createOverlay',
  'resetData', 'setPeriod', 'setDataLoader', 'setSymbol',
] as const;

/** A chart whose methods do nothing; it reports no size, symbol or data. */
export function silentChart(): Record<string, unknown> {
  const api: Record<string, unknown> = {};
  for (const name of CHART_METHODS) api[name] = () => undefined;
  api.getSize = () => null;
  api.getSymbol = () => null;
  api.getPeriod = () => ({ type: 'day', span: 1 });
  return api;
}

/** The library's module with `init` answering `chart`. */
export function klinechartsModule(chart: unknown) {
  return {
    init: () => chart,
    dispose: () => {},
    utils: { formatDate: () => '' },
    getSupportedIndicators: () => [],
    getSupportedOverlays: () => [],
    registerIndicator: () => {},
    registerOverlay: () => {},
  };
}
