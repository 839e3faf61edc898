import { useId, useLayoutEffect, useRef, useState, type ReactElement, type ReactNode } from 'react';
import { AnchoredPopup } from './AnchoredPopup';
import { focusWithoutScroll } from './focus';
import type { MenuCloseReason } from './menuContext';
import { MenuList } from './MenuList';
import type { Placement } from './position';
import { mergeTrigger } from './trigger';
import { useControllableState } from './useControllableState';
import './overlays.css';

export interface MenuProps {
  trigger: ReactElement;
  children: ReactNode;
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?(open: boolean): void;
  placement?: Placement;
  offset?: number;
  matchTriggerWidth?: boolean;
  anyIcon?: boolean;
  'aria-label'?: string;
}

/** A dropdown menu opened from its trigger; Escape, Tab and a choice return focus to the trigger. */
export function Menu({ trigger, children, open: openProp, defaultOpen = false, onOpenChange, placement = 'bottom-start', offset = 8, matchTriggerWidth = true, anyIcon, ...rest }: MenuProps) {
  const [open, setOpen] = useControllableState(openProp, defaultOpen, onOpenChange);
  const [focusOnOpen, setFocusOnOpen] = useState<'first' | 'last' | 'list'>('list');
  const triggerRef = useRef<HTMLElement | null>(null);
  const list = useRef<HTMLDivElement | null>(null);
  const id = `${useId().replace(/:/g, '')}-menu`;

  useLayoutEffect(() => {
    if (!open) return;
    const frame = requestAnimationFrame(() => {
      const items = Array.from(list.current?.querySelectorAll<HTMLElement>('[data-nx-item]:not([aria-disabled="true"])') ?? []);
      const target = focusOnOpen === 'first' ? items[0] : focusOnOpen === 'last' ? items[items.length - 1] : undefined;
      focusWithoutScroll(target ?? list.current);
    });
    return () => cancelAnimationFrame(frame);
  }, [open, focusOnOpen]);

  const close = (reason: MenuCloseReason) => {
    setOpen(false);
    if (reason !== 'outside') focusWithoutScroll(triggerRef.current);
  };

  const decorated = mergeTrigger(
    trigger,
    {
      'aria-haspopup': 'menu',
      'aria-expanded': open,
      'aria-controls': open ? id : undefined,
      'data-state': open ? 'open' : 'closed',
      onClick: (event: MouseEvent) => {
        setFocusOnOpen(event.detail === 0 ? 'first' : 'list');
        setOpen((current) => !current);
      },
      onKeyDown: (event: KeyboardEvent) => {
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          setFocusOnOpen(event.key === 'ArrowDown' ? 'first' : 'last');
          setOpen(true);
        }
      },
    },
    triggerRef,
  );

  return (
    <>
      {decorated}
      <AnchoredPopup
        open={open}
        anchor={triggerRef}
        placement={placement}
        offset={offset}
        matchWidth={matchTriggerWidth ? 'min' : undefined}
        className="nx-popup--menu"
        onDismiss={(reason) => close(reason === 'escape' ? 'escape' : 'outside')}
      >
        <MenuList ref={list} id={id} aria-label={rest['aria-label']} anyIcon={anyIcon} onClose={close}>
          {children}
        </MenuList>
      </AnchoredPopup>
    </>
  );
}
