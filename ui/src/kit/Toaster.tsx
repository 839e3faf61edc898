import { useEffect, useLayoutEffect, useRef, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from 'react';
import { Button } from './Button';
import { cx } from './cx';
import { Icon } from './Icon';
import { useLocale } from './LocaleProvider';
import { animate, animateReorder, motionScale, snapshotRects } from './motion';
import { Portal } from './Portal';
import { getToasts, removeToast, subscribeToasts, toast as toastApi, type ToastRecord } from './toast';
import { useBreakpoint } from './useMediaQuery';
import './overlays.css';

export type ToastPosition = `${'top' | 'bottom'}-${'left' | 'center' | 'right'}`;

export interface ToasterProps {
  position?: ToastPosition;
  max?: number;
  duration?: number;
  pauseOnHover?: boolean;
  offset?: number;
  label?: string;
  closeLabel?: string;
}

const MIN_REMAINING = 800;
const EXIT_MS = 170;

const GLYPHS: Record<ToastRecord['tone'], string> = {
  success: 'm7 10.5 2.2 2.2L13.5 8',
  danger: 'm7.5 7.5 5 5m0-5-5 5',
  warning: 'M10 6.5v4.2M10 13.4v.01',
  info: 'M10 9.2v4.3M10 6.6v.01',
  neutral: 'M7 12c0-3 5-3 5-5.5a2.2 2.2 0 0 0-4.3-.6',
};

function ToastItem({ record, position, duration, pauseOnHover, closeLabel }: { record: ToastRecord; position: ToastPosition; duration: number; pauseOnHover: boolean; closeLabel: string }) {
  const node = useRef<HTMLDivElement | null>(null);
  const remaining = useRef(record.duration ?? duration);
  const started = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const holds = useRef(new Set<string>());
  const pressOnText = useRef(false);
  const effective = record.duration ?? duration;
  const sticky = effective <= 0;
  const top = position.startsWith('top');

  const start = () => {
    clearTimeout(timer.current);
    if (sticky || holds.current.size > 0) return;
    started.current = Date.now();
    timer.current = setTimeout(() => toastApi.dismiss(record.id), remaining.current);
  };
  const hold = (reason: string) => {
    if (holds.current.has(reason)) return;
    if (holds.current.size === 0 && !sticky && timer.current !== undefined) {
      clearTimeout(timer.current);
      remaining.current = Math.max(MIN_REMAINING, remaining.current - (Date.now() - started.current));
    }
    holds.current.add(reason);
  };
  const release = (reason: string) => {
    if (!holds.current.delete(reason)) return;
    if (holds.current.size === 0) start();
  };

  // A new revision restarts the timer with the full duration.
  useEffect(() => {
    remaining.current = effective;
    if (!record.leaving) start();
    return () => clearTimeout(timer.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [record.revision, effective, record.leaving]);

  useEffect(() => {
    const onSelection = () => {
      const selection = document.getSelection();
      const inside = !!selection && !selection.isCollapsed && !!node.current?.contains(selection.anchorNode);
      if (inside) hold('selection');
      else release('selection');
    };
    document.addEventListener('selectionchange', onSelection);
    return () => document.removeEventListener('selectionchange', onSelection);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useLayoutEffect(() => {
    animate(node.current, [{ opacity: 0, transform: `translateY(${top ? -32 : 32}px) scale(0.84)` }, { opacity: 1, transform: 'none' }], { spring: 'bouncy' });
    // Entering once, when mounted.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!record.leaving) return;
    const side = position.endsWith('right') ? 'translateX(56px)' : position.endsWith('left') ? 'translateX(-56px)' : `translateY(${top ? -24 : 24}px)`;
    const animation = animate(node.current, [{ opacity: 1, transform: 'none' }, { opacity: 0, transform: `${side} scale(0.92)` }], { duration: EXIT_MS, easing: 'ease-in', fill: 'forwards' });
    const fallback = setTimeout(() => removeToast(record.id), EXIT_MS * motionScale() + 80);
    animation?.finished.then(() => removeToast(record.id), () => undefined);
    return () => clearTimeout(fallback);
  }, [record.leaving, record.id, position, top]);

  const danger = record.tone === 'danger';
  const live = record.live ?? (danger ? 'assertive' : 'polite');
  const closable = record.closable ?? sticky;

  const onPointerDown = (event: ReactPointerEvent) => {
    const onText = !!(event.target as Element).closest('.nx-toast__title, .nx-toast__desc') && event.pointerType !== 'touch';
    pressOnText.current = onText;
    if (onText) {
      hold('press');
      const up = () => {
        release('press');
        document.removeEventListener('pointerup', up, true);
      };
      document.addEventListener('pointerup', up, true);
    }
  };
  const onClick = (event: React.MouseEvent) => {
    if ((event.target as Element).closest('button')) return;
    const selection = document.getSelection();
    if (pressOnText.current || (selection && !selection.isCollapsed && node.current?.contains(selection.anchorNode))) return;
    toastApi.dismiss(record.id);
  };

  return (
    <div
      ref={node}
      className="nx-toast"
      data-tone={record.tone}
      data-toast-id={record.id}
      data-leaving={record.leaving ? '' : undefined}
      role={danger ? 'alert' : 'status'}
      aria-live={live}
      aria-atomic="true"
      tabIndex={0}
      onPointerEnter={() => pauseOnHover && hold('hover')}
      onPointerLeave={() => release('hover')}
      onFocus={() => hold('focus')}
      onBlur={(event) => !event.currentTarget.contains(event.relatedTarget) && release('focus')}
      onPointerDown={onPointerDown}
      onClick={onClick}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.stopPropagation();
          toastApi.dismiss(record.id);
        }
      }}
    >
      {record.icon !== false && (
        <span className="nx-toast__icon" aria-hidden="true">
          {record.icon ?? (
            <svg viewBox="0 0 20 20" className="nx-icon">
              <path pathLength={1} className="nx-toast__glyph" d={GLYPHS[record.tone]} />
            </svg>
          )}
        </span>
      )}
      <div className="nx-toast__text">
        {record.title != null && <div className="nx-toast__title">{record.title}</div>}
        {record.description != null && <div className="nx-toast__desc">{record.description}</div>}
      </div>
      {record.action && (
        <Button
          size="sm"
          className="nx-toast__action"
          onClick={() => {
            record.action!.onClick();
            if (record.action!.dismiss !== false) toastApi.dismiss(record.id);
          }}
        >
          {record.action.label}
        </Button>
      )}
      {closable && (
        <Button className="nx-toast__close" variant="ghost" size="sm" iconOnly aria-label={closeLabel} onClick={() => toastApi.dismiss(record.id)}>
          <Icon name="x" />
        </Button>
      )}
    </div>
  );
}

/** The toast viewport: at most `max` toasts stay; the oldest beyond it leave. */
export function Toaster({ position, max = 4, duration = 4200, pauseOnHover = true, offset = 20, label, closeLabel }: ToasterProps) {
  const { t } = useLocale();
  const wide = useBreakpoint('sm');
  const where: ToastPosition = position ?? (wide ? 'top-right' : 'bottom-center');
  const list = useSyncExternalStore(subscribeToasts, getToasts, getToasts);
  const viewport = useRef<HTMLOListElement | null>(null);
  const rects = useRef<Map<Element, DOMRect>>(new Map());

  useEffect(() => {
    const staying = list.filter((record) => !record.leaving);
    for (const record of staying.slice(max)) toastApi.dismiss(record.id);
  }, [list, max]);

  // Toasts that moved glide to their new places.
  useLayoutEffect(() => {
    animateReorder(rects.current);
    rects.current = snapshotRects(viewport.current ? Array.from(viewport.current.querySelectorAll('.nx-toast')) : []);
  }, [list]);

  const ordered = where.startsWith('top') ? list : [...list].reverse();
  return (
    <Portal>
      <section
        className={cx('nx-toaster')}
        aria-label={label ?? t['toast.label']}
        data-position={where}
        data-nx-layer=""
        data-nx-toaster=""
        style={{ '--_offset': `${offset}px` } as React.CSSProperties}
      >
        <ol ref={viewport} className="nx-toaster__list">
          {ordered.map((record) => (
            <li key={record.id} className="nx-toaster__item">
              <ToastItem record={record} position={where} duration={duration} pauseOnHover={pauseOnHover} closeLabel={closeLabel ?? t['common.close']} />
            </li>
          ))}
        </ol>
      </section>
    </Portal>
  );
}
