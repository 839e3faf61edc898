import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../theme/tokens.css';
import '../workbench/workbench.css';
import { WorkspaceKlinePanel } from '../chart/WorkspaceCharts';
import { Toaster } from '../kit';
import { ChatCabin } from '../stock/ChatCabin';
import { ThemeProvider } from '../theme/ThemeProvider';
import { WorkspaceProvider } from '../workspace/WorkspaceProvider';
import { fakeTransport } from './fakeBackend';

// The stock view's stream beside its chart, on an in-page stand-in for the back end, for the browser tests.
const params = new URLSearchParams(location.search);
const theme = params.get('theme') === 'dark' ? 'dark' : 'light';

const container = document.getElementById('root');
if (!container) throw new Error('Missing #root container');
createRoot(container).render(
  <StrictMode>
    <ThemeProvider defaultTheme={theme} locale="zh-CN" cornerFallback={false}>
      <WorkspaceProvider transport={fakeTransport()}>
        <div style={{ height: '100vh', display: 'grid', gridTemplateColumns: '420px 1fr' }}>
          <ChatCabin />
          <WorkspaceKlinePanel />
        </div>
        <Toaster />
      </WorkspaceProvider>
    </ThemeProvider>
  </StrictMode>,
);
