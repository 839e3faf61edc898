import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../theme/tokens.css';
import { ThemeProvider } from '../theme/ThemeProvider';
import { KitSample } from './KitSample';

// A page that shows every kit piece in one place, for looking at the look in both themes.
// "?theme=dark" or "?theme=light" picks the theme; nothing is stored.
const params = new URLSearchParams(location.search);
const theme = params.get('theme') === 'dark' ? 'dark' : params.get('theme') === 'light' ? 'light' : 'system';

const container = document.getElementById('root');
if (!container) throw new Error('Missing #root container');
createRoot(container).render(
  <StrictMode>
    <ThemeProvider defaultTheme={theme} locale="zh-CN" cornerFallback={false}>
      <KitSample />
    </ThemeProvider>
  </StrictMode>,
);
