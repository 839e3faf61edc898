import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BridgeProbe } from './BridgeProbe';

const container = document.getElementById('root');
if (!container) throw new Error('Missing #root container');
createRoot(container).render(
  <StrictMode>
    <BridgeProbe />
  </StrictMode>,
);
