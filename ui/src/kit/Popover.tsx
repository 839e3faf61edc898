import { useId, useLayoutEffect, useRef, type KeyboardEvent, type ReactElement, type ReactNode, type RefObject } from 'react';
import { AnchoredPopup } from './AnchoredPopup';
import { focusWithoutScroll, tabbables } from './focus';
import type { Placement } from './position';
import { mergeTrigger } from './trigger';
import { useControllableState } from './useControllableState';
import './overlays.css';

export interface PopoverProps {
  trigger: ReactElement;
  children: ReactNode | ((close: () => void) => ReactNode);
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?(open: boolean): void;
  placement?: Placement;
  offset?: number;
  matchWidth?: boolean;
  anchorRef?: RefObject<Element | null>;
  initialFocus?: RefObject<HTMLElement | null>;
  autoFocus?: boolean;
  closeOnOutsidePress?: boolean;
  closeOnEscape?: boolean;
  role?: string;
  className?: string;
  'aria-label'?: string;
}

/** A floating panel toggled by its trigger; Tab off either end closes it and returns to the trigger. */
export function Popover({
  trigger,
  children,
  open: openProp,
  defaultOpen = false,
  onOpenChange,
  placement = 'bottom',
  offset = 8,
  matchWidth,
  anchorRef,
  initialFocus,
  autoFocus = true,
  closeOnOutsidePress = true,
  closeOnEscape = true,
  role = 'dialog',
  className,
  ...rest
}: PopoverProps) {
  const [open, setOpen] = useControllableState(openProp, defaultOpen, onOpenChange);
  const triggerRef = useRef<HTMLElement | null>(null);
  const panel = useRef<HTMLDivElement | null>(null);
  const id = `${useId().replace(/:/g, '')}-popover`;

  const close = (returnFocus: boolean) => {
    setOpen(false);
    if (returnFocus) focusWithoutScroll(triggerRef.current);
  };

  useLayoutEffect(() => {
    if (!open || !autoFocus) return;
    const frame = requestAnimationFrame(() => {
      const node = panel.current;
      if (!node || node.contains(document.activeElement)) return;
      const target = initialFocus?.current ?? node.querySelector<HTMLElement>('[data-autofocus]') ?? tabbables(node)[0] ?? node;
      focusWithoutScroll(target);
    });
    return () => cancelAnimationFrame(frame);
  }, [open, autoFocus, initialFocus]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Tab' || !panel.current) return;
    const list = tabbables(panel.current);
    const active = document.activeElement;
    const atEnd = list.length === 0 || (event.shiftKey ? active === list[0] || active === panel.current : active === list[list.length - 1]);
    if (atEnd) {
      event.preventDefault();
      close(true);
    }
  };

  const decorated = mergeTrigger(
    trigger,
    {
      'aria-haspopup': role === 'dialog' ? 'dialog' : 'true',
      'aria-expanded': open,
      'aria-controls': open ? id : undefined,
      'data-state': open ? 'open' : 'closed',
      onClick: () => setOpen((current) => !current),
    },
    triggerRef,
  );

  return (
    <>
      {decorated}
      <AnchoredPopup
        ref={panel}
        id={id}
        open={open}
        anchor={anchorRef ?? triggerRef}
        placement={placement}
        offset={offset}
        matchWidth={matchWidth}
        role={role}
        tabIndex={-1}
        aria-label={rest['aria-label']}
        className={['nx-popover', className].filter(Boolean).join(' ')}
        onDismiss={(reason) => {
          if (reason === 'outside' && closeOnOutsidePress) close(false);
          if (reason === 'escape' && closeOnEscape) close(true);
        }}
        onKeyDown={onKeyDown}
      >
        <div className="nx-popover__body nx-scroll">{typeof children === 'function' ? children(() => close(true)) : children}</div>
      </AnchoredPopup>
    </>
  );
}
