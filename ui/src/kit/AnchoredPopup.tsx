import {
  createContext,
  forwardRef,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  type CSSProperties,
  type HTMLAttributes,
  type ReactNode,
  type RefObject,
} from 'react';
import { cx } from './cx';
import { useEscapeLayer } from './layers';
import { computePosition, rectOf, type PlacementOptions, type Rect } from './position';
import { Portal } from './Portal';
import { useMergedRef } from './useMergedRef';
import { usePresence } from './usePresence';

/** An anchor is an element or anything that reports a rectangle, such as a pointer position. */
export type Anchor = Element | { getBoundingClientRect(): Rect | DOMRect };

export type DismissReason = 'outside' | 'escape';

interface PopupParent {
  register(node: HTMLElement): () => void;
}
const PopupParentContext = createContext<PopupParent | null>(null);
const PopupOpenContext = createContext(true);

/** Whether the popup around this content is open; items freeze their marks while it closes. */
export function usePopupOpen(): boolean {
  return useContext(PopupOpenContext);
}

export interface AnchoredPopupProps extends Omit<HTMLAttributes<HTMLDivElement>, 'children'>, PlacementOptions {
  open: boolean;
  anchor: RefObject<Anchor | null> | Anchor | null;
  matchWidth?: boolean | 'min';
  /** Elements whose presses count as inside (the trigger, a field). */
  inside?: Array<RefObject<Element | null>>;
  onDismiss?(reason: DismissReason): void;
  surface?: boolean;
  /** How long the popup may take to leave, before the motion scale. */
  presenceTimeout?: number;
  children: ReactNode;
}

function anchorOf(anchor: AnchoredPopupProps['anchor']): Anchor | null {
  if (!anchor) return null;
  if ('current' in (anchor as object) && !(anchor instanceof Element)) return (anchor as RefObject<Anchor | null>).current;
  return anchor as Anchor;
}

function viewportSize() {
  const root = document.documentElement;
  return { width: root.clientWidth || window.innerWidth, height: window.innerHeight };
}

/**
 * The floating surface of menus, popovers, the combobox list and the calendar: mounted with presence in
 * a portal, placed against its anchor, re-placed on scroll and resize, dismissed by an outside press or
 * by Escape. Popups opened from inside it register with it, so a press in them is not "outside".
 */
export const AnchoredPopup = forwardRef<HTMLDivElement, AnchoredPopupProps>(function AnchoredPopup(
  {
    open,
    anchor,
    placement = 'bottom',
    offset = 8,
    alignOffset = 0,
    padding = 8,
    flip = true,
    shift = true,
    matchWidth,
    inside = [],
    onDismiss,
    surface = true,
    presenceTimeout = 200,
    className,
    style,
    children,
    ...rest
  },
  forwarded,
) {
  const presence = usePresence<HTMLDivElement>(open, presenceTimeout);
  const ref = useMergedRef(presence.ref, forwarded);
  const parent = useContext(PopupParentContext);
  const children_ = useRef(new Set<HTMLElement>());
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;
  const insideRef = useRef(inside);
  insideRef.current = inside;
  const anchorRef = useRef(anchor);
  anchorRef.current = anchor;

  const register = useCallback((node: HTMLElement) => {
    children_.current.add(node);
    return () => void children_.current.delete(node);
  }, []);

  const place = useCallback(() => {
    const node = presence.ref.current;
    const target = anchorOf(anchorRef.current);
    if (!node || !target) return;
    const viewport = viewportSize();
    const anchorRect = target.getBoundingClientRect();
    if (matchWidth) node.style[matchWidth === 'min' ? 'minWidth' : 'width'] = `${anchorRect.width}px`;
    const scrolls = [node, ...Array.from(node.querySelectorAll<HTMLElement>('.nx-scroll'))].map((el) => [el, el.scrollTop] as const);
    node.style.setProperty('--nx-popup-avail-h', '100000px');
    node.style.setProperty('--nx-popup-avail-w', `${viewport.width - 2 * padding}px`);
    const size = { width: node.offsetWidth, height: node.offsetHeight };
    const position = computePosition({
      anchor: rectOf(anchorRect.left, anchorRect.top, anchorRect.width, anchorRect.height),
      size,
      viewport,
      placement,
      offset,
      alignOffset,
      padding,
      flip,
      shift,
    });
    node.style.setProperty('--nx-popup-avail-h', `${position.availableHeight}px`);
    node.style.setProperty('--nx-popup-avail-w', `${position.availableWidth}px`);
    node.style.left = `${position.x}px`;
    node.style.top = `${position.y}px`;
    node.setAttribute('data-side', position.side);
    node.setAttribute('data-align', position.align);
    for (const [el, top] of scrolls) el.scrollTop = top;
  }, [presence.ref, matchWidth, placement, offset, alignOffset, padding, flip, shift]);

  useLayoutEffect(() => {
    if (presence.mounted) place();
  }, [presence.mounted, place]);

  // Re-place at most once per frame on outside scrolls, resizes and size changes of anchor or popup.
  useEffect(() => {
    if (!presence.mounted || !open) return;
    let frame = 0;
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(() => ((frame = 0), place()));
    };
    const onScroll = (event: Event) => {
      if (!presence.ref.current?.contains(event.target as Node)) schedule();
    };
    document.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', schedule);
    window.visualViewport?.addEventListener('resize', schedule);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(schedule) : undefined;
    const target = anchorOf(anchorRef.current);
    if (target instanceof Element) observer?.observe(target);
    if (presence.ref.current) observer?.observe(presence.ref.current);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', schedule);
      window.visualViewport?.removeEventListener('resize', schedule);
      observer?.disconnect();
    };
  }, [presence.mounted, presence.ref, open, place]);

  useLayoutEffect(() => {
    const node = presence.ref.current;
    if (!parent || !node || !presence.mounted) return;
    return parent.register(node);
  }, [parent, presence.mounted, presence.ref]);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node;
      const node = presence.ref.current;
      if (node?.contains(target)) return;
      const a = anchorOf(anchorRef.current);
      if (a instanceof Element && a.contains(target)) return;
      if (insideRef.current.some((r) => r.current?.contains(target))) return;
      for (const child of children_.current) if (child.contains(target)) return;
      dismissRef.current?.('outside');
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [open, presence.ref]);

  useEscapeLayer(open, () => dismissRef.current?.('escape'));

  if (!presence.mounted) return null;
  return (
    <Portal>
      <PopupParentContext.Provider value={{ register }}>
        <PopupOpenContext.Provider value={open}>
          <div
            ref={ref}
            data-nx-popup=""
            data-state={presence.state}
            className={cx('nx-popup', surface && 'nx-popup--surface', className)}
            style={{ position: 'fixed', left: 0, top: 0, ...(style as CSSProperties) }}
            {...rest}
          >
            {children}
          </div>
        </PopupOpenContext.Provider>
      </PopupParentContext.Provider>
    </Portal>
  );
});
