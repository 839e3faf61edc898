import { useWorkspace, type ViewMode } from '../workspace/WorkspaceProvider';
import { symbolKey } from '../lib/symbol';
import { SearchInput } from '../kit/SearchInput';
import { EmptyState } from '../kit/EmptyState';

// Plain stand-ins for the parts of the workbench not yet built (navigation rail, watchlist and the monitor
// screen). Each keeps the class name its screen will carry.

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

export function WatchlistSidebar() {
  const { shell, selectedSymbol, selectStock, searchInputRef } = useWorkspace();
  return (
    <aside className="nx-shell-card sv-watchlist" aria-label="自选列表">
      <SearchInput ref={searchInputRef} placeholder="搜索代码 / 名称" aria-label="搜索证券" />
      <ul className="sv-watchlist__list">
        {shell?.watchlist.map((row) => (
          <li key={symbolKey(row.symbol)}>
            <button
              type="button"
              className="sv-watchlist__row"
              aria-current={selectedSymbol && symbolKey(selectedSymbol) === symbolKey(row.symbol) ? 'true' : undefined}
              onClick={() => void selectStock(row.symbol)}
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
