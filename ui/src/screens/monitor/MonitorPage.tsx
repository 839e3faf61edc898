// The monitor screen: the held and the prepared securities the back end watches during trading hours,
// which of them are woken, the selected one's status with its AI reviews (asked for or automatic, streamed
// and saved), its defence line or entry-watch plan, and its K-line chart, in three resizable panes.

import { Sparkles } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties, type RefObject } from 'react';
import { MarkdownView } from '../../ai/MarkdownView';
import { splitReplyTags } from '../../ai/replyTags';
import { frameScheduler } from '../../ai/runStore';
import { WorkspaceKlinePanel } from '../../chart/WorkspaceCharts';
import { toIpcError, type AccountPageSnapshot, type EntryWatchPlan, type HoldingView, type MonitorReviewRow, type Period, type SessionPhase, type StockRow } from '../../ipc';
import { listenNow } from '../../ipc/subscribe';
import { Badge, Button, EmptyState, SegmentedControl, Switch, toast, Tooltip } from '../../kit';
import { formatPercent, toneClass } from '../../lib/format';
import { sameSymbol, symbolKey, type Symbol } from '../../lib/symbol';
import { EntryWatchEmptyCard, EntryWatchPlanCard, HoldingDefenseCard } from '../../stock/EntryWatchCards';
import { PaneSplitter } from '../../workbench/PaneSplitter';
import { usePersistedWidth } from '../../workbench/widths';
import { errorToast } from '../../workspace/errorToast';
import { useWorkspace, type Workspace } from '../../workspace/WorkspaceProvider';
import {
  autoReviewTooltip,
  cardNote,
  cardPrice,
  cardState,
  cardSummary,
  detailSubtitle,
  EMPTY_LISTS,
  followSelection,
  headerStateText,
  isWokenIn,
  MODE_HINTS,
  MODE_LABELS,
  modeOptionLabel,
  monitorLists,
  MONITOR_LEFT_WIDTH,
  MONITOR_RIGHT_WIDTH,
  planOf,
  readWidth,
  reviewTime,
  reviewTrigger,
  selectedRow,
  shownRows,
  statusText,
  type MonitorMode,
} from './monitorLogic';
import { ReviewStreams, type LiveReview } from './reviewStreams';
import './monitor.css';

/** Quick clicks through the list pass without a load per card. */
export const LOAD_STOCK_DELAY_MS = 80;
const LEFT_DEFAULT = 290;
const RIGHT_DEFAULT = 460;
const MID_MIN = 280;
const SPLITTERS = 20;

const readLeftWidth = (text: string | null) => readWidth(text, MONITOR_LEFT_WIDTH);
const readRightWidth = (text: string | null) => readWidth(text, MONITOR_RIGHT_WIDTH);

interface Measured {
  row: number;
  left: number;
  right: number;
}

/** The row's and the side panes' rendered widths; zero where the page has no layout yet. */
function usePaneWidths(row: RefObject<HTMLElement | null>, left: RefObject<HTMLElement | null>, right: RefObject<HTMLElement | null>): Measured {
  const [measured, setMeasured] = useState<Measured>({ row: 0, left: 0, right: 0 });
  useLayoutEffect(() => {
    const measure = () => {
      const next = {
        row: row.current?.getBoundingClientRect().width ?? 0,
        left: left.current?.getBoundingClientRect().width ?? 0,
        right: right.current?.getBoundingClientRect().width ?? 0,
      };
      setMeasured((m) => (m.row === next.row && m.left === next.left && m.right === next.right ? m : next));
    };
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(measure);
    for (const element of [row.current, left.current, right.current]) if (element) observer.observe(element);
    return () => observer.disconnect();
  }, [row, left, right]);
  return measured;
}

/**
 * The widest a side pane may grow: what the row leaves beside the other pane, the middle pane's 280 px and
 * the splitters, held within [minimum, limit]; the limit itself while the row is not measured.
 */
function sideMaximum(row: number, other: number, minimum: number, limit: number): number {
  if (row <= 0) return limit;
  return Math.min(limit, Math.max(minimum, row - other - MID_MIN - SPLITTERS));
}

export function MonitorPage() {
  const ws = useWorkspace();
  const { shell, transport, selectedSymbol } = ws;
  const phase: SessionPhase = shell?.session_phase ?? 'trading';
  const plans = useMemo(() => shell?.entry_watch_plans ?? [], [shell]);
  const lists = useMemo(() => monitorLists(shell?.holdings ?? [], shell?.watchlist ?? []), [shell]);
  const [mode, setMode] = useState<MonitorMode>('holding');
  const [wokenOnly, setWokenOnly] = useState(false);
  const [selectedKey, setSelectedKey] = useState<string>();
  const [period, setPeriod] = useState<Period>('30m');
  const [saved, setSaved] = useState<{ key: string; rows: MonitorReviewRow[] }>();

  const rows = shownRows(mode, lists, wokenOnly, plans);
  const selected = selectedRow(rows, selectedKey);
  const selectedSymbolKey = selected ? symbolKey(selected.symbol) : undefined;
  const current = useRef<{ key?: string; symbol?: Symbol }>({});
  current.current = { key: selectedSymbolKey, symbol: selected?.symbol };

  // Following the workspace's selection: its symbol is taken up once per new key, in the list that holds it.
  const appliedKey = useRef<string>(undefined);
  useEffect(() => {
    if (!selectedSymbol) return;
    const key = symbolKey(selectedSymbol);
    if (key === appliedKey.current || (lists.holding.length === 0 && lists.watching.length === 0)) return;
    appliedKey.current = key;
    setSelectedKey(key);
    const follow = followSelection(lists, selectedSymbol, plans);
    if (follow) {
      setMode(follow.mode);
      if (follow.clearWokenOnly) setWokenOnly(false);
    }
  }, [selectedSymbol, lists, plans]);

  // Saved reviews: only the answer of the newest load is kept, and only for the row it was asked for.
  const reviewLoads = useRef(0);
  const alive = useRef(true);
  const loadReviews = useCallback(
    (symbol: Symbol) => {
      const ticket = ++reviewLoads.current;
      transport.monitorReviews(symbol).then(
        (found) => alive.current && ticket === reviewLoads.current && setSaved({ key: symbolKey(symbol), rows: found }),
        () => undefined,
      );
    },
    [transport],
  );

  useEffect(() => {
    const symbol = current.current.symbol;
    if (!symbol) return;
    loadReviews(symbol);
    const timer = setTimeout(() => void transport.loadStock(symbol).catch(() => undefined), LOAD_STOCK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [selectedSymbolKey, transport, loadReviews]);

  const streams = useMemo(
    () =>
      new ReviewStreams({
        ...frameScheduler(),
        onEnded: (key) => {
          const { key: shown, symbol } = current.current;
          if (key === shown && symbol) loadReviews(symbol);
        },
      }),
    [loadReviews],
  );
  const live = useSyncExternalStore(streams.subscribe, streams.getLive, streams.getLive);

  useEffect(() => {
    alive.current = true;
    const unlisten = listenNow(transport.onAiStream, (event) => streams.handle(event));
    return () => {
      alive.current = false;
      unlisten();
      streams.dispose();
    };
  }, [transport, streams]);

  const askReview = async (row: StockRow) => {
    const key = symbolKey(row.symbol);
    if (!streams.begin(key)) return;
    try {
      const requestId = await transport.startMonitorReview(row.symbol, null, reviewTrigger(mode, row));
      if (streams.started(key, requestId) === 'ended' && key === current.current.key) loadReviews(row.symbol);
    } catch (error) {
      const message = toIpcError(error).message;
      streams.failed(key, message);
      toast.danger(message);
    }
  };

  const autoReview = shell?.settings?.auto_ai_review ?? true;
  const setAutoReview = (on: boolean) => {
    if (!shell) return;
    ws.updateSettings({ ...shell.settings, auto_ai_review: on }).catch(errorToast);
  };

  // Holding details: the workspace's account page when it has one, else the screen's own copy for the
  // calendar month, read on entry and again when the month or the number of held rows changes.
  const [ownAccount, setOwnAccount] = useState<AccountPageSnapshot>();
  const hasAccount = !!ws.accountPage;
  const [year, month] = ws.calendarMonth;
  const heldCount = lists.holding.length;
  useEffect(() => {
    if (hasAccount) return undefined;
    let current = true;
    transport.accountPageSnapshot([year, month]).then(
      (page) => current && setOwnAccount(page),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [transport, hasAccount, year, month, heldCount]);
  const holdingViews = (ws.accountPage ?? ownAccount)?.holdings;

  const rowRef = useRef<HTMLElement>(null);
  const leftRef = useRef<HTMLElement>(null);
  const rightRef = useRef<HTMLElement>(null);
  const measured = usePaneWidths(rowRef, leftRef, rightRef);
  // A stored width that is not above 0 counts as unset here (the chart pane then takes its share of the row).
  const [leftWidth, setLeftWidth, resetLeft] = usePersistedWidth(MONITOR_LEFT_WIDTH.key, LEFT_DEFAULT, MONITOR_LEFT_WIDTH.min, MONITOR_LEFT_WIDTH.max, readLeftWidth);
  const [rightWidth, setRightWidth, resetRight, rightSet] = usePersistedWidth(MONITOR_RIGHT_WIDTH.key, RIGHT_DEFAULT, MONITOR_RIGHT_WIDTH.min, MONITOR_RIGHT_WIDTH.max, readRightWidth);
  const leftNow = measured.left || leftWidth;
  const rightNow = measured.right || rightWidth;
  const style = {
    '--sv-monitor-left-width': `${leftWidth}px`,
    ...(rightSet ? { '--sv-monitor-right-width': `${rightWidth}px` } : {}),
  } as CSSProperties;

  const wokenCount = (m: MonitorMode) => lists[m].filter((row) => isWokenIn(m, row, plans)).length;
  const selectedPlan = selected ? planOf(plans, selected.symbol) : undefined;

  return (
    <section ref={rowRef} className="sv-three-pane" aria-label="Pellion盯盘工作区" style={style}>
      <aside ref={leftRef} className="sv-pane-left" aria-label="盯盘标的列表">
        <header className="sv-mon-head">
          <div>
            <div className="sv-mon-head__title">Pellion盯盘</div>
            <div className="sv-mon-head__state">{headerStateText(phase)}</div>
          </div>
          <Tooltip content={autoReviewTooltip(autoReview)}>
            <span className="sv-mon-head__switch">
              <Switch size="sm" checked={autoReview} onChange={setAutoReview}>
                自动AI复核
              </Switch>
            </span>
          </Tooltip>
        </header>
        <SegmentedControl<MonitorMode>
          size="sm"
          block
          aria-label="盯盘范围"
          options={(['holding', 'watching'] as const).map((m) => ({ value: m, label: modeOptionLabel(MODE_LABELS[m], lists[m], wokenCount(m)) }))}
          value={mode}
          onChange={setMode}
        />
        <div className="sv-mon-subbar">
          {([false, true] as const).map((only) => (
            <button key={String(only)} type="button" className={`sv-pill-toggle${wokenOnly === only ? ' is-active' : ''}`} aria-pressed={wokenOnly === only} onClick={() => setWokenOnly(only)}>
              {only ? '仅看已唤醒' : '全部'}
            </button>
          ))}
          <span className="sv-mon-subbar__hint">{MODE_HINTS[mode]}</span>
        </div>
        <div className="sv-mon-list">
          {rows.length === 0 ? (
            <EmptyState size="sm" title={EMPTY_LISTS[mode].title} description={EMPTY_LISTS[mode].text} />
          ) : (
            rows.map((row) => (
              <MonitorCard
                key={symbolKey(row.symbol)}
                mode={mode}
                row={row}
                plan={planOf(plans, row.symbol)}
                phase={phase}
                selected={symbolKey(row.symbol) === selectedSymbolKey}
                onSelect={() => setSelectedKey(symbolKey(row.symbol))}
              />
            ))
          )}
          {mode === 'watching' && lists.notObserved.length > 0 && (
            <details className="sv-mon-unobserved">
              <summary>从自选加入观察 ({lists.notObserved.length})</summary>
              {lists.notObserved.map((row) => (
                <div key={symbolKey(row.symbol)} className="sv-mon-unobserved__row">
                  <span>
                    {row.name} <span className="sv-muted">{row.symbol.code}</span>
                  </span>
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() => {
                      setSelectedKey(symbolKey(row.symbol));
                      void ws.setWatchlistObserved(row.symbol, true);
                    }}
                  >
                    + 开启观察
                  </Button>
                </div>
              ))}
            </details>
          )}
        </div>
      </aside>
      <PaneSplitter
        label="调整左侧盯盘列表宽度"
        title="拖动调整左侧列表宽度，双击恢复默认"
        direction="left"
        width={leftNow}
        minimum={MONITOR_LEFT_WIDTH.min}
        maximum={sideMaximum(measured.row, rightNow, MONITOR_LEFT_WIDTH.min, MONITOR_LEFT_WIDTH.max)}
        onChange={setLeftWidth}
        onReset={resetLeft}
      />
      <div className="sv-pane-mid">
        {selected ? (
          <MonitorDetail
            key={selectedSymbolKey}
            ws={ws}
            mode={mode}
            row={selected}
            woken={isWokenIn(mode, selected, plans)}
            phase={phase}
            plan={selectedPlan}
            holding={holdingViews?.find((h) => sameSymbol(h.symbol, selected.symbol))}
            saved={saved && saved.key === selectedSymbolKey ? saved.rows : []}
            live={live[selectedSymbolKey!]}
            onAsk={() => void askReview(selected)}
          />
        ) : (
          <EmptyState title="从左侧选择一只盯盘标的" description="查看代码监测条件与Pellion唤醒判断" />
        )}
      </div>
      <PaneSplitter
        label="调整右侧 K 线画布宽度"
        title="拖动调整 K 线画布宽度，双击恢复默认"
        direction="right"
        width={rightNow}
        minimum={MONITOR_RIGHT_WIDTH.min}
        maximum={sideMaximum(measured.row, leftNow, MONITOR_RIGHT_WIDTH.min, MONITOR_RIGHT_WIDTH.max)}
        onChange={setRightWidth}
        onReset={resetRight}
      />
      <aside ref={rightRef} className="sv-pane-right" aria-label="盯盘 K 线画布">
        <WorkspaceKlinePanel symbol={selected?.symbol ?? null} period={period} onPeriodChange={setPeriod} />
      </aside>
    </section>
  );
}

const TONE_CLASS = { up: 'sv-up', accent: 'sv-mon-accent', muted: 'sv-muted' } as const;

interface MonitorCardProps {
  mode: MonitorMode;
  row: StockRow;
  plan?: EntryWatchPlan;
  phase: SessionPhase;
  selected: boolean;
  onSelect(): void;
}

function MonitorCard({ mode, row, plan, phase, selected, onSelect }: MonitorCardProps) {
  const state = cardState(mode, row, plan, phase);
  return (
    <button
      type="button"
      className="sv-mon-card"
      data-selected={selected ? 'true' : undefined}
      aria-pressed={selected}
      data-ctx={`${mode === 'holding' ? 'holding' : 'stock'}:${row.symbol.exchange}.${row.symbol.code}`}
      data-ctx-name={row.name}
      onClick={onSelect}
    >
      <span className="sv-mon-card__line">
        <span>
          <strong>{row.name}</strong> <span className="sv-muted">{row.symbol.code}</span>
        </span>
        <span className={TONE_CLASS[state.tone]}>{state.text}</span>
      </span>
      <span className="sv-mon-card__line">
        <span className={`sv-num ${toneClass(row.change_bps)}`}>
          {cardPrice(row)} {formatPercent(row.change_bps, true)}
        </span>
        <span className="sv-muted sv-num">{cardNote(mode, row)}</span>
      </span>
      <span className={`sv-mon-card__summary${row.highlight_active ? ' sv-mon-accent' : ''}`}>{cardSummary(mode, row)}</span>
    </button>
  );
}

interface MonitorDetailProps {
  ws: Workspace;
  mode: MonitorMode;
  row: StockRow;
  woken: boolean;
  phase: SessionPhase;
  plan?: EntryWatchPlan;
  holding?: HoldingView;
  saved: MonitorReviewRow[];
  live?: LiveReview;
  onAsk(): void;
}

function MonitorDetail({ ws, mode, row, woken, phase, plan, holding, saved, live, onAsk }: MonitorDetailProps) {
  const { symbol, name } = row;
  const thesis = mode === 'holding' ? holding?.thesis : undefined;
  const [latest, ...older] = saved;
  const streaming = !!live?.streaming;
  const liveText = live ? splitReplyTags(live.text, live.streaming).visible : '';
  const showLive = !!live && (live.streaming || !!live.error || liveText !== '' || !latest);
  const openChat = () => {
    void ws.selectStock(symbol);
    ws.setViewMode('stock');
  };
  const quickFill = () => ws.openQuickFillModal(symbol, name);
  const endWatch = () => void ws.deleteEntryWatch(symbol, true);

  return (
    <div className="sv-mon-detail">
      <header className="sv-mon-detail__head">
        <div className="sv-mon-detail__title-block">
          <div className="sv-mon-detail__title">
            <span>{name}</span>
            <span className="sv-muted sv-num">
              {symbol.code}.{symbol.exchange}
            </span>
            {thesis && (
              <Badge tone="accent">
                {thesis.purpose === 'swing_t' ? '波段做T' : '主升波段'} ·{thesis.entry_period}
              </Badge>
            )}
            {mode === 'holding' && row.floating_pnl_bps != null && (
              <span className={`sv-num ${toneClass(row.floating_pnl_cents)}`}>浮盈 {formatPercent(row.floating_pnl_bps, true)}</span>
            )}
          </div>
          <div className="sv-mon-detail__subtitle">{detailSubtitle(mode, thesis?.purpose)}</div>
        </div>
        <div className="sv-mon-actions sv-mon-detail__buttons">
          {mode === 'watching' && (
            <Button size="sm" variant="ghost" onClick={() => void (plan ? ws.deleteEntryWatch(symbol, true) : ws.setWatchlistObserved(symbol, false))}>
              取消观察
            </Button>
          )}
          <Button size="sm" variant="soft" onClick={quickFill}>
            {mode === 'holding' ? '记录成交' : '确认已买入'}
          </Button>
          <Button size="sm" variant="accent" leading={<Sparkles size={14} aria-hidden />} loading={streaming} onClick={onAsk}>
            {latest || live ? '重新复核' : '请Pellion复核'}
          </Button>
        </div>
      </header>

      <section className="sv-mon-box" aria-label="当前盯盘状态与Pellion建议">
        <div className="sv-mon-box__label-row">
          <span className="sv-mon-box__label">{mode === 'holding' ? '区间套到位状态' : '买侧区间套状态'}</span>
          {streaming && live?.requestId && (
            <Button size="sm" variant="ghost" onClick={() => void ws.stopAiRun(live.requestId!)}>
              停止
            </Button>
          )}
        </div>
        <p className={row.highlight_active ? 'sv-mon-accent' : 'sv-muted'}>{statusText(mode, row, woken, phase)}</p>
        {(showLive || latest) && (
          <div className="sv-mon-review">
            {showLive ? (
              <>
                <div className="sv-mon-box__label">
                  Pellion复核{streaming ? ' · 推演中…' : ''}
                </div>
                {live?.error ? (
                  <p className="sv-down">{live.error}</p>
                ) : liveText !== '' ? (
                  <MarkdownView content={liveText} streaming={streaming} />
                ) : (
                  <p className="sv-muted">正在汇总多级别区间套事实卡，请稍候…</p>
                )}
              </>
            ) : (
              latest && (
                <>
                  <div className="sv-mon-box__label-row">
                    <span className="sv-mon-box__label">
                      {latest.automatic ? '自动 AI 复核' : 'Pellion复核建议'} · {latest.trigger_summary}
                    </span>
                    <span className="sv-muted sv-num">{reviewTime(latest.created_at)}</span>
                  </div>
                  <MarkdownView content={splitReplyTags(latest.content).visible} />
                </>
              )
            )}
          </div>
        )}
      </section>

      {mode === 'holding' && holding && (
        <HoldingDefenseCard holding={holding} onSavePlan={ws.savePlan} onRecordFill={quickFill} onGoToChat={openChat} onGoToAccount={() => ws.setViewMode('account')} />
      )}
      {mode === 'watching' &&
        (plan ? (
          <EntryWatchPlanCard
            plan={plan}
            priceScale={row.price_scale}
            lastPrice={row.last_scaled}
            onMarkBought={quickFill}
            onResume={(price) => ws.resumeEntryWatch(symbol, price)}
            onReplan={openChat}
            onEnd={endWatch}
          />
        ) : (
          <EntryWatchEmptyCard
            key={symbolKey(symbol)}
            symbol={symbol}
            priceScale={row.price_scale}
            lastPrice={row.last_scaled}
            onGoToChat={openChat}
            onCreate={(draft) => ws.activateEntryWatch(draft, null)}
          />
        ))}

      {older.length > 0 && (
        <details className="sv-mon-box sv-mon-history">
          <summary className="sv-mon-box__label">历史复核记录 ({older.length})</summary>
          {older.map((review) => (
            <details key={review.id} className="sv-mon-history__item">
              <summary>
                {review.automatic ? '自动' : '手动'} · {review.trigger_summary} <span className="sv-muted sv-num">{reviewTime(review.created_at)}</span>
              </summary>
              <MarkdownView content={splitReplyTags(review.content).visible} />
            </details>
          ))}
        </details>
      )}
    </div>
  );
}
