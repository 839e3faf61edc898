import '../theme/tokens.css';
import { ThemeProvider } from '../theme/ThemeProvider';

/** The tray surface's root; its glance view is built on the tray client. */
export function TrayApp() {
  return (
    <ThemeProvider defaultTheme="system" defaultAccent="pink" locale="zh-CN" storageKey="strovant-ui">
      <main className="sv-tray" data-testid="tray-surface" />
    </ThemeProvider>
  );
}
