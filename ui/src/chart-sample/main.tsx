import { StrictMode, useCallback, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../theme/tokens.css';
import { ThemeProvider } from '../theme/ThemeProvider';
import { samplePayload } from '../chart/fixture';
import { ChartModal } from '../chart/ChartModal';
import { KlinePanel } from '../chart/KlinePanel';
import type { Period, SymbolRef } from '../chart/payload';

// A page with one K-line panel fed with a made-up payload, for looking at the chart in both themes and
// for timing it. "?theme=dark|light" picks the theme, "?bars=N" the number of bars.
const params = new URLSearchParams(location.search);
const theme = params.get('theme') === 'dark' ? 'dark' : 'light';
const count = Number(params.get('bars')) || 160;
const payload = samplePayload(count);
payload.nest = [{ at: payload.bars[count - 1].dt, upper_period: '1w', upper_state: 'up', current_state: 'buy_signal', lower_period: '30m', lower_state: 'consolidate', divergence_ratio: 0.6234, summary: '日线背驰，30 分钟中枢' }];

function Sample() {
  const [period, setPeriod] = useState<Period>('1d');
  const [modal, setModal] = useState(false);
  const load = useCallback(async (symbol: SymbolRef, p: Period) => ({ ...payload, symbol, period: p }), []);
  return (
    <div style={{ height: '100vh', display: 'flex', flexDirection: 'column' }}>
      <button type="button" onClick={() => setModal(true)}>
        放大
      </button>
      <KlinePanel symbol={payload.symbol} period={period} onPeriodChange={setPeriod} loadPayload={load} />
      <ChartModal open={modal} symbol={payload.symbol} period={period} name="浦发银行" loadPayload={load} onClose={() => setModal(false)} />
    </div>
  );
}

const container = document.getElementById('root');
if (!container) throw new Error('Missing #root container');
createRoot(container).render(
  <StrictMode>
    <ThemeProvider defaultTheme={theme} locale="zh-CN" cornerFallback={false}>
      <Sample />
    </ThemeProvider>
  </StrictMode>,
);
