import { useEffect, useState } from 'react';
import { useWorkspace, type ViewMode } from '../workspace/WorkspaceProvider';
import type * as T from '../ipc/types';
import { symbolKey } from '../lib/symbol';
import { SearchInput } from '../kit/SearchInput';
import { EmptyState } from '../kit/EmptyState';

// Plain stand-ins for the parts of the workbench not yet built (navigation rail, watchlist and the monitor
// screen). Each keeps the class name its screen will carry; the watchlist's search already looks securities up.

const DESTINATIONS: { mode: ViewMode; label: string }[] = [
  { mode: 'stock', label: 'Chat' },
  { mode: 'monitor', label: '盯盘' },
  { mode: 'selection', label: '选股' },
  { mode: 'account', label: '持仓' },
];

export function NavRail() {
  const { viewMode, setViewMode } = useWorkspace();
  return (
    <nav className="sv-nav-rail" aria-label="主导航">
      {DESTINATIONS.map((d) => (
        <button key={d.mode} type="button" className="sv-nav-rail__item" aria-current={viewMode === d.mode ? 'page' : undefined} onClick={() => setViewMode(d.mode)}>
          {d.label}
        </button>
      ))}
    </nav>
  );
}

// A typed query looks securities up through the back end (the newest answer only) and lists the hits in
// place of the watchlist; choosing one opens it and records it in the search history.
function useSecuritySearch(query: string): T.SearchHit[] | null {
  const { transport } = useWorkspace();
  const [hits, setHits] = useState<T.SearchHit[] | null>(null);
  useEffect(() => {
    const text = query.trim();
    if (!text) {
      setHits(null);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      transport.searchSecurities(text).then(
        (found) => current && setHits(found),
        () => current && setHits([]),
      );
    }, 200);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query, transport]);
  return hits;
}

export function WatchlistSidebar() {
  const { shell, selectedSymbol, selectStock, searchInputRef } = useWorkspace();
  const [query, setQuery] = useState('');
  const hits = useSecuritySearch(query);
  const rows = hits
    ? hits.map((hit) => ({ symbol: hit.instrument.symbol, name: hit.instrument.name, record: true }))
    : (shell?.watchlist ?? []).map((row) => ({ symbol: row.symbol, name: row.name, record: false }));
  return (
    <aside className="nx-shell-card sv-watchlist" aria-label="自选列表">
      <SearchInput ref={searchInputRef} placeholder="搜索代码 / 名称" aria-label="搜索证券" value={query} onChange={setQuery} />
      {hits && hits.length === 0 ? <p className="sv-watchlist__empty">未找到匹配标的</p> : null}
      <ul className="sv-watchlist__list">
        {rows.map((row) => (
          <li key={symbolKey(row.symbol)}>
            <button
              type="button"
              className="sv-watchlist__row"
              aria-current={selectedSymbol && symbolKey(selectedSymbol) === symbolKey(row.symbol) ? 'true' : undefined}
              onClick={() => {
                if (row.record) setQuery('');
                void selectStock(row.symbol, row.record);
              }}
            >
              <span>{row.name}</span>
              <span className="sv-watchlist__code">{row.symbol.code}</span>
            </button>
          </li>
        ))}
      </ul>
    </aside>
  );
}

export function ScreenSlot({ title }: { title: string }) {
  return <EmptyState title={title} />;
}
