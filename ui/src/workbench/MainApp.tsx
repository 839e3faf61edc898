import type { Transport } from '../ipc/transport';
import { ThemeProvider } from '../theme/ThemeProvider';
import { WorkspaceProvider, type ViewMode } from '../workspace/WorkspaceProvider';
import { WorkbenchShell } from './WorkbenchShell';
import '../theme/tokens.css';
import './workbench.css';

export interface MainAppProps {
  transport?: Transport;
  initialViewMode?: ViewMode;
}

/** The main window's root. */
export function MainApp({ transport, initialViewMode = 'stock' }: MainAppProps) {
  return (
    <ThemeProvider defaultTheme="system" defaultAccent="pink" locale="zh-CN" storageKey="strovant-ui" cornerFallback={false}>
      <WorkspaceProvider transport={transport} initialViewMode={initialViewMode}>
        <WorkbenchShell />
      </WorkspaceProvider>
    </ThemeProvider>
  );
}
