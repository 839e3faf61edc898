import { forwardRef, useEffect, useLayoutEffect, useRef, type HTMLAttributes, type KeyboardEvent, type RefObject } from 'react';
import { focusWithoutScroll, isHiddenOrInert, tabbables } from './focus';
import { useMergedRef } from './useMergedRef';

export interface FocusScopeProps extends HTMLAttributes<HTMLDivElement> {
  initialFocus?: RefObject<HTMLElement | null>;
  /** Put focus back where it was when the scope unmounts. */
  restoreFocus?: boolean;
  /** The layer element the scope lives in: focus that strays inside it is pulled back. */
  layer?: RefObject<HTMLElement | null>;
}

function canTakeFocus(element: HTMLElement): boolean {
  if (!element.isConnected || isHiddenOrInert(element)) return false;
  return element.tabIndex >= 0 || element.hasAttribute('tabindex') || element === document.body;
}

/**
 * Keeps keyboard focus inside a dialog: moves it in on mount, wraps Tab at both ends and, on unmount,
 * gives it back to the element that had it, or to the nearest of that element's ancestors still on the page.
 */
export const FocusScope = forwardRef<HTMLDivElement, FocusScopeProps>(function FocusScope(
  { initialFocus, restoreFocus = true, layer, onKeyDown, children, ...rest },
  forwarded,
) {
  const scope = useRef<HTMLDivElement | null>(null);
  const ref = useMergedRef(scope, forwarded);
  const remembered = useRef<{ previous: HTMLElement | null; ancestors: HTMLElement[] } | null>(null);

  useLayoutEffect(() => {
    const node = scope.current;
    if (!node) return;
    // Remembered once: a re-run of this effect (strict mode) must not take the focus it moved in itself.
    if (!remembered.current) {
      const active = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      const chain: HTMLElement[] = [];
      for (let at = active?.parentElement; at && at !== document.body; at = at.parentElement) chain.push(at);
      remembered.current = { previous: active, ancestors: chain };
    }
    const { previous, ancestors } = remembered.current;
    if (!node.contains(document.activeElement)) {
      const target = initialFocus?.current ?? node.querySelector<HTMLElement>('[data-autofocus]') ?? node;
      focusWithoutScroll(target);
    }
    return () => {
      if (!restoreFocus) return;
      // Chosen after the commit that closes the layer: its inert marks are gone and removed nodes are out.
      queueMicrotask(() => {
        // Still on the page: the scope was only re-run (as in strict mode), not closed.
        if (node.isConnected) return;
        const target =
          previous && canTakeFocus(previous)
            ? previous
            : (ancestors.find(canTakeFocus) ?? document.querySelector<HTMLElement>('main, [role="main"]'));
        if (target) {
          if (!target.hasAttribute('tabindex') && target.matches('main, [role="main"]')) target.tabIndex = -1;
          focusWithoutScroll(target);
        } else if (document.activeElement instanceof HTMLElement) {
          document.activeElement.blur();
        }
      });
    };
    // The scope remembers the focus of its mount only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const node = scope.current;
    const within = layer?.current;
    if (!node || !within) return;
    const onFocusIn = (event: FocusEvent) => {
      const target = event.target as Node;
      if (within.contains(target) && !node.contains(target)) focusWithoutScroll(tabbables(node)[0] ?? node);
    };
    document.addEventListener('focusin', onFocusIn);
    return () => document.removeEventListener('focusin', onFocusIn);
  }, [layer]);

  const handleKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    onKeyDown?.(event);
    if (event.defaultPrevented || event.key !== 'Tab' || !scope.current) return;
    const list = tabbables(scope.current);
    const active = document.activeElement;
    if (list.length === 0) {
      event.preventDefault();
      focusWithoutScroll(scope.current);
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    if (event.shiftKey && (active === first || active === scope.current)) {
      event.preventDefault();
      focusWithoutScroll(last);
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      focusWithoutScroll(first);
    }
  };

  return (
    <div ref={ref} tabIndex={-1} onKeyDown={handleKeyDown} {...rest}>
      {children}
    </div>
  );
});
