import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';

/** Renders floating surfaces into the document body (or a given container). */
export function Portal({ children, container }: { children: ReactNode; container?: Element | null }) {
  if (typeof document === 'undefined') return null;
  return createPortal(children, container ?? document.body);
}
