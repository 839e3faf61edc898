import { useEffect, useRef, useState, type ReactElement, type ReactNode } from 'react';
import { AnchoredPopup, type Anchor } from './AnchoredPopup';
import { focusWithoutScroll } from './focus';
import type { MenuCloseReason } from './menuContext';
import { MenuList } from './MenuList';
import { rectOf } from './position';
import { mergeTrigger } from './trigger';
import { useControllableState } from './useControllableState';
import './overlays.css';

export interface ContextMenuProps {
  children: ReactElement;
  menu: ReactNode;
  open?: boolean;
  onOpenChange?(open: boolean): void;
  disabled?: boolean;
  longPressMs?: number;
  anyIcon?: boolean;
  'aria-label'?: string;
}

const pointAnchor = (x: number, y: number): Anchor => ({ getBoundingClientRect: () => rectOf(x, y) });

/** A menu opened at the pointer by a right click, the menu key or a long touch press. */
export function ContextMenu({ children, menu, open: openProp, onOpenChange, disabled, longPressMs = 500, anyIcon, ...rest }: ContextMenuProps) {
  const [open, setOpen] = useControllableState(openProp, false, onOpenChange);
  const [anchor, setAnchor] = useState<Anchor | null>(null);
  const list = useRef<HTMLDivElement | null>(null);
  const returnTo = useRef<HTMLElement | null>(null);
  const press = useRef<{ x: number; y: number; timer: ReturnType<typeof setTimeout> } | null>(null);

  const openAt = (x: number, y: number) => {
    const focused = document.activeElement as HTMLElement | null;
    returnTo.current = focused && !focused.closest('[data-nx-popup]') ? focused : null;
    setAnchor(pointAnchor(x, y));
    setOpen(true);
    requestAnimationFrame(() => focusWithoutScroll(list.current));
  };

  const close = (reason: MenuCloseReason) => {
    setOpen(false);
    if ((reason === 'escape' || reason === 'select') && returnTo.current?.isConnected) focusWithoutScroll(returnTo.current);
  };

  // Any scroll outside the menu closes it.
  useEffect(() => {
    if (!open) return;
    const onScroll = (event: Event) => {
      if (!list.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('scroll', onScroll, true);
    return () => document.removeEventListener('scroll', onScroll, true);
  }, [open, setOpen]);

  const cancelPress = () => {
    if (press.current) clearTimeout(press.current.timer);
    press.current = null;
  };

  const decorated = mergeTrigger(children, {
    className: 'nx-context-area',
    'data-state': open ? 'open' : 'closed',
    onContextMenu: (event: MouseEvent) => {
      if (disabled) return;
      event.preventDefault();
      // A right click inside an open menu's popup opens no second menu.
      if ((event.target as Element).closest('[data-nx-popup]')) return;
      if (event.clientX === 0 && event.clientY === 0) {
        const rect = (event.target as Element).getBoundingClientRect();
        openAt(rect.left, rect.bottom);
      } else openAt(event.clientX, event.clientY);
    },
    onPointerDown: (event: PointerEvent) => {
      if (disabled || event.pointerType !== 'touch') return;
      const { clientX: x, clientY: y } = event;
      cancelPress();
      press.current = { x, y, timer: setTimeout(() => openAt(x, y), longPressMs) };
    },
    onPointerMove: (event: PointerEvent) => {
      if (press.current && Math.hypot(event.clientX - press.current.x, event.clientY - press.current.y) > 10) cancelPress();
    },
    onPointerUp: cancelPress,
    onPointerCancel: cancelPress,
  });

  return (
    <>
      {decorated}
      <AnchoredPopup
        open={open && !!anchor}
        anchor={anchor}
        placement="bottom-start"
        offset={2}
        className="nx-popup--menu"
        onDismiss={(reason) => close(reason === 'escape' ? 'escape' : 'outside')}
      >
        <MenuList ref={list} aria-label={rest['aria-label']} anyIcon={anyIcon} onClose={close}>
          {menu}
        </MenuList>
      </AnchoredPopup>
    </>
  );
}
