import type { ReactNode } from 'react';

// The module-wide toast store shared by every viewport: a list, newest first.

export type ToastTone = 'neutral' | 'success' | 'warning' | 'danger' | 'info';

export interface ToastOptions {
  id?: string;
  title?: ReactNode;
  description?: ReactNode;
  icon?: ReactNode | false;
  duration?: number;
  closable?: boolean;
  action?: { label: ReactNode; onClick(): void; dismiss?: boolean };
  live?: 'polite' | 'assertive' | 'off';
  onDismiss?(): void;
}

export interface ToastRecord extends ToastOptions {
  id: string;
  tone: ToastTone;
  createdAt: number;
  /** Grows when the toast is updated in place, so its timer restarts. */
  revision: number;
  leaving: boolean;
}

let toasts: ToastRecord[] = [];
let serial = 0;
const listeners = new Set<() => void>();

function publish(next: ToastRecord[]) {
  toasts = next;
  listeners.forEach((notify) => notify());
}

export function subscribeToasts(notify: () => void): () => void {
  listeners.add(notify);
  return () => void listeners.delete(notify);
}

export function getToasts(): ToastRecord[] {
  return toasts;
}

function raise(tone: ToastTone, input: ReactNode | ToastOptions): string {
  const options: ToastOptions =
    typeof input === 'object' && input !== null && !('$$typeof' in (input as object)) && !Array.isArray(input)
      ? (input as ToastOptions)
      : { title: input as ReactNode };
  const existing = options.id ? toasts.find((t) => t.id === options.id && !t.leaving) : undefined;
  if (existing) {
    // The new record replaces the old one; only these three carry over when it leaves them out.
    const updated: ToastRecord = {
      ...options,
      leaving: false,
      tone,
      id: existing.id,
      createdAt: existing.createdAt,
      closable: options.closable ?? existing.closable,
      live: options.live ?? existing.live,
      onDismiss: options.onDismiss ?? existing.onDismiss,
      revision: existing.revision + 1,
    };
    publish(toasts.map((t) => (t.id === existing.id ? updated : t)));
    return existing.id;
  }
  const id = options.id ?? `nx-toast-${++serial}`;
  publish([{ ...options, id, tone, createdAt: Date.now(), revision: 0, leaving: false }, ...toasts.filter((t) => t.id !== id)]);
  return id;
}

/** Marks a toast (or every toast) as leaving; the viewport removes it after its exit animation. */
function dismiss(id?: string): void {
  publish(toasts.map((t) => (id === undefined || t.id === id ? { ...t, leaving: true } : t)));
}

/** Removes a toast that finished leaving and runs its `onDismiss`. */
export function removeToast(id: string): void {
  const gone = toasts.find((t) => t.id === id);
  if (!gone) return;
  publish(toasts.filter((t) => t.id !== id));
  gone.onDismiss?.();
}

type ToastFunction = ((input: ReactNode | ToastOptions) => string) & {
  success(input: ReactNode | ToastOptions): string;
  warning(input: ReactNode | ToastOptions): string;
  danger(input: ReactNode | ToastOptions): string;
  error(input: ReactNode | ToastOptions): string;
  info(input: ReactNode | ToastOptions): string;
  dismiss(id?: string): void;
};

export const toast: ToastFunction = Object.assign((input: ReactNode | ToastOptions) => raise('neutral', input), {
  success: (input: ReactNode | ToastOptions) => raise('success', input),
  warning: (input: ReactNode | ToastOptions) => raise('warning', input),
  danger: (input: ReactNode | ToastOptions) => raise('danger', input),
  error: (input: ReactNode | ToastOptions) => raise('danger', input),
  info: (input: ReactNode | ToastOptions) => raise('info', input),
  dismiss,
});

/** For tests: an empty store. */
export function resetToasts(): void {
  serial = 0;
  publish([]);
}
