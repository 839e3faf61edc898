import '../theme/tokens.css';
import { TrayGlanceView } from '../screens/tray/TrayGlanceView';
import { ThemeProvider } from '../theme/ThemeProvider';

/** The tray surface's root: the glance view over the tray client. */
export function TrayApp() {
  return (
    <ThemeProvider defaultTheme="system" defaultAccent="pink" locale="zh-CN" storageKey="strovant-ui">
      <main data-testid="tray-surface">
        <TrayGlanceView />
      </main>
    </ThemeProvider>
  );
}
