import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { Button } from './Button';
import { Dialog, type DialogTone } from './Dialog';
import { useLocale } from './LocaleProvider';

export interface ConfirmOptions {
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  tone?: DialogTone;
  size?: 'sm' | 'md' | 'lg' | number;
  align?: 'start' | 'center';
  dismissible?: boolean;
  origin?: 'trigger' | 'center' | { x: number; y: number };
  confirmText?: ReactNode;
  cancelText?: ReactNode;
}

interface Request {
  id: number;
  options: ConfirmOptions;
  resolve(answer: boolean): void;
  open: boolean;
}

// Module-wide queue of confirmations; the first host the page mounted renders it.
let queue: Request[] = [];
let serial = 0;
const subscribers = new Set<() => void>();
const hosts: Array<{ token: symbol; auto: boolean }> = [];
let autoHost: { element: HTMLElement; root: Root } | undefined;

function publish(next: Request[]) {
  queue = next;
  subscribers.forEach((notify) => notify());
}

function ensureHost() {
  if (hosts.some((host) => !host.auto) || autoHost) return;
  const element = document.createElement('div');
  element.setAttribute('data-nx-confirmer', '');
  document.body.appendChild(element);
  const root = createRoot(element);
  autoHost = { element, root };
  root.render(<ConfirmHost auto />);
}

/** Asks the user; answers true for confirm and false for cancel, Escape, a scrim click, or no document. */
export function confirm(input: ReactNode | ConfirmOptions): Promise<boolean> {
  if (typeof document === 'undefined') return Promise.resolve(false);
  const options: ConfirmOptions = typeof input === 'object' && input !== null && 'title' in (input as object) ? (input as ConfirmOptions) : { title: input as ReactNode };
  return new Promise<boolean>((resolve) => {
    publish([...queue, { id: ++serial, options, resolve, open: true }]);
    ensureHost();
  });
}

function answer(id: number, value: boolean) {
  const request = queue.find((r) => r.id === id);
  if (!request || !request.open) return;
  request.resolve(value);
  publish(queue.map((r) => (r.id === id ? { ...r, open: false } : r)));
}

function remove(id: number) {
  publish(queue.filter((r) => r.id !== id));
}

function ConfirmDialog({ request }: { request: Request }) {
  const { t } = useLocale();
  const confirmRef = useRef<HTMLButtonElement | null>(null);
  const cancelRef = useRef<HTMLButtonElement | null>(null);
  const { options } = request;
  const danger = options.tone === 'danger';
  return (
    <Dialog
      open={request.open}
      onOpenChange={(open) => !open && answer(request.id, false)}
      onExited={() => remove(request.id)}
      role="alertdialog"
      title={options.title}
      description={options.description}
      icon={options.icon}
      tone={options.tone}
      size={options.size ?? 'sm'}
      align={options.align ?? (options.icon != null ? 'start' : 'center')}
      dismissible={options.dismissible ?? true}
      origin={options.origin}
      initialFocus={danger ? cancelRef : confirmRef}
      actions={
        <>
          <Button ref={cancelRef} size="lg" variant="soft" onClick={() => answer(request.id, false)}>
            {options.cancelText ?? t['confirm.cancel']}
          </Button>
          <Button ref={confirmRef} size="lg" variant={danger ? 'danger' : 'primary'} onClick={() => answer(request.id, true)}>
            {options.confirmText ?? t['confirm.confirm']}
          </Button>
        </>
      }
    />
  );
}

const subscribe = (notify: () => void) => {
  subscribers.add(notify);
  return () => void subscribers.delete(notify);
};

/** The host that renders: the first one the page mounted, else the automatic one. */
function renderingHost(): symbol | undefined {
  return (hosts.find((host) => !host.auto) ?? hosts[0])?.token;
}

/** Renders pending confirmations; only the first host mounted by the page renders. */
export function ConfirmHost({ auto = false }: { auto?: boolean }) {
  const [token] = useState(() => Symbol('confirm-host'));
  const [active, setActive] = useState(false);
  const requests = useSyncExternalStore(subscribe, () => queue, () => queue);
  useEffect(() => {
    hosts.push({ token, auto });
    const update = () => setActive(renderingHost() === token);
    update();
    subscribers.add(update);
    subscribers.forEach((notify) => notify());
    return () => {
      hosts.splice(hosts.findIndex((host) => host.token === token), 1);
      subscribers.delete(update);
      subscribers.forEach((notify) => notify());
    };
  }, [token, auto]);
  if (!active) return null;
  return (
    <>
      {requests.map((request) => (
        <ConfirmDialog key={request.id} request={request} />
      ))}
    </>
  );
}

/** For tests: forget pending requests and the automatic host. */
export function resetConfirmations() {
  queue = [];
  autoHost?.root.unmount();
  autoHost?.element.remove();
  autoHost = undefined;
}
