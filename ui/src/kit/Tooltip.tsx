import { useEffect, useId, useRef, useState, type ReactElement, type ReactNode } from 'react';
import { AnchoredPopup } from './AnchoredPopup';
import { animate } from './motion';
import type { Placement } from './position';
import { mergeTrigger } from './trigger';
import { useControllableState } from './useControllableState';
import './overlays.css';

export interface TooltipProps {
  content: ReactNode;
  shortcut?: ReactNode;
  children: ReactElement;
  placement?: Placement;
  offset?: number;
  delay?: number;
  skipDelayWithin?: number;
  hideDelay?: number;
  interactive?: boolean;
  disabled?: boolean;
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?(open: boolean): void;
}

// Only one tooltip shows at a time in the whole page.
const registry: { current?: { id: string; hide(): void; rect(): DOMRect | undefined }; lastHidden: number; lastRect?: DOMRect } = { lastHidden: -Infinity };

/** Splits "text|shortcut" at the first bar. */
export function splitShortcut(content: ReactNode): [ReactNode, ReactNode] {
  if (typeof content !== 'string') return [content, undefined];
  const bar = content.indexOf('|');
  return bar < 0 ? [content, undefined] : [content.slice(0, bar), content.slice(bar + 1)];
}

export function Tooltip({
  content,
  shortcut,
  children,
  placement = 'top',
  offset = 8,
  delay = 380,
  skipDelayWithin = 320,
  hideDelay = 160,
  interactive = true,
  disabled,
  open: openProp,
  defaultOpen = false,
  onOpenChange,
}: TooltipProps) {
  const [open, setOpen] = useControllableState(openProp, defaultOpen, onOpenChange);
  const id = `${useId().replace(/:/g, '')}-tip`;
  const target = useRef<HTMLElement | null>(null);
  const tip = useRef<HTMLDivElement | null>(null);
  const showTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pointerOnTip = useRef(false);
  const [warmFrom, setWarmFrom] = useState<DOMRect | undefined>(undefined);
  const [text, key] = splitShortcut(content);
  const keys = shortcut ?? key;

  const hide = () => {
    clearTimeout(showTimer.current);
    clearTimeout(hideTimer.current);
    if (registry.current?.id === id) {
      registry.lastRect = tip.current?.getBoundingClientRect();
      registry.current = undefined;
      registry.lastHidden = performance.now();
    }
    setOpen(false);
  };
  const hideRef = useRef(hide);
  hideRef.current = hide;

  const show = (warm?: DOMRect) => {
    clearTimeout(hideTimer.current);
    setWarmFrom(warm);
    registry.current = { id, hide: () => hideRef.current(), rect: () => tip.current?.getBoundingClientRect() };
    setOpen(true);
  };

  const requestShow = () => {
    if (disabled) return;
    clearTimeout(hideTimer.current);
    if (registry.current?.id === id) return;
    const other = registry.current;
    if (other) {
      const from = other.rect();
      other.hide();
      return show(from);
    }
    if (delay <= 0 || performance.now() - registry.lastHidden < skipDelayWithin) return show(registry.lastRect);
    clearTimeout(showTimer.current);
    showTimer.current = setTimeout(() => show(), delay);
  };
  const requestHide = () => {
    clearTimeout(showTimer.current);
    clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => !pointerOnTip.current && hide(), hideDelay);
  };

  useEffect(() => {
    if (disabled && open) hide();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [disabled]);
  useEffect(() => () => hideRef.current(), []);

  // While shown: any scroll hides it at once.
  useEffect(() => {
    if (!open) return;
    const onScroll = () => hideRef.current();
    document.addEventListener('scroll', onScroll, true);
    return () => document.removeEventListener('scroll', onScroll, true);
  }, [open]);

  // A warm tooltip slides from where the previous one stood.
  useEffect(() => {
    if (!open || !warmFrom) return;
    const frame = requestAnimationFrame(() => {
      const now = tip.current?.getBoundingClientRect();
      if (!now) return;
      animate(tip.current, [{ translate: `${warmFrom.left - now.left}px ${warmFrom.top - now.top}px` }, { translate: '0 0' }], { spring: 'snappy' });
    });
    return () => cancelAnimationFrame(frame);
  }, [open, warmFrom]);

  const own = children.props as { 'aria-describedby'?: string };
  const decorated = mergeTrigger(
    children,
    {
      'aria-describedby': open ? [own['aria-describedby'], id].filter(Boolean).join(' ') : own['aria-describedby'],
      onPointerEnter: (event: PointerEvent) => event.pointerType !== 'touch' && requestShow(),
      onPointerLeave: () => requestHide(),
      onFocus: (event: FocusEvent) => {
        if ((event.target as Element).matches?.(':focus-visible')) requestShow();
      },
      onBlur: () => !pointerOnTip.current && hide(),
      onKeyDown: (event: KeyboardEvent) => event.key === 'Escape' && open && hide(),
    },
    target,
  );

  return (
    <>
      {decorated}
      <AnchoredPopup
        ref={tip}
        id={id}
        open={open && !disabled}
        anchor={target}
        placement={placement}
        offset={offset}
        surface={false}
        presenceTimeout={250}
        role="tooltip"
        data-nx-tooltip=""
        data-warm={warmFrom ? '' : undefined}
        data-interactive={interactive ? '' : undefined}
        className="nx-tip"
        onDismiss={(reason) => reason === 'outside' || reason === 'escape' ? hide() : undefined}
        onPointerEnter={() => {
          pointerOnTip.current = true;
          clearTimeout(hideTimer.current);
        }}
        onPointerLeave={() => {
          pointerOnTip.current = false;
          requestHide();
        }}
      >
        <span className="nx-tip__text">{text}</span>
        {keys != null && <kbd className="nx-tip__kbd">{keys}</kbd>}
      </AnchoredPopup>
    </>
  );
}

/** For tests: no tooltip shown and no recent one. */
export function resetTooltips() {
  registry.current = undefined;
  registry.lastHidden = -Infinity;
  registry.lastRect = undefined;
}
