import { ChevronDown, ChevronRight, Eye, EyeOff, PanelLeftClose, Star, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { SearchHit, StockRow } from '../../ipc/types';
import { EmptyState } from '../../kit/EmptyState';
import { Portal } from '../../kit/Portal';
import { ScrollArea } from '../../kit/ScrollArea';
import { SearchInput } from '../../kit/SearchInput';
import { formatPercent, formatScaledPrice, toneClass } from '../../lib/format';
import { sameSymbol, symbolKey, type Symbol } from '../../lib/symbol';
import { useQuietSearch } from '../../lib/useQuietSearch';
import { useWorkspace } from '../../workspace/WorkspaceProvider';
import { dropTargetAt, isWoken, observationAfterDrop, orderAfterDrop, watchlistGroups, type Box, type DropTarget, type GroupId, type WatchlistGroup } from './watchlistLogic';
import './watchlist.css';

export const SIDEBAR_SEARCH_QUIET_MS = 150;
/** How far a pressed row must travel before the press becomes a drag rather than a click. */
export const DRAG_START_PX = 5;

const ctxOf = (symbol: Symbol) => `stock:${symbol.exchange}.${symbol.code}`;

/** The list beside the chat view: security search, then the holdings, observed, watchlist and index groups. */
export function WatchlistSidebar() {
  const { shell, transport, searchInputRef, setSidebarCollapsed } = useWorkspace();
  const [query, setQuery] = useState('');
  const search = useCallback((text: string) => transport.searchSecurities(text), [transport]);
  const { results, answered, searching, failure } = useQuietSearch<SearchHit>(query, SIDEBAR_SEARCH_QUIET_MS, search);
  const trimmed = query.trim();
  const groups = useMemo(() => (shell ? watchlistGroups(shell.holdings, shell.watchlist) : []), [shell]);

  return (
    <aside className="nx-shell-card sv-watchlist" aria-label="Watchlist 股票列表">
      <div className="sv-watchlist__head">
        <span className="sv-watchlist__title">Watchlist</span>
        <button type="button" className="sv-icon-button sv-icon-button--round" aria-label="收起股票列表" title="收起股票列表" onClick={() => setSidebarCollapsed(true)}>
          <PanelLeftClose size={14} aria-hidden />
        </button>
      </div>
      <SearchInput ref={searchInputRef} size="sm" className="sv-watchlist__search" placeholder="搜索代码 / 名称 / 拼音首字母" aria-label="搜索证券" value={query} onChange={setQuery} />
      {trimmed ? (
        <SearchResults hits={results} pending={searching || answered !== trimmed} failure={failure} onChosen={() => setQuery('')} />
      ) : (
        <WatchlistGroups groups={groups} />
      )}
    </aside>
  );
}

function SearchResults({ hits, pending, failure, onChosen }: { hits: SearchHit[]; pending: boolean; failure?: string; onChosen(): void }) {
  const { shell, selectStock, toggleWatchlist } = useWorkspace();
  if (hits.length === 0 && !pending && failure !== undefined) {
    return <EmptyState size="sm" className="sv-watchlist__empty" title="证券检索失败" description={failure} />;
  }
  if (hits.length === 0) {
    return <EmptyState size="sm" className="sv-watchlist__empty" title={pending ? '正在检索证券…' : '未匹配到证券'} description="支持输入 6 位代码、证券简称或拼音缩写" />;
  }
  return (
    <ScrollArea className="sv-watchlist__scroll" label="搜索结果">
      <ul className="sv-watchlist__list">
        {hits.map(({ instrument }) => {
          const watched = shell?.watchlist.some((row) => sameSymbol(row.symbol, instrument.symbol)) ?? false;
          return (
            <li key={symbolKey(instrument.symbol)} className="sv-search-hit" data-ctx={ctxOf(instrument.symbol)} data-ctx-name={instrument.name}>
              <button
                type="button"
                className="sv-search-hit__main"
                onClick={() => {
                  onChosen();
                  void selectStock(instrument.symbol, true);
                }}
              >
                <span className="sv-search-hit__name">{instrument.name}</span>
                <span className="sv-search-hit__code sv-num">{instrument.symbol.code}</span>
              </button>
              <button
                type="button"
                className="sv-icon-button"
                data-on={watched}
                aria-label={`${watched ? '移出自选' : '加入自选'} ${instrument.name}`}
                onClick={() => void toggleWatchlist(instrument.symbol)}
              >
                <Star size={14} fill={watched ? 'currentColor' : 'none'} aria-hidden />
              </button>
            </li>
          );
        })}
      </ul>
    </ScrollArea>
  );
}

interface Drag {
  symbol: Symbol;
  key: string;
  name: string;
  source: GroupId;
  pointerId: number;
  startX: number;
  startY: number;
  active: boolean;
}

const boxOf = (element: Element): Box => {
  const { left, right, top, bottom } = element.getBoundingClientRect();
  return { left, right, top, bottom };
};

/** Reads the droppable groups and their rows from the page, top to bottom. */
function measureGroups(root: HTMLElement) {
  return Array.from(root.querySelectorAll<HTMLElement>('[data-droppable="true"]')).map((section) => ({
    id: section.dataset.group as GroupId,
    box: boxOf(section),
    rows: Array.from(section.querySelectorAll<HTMLElement>('[data-drop-row]')).map((row) => ({ key: row.dataset.dropRow ?? '', box: boxOf(row) })),
  }));
}

function WatchlistGroups({ groups }: { groups: WatchlistGroup[] }) {
  const { shell, reorderWatchlist, setWatchlistObserved } = useWorkspace();
  const [collapsed, setCollapsed] = useState<ReadonlySet<GroupId>>(() => new Set<GroupId>(['indices']));
  const [drag, setDrag] = useState<Drag | null>(null);
  const [target, setTarget] = useState<DropTarget | undefined>();
  const [ghost, setGhost] = useState<{ x: number; y: number } | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  const suppressClick = useRef(false);
  // What the window listeners read at event time.
  const live = useRef({ drag, target, groups, shell });
  live.current = { drag, target, groups, shell };

  const openGroup = (id: GroupId) =>
    setCollapsed((current) => {
      if (!current.has(id)) return current;
      const next = new Set(current);
      next.delete(id);
      return next;
    });
  const toggleGroup = (id: GroupId) =>
    setCollapsed((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const applyDrop = (dragged: Drag, at: DropTarget) => {
    const { groups: shown, shell: snapshot } = live.current;
    if (!snapshot) return;
    const order = snapshot.watchlist.map((row) => row.symbol);
    const groupKeys = shown.find((g) => g.id === at.group)?.rows.map((row) => symbolKey(row.symbol)) ?? [];
    const next = orderAfterDrop(order, dragged.symbol, at, groupKeys);
    const observed = observationAfterDrop(dragged.source, at);
    void (async () => {
      if (observed !== undefined) {
        openGroup(at.group);
        await setWatchlistObserved(dragged.symbol, observed);
      }
      if (next) await reorderWatchlist(next);
    })();
  };

  const armed = drag !== null;
  useEffect(() => {
    if (!armed) return undefined;
    const end = () => {
      setDrag(null);
      setTarget(undefined);
      setGhost(null);
      delete document.body.dataset.svRowDragging;
    };
    const onMove = (event: PointerEvent) => {
      const current = live.current.drag;
      if (!current || event.pointerId !== current.pointerId) return;
      if (!current.active) {
        if (Math.hypot(event.clientX - current.startX, event.clientY - current.startY) < DRAG_START_PX) return;
        const started = { ...current, active: true };
        live.current.drag = started;
        setDrag(started);
        document.body.dataset.svRowDragging = 'true';
      }
      setGhost({ x: event.clientX, y: event.clientY });
      const found = root.current ? dropTargetAt({ x: event.clientX, y: event.clientY }, measureGroups(root.current)) : undefined;
      live.current.target = found;
      setTarget(found);
    };
    const onUp = (event: PointerEvent) => {
      const { drag: current, target: at } = live.current;
      if (!current || event.pointerId !== current.pointerId) return;
      if (current.active) {
        // The click that follows this release must not open the row.
        suppressClick.current = true;
        setTimeout(() => (suppressClick.current = false), 0);
        if (at) applyDrop(current, at);
      }
      end();
    };
    const onCancel = (event: PointerEvent) => {
      if (event.pointerId === live.current.drag?.pointerId) end();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') end();
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onCancel);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onCancel);
      window.removeEventListener('keydown', onKey);
      delete document.body.dataset.svRowDragging;
    };
    // The listeners live for one press; they read the rest through `live`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [armed]);

  const arm = (row: StockRow, source: GroupId) => (event: ReactPointerEvent<HTMLElement>) => {
    if (event.button !== 0 || (event.target as Element).closest('.sv-row-actions')) return;
    const next: Drag = { symbol: row.symbol, key: symbolKey(row.symbol), name: row.name, source, pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, active: false };
    live.current.drag = next;
    setDrag(next);
  };

  const dragging = drag?.active ? drag : null;
  return (
    <ScrollArea className="sv-watchlist__scroll" label="Watchlist 分组列表">
      <div ref={root} className="sv-watchlist__groups">
        {groups.map((group) => {
          const open = !collapsed.has(group.id);
          const targeted = dragging && target?.group === group.id && (target.rowKey === undefined || dragging.source !== group.id);
          return (
            <section
              key={group.id}
              className="sv-watch-group"
              aria-label={`${group.label}分组`}
              data-group={group.id}
              data-droppable={group.droppable ? 'true' : undefined}
              data-drop-target={targeted ? 'true' : undefined}
            >
              <button type="button" className="sv-watch-group__head" aria-expanded={open} onClick={() => toggleGroup(group.id)}>
                {open ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
                <span>{group.label}</span>
                <span className="sv-watch-group__count sv-num">{group.rows.length}</span>
              </button>
              {open &&
                (group.rows.length === 0 ? (
                  group.emptyText && <p className="sv-watch-group__empty">{group.emptyText}</p>
                ) : (
                  <ul className="sv-watchlist__list">
                    {group.rows.map((row) => (
                      <WatchRow
                        key={symbolKey(row.symbol)}
                        row={row}
                        group={group.id}
                        dragged={dragging?.key === symbolKey(row.symbol)}
                        drop={dragging && target?.rowKey === symbolKey(row.symbol) ? target.place : undefined}
                        onPointerDown={group.droppable ? arm(row, group.id) : undefined}
                        suppressClick={suppressClick}
                        onOpenGroup={openGroup}
                      />
                    ))}
                  </ul>
                ))}
            </section>
          );
        })}
      </div>
      {dragging && ghost && (
        <Portal>
          <div className="sv-drag-ghost" style={{ left: ghost.x + 12, top: ghost.y }} aria-hidden>
            {dragging.name}
          </div>
        </Portal>
      )}
    </ScrollArea>
  );
}

/** The eye button of a row: into "观察" from "自选", back to "自选" from "观察"; each opens the group it sends to. */
const OBSERVE_ACTIONS: Partial<Record<GroupId, { label: string; observed: boolean; opens: GroupId; icon: typeof Eye }>> = {
  watchlist: { label: '移入观察', observed: true, opens: 'observed', icon: Eye },
  observed: { label: '移回自选', observed: false, opens: 'watchlist', icon: EyeOff },
};

interface WatchRowProps {
  row: StockRow;
  group: GroupId;
  dragged: boolean;
  drop?: 'before' | 'after';
  onPointerDown?(event: ReactPointerEvent<HTMLElement>): void;
  suppressClick: { current: boolean };
  onOpenGroup(id: GroupId): void;
}

function WatchRow({ row, group, dragged, drop, onPointerDown, suppressClick, onOpenGroup }: WatchRowProps) {
  const { viewMode, selectedSymbol, selectStock, setWatchlistObserved, toggleWatchlist } = useWorkspace();
  const draggable = onPointerDown !== undefined;
  const selected = viewMode === 'stock' && sameSymbol(selectedSymbol, row.symbol);
  const tone = toneClass(row.change_bps);
  const observeAction = OBSERVE_ACTIONS[group];
  return (
    <li
      className="sv-sentinel-row"
      data-ctx={ctxOf(row.symbol)}
      data-ctx-name={row.name}
      data-draggable={draggable ? 'true' : undefined}
      data-drop-row={draggable ? symbolKey(row.symbol) : undefined}
      data-dragging={dragged ? 'true' : undefined}
      data-drop={drop}
      onPointerDown={onPointerDown}
    >
      <button
        type="button"
        className="sv-sentinel-row__main"
        aria-current={selected ? 'true' : undefined}
        data-selected={selected}
        onClick={() => {
          if (!suppressClick.current) void selectStock(row.symbol);
        }}
      >
        <span className="sv-sentinel-row__line">
          {isWoken(row) && <span className="sv-unread-dot" title="盯盘有未处理唤醒" />}
          <span className="sv-sentinel-row__name">{row.name}</span>
          <span className={`sv-sentinel-row__price sv-num ${tone}`}>{row.last_scaled === null ? '—' : formatScaledPrice(row.last_scaled, row.price_scale)}</span>
        </span>
        <span className="sv-sentinel-row__line">
          <span className="sv-sentinel-row__code sv-num">{row.symbol.code}</span>
          <span className={`sv-sentinel-row__change sv-num ${tone}`}>{formatPercent(row.change_bps, true)}</span>
        </span>
      </button>
      {group !== 'holdings' && (
        <span className="sv-row-actions">
          {observeAction && (
            <button
              type="button"
              className="sv-icon-button"
              aria-label={`${observeAction.label} ${row.name}`}
              title={observeAction.label}
              onClick={() => {
                onOpenGroup(observeAction.opens);
                void setWatchlistObserved(row.symbol, observeAction.observed);
              }}
            >
              <observeAction.icon size={13} aria-hidden />
            </button>
          )}
          <button
            type="button"
            className="sv-icon-button"
            aria-label={`移出自选 ${row.name}`}
            title={group === 'indices' ? '移出收藏指数' : '移出自选'}
            onClick={() => void toggleWatchlist(row.symbol)}
          >
            <X size={13} aria-hidden />
          </button>
        </span>
      )}
    </li>
  );
}
