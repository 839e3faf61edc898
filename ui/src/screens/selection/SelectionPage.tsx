// The selection screen: buy points required per level, the stage and the defence distance, scanned at
// once against the local index or the user's pool; the local index's state and its synchronisation; the
// selected candidate's facts, chart and watch actions, and the AI's review of a candidate streamed into
// the right pane.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties, type ReactNode } from 'react';
import { MarkdownView } from '../../ai/MarkdownView';
import { splitReplyTags } from '../../ai/replyTags';
import { frameScheduler } from '../../ai/runStore';
import { ReviewStreams, type LiveReview } from '../monitor/reviewStreams';
import { WorkspaceKlinePanel } from '../../chart/WorkspaceCharts';
import type { Period } from '../../chart/payload';
import { PaneSplitter } from '../../workbench/PaneSplitter';
import { usePersistedWidth } from '../../workbench/widths';
import { Badge, Button, EmptyState, Icon, Menu, MenuCheckboxItem, MenuHeading, MenuItem, SegmentedControl, Table, toast, type TableColumn } from '../../kit';
import { listenNow, toIpcError, type SelectionHit, type SelectionIndexStatus, type ShellSnapshot, type Symbol, type Transport } from '../../ipc';
import { DASH, formatPercent, formatScaledPrice, toneClass } from '../../lib/format';
import { sameSymbol, symbolKey } from '../../lib/symbol';
import { errorToast } from '../../workspace/errorToast';
import { useWorkspace } from '../../workspace/WorkspaceProvider';
import {
  defaultFilters,
  indexStatusText,
  LatestOnly,
  LEVELS,
  modeLabel,
  queryOf,
  reviewQuestion,
  SIGNAL_LABELS,
  SIGNALS,
  signalSummary,
  STAGE_LABELS,
  syncJustEnded,
  toggleLevel,
  toggleSignal,
  type SelectionFilters,
  type SelectionStage,
} from './selectionLogic';
import './selection.css';

export interface SelectionPageViewProps {
  transport: Pick<
    Transport,
    'scanSelection' | 'selectionIndexStatus' | 'syncSelectionIndex' | 'loadStock' | 'onStateChanged' | 'startStockChat' | 'onAiStream'
  >;
  shell?: ShellSnapshot;
  selectStock(symbol: Symbol): Promise<void> | void;
  toggleWatchlist(symbol: Symbol): Promise<void>;
  setWatchlistObserved(symbol: Symbol, observed: boolean): Promise<void>;
  stopAiRun(requestId: string): Promise<void>;
  /** The detail tab's chart of the candidate (none: the workspace's chart security) at the detail period. */
  renderChart?(symbol: Symbol | undefined, period: Period, onPeriodChange: (period: Period) => void): ReactNode;
}

const STAGES = Object.keys(STAGE_LABELS) as SelectionStage[];
const LOAD_DELAY_MS = 120;
export const SELECTION_RIGHT_WIDTH_KEY = 'strovant.selection_right_width';
const RIGHT_MIN = 340;
const RIGHT_MAX = 760;
const RIGHT_DEFAULT = 480;

export function SelectionPageView({ transport, shell, selectStock, toggleWatchlist, setWatchlistObserved, stopAiRun, renderChart }: SelectionPageViewProps) {
  const [filters, setFilters] = useState<SelectionFilters>(defaultFilters);
  const [hits, setHits] = useState<SelectionHit[]>([]);
  const [scanning, setScanning] = useState(false);
  const [status, setStatus] = useState<SelectionIndexStatus>();
  const [selectedKey, setSelectedKey] = useState<string>();
  const [observing, setObserving] = useState(false);
  const [tab, setTab] = useState<'detail' | 'review'>('detail');
  const [detailPeriod, setDetailPeriod] = useState<Period>('30m');
  const [rightWidth, setRightWidth, resetRightWidth] = usePersistedWidth(SELECTION_RIGHT_WIDTH_KEY, RIGHT_DEFAULT, RIGHT_MIN, RIGHT_MAX);
  // Candidate reviews are only those asked for here; other stock turns of the same security are not taken up.
  const reviewStreams = useMemo(() => new ReviewStreams({ ...frameScheduler(), automaticPrompt: null, onEnded: () => undefined }), []);
  const reviews = useSyncExternalStore(reviewStreams.subscribe, reviewStreams.getLive, reviewStreams.getLive);
  const scans = useRef(new LatestOnly()).current;
  const statusReads = useRef(new LatestOnly()).current;
  const wasSyncing = useRef(false);
  const alive = useRef(true);
  const query = useMemo(() => queryOf(filters), [filters]);
  const queryRef = useRef(query);
  queryRef.current = query;

  const scan = useCallback(
    async (q = queryRef.current) => {
      const generation = scans.next();
      setScanning(true);
      try {
        const result = await transport.scanSelection(q);
        if (alive.current && scans.isLatest(generation)) setHits(result);
      } catch (error) {
        if (alive.current && scans.isLatest(generation)) errorToast(error);
      } finally {
        if (alive.current && scans.isLatest(generation)) setScanning(false);
      }
    },
    [transport, scans],
  );

  useEffect(() => {
    void scan(query);
  }, [query, scan]);

  const applyStatus = useCallback(
    (next: SelectionIndexStatus) => {
      const previous = wasSyncing.current ? ({ syncing: true } as SelectionIndexStatus) : undefined;
      wasSyncing.current = next.syncing;
      setStatus(next);
      if (syncJustEnded(previous, next)) void scan();
    },
    [scan],
  );

  const readStatus = useCallback(async () => {
    const generation = statusReads.next();
    try {
      const next = await transport.selectionIndexStatus();
      if (alive.current && statusReads.isLatest(generation)) applyStatus(next);
    } catch {
      // A failed read leaves the last status.
    }
  }, [transport, statusReads, applyStatus]);

  useEffect(() => {
    alive.current = true;
    void readStatus();
    const stop = listenNow(transport.onStateChanged, (domain) => domain === 'market' && void readStatus());
    return () => {
      alive.current = false;
      stop();
    };
  }, [transport, readStatus]);

  const sync = async () => {
    try {
      const next = await transport.syncSelectionIndex();
      wasSyncing.current = next.syncing;
      setStatus(next);
      if (!next.syncing) void scan();
    } catch (error) {
      errorToast(error);
    }
  };

  const selected = hits.find((hit) => symbolKey(hit.symbol) === selectedKey) ?? hits[0];
  const selectedSymbolKey = selected ? symbolKey(selected.symbol) : undefined;
  useEffect(() => {
    if (!selected) return;
    const symbol = selected.symbol;
    const timer = setTimeout(() => void transport.loadStock(symbol).catch(() => undefined), LOAD_DELAY_MS);
    return () => clearTimeout(timer);
    // The key alone decides: a re-scan that keeps the candidate loads nothing new.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedSymbolKey, transport]);

  const watchEntry = selected ? shell?.watchlist.find((row) => sameSymbol(row.symbol, selected.symbol)) : undefined;
  const observe = async () => {
    if (!selected || observing) return;
    setObserving(true);
    try {
      if (watchEntry?.observed) await setWatchlistObserved(selected.symbol, false);
      else {
        if (!watchEntry) await toggleWatchlist(selected.symbol);
        await setWatchlistObserved(selected.symbol, true);
      }
    } finally {
      setObserving(false);
    }
  };

  useEffect(() => listenNow(transport.onAiStream, reviewStreams.handle), [transport, reviewStreams]);
  useEffect(() => () => reviewStreams.dispose(), [reviewStreams]);

  const startReview = async (hit: SelectionHit) => {
    const key = symbolKey(hit.symbol);
    if (!reviewStreams.begin(key)) return;
    try {
      await transport.loadStock(hit.symbol);
      const requestId = await transport.startStockChat(hit.symbol, shell?.clock.latest_trade_date ?? '', reviewQuestion(hit, filters.levels));
      reviewStreams.started(key, requestId);
    } catch (error) {
      const message = toIpcError(error).message;
      toast.error(message);
      reviewStreams.failed(key, message);
    }
  };

  const label = modeLabel(filters.levels);
  const statusText = indexStatusText(status);
  const columns: ReadonlyArray<TableColumn<SelectionHit>> = [
    {
      key: 'name',
      header: '标的',
      render: (hit) => (
        <div data-hit-key={symbolKey(hit.symbol)} data-selected={selected && sameSymbol(selected.symbol, hit.symbol) ? 'true' : undefined}>
          <strong>{hit.name}</strong>
          <div className="sv-muted">{hit.symbol.code}</div>
        </div>
      ),
    },
    {
      key: 'price',
      header: '现价 / 涨跌',
      align: 'end',
      render: (hit) => (
        <div className={toneClass(hit.change_bps)}>
          <div>{hit.last_scaled == null ? DASH : formatScaledPrice(hit.last_scaled, hit.price_scale)}</div>
          <div>{formatPercent(hit.change_bps, true)}</div>
        </div>
      ),
    },
    {
      key: 'levels',
      header: '命中级别共振',
      render: (hit) => (
        <div>
          <div className="sv-sel-chips">
            {hit.matched_levels.map((level) => (
              <span key={level} className="sv-sel-chip">
                {level}
              </span>
            ))}
          </div>
          <div className="sv-muted sv-sel-summary">{hit.summary || '多周期结构监控'}</div>
        </div>
      ),
    },
    { key: 'stage', header: '阶段', render: (hit) => <span className="sv-sel-stage">{hit.stage_label || '结构'}</span> },
    {
      key: 'defense',
      header: '防守位 / 距离',
      align: 'end',
      render: (hit) => (
        <>
          <div>{hit.defense_price_scaled == null ? DASH : formatScaledPrice(hit.defense_price_scaled, hit.price_scale)}</div>
          <div className="sv-muted">{formatPercent(hit.defense_distance_bps)}</div>
        </>
      ),
    },
  ];

  const emptyText = status?.syncing
    ? `${statusText}，完成后将自动刷新候选列表…`
    : status && status.universe_count === 0 && filters.scope === 'all'
      ? '点击右上角「更新本地库」建立全市场日线与 30m 缠论本地库（午盘 11:31 与收盘 15:01 自动增量更新）'
      : '调整级别、买点或防守距离，所有筛选均基于本地库秒出';

  return (
    <section className="sv-sel" aria-label="多级别共振选股工作区">
      <div className="sv-sel-filters">
        <SegmentedControl
          size="sm"
          aria-label="选股范围"
          options={[
            { value: 'all', label: '全市场盘后' },
            { value: 'watchlist', label: `我的自选 (${shell?.watchlist.length ?? 0})` },
          ]}
          value={filters.scope}
          onChange={(scope) => setFilters((f) => ({ ...f, scope: scope as SelectionFilters['scope'] }))}
        />
        <span className="sv-sel-filters__group">
          级别
          {LEVELS.map((level) => {
            const active = filters.levels.includes(level);
            return (
              <button
                key={level}
                type="button"
                className={`sv-pill-toggle${active ? ' is-active' : ''}`}
                aria-pressed={active}
                onClick={() => setFilters((f) => ({ ...f, levels: toggleLevel(f.levels, level) }))}
              >
                {level}
              </button>
            );
          })}
          <Badge tone="accent">{label}</Badge>
        </span>
        <span className="sv-sel-filters__group">
          买点
          {filters.levels.map((level) => (
            <Menu
              key={level}
              aria-label={`${level} 买点条件`}
              trigger={
                <Button size="sm" variant="soft" aria-label={`${level} 买点筛选`} trailing={<Icon name="chevron-down" size={14} />}>
                  {level} {signalSummary(filters.signals[level])}
                </Button>
              }
            >
              <MenuHeading>{level} 买点条件（至少 1 项）</MenuHeading>
              {SIGNALS.map((signal) => (
                <MenuCheckboxItem
                  key={signal}
                  checked={filters.signals[level].includes(signal)}
                  onCheckedChange={(on) =>
                    setFilters((f) => ({ ...f, signals: { ...f.signals, [level]: toggleSignal(f.signals[level], signal, on) } }))
                  }
                >
                  {SIGNAL_LABELS[signal].menu}
                </MenuCheckboxItem>
              ))}
            </Menu>
          ))}
        </span>
        <span className="sv-sel-filters__group">
          阶段
          <Menu
            aria-label="买点形成阶段"
            trigger={
              <Button size="sm" variant="soft" aria-label="选股阶段筛选" trailing={<Icon name="chevron-down" size={14} />}>
                {STAGE_LABELS[filters.stage]}
              </Button>
            }
          >
            <MenuHeading>买点形成阶段</MenuHeading>
            {STAGES.map((stage) => (
              <MenuItem key={stage} onSelect={() => setFilters((f) => ({ ...f, stage }))}>
                {STAGE_LABELS[stage]}
                {stage === filters.stage ? ' ✓' : ''}
              </MenuItem>
            ))}
          </Menu>
        </span>
        <label className="sv-sel-filters__group">
          防守 ≤ {filters.maxDefensePct}%
          <input
            type="range"
            min={1}
            max={15}
            step={0.5}
            aria-label="防守距离上限"
            value={filters.maxDefensePct}
            onChange={(event) => setFilters((f) => ({ ...f, maxDefensePct: Number(event.target.value) }))}
          />
        </label>
        <span className="sv-sel-index">
          <span className={status?.last_error ? 'sv-sel-index__text is-error' : 'sv-sel-index__text'} title={status?.last_error ?? undefined}>
            {statusText}
          </span>
          <Button size="sm" variant="accent" loading={!!status?.syncing} onClick={() => void sync()}>
            {status?.syncing ? '同步中…' : '更新本地库'}
          </Button>
        </span>
      </div>
      <div className="sv-sel-body">
        <div className="sv-sel-candidates">
          <header className="sv-sel-candidates__head">
            <span>
              {label} 候选 · {hits.length} 只{scanning && hits.length > 0 ? '（扫描中…）' : ''}
            </span>
            <Button size="sm" variant="ghost" onClick={() => setTab('review')}>
              ✨ Pellion复核前排
            </Button>
          </header>
          {hits.length === 0 ? (
            <EmptyState
              size="sm"
              title={status?.syncing ? '正在同步本地选股库' : scanning ? '正在本地筛选' : '暂无匹配候选'}
              description={emptyText}
            />
          ) : (
            <div
              onClick={(event) => {
                const key = (event.target as Element).closest('tr')?.querySelector('[data-hit-key]')?.getAttribute('data-hit-key');
                if (!key) return;
                setSelectedKey(key);
                setTab('detail');
              }}
            >
              <Table className="sv-sel-table" label="选股候选列表" columns={columns} data={hits} rowKey={(hit) => symbolKey(hit.symbol)} />
            </div>
          )}
        </div>
        <PaneSplitter
          label="调整候选列表与详情画布宽度"
          direction="right"
          width={rightWidth}
          minimum={RIGHT_MIN}
          maximum={RIGHT_MAX}
          onChange={setRightWidth}
          onReset={resetRightWidth}
        />
        <aside className="sv-sel-right" aria-label="候选依据" style={{ '--sv-sel-right-width': `${rightWidth}px` } as CSSProperties}>
          <div className="sv-sel-right__head">
            <SegmentedControl
              size="sm"
              aria-label="候选详情"
              options={[
                { value: 'detail', label: '候选依据' },
                { value: 'review', label: 'Pellion复核' },
              ]}
              value={tab}
              onChange={(value) => setTab(value as 'detail' | 'review')}
            />
            {selected && (
              <div className="sv-sel-right__actions">
                <Button size="sm" variant={watchEntry?.observed ? 'accent' : 'ghost'} title="加入观察并开启盯盘" onClick={() => void observe()}>
                  {watchEntry?.observed ? '已观察' : '+ 观察'}
                </Button>
                <Button size="sm" variant="ghost" title="加入或移出自选" onClick={() => void toggleWatchlist(selected.symbol)}>
                  {watchEntry ? '已自选' : '+ 自选'}
                </Button>
                <Button size="sm" variant="accent" onClick={() => void selectStock(selected.symbol)}>
                  去 Chat
                </Button>
              </div>
            )}
          </div>
          {tab === 'detail' ? (
            <>
              {selected && (
                <section className="sv-sel-metrics" aria-label="候选依据核心指标">
                  <div className="sv-sel-metric">
                    <div className="sv-sel-metric__label">防守位与距离%</div>
                    <div>{selected.defense_price_scaled == null ? DASH : formatScaledPrice(selected.defense_price_scaled, selected.price_scale)}</div>
                    <div className="sv-muted">
                      {selected.defense_distance_bps == null ? '暂无防守位' : `距现价 ${formatPercent(selected.defense_distance_bps)}`}
                    </div>
                  </div>
                  <div className="sv-sel-metric" title={selected.matched_levels.join(' · ') || DASH}>
                    <div className="sv-sel-metric__label">命中级别共振</div>
                    <div className="sv-sel-metric__accent">{selected.resonance_count} 级共振</div>
                    <div className="sv-muted">{selected.matched_levels.join(' · ') || DASH}</div>
                  </div>
                  <div className="sv-sel-metric">
                    <div className="sv-sel-metric__label">当前阶段</div>
                    <div>{selected.stage_label || DASH}</div>
                    <div className="sv-muted">{watchEntry?.observed ? '已加入盯盘观察' : watchEntry ? '已在自选' : '未加入自选'}</div>
                  </div>
                  <div className={`sv-sel-metric ${toneClass(selected.change_bps)}`}>
                    <div className="sv-sel-metric__label">现价涨跌</div>
                    <div>{selected.last_scaled == null ? DASH : formatScaledPrice(selected.last_scaled, selected.price_scale)}</div>
                    <div>{formatPercent(selected.change_bps, true)}</div>
                  </div>
                </section>
              )}
              {renderChart && <div className="sv-sel-chart">{renderChart(selected?.symbol, detailPeriod, setDetailPeriod)}</div>}
            </>
          ) : selected ? (
            <CandidateReviewPane
              hit={selected}
              levels={filters.levels}
              review={reviews[symbolKey(selected.symbol)]}
              onStart={() => void startReview(selected)}
              onStop={(requestId) => void stopAiRun(requestId)}
            />
          ) : (
            <EmptyState size="sm" title="选择候选标的" description="在左侧选中候选标的后，即可在此直接请Pellion复核成色与失效边界。" />
          )}
        </aside>
      </div>
    </section>
  );
}

function CandidateReviewPane({
  hit,
  levels,
  review,
  onStart,
  onStop,
}: {
  hit: SelectionHit;
  levels: readonly SelectionFilters['levels'][number][];
  review: LiveReview | undefined;
  onStart(): void;
  onStop(requestId: string): void;
}) {
  const visible = review ? splitReplyTags(review.text, review.streaming).visible.trim() : '';
  const matched = hit.matched_levels.length > 0 ? hit.matched_levels.join(' · ') : modeLabel(levels);
  return (
    <section className="sv-sel-review" aria-label="Pellion复核">
      <div className="sv-sel-review__bar">
        <span>
          {hit.name} <strong>({hit.symbol.code})</strong>{' '}
          <span className="sv-muted">
            {matched} · {hit.stage_label}
          </span>
        </span>
        {review?.streaming && review.requestId ? (
          <Button size="sm" variant="ghost" onClick={() => onStop(review.requestId!)}>
            停止生成
          </Button>
        ) : (
          <Button size="sm" variant="accent" loading={review?.streaming ?? false} onClick={onStart}>
            ✨ 请Pellion复核该股
          </Button>
        )}
      </div>
      {review ? (
        <div className="sv-sel-review__body">
          {review.streaming && !visible && <div className="sv-muted">Pellion正在结合多级别缠论事实卡复核 {hit.name}…</div>}
          {visible && <MarkdownView content={visible} streaming={review.streaming} />}
          {review.error && <div className="sv-sel-review__error">{review.error}</div>}
        </div>
      ) : (
        <EmptyState size="sm" title={`请Pellion复核 ${hit.name}`} description="点击上方「✨ 请Pellion复核该股」，不离开选股工作区直接查看成色评估与失效边界。" />
      )}
    </section>
  );
}

/** The selection screen wired to the workspace; the filters reset each time it is entered. */
export function SelectionPage() {
  const workspace = useWorkspace();
  return (
    <SelectionPageView
      transport={workspace.transport}
      shell={workspace.shell}
      selectStock={(symbol) => {
        void workspace.selectStock(symbol);
        workspace.setViewMode('stock');
      }}
      toggleWatchlist={workspace.toggleWatchlist}
      setWatchlistObserved={workspace.setWatchlistObserved}
      stopAiRun={workspace.stopAiRun}
      renderChart={(symbol, period, onPeriodChange) => <WorkspaceKlinePanel symbol={symbol} period={period} onPeriodChange={onPeriodChange} />}
    />
  );
}
