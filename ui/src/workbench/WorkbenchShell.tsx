import { useEffect, useRef, type CSSProperties } from 'react';
import { WorkspaceChartModal } from '../chart/WorkspaceCharts';
import { FillDialogsHost } from '../dialogs/FillDialogsHost';
import { ConfirmHost } from '../kit/confirm';
import { Toaster } from '../kit/Toaster';
import { AccountPage } from '../screens/account/AccountPage';
import { MonitorPage } from '../screens/monitor/MonitorPage';
import { SelectionPage } from '../screens/selection/SelectionPage';
import { WorkspaceSettingsModal, WorkspaceUpdateFloat } from '../screens/settings/WorkspaceSettings';
import { useTheme } from '../theme/ThemeProvider';
import { useWorkspace } from '../workspace/WorkspaceProvider';
import { PaneSplitter } from './PaneSplitter';
import { NavRail } from '../screens/watchlist/NavRail';
import { TickerBar } from '../screens/watchlist/TickerBar';
import { WatchlistSidebar } from '../screens/watchlist/WatchlistSidebar';
import { WorkbenchContextMenu } from '../screens/watchlist/WorkbenchContextMenu';
import { StockWorkspace } from './StockWorkspace';
import { usePersistedWidth } from './widths';

export const WATCHLIST_WIDTH_KEY = 'strovant.watchlist_width';

function StockView() {
  const { sidebarCollapsed } = useWorkspace();
  const [width, setWidth, reset] = usePersistedWidth(WATCHLIST_WIDTH_KEY, 216, 180, 340);
  return (
    <div className="sv-chat-three-pane" data-sidebar-collapsed={String(sidebarCollapsed)} style={{ '--sv-watchlist-width': `${width}px` } as CSSProperties}>
      {!sidebarCollapsed && (
        <>
          <WatchlistSidebar />
          <PaneSplitter label="调整自选列表与对话宽度" direction="left" width={width} minimum={180} maximum={340} onChange={setWidth} onReset={reset} />
        </>
      )}
      <StockWorkspace />
    </div>
  );
}

/** The main window's frame: ticker bar, navigation rail and the current view, plus every dialog host. */
export function WorkbenchShell() {
  const { viewMode, sidebarCollapsed, shell } = useWorkspace();
  const { setAccent, setTheme } = useTheme();
  const themeApplied = useRef(false);

  useEffect(() => {
    setAccent('pink');
    document.documentElement.setAttribute('data-accent', 'pink');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    // The stored settings choose the theme once; later changes come from the settings dialog.
    const theme = shell?.settings?.theme;
    if (theme && !themeApplied.current) {
      themeApplied.current = true;
      setTheme(theme);
    }
  }, [shell, setTheme]);

  let view;
  if (viewMode === 'account') view = <section className="nx-shell-card sv-main sv-workspace-full"><AccountPage /></section>;
  else if (viewMode === 'monitor') view = <MonitorPage />;
  else if (viewMode === 'selection') view = <section className="nx-shell-card sv-main sv-workspace-full"><SelectionPage /></section>;
  else view = <StockView />;

  return (
    <>
      <WorkbenchContextMenu>
        <div className="sv-app-frame">
          <TickerBar />
          <div className="sv-workbench-root" data-mode={viewMode} data-sidebar-collapsed={String(sidebarCollapsed)}>
            <NavRail />
            {view}
          </div>
        </div>
      </WorkbenchContextMenu>
      <WorkspaceChartModal />
      <FillDialogsHost />
      <WorkspaceSettingsModal />
      <WorkspaceUpdateFloat />
      <ConfirmHost />
      <Toaster />
    </>
  );
}
