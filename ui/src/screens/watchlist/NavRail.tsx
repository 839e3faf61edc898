import { Binoculars, ListFilter, MessageCircle, Settings, Wallet, type LucideIcon } from 'lucide-react';
import { Tooltip } from '../../kit/Tooltip';
import { useWorkspace, type ViewMode } from '../../workspace/WorkspaceProvider';
import { monitorHasWoken } from './watchlistLogic';
import './watchlist.css';

const VIEWS: ReadonlyArray<{ mode: ViewMode; label: string; icon: LucideIcon }> = [
  { mode: 'stock', label: 'Chat', icon: MessageCircle },
  { mode: 'monitor', label: '盯盘', icon: Binoculars },
  { mode: 'selection', label: '选股', icon: ListFilter },
  { mode: 'account', label: '持仓', icon: Wallet },
];

/** The left rail: the four views, a dot on "盯盘" while something is woken, and the settings button. */
export function NavRail() {
  const { shell, viewMode, setViewMode, appUpdate, setSettingsModalOpen } = useWorkspace();
  const woken = shell ? monitorHasWoken(shell.holdings, shell.watchlist) : false;
  const update = !!appUpdate?.available;
  return (
    <aside className="sv-nav-rail" aria-label="主工作区导航">
      <nav className="sv-nav-rail__views">
        {VIEWS.map(({ mode, label, icon: Glyph }) => (
          <button
            key={mode}
            type="button"
            className="sv-nav-rail__item"
            data-active={viewMode === mode}
            aria-current={viewMode === mode ? 'page' : undefined}
            onClick={() => setViewMode(mode)}
          >
            <Glyph size={18} strokeWidth={1.8} aria-hidden />
            <span className="sv-nav-rail__label">{label}</span>
            {mode === 'monitor' && woken && <span className="sv-nav-rail__dot" data-testid="monitor-dot" />}
          </button>
        ))}
      </nav>
      <div className="sv-nav-rail__footer">
        <Tooltip content="系统设置与更新" placement="right">
          <button type="button" className="sv-icon-button sv-icon-button--rail sv-nav-rail__settings" aria-label={update ? '系统设置（有可用更新）' : '系统设置'} onClick={() => setSettingsModalOpen(true)}>
            <Settings size={18} strokeWidth={1.8} aria-hidden />
            {update && <span className="sv-nav-rail__dot" />}
          </button>
        </Tooltip>
      </div>
    </aside>
  );
}
