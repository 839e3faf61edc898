import { useEffect, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

/** Renders floating surfaces into the document body (or a given container) once the page is mounted. */
export function Portal({ children, container }: { children: ReactNode; container?: Element | null }) {
  const [ready, setReady] = useState(false);
  useEffect(() => setReady(true), []);
  if (!ready || typeof document === 'undefined') return null;
  return createPortal(children, container ?? document.body);
}
