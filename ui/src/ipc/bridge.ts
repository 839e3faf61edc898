// The page's path to the back end over the loopback bridge: each command is `POST /ipc/<command>` with
// the arguments as a JSON object (camelCase keys), answered by {"ok": result} or {"err": {code, message}};
// every event arrives on the one server-sent event stream `GET /events`, under its event name, with its
// payload as JSON text. The session cookie travels with both.

/** The event names the back end sends on its stream. */
export const EVENT_NAMES = {
  aiStream: 'strovant://ai-stream',
  stateChanged: 'strovant://state-changed',
  navigate: 'strovant://navigate',
  updateStatus: 'strovant://update-status',
  trayShown: 'strovant://tray-shown',
} as const;

export type EventName = (typeof EVENT_NAMES)[keyof typeof EVENT_NAMES];

/**
 * Calls one command; resolves with its result and rejects with the back end's {code, message}, the
 * bridge's text for a refused request, or the network error.
 */
export async function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
    credentials: 'same-origin',
  });
  let answer: { ok?: unknown; err?: unknown };
  try {
    answer = (await response.json()) as { ok?: unknown; err?: unknown };
  } catch {
    throw `命令 ${command} 的应答无法读取（HTTP ${response.status}）`;
  }
  if (answer !== null && typeof answer === 'object' && 'err' in answer) throw answer.err;
  if (answer === null || typeof answer !== 'object' || !('ok' in answer)) {
    throw `命令 ${command} 的应答无法读取（HTTP ${response.status}）`;
  }
  return answer.ok as T;
}

type Handler = (payload: unknown) => void;

// One event stream for the whole page: it opens with the first subscription and stays open for the
// page's life, so a subscription released and made again (a remount) never reconnects. Each event name
// is registered once on the stream and fans out to its handlers.
let source: EventSource | null = null;
const handlers = new Map<string, Set<Handler>>();
// The host keeps no backlog for a stream that dropped: what was sent while it was away is lost, so each
// opening after the first tells these handlers to re-read what they show.
const reconnectHandlers = new Set<() => void>();
let opened = 0;

function openStream(): EventSource {
  const stream = new EventSource('/events', { withCredentials: true });
  stream.addEventListener('open', () => {
    opened += 1;
    if (opened === 1) return;
    for (const handler of [...reconnectHandlers]) {
      try {
        handler();
      } catch (error) {
        console.error(error);
      }
    }
  });
  return stream;
}

function streamFor(name: string): void {
  source ??= openStream();
  if (handlers.has(name)) return;
  const set = new Set<Handler>();
  handlers.set(name, set);
  source.addEventListener(name, (event) => {
    let payload: unknown;
    try {
      payload = JSON.parse((event as MessageEvent<string>).data);
    } catch {
      return; // a frame that is not JSON carries nothing the page can use
    }
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  });
}

/** Registers a handler for one event name; resolves with the function that releases it. */
export async function listenEvent<T = unknown>(name: string, handler: (payload: T) => void): Promise<() => void> {
  streamFor(name);
  const set = handlers.get(name)!;
  const entry: Handler = (payload) => handler(payload as T);
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

/**
 * Registers a handler for every reconnect of the event stream (each opening after the first); resolves
 * with the function that releases it.
 */
export async function listenReconnect(handler: () => void): Promise<() => void> {
  source ??= openStream();
  const entry = () => handler();
  reconnectHandlers.add(entry);
  return () => {
    reconnectHandlers.delete(entry);
  };
}

/** Closes the event stream and forgets every handler (tests start each case afresh with it). */
export function resetEventStream(): void {
  source?.close();
  source = null;
  opened = 0;
  handlers.clear();
  reconnectHandlers.clear();
}
