import { dispose } from 'klinecharts';
import { useEffect, useRef, useState } from 'react';
import { Dialog } from '../kit';
import { changeBps, formatPercent, formatScaledPrice, priceDecimals, toneClass } from '../lib/format';
import { useTheme } from '../theme/ThemeProvider';
import { LIBRARY_PERIODS, macdLookup, toChartBars } from './convert';
import { CHAN_MACD, CHAN_STRUCTURE, type MacdExtra, type StructureExtra } from './extensions';
import { chartPalette, chartStylesFor } from './palette';
import { symbolText, type ChartPayload, type Period, type SymbolRef } from './payload';
import { appendableBars, CANDLE_PANE, createKlineChart, OFFSET_PX, usePayloadRequests, type ChartHandle } from './setup';
import { STRUCTURE_GROUP } from './KlinePanel';
import { errorToast } from '../workspace/errorToast';

export const MODAL_MACD_PANE = 'chart_modal_macd';

export interface ChartModalProps {
  open: boolean;
  symbol: SymbolRef | null;
  period: Period;
  /** The name in the title (index name, stream name or list name, else "K 线"). */
  name: string;
  loadPayload(symbol: SymbolRef, period: Period): Promise<ChartPayload>;
  subscribeMarket?(listener: () => void): () => void;
  onClose(): void;
}

/** The large chart: candles, the structure overlay and the MACD pane in a dialog. */
export function ChartModal({ open, symbol, period, name, loadPayload, subscribeMarket, onClose }: ChartModalProps) {
  const { resolvedTheme } = useTheme();
  const [payload, setPayload] = useState<ChartPayload | null>(null);
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const handleRef = useRef<ChartHandle | null>(null);
  const keyRef = useRef<string | null>(null);
  const payloadRef = useRef<ChartPayload | null>(null);
  payloadRef.current = payload;
  const key = symbol ? `${symbolText(symbol)}:${period}` : '';

  useEffect(() => setPayload(null), [open, key]);
  usePayloadRequests(open && Boolean(symbol), key, () => loadPayload(symbol!, period), subscribeMarket, setPayload, errorToast);

  useEffect(() => {
    if (!open || !element) return undefined;
    const handle = createKlineChart(element, { topGap: 0.14, bottomGap: 0.14, afterLoad: (chart) => chart.scrollToRealTime() });
    if (!handle) return undefined;
    handleRef.current = handle;
    keyRef.current = null;
    const resize = new ResizeObserver(() => handle.chart.resize());
    resize.observe(element);
    return () => {
      resize.disconnect();
      dispose(element);
      handleRef.current = null;
    };
  }, [open, element]);

  useEffect(() => {
    handleRef.current?.chart.setStyles(chartStylesFor(chartPalette(true)));
  }, [resolvedTheme]);

  useEffect(() => {
    const handle = handleRef.current;
    if (!handle || !payload) return;
    const chart = handle.chart;
    const bars = toChartBars(payload);
    const nextKey = `${payload.symbol.exchange}:${payload.symbol.code}:${payload.period}`;
    const appended = appendableBars(keyRef.current, nextKey, handle.bars(), bars, handle.barCallback() !== null);
    const palette = chartPalette();
    const lookup = macdLookup(payload.macd);
    handle.setBars(bars);
    if (appended) {
      const live = handle.barCallback();
      for (const bar of appended) live?.(bar);
      chart.overrideOverlay({ groupId: STRUCTURE_GROUP, extendData: (() => ({ payload: payloadRef.current, palette })) satisfies StructureExtra });
      chart.overrideIndicator({ name: CHAN_MACD, extendData: (() => ({ lookup, palette })) satisfies MacdExtra });
      return;
    }
    keyRef.current = nextKey;
    chart.setZoomEnabled(true);
    chart.setScrollEnabled(true);
    chart.setBarSpace(8);
    chart.setOffsetRightDistance(OFFSET_PX);
    chart.setMaxOffsetRightDistance(OFFSET_PX);
    chart.setMaxOffsetLeftDistance(OFFSET_PX);
    chart.setSymbol({ ticker: symbolText(payload.symbol), pricePrecision: priceDecimals(payload.price_scale), volumePrecision: 0 });
    chart.setPeriod(LIBRARY_PERIODS[payload.period]);
    chart.resetData();
    chart.removeOverlay({ groupId: STRUCTURE_GROUP });
    if (bars.length > 0) {
      chart.createOverlay({
        name: CHAN_STRUCTURE,
        groupId: STRUCTURE_GROUP,
        paneId: CANDLE_PANE,
        lock: true,
        points: [{ timestamp: bars[0].timestamp, value: bars[0].close }],
        extendData: (() => ({ payload: payloadRef.current, palette })) satisfies StructureExtra,
      });
    }
    chart.removeIndicator({ paneId: MODAL_MACD_PANE });
    if (payload.macd.length > 0) chart.createIndicator({ name: CHAN_MACD, id: 'modal-CHAN_MACD', paneId: MODAL_MACD_PANE, extendData: (() => ({ lookup, palette })) satisfies MacdExtra }, false);
    chart.scrollToRealTime();
  }, [payload, element]);

  const quote = payload?.quote;
  const scale = payload?.price_scale ?? 100;
  const title = (
    <span className="sv-chart-modal-title">
      <span>{name}</span>
      {symbol && <span className="sv-chart-modal-title__code">{symbolText(symbol)}</span>}
      <span className="sv-chart-modal-title__period">{period}</span>
      {quote && quote.last_scaled > 0 && (
        <span className="sv-num">
          {formatScaledPrice(quote.last_scaled, scale)}{' '}
          <ChangeText bps={changeBps(quote.last_scaled, quote.previous_close_scaled)} />
        </span>
      )}
    </span>
  );
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()} size={1080} closable title={title}>
      <div className="sv-chart-modal-stage" ref={setElement} data-testid="chart-modal-stage" />
    </Dialog>
  );
}

function ChangeText({ bps }: { bps: number | undefined }) {
  return <span className={toneClass(bps)}>{formatPercent(bps, true)}</span>;
}
