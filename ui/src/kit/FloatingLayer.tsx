import { forwardRef, useEffect, useLayoutEffect, useRef, type CSSProperties, type HTMLAttributes, type ReactNode, type RefObject } from 'react';
import { cx } from './cx';
import { FocusScope } from './FocusScope';
import { useEscapeLayer, useInertBackground, useScrollLock } from './layers';
import { trackPointerPresses, zoomOrigin } from './pointerOrigin';
import { Portal } from './Portal';
import { useMergedRef } from './useMergedRef';
import { usePresence } from './usePresence';
import './overlays.css';

export interface FloatingLayerProps extends Omit<HTMLAttributes<HTMLDivElement>, 'role'> {
  open: boolean;
  onOpenChange?(open: boolean): void;
  placement?: 'center' | 'top' | 'bottom' | 'left' | 'right';
  modal?: boolean;
  dismissible?: boolean;
  /** The card's width in pixels (or any length); "auto" sizes it to its content. */
  size?: number | string;
  role?: 'dialog' | 'alertdialog';
  initialFocus?: RefObject<HTMLElement | null>;
  restoreFocus?: boolean;
  origin?: 'trigger' | 'center' | { x: number; y: number };
  onExited?(): void;
  labelledBy?: string;
  describedBy?: string;
  cardClassName?: string;
  cardStyle?: CSSProperties;
  children: ReactNode;
}

trackPointerPresses();

/** The base of modal dialogs: scrim, card, focus trap, scroll lock, inert page and the zoom from the opener. */
export const FloatingLayer = forwardRef<HTMLDivElement, FloatingLayerProps>(function FloatingLayer(
  {
    open,
    onOpenChange,
    placement = 'center',
    modal = true,
    dismissible = true,
    size,
    role = 'dialog',
    initialFocus,
    restoreFocus = true,
    origin,
    onExited,
    labelledBy,
    describedBy,
    className,
    cardClassName,
    cardStyle,
    style,
    children,
    ...rest
  },
  forwarded,
) {
  const presence = usePresence<HTMLDivElement>(open, 320);
  const layer = useRef<HTMLDivElement | null>(null);
  const ref = useMergedRef(layer, forwarded);
  const wasMounted = useRef(false);

  // The zoom point is read while rendering the opening, before the focus scope inside moves focus away
  // from the control that opened the layer.
  const zooms = placement === 'center' || origin !== undefined;
  const opening = useRef<{ open: boolean; point: { x: number; y: number } | null }>({ open: false, point: null });
  if (open && !opening.current.open && typeof window !== 'undefined') {
    const chosen = origin ?? 'trigger';
    opening.current.point = !zooms ? null : chosen === 'center' ? { x: innerWidth / 2, y: innerHeight / 2 } : chosen === 'trigger' ? zoomOrigin() : chosen;
  }
  opening.current.open = open;
  const point = opening.current.point;

  useEffect(() => {
    if (presence.mounted) wasMounted.current = true;
    else if (wasMounted.current) {
      wasMounted.current = false;
      onExited?.();
    }
  }, [presence.mounted, onExited]);

  // The card grows out of the point: its transform origin is that point in the card's own box.
  useLayoutEffect(() => {
    const node = presence.ref.current;
    if (!node || !point) return;
    let x = node.offsetLeft;
    let y = node.offsetTop;
    for (let parent = node.offsetParent as HTMLElement | null; parent; parent = parent.offsetParent as HTMLElement | null) {
      x += parent.offsetLeft;
      y += parent.offsetTop;
    }
    node.style.transformOrigin = `${point.x - x}px ${point.y - y}px`;
  }, [point, presence.mounted, presence.ref]);

  useScrollLock(presence.mounted && modal);
  useInertBackground(layer, open && modal && presence.mounted);
  useEscapeLayer(open && dismissible, () => onOpenChange?.(false));

  if (!presence.mounted) return null;
  const card = presence.ref;
  const width = size === undefined ? 400 : size;
  return (
    <Portal>
      <div
        ref={ref}
        className={cx('nx-float', modal && 'nx-float--modal', className)}
        data-nx-layer=""
        data-state={presence.state}
        data-placement={placement}
        data-zoom={point ? '' : undefined}
        style={style}
        {...rest}
      >
        {modal && <div className="nx-float__scrim" aria-hidden="true" onClick={() => dismissible && onOpenChange?.(false)} />}
        <FocusScope
          ref={card}
          layer={layer}
          initialFocus={initialFocus}
          restoreFocus={restoreFocus}
          className={cx('nx-float__card', cardClassName)}
          role={role}
          aria-modal={modal || undefined}
          aria-labelledby={labelledBy}
          aria-describedby={describedBy}
          style={
            {
              '--_w': width === 'auto' ? 'auto' : typeof width === 'number' ? `${width}px` : width,
              ...cardStyle,
            } as CSSProperties
          }
        >
          {children}
        </FocusScope>
      </div>
    </Portal>
  );
});
