// The trend projection view: the stored projection of the chart's security and period, started by
// itself once per opening when none is stored, the running turn followed until it ends, and the paths
// drawn as a diagram and as cards with their live status.

import { ChevronDown, ChevronUp, RefreshCw, Sparkles, Square } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { MarkdownView } from '../../ai/MarkdownView';
import { symbolText, type ChartPayload, type Period, type SymbolRef } from '../../chart/payload';
import { usePayloadRequests } from '../../chart/setup';
import { listenNow, type AiStreamEvent, type TrendProjectionRow } from '../../ipc';
import type { Transport } from '../../ipc/transport';
import { Button, Dialog, toast } from '../../kit';
import { changeBps, formatPercent, formatScaledPrice, timeOfDay, toneClass } from '../../lib/format';
import { errorToast } from '../../workspace/errorToast';
import { ProjectionCards } from './ProjectionCards';
import { ProjectionDiagram } from './ProjectionDiagram';
import {
  allInvalidated,
  autoStartKey,
  childPeriod,
  defaultPathIndex,
  isProjectionPeriod,
  livePrice,
  pathStatuses,
  type ProjectionSpec,
} from './projectionLogic';
import './projection.css';

export type ProjectionTransport = Pick<Transport, 'trendProjection' | 'startTrendProjection' | 'stopAiChat' | 'onAiStream'>;

export interface ProjectionModalProps {
  open: boolean;
  symbol: SymbolRef | null;
  period: Period;
  /** The title's name: the chart's rule, with "走势推演" as the last fallback. */
  name: string;
  transport: ProjectionTransport;
  loadPayload(symbol: SymbolRef, period: Period): Promise<ChartPayload>;
  subscribeMarket?(listener: () => void): () => void;
  onClose(): void;
}

const INITIAL_STATUS = '正在分析当下结构…';
const NO_STRUCTURE = { strokes: [], extending: null, unfinished: null, centres: [], markers: [] };

export function ProjectionModal({ open, symbol, period, name, transport, loadPayload, subscribeMarket, onClose }: ProjectionModalProps) {
  const [payload, setPayload] = useState<ChartPayload | null>(null);
  const [projection, setProjection] = useState<TrendProjectionRow | null>(null);
  const [loading, setLoading] = useState(false);
  const [starting, setStarting] = useState(false);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [statusText, setStatusText] = useState(INITIAL_STATUS);
  const [selected, setSelected] = useState(0);
  const [expanded, setExpanded] = useState(false);
  // Counters drop answers of superseded reads and starts, and everything pending when the view closes.
  const readGeneration = useRef(0);
  const startGeneration = useRef(0);
  const startingRef = useRef(false);
  const activeRef = useRef<string | null>(null);
  const autoKeyRef = useRef<string | null>(null);
  // A turn can end before its start command answers: the ends seen while a start is in flight are kept
  // here, so that the answer settles its turn at once instead of following a run that will say no more.
  const endedEarly = useRef(new Map<string, Extract<AiStreamEvent, { kind: 'finished' }>>());
  const finishRef = useRef<(event: Extract<AiStreamEvent, { kind: 'finished' }>) => void>(() => undefined);
  const supported = Boolean(symbol) && isProjectionPeriod(period);
  const key = symbol ? autoStartKey(symbol, period) : '';
  const current = useRef({ symbol, period, supported, key, transport });
  current.current = { symbol, period, supported, key, transport };

  useEffect(() => setPayload(null), [open, key]);
  usePayloadRequests(open && Boolean(symbol), key, () => loadPayload(symbol!, period), subscribeMarket, setPayload, errorToast);

  const start = useCallback(async () => {
    const { symbol: target, period: at, supported: can, transport: client } = current.current;
    if (!can || !target || activeRef.current || startingRef.current) return;
    const generation = ++startGeneration.current;
    startingRef.current = true;
    setStarting(true);
    setStatusText('正在调用Pellion推演结构…');
    try {
      const requestId = await client.startTrendProjection(target, at);
      const ended = endedEarly.current.get(requestId);
      if (generation !== startGeneration.current) void client.stopAiChat(requestId).catch(() => undefined);
      else if (ended) finishRef.current(ended);
      else {
        activeRef.current = requestId;
        setActiveId(requestId);
      }
    } catch (error) {
      if (generation === startGeneration.current) errorToast(error);
    } finally {
      if (generation === startGeneration.current) {
        startingRef.current = false;
        setStarting(false);
        endedEarly.current.clear();
      }
    }
  }, []);

  const read = useCallback(
    async (opening: boolean) => {
      const { symbol: target, period: at, supported: can, key: readKey, transport: client } = current.current;
      const generation = ++readGeneration.current;
      if (!can || !target) {
        setLoading(false);
        return;
      }
      setLoading(true);
      let row: TrendProjectionRow | null = null;
      try {
        row = await client.trendProjection(target, at);
      } catch {
        // A failed read counts as nothing stored.
      }
      if (generation !== readGeneration.current) return;
      setProjection(row);
      setLoading(false);
      if (opening && !row && autoKeyRef.current !== readKey) {
        autoKeyRef.current = readKey;
        void start();
      }
    },
    [start],
  );

  useEffect(() => {
    setProjection(null);
    if (open) void read(true);
  }, [open, key, read]);

  // Closing stops the running turn, drops every pending answer and forgets the automatic start.
  useEffect(() => {
    if (!open) return undefined;
    return () => {
      readGeneration.current += 1;
      startGeneration.current += 1;
      startingRef.current = false;
      endedEarly.current.clear();
      const running = activeRef.current;
      activeRef.current = null;
      if (running) void current.current.transport.stopAiChat(running).catch(() => undefined);
      autoKeyRef.current = null;
      setActiveId(null);
      setStarting(false);
      setLoading(false);
      setExpanded(false);
      setSelected(0);
      setStatusText(INITIAL_STATUS);
    };
  }, [open]);

  finishRef.current = (event) => {
    activeRef.current = null;
    setActiveId(null);
    if (event.finish === 'failed') toast.error(event.error?.message || '走势推演失败，请稍后重试');
    else if (event.finish === 'stopped') toast('已停止走势推演');
    else void read(false);
  };
  const onEvent = useRef<(event: AiStreamEvent) => void>(() => undefined);
  onEvent.current = (event) => {
    if (!activeRef.current || event.request_id !== activeRef.current) {
      if (event.kind === 'finished' && startingRef.current) endedEarly.current.set(event.request_id, event);
      return;
    }
    if (event.kind === 'thinking') {
      setStatusText(event.phase === 'answering' ? 'Pellion正在生成推演路径…' : 'Pellion正在拆解多级别结构…');
    } else if (event.kind === 'finished') {
      finishRef.current(event);
    }
  };
  useEffect(() => (open ? listenNow(transport.onAiStream, (event) => onEvent.current(event)) : undefined), [open, transport]);

  const spec = (projection?.spec ?? null) as ProjectionSpec | null;
  const bars = payload?.bars ?? [];
  const quoteLast = payload?.quote?.last_scaled;
  const live = livePrice({ quoteLast, forming: payload?.forming, bars, anchor: projection?.anchor_price_scaled });
  const statuses = useMemo(
    () =>
      spec && projection
        ? pathStatuses({ paths: spec.paths, anchor: projection.anchor_price_scaled, createdAt: projection.created_at, bars, forming: payload?.forming, quoteLast })
        : [],
    [spec, projection, bars, payload?.forming, quoteLast],
  );
  const defaultPath = defaultPathIndex(statuses);
  useEffect(() => setSelected(defaultPath), [projection?.id, defaultPath]);

  const scale = projection && projection.price_scale > 0 ? projection.price_scale : 100;
  const child = childPeriod(period);
  const quote = payload?.quote;
  const running = activeId !== null;
  const change = quote ? changeBps(quote.last_scaled, quote.previous_close_scaled) : undefined;
  const title = (
    <span className="sv-chart-modal-title">
      <span>{name}</span>
      {symbol && <span className="sv-chart-modal-title__code">{symbolText(symbol)}</span>}
      <span className="sv-chart-modal-title__period">
        主周期 {period}
        {child ? ` · 次级 ${child}` : ''}
      </span>
      {quote && quote.last_scaled > 0 && (
        <span className="sv-num">
          {formatScaledPrice(quote.last_scaled, payload.price_scale)} <span className={toneClass(change)}>{formatPercent(change, true)}</span>
        </span>
      )}
    </span>
  );

  const toolbarText = projection
    ? `${projection.period} 走势推演 · 生成于 ${timeOfDay(projection.created_at)}`
    : supported
      ? `基于当前 ${period} 缠论结构生成 2–3 条完全分类路径与应对预案`
      : '走势推演支持 1d / 30m / 5m 周期';
  const blocked = !supported || loading || starting;
  const shown = spec && { period, spec, live, priceScale: scale, statuses, selected, onSelect: setSelected };
  const banner = running ? (
    <div className="sv-proj-banner" role="status">
      <span className="sv-proj-spinner" aria-hidden="true" />
      {statusText}
    </div>
  ) : allInvalidated(statuses) ? (
    <div className="sv-proj-banner sv-proj-banner--warning" role="alert">
      原推演路径已全部证伪，可点击「重新推演」更新
    </div>
  ) : projection && !spec ? (
    <div className="sv-proj-banner">本次未生成可绘制路径，已保留下方文字拆解</div>
  ) : null;

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()} size={1040} closable title={title} className="sv-proj-modal">
      <div className="sv-proj">
        <div className="sv-proj-toolbar">
          <span className="sv-muted">{toolbarText}</span>
          <span className="sv-proj-toolbar__actions">
            {projection?.content && (
              <Button size="sm" variant="ghost" aria-expanded={expanded} trailing={expanded ? <ChevronUp size={14} /> : <ChevronDown size={14} />} onClick={() => setExpanded((e) => !e)}>
                Pellion拆解
              </Button>
            )}
            {running ? (
              <Button size="sm" variant="ghost" leading={<Square size={14} />} onClick={() => activeId && void transport.stopAiChat(activeId).catch(errorToast)}>
                停止推演
              </Button>
            ) : projection ? (
              <Button size="sm" variant="ghost" leading={<RefreshCw size={14} />} disabled={blocked} onClick={() => void start()}>
                重新推演
              </Button>
            ) : (
              <Button size="sm" variant="primary" leading={<Sparkles size={14} />} disabled={blocked} onClick={() => void start()}>
                走势推演
              </Button>
            )}
          </span>
        </div>
        {banner}
        {shown && live > 0 && (
          <>
            <ProjectionDiagram source={payload ?? NO_STRUCTURE} {...shown} />
            <ProjectionCards {...shown} />
          </>
        )}
        {!spec && !running && !loading && !projection && (
          <div className="sv-proj-empty">
            {supported ? `点击右上角「走势推演」，结合 ${period} 笔与中枢生成分类预案。` : '请切换到 1d / 30m / 5m 周期后再发起走势推演。'}
          </div>
        )}
        {projection?.content && (expanded || !spec) && (
          <div className="sv-proj-narrative">
            <MarkdownView content={projection.content} />
          </div>
        )}
      </div>
    </Dialog>
  );
}
