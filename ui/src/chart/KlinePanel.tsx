import type { Chart, DeepPartial, IndicatorCreateTooltipDataSourceCallback, KLineData, Styles } from 'klinecharts';
import { dispose } from 'klinecharts';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Button, Icon, Menu, MenuCheckboxItem, MenuHeading, MenuItem, MenuSeparator } from '../kit';
import { formatPercent, priceDecimals, toneClass } from '../lib/format';
import { useTheme } from '../theme/ThemeProvider';
import { LIBRARY_PERIODS, macdLookup, nestLookup, toChartBars } from './convert';
import { CHAN_MACD, CHAN_STRUCTURE, type MacdExtra, type StructureExtra } from './extensions';
import { chartPalette, chartStylesFor, type ChartPalette } from './palette';
import { PERIODS, symbolText, type ChartPayload, type NestPoint, type Period, type SymbolRef } from './payload';
import {
  addSubchart,
  loadKlinePrefs,
  MA_PERIODS,
  MAX_SUBCHARTS,
  removeSubchart,
  saveKlinePrefs,
  SUBCHART_LABELS,
  SUBCHARTS,
  subchartPaneId,
  switchSubchart,
  toggleMaPeriod,
  type KlinePrefs,
  type SubchartId,
} from './prefs';
import { bollLegend, maLegend, type LegendItem } from './legend';
import { hoveredReadout, nestChips, nestRatioText, restingReadout, type HoveredBar } from './readout';
import { CANDLE_PANE, createKlineChart, usePayloadRequests, type ChartHandle } from './setup';
import './chart.css';

export const STRUCTURE_GROUP = 'chan-structure';
const PROJECTION_PERIODS: readonly Period[] = ['1d', '30m', '5m'];

export interface KlinePanelProps {
  symbol: SymbolRef | null;
  period: Period;
  onPeriodChange(period: Period): void;
  /** Fetches the chart payload; a rejection carries the message to show. */
  loadPayload(symbol: SymbolRef, period: Period): Promise<ChartPayload>;
  /** Registers a listener for "market" state changes; returns its removal. */
  subscribeMarket?(listener: () => void): () => void;
  /** Shown as "返回个股" when given (the panel is showing an index in place of the stock). */
  onReturnToStock?(): void;
  onOpenProjection?(symbol: SymbolRef, period: Period): void;
}

interface SubPanePosition {
  id: SubchartId;
  top: number;
  height: number;
}

function errorText(error: unknown): string {
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

// Each sub-pane is named once, by its header's menu button at the pane's top left. The library's own name
// and parameters for the pane are left out, and its values line starts right of that button and stops
// short of the close button at the right end.
const SUB_HEADER_LEFT_PX = 6;
const SUB_MENU_WIDTH_PX = 68;
const SUB_CLOSE_RESERVE_PX = 30;
/** The library's left margin before each value of the line (its default). */
const LEGEND_MARGIN_PX = 8;

/** Tells the library to draw the pane's values without its name and parameters (values and features stay its own). */
const valuesOnly = (() => ({ name: '', calcParamsText: '' })) as unknown as IndicatorCreateTooltipDataSourceCallback<unknown>;

/** The shared style set with the sub-panes' values line placed clear of the header (the candle pane's line has its own offsets). */
function panelStyles(p: ChartPalette): DeepPartial<Styles> {
  const styles = chartStylesFor(p);
  return {
    ...styles,
    indicator: {
      ...styles.indicator,
      tooltip: { ...styles.indicator?.tooltip, offsetLeft: SUB_HEADER_LEFT_PX + SUB_MENU_WIDTH_PX + 4 - LEGEND_MARGIN_PX, offsetRight: SUB_CLOSE_RESERVE_PX },
    },
  };
}

const maColours = (p: ChartPalette) => [p.accent, p.up, p.down, p.textSecondary, p.centreBorder, p.textMuted];
const bollColours = (p: ChartPalette) => [p.accent, p.textSecondary, p.up];
/** The candle pane's values are the panel's legend line, so the library draws nothing of its own there. */
const noPaneLegend = (() => ({ name: '', calcParamsText: '', legends: [], features: [] })) as unknown as IndicatorCreateTooltipDataSourceCallback<unknown>;

function maStyles(p: ChartPalette) {
  return { lines: maColours(p).map((color) => ({ style: 'solid' as const, smooth: false, size: 1.25, color })) };
}

/** The library's default sub-pane height, and the x-axis strip below the panes. */
const SUB_PANE_PX = 112;
const SUB_PANE_MIN_PX = 74;
const X_AXIS_PX = 26;

/**
 * Each sub-pane's height for a chart `stageHeight` tall with `count` sub-panes: the default, reduced so
 * the candle pane keeps at least half of the chart (sub-panes give way before the main pane does).
 */
export function subPaneHeight(stageHeight: number, count: number): number {
  if (count === 0) return SUB_PANE_PX;
  return Math.max(0, Math.min(SUB_PANE_PX, Math.floor((stageHeight / 2 - X_AXIS_PX) / count)));
}

/** The embedded K-line chart with toolbar, readout, nest strip and up to two sub-panes. */
export function KlinePanel({ symbol, period, onPeriodChange, loadPayload, subscribeMarket, onReturnToStock, onOpenProjection }: KlinePanelProps) {
  const { resolvedTheme } = useTheme();
  const dataKey = symbol ? `${symbolText(symbol)}:${period}` : '';
  const [payload, setPayload] = useState<ChartPayload | null>(null);
  const [failure, setFailure] = useState<{ key: string; message: string } | null>(null);
  const [prefs, setPrefsState] = useState<KlinePrefs>(() => loadKlinePrefs());
  const [hover, setHover] = useState<HoveredBar | null>(null);
  const [positions, setPositions] = useState<SubPanePosition[]>([]);
  const elementRef = useRef<HTMLDivElement>(null);
  const handleRef = useRef<ChartHandle | null>(null);
  const paletteRef = useRef<ChartPalette | null>(null);
  const barKeyRef = useRef('');
  const payloadRef = useRef<ChartPayload | null>(null);
  const hoverKeyRef = useRef('');
  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;

  const shown = payload && symbol && payload.period === period && symbolText(payload.symbol) === symbolText(symbol) ? payload : null;
  payloadRef.current = shown;
  const chartBars = useMemo(() => (shown ? toChartBars(shown) : []), [shown]);
  const macd = useMemo(() => macdLookup(shown?.macd ?? []), [shown]);
  const nests = useMemo(() => nestLookup(shown?.nest ?? []), [shown]);
  const macdRef = useRef(macd);
  macdRef.current = macd;

  const setPrefs = useCallback((next: KlinePrefs) => {
    setPrefsState(next);
    saveKlinePrefs(next);
  }, []);

  const measure = useCallback(() => {
    const chart = handleRef.current?.chart;
    if (!chart) return;
    const next: SubPanePosition[] = [];
    for (const id of prefsRef.current.subcharts) {
      const size = chart.getSize(subchartPaneId(id));
      if (size) next.push({ id, top: Math.round(size.top), height: Math.round(size.height) });
    }
    setPositions((old) => (old.length === next.length && old.every((p, i) => p.id === next[i].id && p.top === next[i].top && p.height === next[i].height) ? old : next));
  }, []);

  const fitted = useRef({ height: -1, count: -1 });
  const fitSubPanes = useCallback((force = false) => {
    const chart = handleRef.current?.chart;
    const element = elementRef.current;
    if (!chart || !element) return;
    const count = prefsRef.current.subcharts.length;
    const height = element.clientHeight;
    if (!force && fitted.current.height === height && fitted.current.count === count) return;
    fitted.current = { height, count };
    const each = subPaneHeight(height, count);
    for (const id of prefsRef.current.subcharts) chart.setPaneOptions({ id: subchartPaneId(id), height: each, minHeight: Math.min(SUB_PANE_MIN_PX, each) });
  }, []);

  // Loading: one request at a time per key, a "market" change during a request gives one more.
  useEffect(() => {
    setHover(null);
    hoverKeyRef.current = '';
    setFailure(null);
  }, [dataKey]);
  usePayloadRequests(
    Boolean(symbol),
    dataKey,
    () => loadPayload(symbol!, period),
    subscribeMarket,
    setPayload,
    (error) => setFailure({ key: dataKey, message: errorText(error) }),
  );

  // Chart creation, once per mount.
  useEffect(() => {
    const element = elementRef.current;
    if (!element) return undefined;
    const handle = createKlineChart(element);
    if (!handle) return undefined;
    handleRef.current = handle;
    paletteRef.current = chartPalette(true);
    const chart = handle.chart;
    chart.subscribeAction('onCrosshairChange', (data) => {
      const crosshair = data as { kLineData?: KLineData; dataIndex?: number } | undefined;
      const bar = crosshair?.kLineData;
      if (!bar) return;
      const key = `${barKeyRef.current}|${bar.timestamp}|${bar.close}|${bar.volume}`;
      if (key === hoverKeyRef.current) return;
      hoverKeyRef.current = key;
      const bars = handle.bars();
      const index = crosshair.dataIndex ?? bars.findIndex((b) => b.timestamp === bar.timestamp);
      setHover({ bar, previousClose: index > 0 ? bars[index - 1]?.close : undefined });
    });
    // The library may lay its panes out again after the resize call returns, so the sub-pane headers are
    // placed once more on the next frame.
    const resize = new ResizeObserver(() => {
      fitSubPanes();
      chart.resize();
      measure();
      requestAnimationFrame(measure);
    });
    resize.observe(element);
    return () => {
      resize.disconnect();
      dispose(element);
      handleRef.current = null;
    };
  }, [measure, fitSubPanes]);

  // Theme: rebuild the palette and re-apply every colour the chart holds.
  const applyTheme = useCallback(() => {
    const chart = handleRef.current?.chart;
    if (!chart) return;
    const palette = chartPalette(true);
    paletteRef.current = palette;
    chart.setStyles(panelStyles(palette));
    chart.overrideIndicator({ name: 'MA', paneId: CANDLE_PANE, styles: maStyles(palette) });
    chart.overrideIndicator({ name: CHAN_MACD, extendData: (() => ({ lookup: macdRef.current, palette })) satisfies MacdExtra });
    chart.overrideOverlay({ groupId: STRUCTURE_GROUP, extendData: (() => ({ payload: payloadRef.current, palette })) satisfies StructureExtra });
  }, []);
  useEffect(() => {
    applyTheme();
    const observer = new MutationObserver(applyTheme);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'data-accent', 'class', 'style'] });
    return () => observer.disconnect();
  }, [applyTheme, resolvedTheme]);

  // Indicators, on each preference change.
  useEffect(() => {
    const chart = handleRef.current?.chart;
    const palette = paletteRef.current;
    if (!chart || !palette) return;
    chart.removeIndicator({ paneId: CANDLE_PANE, name: 'MA' });
    if (prefs.maPeriods.length > 0) chart.createIndicator({ name: 'MA', id: 'main-MA', paneId: CANDLE_PANE, calcParams: prefs.maPeriods, styles: maStyles(palette), createTooltipDataSource: noPaneLegend }, true);
    chart.removeIndicator({ paneId: CANDLE_PANE, name: 'BOLL' });
    if (prefs.boll) chart.createIndicator({ name: 'BOLL', id: 'main-BOLL', paneId: CANDLE_PANE, createTooltipDataSource: noPaneLegend }, true);
    for (const id of SUBCHARTS) chart.removeIndicator({ paneId: subchartPaneId(id) });
    for (const id of prefs.subcharts) createSubchart(chart, id, macdRef.current, palette);
    fitSubPanes(true);
    chart.resize();
    measure();
    const frame = requestAnimationFrame(measure);
    return () => cancelAnimationFrame(frame);
  }, [prefs, measure, fitSubPanes]);

  // Payload: reload the series when bars changed, else pass the forming bar through the live callback.
  useEffect(() => {
    const handle = handleRef.current;
    const palette = paletteRef.current;
    if (!handle || !palette || !shown) return undefined;
    const chart = handle.chart;
    const lastBar = shown.bars[shown.bars.length - 1];
    const barKey = `${dataKey}|${shown.bars.length}|${lastBar?.dt ?? ''}`;
    handle.setBars(chartBars);
    if (barKey !== barKeyRef.current) {
      barKeyRef.current = barKey;
      const ticker = symbolText(shown.symbol);
      const precision = priceDecimals(shown.price_scale);
      const current = chart.getSymbol();
      const libraryPeriod = LIBRARY_PERIODS[shown.period];
      const currentPeriod = chart.getPeriod();
      const symbolChanged = !current || current.ticker !== ticker || current.pricePrecision !== precision;
      const periodChanged = !currentPeriod || currentPeriod.type !== libraryPeriod.type || currentPeriod.span !== libraryPeriod.span;
      if (symbolChanged) chart.setSymbol({ ticker, pricePrecision: precision, volumePrecision: 0 });
      if (periodChanged) chart.setPeriod(libraryPeriod);
      if (!symbolChanged && !periodChanged) chart.resetData();
    } else {
      const last = chartBars[chartBars.length - 1];
      if (last) handle.barCallback()?.(last);
    }
    if (prefsRef.current.subcharts.includes('MACD')) chart.overrideIndicator({ name: CHAN_MACD, extendData: (() => ({ lookup: macd, palette })) satisfies MacdExtra });
    chart.removeOverlay({ groupId: STRUCTURE_GROUP });
    const anchor = chartBars[chartBars.length - 1];
    if (anchor) {
      chart.createOverlay({
        name: CHAN_STRUCTURE,
        id: 'chan-structure-main',
        groupId: STRUCTURE_GROUP,
        paneId: CANDLE_PANE,
        lock: true,
        points: [{ timestamp: anchor.timestamp, value: anchor.close }],
        extendData: (() => ({ payload: shown, palette })) satisfies StructureExtra,
      });
    }
    const frame = requestAnimationFrame(measure);
    return () => cancelAnimationFrame(frame);
  }, [shown, chartBars, macd, prefs.subcharts, dataKey, measure]);

  const pointerMove = (event: React.PointerEvent) => {
    if (event.buttons !== 0) measure();
  };
  useEffect(() => {
    window.addEventListener('pointerup', measure);
    return () => window.removeEventListener('pointerup', measure);
  }, [measure]);

  const readout = hover && shown ? hoveredReadout(hover, shown.price_scale) : shown ? restingReadout(shown) : null;
  const nestEntry: NestPoint | undefined = (hover && nests.get(hover.bar.timestamp)) || shown?.nest[shown.nest.length - 1];
  const chips = nestChips(nestEntry, period);
  const ratio = nestRatioText(nestEntry);
  const title = shown?.quote?.instrument.name ?? (symbol ? symbolText(symbol) : '');
  const changeTone = toneClass(readout?.change);
  const legendIndex = hover ? chartBars.findIndex((bar) => bar.timestamp === hover.bar.timestamp) : chartBars.length - 1;
  const decimals = shown ? priceDecimals(shown.price_scale) : 2;
  const palette = paletteRef.current ?? (shown ? chartPalette(true) : null);
  const legend: Array<{ item: LegendItem; colour?: string }> = [];
  if (shown && legendIndex >= 0) {
    for (const item of maLegend(chartBars, legendIndex, prefs.maPeriods, decimals)) legend.push({ item, colour: palette ? maColours(palette)[item.tone % 6] : undefined });
    if (prefs.boll) for (const item of bollLegend(chartBars, legendIndex, decimals)) legend.push({ item, colour: palette ? bollColours(palette)[item.tone] : undefined });
  }
  const status = !symbol ? null : shown ? null : failure && failure.key === dataKey ? failure.message : '正在加载 K 线与缠论结构…';
  const projectionAllowed = Boolean(symbol) && PROJECTION_PERIODS.includes(period);

  return (
    <section className="sv-kline-panel" aria-label="K 线与区间套结构画布">
      <div className="sv-kline-toolbar">
        <div className="sv-kline-periods" role="group" aria-label="切换周期">
          {PERIODS.map((p) => (
            <button key={p} type="button" className="sv-kline-period sv-num" aria-pressed={p === period} data-active={p === period || undefined} onClick={() => onPeriodChange(p)}>
              {p}
            </button>
          ))}
        </div>
        <div className="sv-kline-tools">
          {onReturnToStock && (
            <Button size="sm" variant="ghost" leading={<Icon name="chevron-left" size={16} />} onClick={onReturnToStock}>
              返回个股
            </Button>
          )}
          <Button
            size="sm"
            variant="ghost"
            leading={<Icon name="sparkle" size={16} />}
            disabled={!projectionAllowed}
            title={projectionAllowed ? '打开走势推演与观察卡' : '走势推演支持 1d / 30m / 5m 周期'}
            onClick={() => symbol && onOpenProjection?.(symbol, period)}
          >
            走势推演
          </Button>
          <Menu trigger={<Button size="sm" variant="ghost" trailing={<Icon name="chevron-down" size={14} />}>{prefs.maPeriods.length > 0 ? `均线 (${prefs.maPeriods.length})` : '均线'}</Button>} aria-label="均线">
            <MenuHeading>主图均线（本机记忆）</MenuHeading>
            {MA_PERIODS.map((p) => (
              <MenuCheckboxItem key={p} checked={prefs.maPeriods.includes(p)} onCheckedChange={(on) => setPrefs(toggleMaPeriod(prefsRef.current, p, on))}>
                {`MA${p}`}
              </MenuCheckboxItem>
            ))}
            <MenuSeparator />
            <MenuCheckboxItem checked={prefs.boll} onCheckedChange={(on) => setPrefs({ ...prefsRef.current, boll: on })}>
              BOLL 布林带
            </MenuCheckboxItem>
          </Menu>
          {prefs.subcharts.length < MAX_SUBCHARTS && (
            <Menu trigger={<Button size="sm" variant="ghost" leading={<Icon name="plus" size={14} />}>副图</Button>} aria-label="副图">
              <MenuHeading>添加副图（最多 2 个）</MenuHeading>
              {SUBCHARTS.filter((id) => !prefs.subcharts.includes(id)).map((id) => (
                <MenuItem key={id} onSelect={() => setPrefs(addSubchart(prefsRef.current, id))}>
                  {SUBCHART_LABELS[id]}
                </MenuItem>
              ))}
            </Menu>
          )}
        </div>
      </div>
      <div className="sv-kline-readout sv-num">
        <span className="sv-kline-readout__title">{title ? `${title} · ${period}` : period}</span>
        {readout && (
          <>
            <span>开 {readout.open}</span>
            <span>高 {readout.high}</span>
            <span>低 {readout.low}</span>
            <span className={changeTone}>收 {readout.close}</span>
            {readout.change !== undefined && <span className={changeTone}>{formatPercent(readout.change, true)}</span>}
            <span>量 {readout.volume}</span>
            <span>额 {readout.amount}</span>
          </>
        )}
      </div>
      <div className="sv-kline-nest-strip" role="group" aria-label="三级别区间套" title={nestEntry?.summary || '拖动或悬停 K 线查看三级别区间套与背驰'}>
        <span className="sv-kline-nest-strip__label">区间套</span>
        {chips.map((chip, index) => (
          <span key={chip.role} className="sv-kline-nest-strip__item">
            {index > 0 && <span className="sv-kline-nest-strip__sep">⊃</span>}
            <button type="button" className="sv-nest-chip" data-current={chip.current || undefined} data-tone={chip.tone} title={`${chip.role} · 点击切换主图到 ${chip.period}`} onClick={() => onPeriodChange(chip.period)}>
              <span className="sv-nest-chip__dot" aria-hidden="true" />
              <span className="sv-num">{chip.period}</span>
              <span className="sv-nest-chip__word">{chip.word}</span>
            </button>
          </span>
        ))}
        {ratio && <span className="sv-kline-nest-strip__ratio sv-num">{ratio}</span>}
      </div>
      {legend.length > 0 && (
        <div className="sv-kline-legend sv-num" aria-label="主图指标">
          {legend.map(({ item, colour }, i) => (
            <span key={item.key} className="sv-kline-legend__item">
              {i === 0 && prefs.maPeriods.length > 0 && <span className="sv-kline-legend__name">{`MA(${prefs.maPeriods.join(',')})`}</span>}
              {item.key === 'boll-up' && <span className="sv-kline-legend__name">BOLL(20,2)</span>}
              <span style={colour ? { color: colour } : undefined}>{`${item.label} ${item.value}`}</span>
            </span>
          ))}
        </div>
      )}
      <div className="sv-kline-stage" onPointerMove={pointerMove} onPointerLeave={() => { hoverKeyRef.current = ''; setHover(null); }}>
        <div ref={elementRef} className="sv-kline-canvas" data-testid="kline-canvas" hidden={!shown} />
        {shown &&
          positions.map((pos) => (
            <div key={pos.id} className="sv-kline-sub-header" style={{ top: pos.top + 3, left: SUB_HEADER_LEFT_PX }}>
              <Menu trigger={<button type="button" className="sv-kline-sub-header__menu" style={{ width: SUB_MENU_WIDTH_PX }}>{SUBCHART_LABELS[pos.id]} <Icon name="chevron-down" size={12} /></button>} aria-label={`${SUBCHART_LABELS[pos.id]} 副图`} matchTriggerWidth={false}>
                {SUBCHARTS.map((id) => (
                  <MenuItem key={id} onSelect={() => setPrefs(switchSubchart(prefsRef.current, pos.id, id))}>
                    {id === pos.id ? `${SUBCHART_LABELS[id]} ✓` : SUBCHART_LABELS[id]}
                  </MenuItem>
                ))}
              </Menu>
              <button type="button" className="sv-kline-sub-header__close" aria-label={`关闭 ${SUBCHART_LABELS[pos.id]} 副图`} onClick={() => setPrefs(removeSubchart(prefsRef.current, pos.id))}>
                <Icon name="x" size={12} />
              </button>
            </div>
          ))}
        {status && <div className="sv-kline-empty">{status}</div>}
      </div>
    </section>
  );
}

function createSubchart(chart: Chart, id: SubchartId, lookup: ReturnType<typeof macdLookup>, palette: ChartPalette) {
  const paneId = subchartPaneId(id);
  const pane = { id: paneId, height: SUB_PANE_PX, minHeight: SUB_PANE_MIN_PX, dragEnabled: true };
  const tooltip = { createTooltipDataSource: valuesOnly };
  if (id === 'MACD') chart.createIndicator({ name: CHAN_MACD, id: 'sub-CHAN_MACD', paneId, extendData: (() => ({ lookup, palette })) satisfies MacdExtra, ...tooltip }, false);
  else if (id === 'VOL') chart.createIndicator({ name: 'VOL', id: 'sub-VOL', paneId, shortName: '成交量', calcParams: [5, 10], ...tooltip }, false);
  else chart.createIndicator({ name: id, id: `sub-${id}`, paneId, ...tooltip }, false);
  chart.setPaneOptions(pane);
  chart.overrideYAxis({ paneId, gap: { top: 0.24, bottom: id === 'VOL' ? 0 : 0.08 } });
}
