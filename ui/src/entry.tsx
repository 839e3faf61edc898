import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { TrayApp } from './tray/TrayApp';
import { MainApp } from './workbench/MainApp';

export type Surface = 'main' | 'tray';

/** The tray surface is chosen by "?window=tray"; anything else is the main window. */
export function surfaceOf(search: string): Surface {
  return new URLSearchParams(search).get('window') === 'tray' ? 'tray' : 'main';
}

/** Picks the surface once, marks it on the document element and mounts it in strict mode. */
export function mountPage(doc: Document = document, search = typeof window === 'undefined' ? '' : window.location.search) {
  const surface = surfaceOf(search);
  if (surface === 'tray') doc.documentElement.setAttribute('data-surface', 'tray');
  const container = doc.getElementById('root');
  if (!container) throw new Error('Missing #root container');
  const root = createRoot(container);
  root.render(<StrictMode>{surface === 'tray' ? <TrayApp /> : <MainApp />}</StrictMode>);
  return { surface, root };
}
