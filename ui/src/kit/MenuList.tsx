import { forwardRef, useCallback, useLayoutEffect, useMemo, useRef, useState, type HTMLAttributes, type KeyboardEvent, type PointerEvent } from 'react';
import { cx } from './cx';
import { focusWithoutScroll } from './focus';
import { inSafeTriangle, MenuListContext, typeAheadTarget, type MenuCloseReason, type MenuListContextValue } from './menuContext';
import { useMergedRef } from './useMergedRef';
import './overlays.css';

export interface MenuListProps extends HTMLAttributes<HTMLDivElement> {
  onClose?(reason: MenuCloseReason): void;
  /** Whether any item has an icon, so items without one are indented. */
  anyIcon?: boolean;
}

const ITEM = '[data-nx-item]';

function itemText(item: HTMLElement): string {
  return item.getAttribute('data-text-value') ?? item.querySelector('.nx-menu__label')?.textContent ?? item.textContent ?? '';
}

/** The list inside every menu: arrow keys, Home and End, type-ahead, and one sliding highlight bar. */
export const MenuList = forwardRef<HTMLDivElement, MenuListProps>(function MenuList({ onClose, anyIcon: anyIconProp, className, children, onKeyDown, ...rest }, forwarded) {
  const list = useRef<HTMLDivElement | null>(null);
  const ref = useMergedRef(list, forwarded);
  const bar = useRef<HTMLDivElement | null>(null);
  const [openSub, setOpenSub] = useState<string | null>(null);
  const typed = useRef({ text: '', timer: undefined as ReturnType<typeof setTimeout> | undefined });
  const lastPointer = useRef<{ x: number; y: number } | null>(null);
  const deferTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const placed = useRef(false);
  // Items without an icon are indented as soon as one item of the list has one.
  const [foundIcon, setFoundIcon] = useState(false);
  useLayoutEffect(() => {
    const node = list.current;
    if (!node) return;
    const own = Array.from(node.querySelectorAll('.nx-menu__icon:not(:empty)')).some((icon) => icon.closest('[role="menu"]') === node);
    setFoundIcon(own);
  });
  const anyIcon = anyIconProp ?? foundIcon;

  const items = () => Array.from(list.current?.querySelectorAll<HTMLElement>(ITEM) ?? []).filter((item) => item.closest('[role="menu"]') === list.current);
  const enabled = () => items().filter((item) => item.getAttribute('aria-disabled') !== 'true');

  const highlight = useCallback((node: HTMLElement | null) => {
    const hl = bar.current;
    if (!hl) return;
    if (!node) {
      hl.removeAttribute('data-visible');
      return;
    }
    if (!placed.current) hl.setAttribute('data-instant', '');
    else hl.removeAttribute('data-instant');
    placed.current = true;
    hl.style.top = `${node.offsetTop}px`;
    hl.style.height = `${node.offsetHeight}px`;
    hl.setAttribute('data-visible', '');
    const tone = node.getAttribute('data-tone');
    if (tone) hl.setAttribute('data-tone', tone);
    else hl.removeAttribute('data-tone');
  }, []);

  const focusItem = (item: HTMLElement | undefined) => {
    if (!item) return;
    focusWithoutScroll(item);
    item.scrollIntoView?.({ block: 'nearest' });
  };

  const context = useMemo<MenuListContextValue>(
    () => ({
      close: (reason) => onClose?.(reason),
      openSub,
      setOpenSub,
      highlight,
      anyIcon,
      textFieldFocused: () => !!list.current?.contains(document.activeElement) && !!(document.activeElement as Element | null)?.matches('input, textarea'),
      pointerMayTakeOver: (event) => {
        const previous = lastPointer.current;
        lastPointer.current = { x: event.clientX, y: event.clientY };
        if (!openSub || !previous) return true;
        const submenu = document.getElementById(openSub);
        if (!submenu) return true;
        if (!inSafeTriangle({ x: event.clientX, y: event.clientY }, previous, submenu.getBoundingClientRect())) return true;
        // Crossing towards the submenu: if the pointer rests, the item under it takes over after 150 ms.
        clearTimeout(deferTimer.current);
        deferTimer.current = setTimeout(() => {
          const at = lastPointer.current;
          const under = at && (document.elementFromPoint(at.x, at.y) as HTMLElement | null)?.closest<HTMLElement>(ITEM);
          if (under && list.current?.contains(under)) under.dispatchEvent(new Event('nx-takeover', { bubbles: false }));
        }, 150);
        return false;
      },
    }),
    [onClose, openSub, highlight, anyIcon],
  );

  useLayoutEffect(() => () => clearTimeout(deferTimer.current), []);

  const handleKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    onKeyDown?.(event);
    if (event.defaultPrevented || event.target instanceof HTMLInputElement) return;
    const all = enabled();
    const current = all.indexOf(document.activeElement as HTMLElement);
    const go = (index: number) => {
      event.preventDefault();
      focusItem(all[index]);
    };
    switch (event.key) {
      case 'ArrowDown':
        return all.length && go(current < 0 ? 0 : (current + 1) % all.length);
      case 'ArrowUp':
        return all.length && go(current < 0 ? all.length - 1 : (current - 1 + all.length) % all.length);
      case 'Home':
      case 'PageUp':
        return all.length && go(0);
      case 'End':
      case 'PageDown':
        return all.length && go(all.length - 1);
      case 'Tab':
        event.preventDefault();
        return onClose?.('tab');
    }
    const printable = event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
    if (!printable || (event.key === ' ' && typed.current.text === '')) return;
    event.preventDefault();
    const state = typed.current;
    state.text += event.key.toLowerCase();
    clearTimeout(state.timer);
    state.timer = setTimeout(() => (state.text = ''), 500);
    const index = typeAheadTarget(all.map(itemText), current, state.text);
    if (index !== undefined) focusItem(all[index]);
  };

  // Off the items (a gap of the list, or out of it): no highlight, and focus goes back to the list itself.
  const clearToList = () => {
    highlight(null);
    const active = document.activeElement;
    if (list.current && active !== list.current && list.current.contains(active) && !(active as Element).matches('input, textarea')) focusWithoutScroll(list.current);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if ((event.target as Element).closest(ITEM)) return;
    lastPointer.current = { x: event.clientX, y: event.clientY };
    clearToList();
  };

  return (
    <MenuListContext.Provider value={context}>
      <div
        ref={ref}
        role="menu"
        aria-orientation="vertical"
        tabIndex={-1}
        className={cx('nx-menu nx-scroll', className)}
        data-any-icon={anyIcon ? '' : undefined}
        onKeyDown={handleKeyDown}
        onPointerMove={onPointerMove}
        onPointerLeave={clearToList}
        onFocus={(event) => {
          const item = (event.target as Element).closest<HTMLElement>(ITEM);
          if (item && list.current?.contains(item)) highlight(item);
        }}
        {...rest}
      >
        <div ref={bar} className="nx-menu__hl" aria-hidden="true" />
        {children}
      </div>
    </MenuListContext.Provider>
  );
});
