import { useEffect, useRef } from 'react';

// Layer machinery shared by every floating surface: the stacking order, one Escape stack for the whole
// document, a counted scroll lock and the inert background behind modal layers.

export const Z_INDEX = { layer: 80, containedLayer: 5, popup: 90, tooltip: 400, toast: 500 } as const;

// ---- Escape stack -------------------------------------------------------------------------------------

type EscapeHandler = (event: KeyboardEvent) => void;
const escapeStack: Array<{ handler: { current: EscapeHandler } }> = [];
let escapeListening = false;

function onDocumentKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.defaultPrevented || escapeStack.length === 0) return;
  const top = escapeStack[escapeStack.length - 1];
  event.preventDefault();
  top.handler.current(event);
}

/** While `active`, Escape runs this handler, but only when no layer opened later is still on the stack. */
export function useEscapeLayer(active: boolean, handler: EscapeHandler): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    if (!active) return;
    const entry = { handler: ref };
    escapeStack.push(entry);
    if (!escapeListening) {
      document.addEventListener('keydown', onDocumentKeyDown);
      escapeListening = true;
    }
    return () => {
      const index = escapeStack.indexOf(entry);
      if (index >= 0) escapeStack.splice(index, 1);
    };
  }, [active]);
}

// ---- Scroll lock -------------------------------------------------------------------------------------

let lockCount = 0;
let savedRoot: { overflow: string; paddingRight: string } | undefined;

export function lockScroll(): () => void {
  const root = document.documentElement;
  if (lockCount++ === 0) {
    savedRoot = { overflow: root.style.overflow, paddingRight: root.style.paddingRight };
    const scrollbar = window.innerWidth - root.clientWidth;
    root.style.overflow = 'hidden';
    if (scrollbar > 0) root.style.paddingRight = `${scrollbar}px`;
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    if (--lockCount === 0 && savedRoot) {
      root.style.overflow = savedRoot.overflow;
      root.style.paddingRight = savedRoot.paddingRight;
      savedRoot = undefined;
    }
  };
}

export function useScrollLock(active: boolean): void {
  useEffect(() => (active ? lockScroll() : undefined), [active]);
}

// ---- Inert background --------------------------------------------------------------------------------

const EXEMPT_TAGS = new Set(['SCRIPT', 'STYLE', 'LINK', 'TEMPLATE', 'NOSCRIPT']);
const EXEMPT_SELECTOR =
  '[data-nx-layer], [data-nx-popup], [data-nx-toaster], [data-nx-tooltip], [role="tooltip"], [data-nx-confirmer], [aria-live]';
const marks = new Map<Element, { count: number; attribute: 'inert' | 'aria-hidden'; before: string | null }>();

function supportsInert(): boolean {
  return typeof HTMLElement !== 'undefined' && 'inert' in HTMLElement.prototype;
}

/** Makes every other child of the body inert while a modal layer is open; counted per element. */
export function markBackgroundInert(modal: Element): () => void {
  const attribute = supportsInert() ? 'inert' : 'aria-hidden';
  const marked: Element[] = [];
  for (const child of Array.from(document.body.children)) {
    if (child.contains(modal) || EXEMPT_TAGS.has(child.tagName) || child.matches(EXEMPT_SELECTOR)) continue;
    const mark = marks.get(child);
    if (mark) mark.count++;
    else {
      marks.set(child, { count: 1, attribute, before: child.getAttribute(attribute) });
      child.setAttribute(attribute, attribute === 'inert' ? '' : 'true');
    }
    marked.push(child);
  }
  return () => {
    for (const child of marked) {
      const mark = marks.get(child);
      if (!mark || --mark.count > 0) continue;
      marks.delete(child);
      if (mark.before === null) child.removeAttribute(mark.attribute);
      else child.setAttribute(mark.attribute, mark.before);
    }
  };
}

export function useInertBackground(modal: { current: Element | null }, active: boolean): void {
  useEffect(() => {
    if (!active || !modal.current) return;
    return markBackgroundInert(modal.current);
  }, [active, modal]);
}
