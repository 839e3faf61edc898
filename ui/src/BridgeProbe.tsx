import { useEffect, useState } from 'react';

// The four event names the back end sends on its one event stream.
export const EVENT_NAMES = [
  'strovant://state-changed',
  'strovant://ai-stream',
  'strovant://navigate',
  'strovant://update-status',
] as const;

type Snapshot =
  | { state: 'loading' }
  | { state: 'ok'; result: unknown }
  | { state: 'err'; code: string; message: string };

interface Received {
  seq: number;
  name: string;
  data: string;
}

// Calls one back-end command over the loopback bridge: the answer is {"ok": result} or {"err": {code, message}}.
export async function invokeBridge(command: string, args: object = {}): Promise<unknown> {
  const response = await fetch(`/ipc/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
    credentials: 'same-origin',
  });
  const answer = (await response.json()) as { ok?: unknown; err?: { code: string; message: string } };
  if (answer.err) throw answer.err;
  return answer.ok;
}

// A page that proves the path from the page to the back end: it asks for the shell snapshot once and
// lists every event that arrives on the event stream.
export function BridgeProbe() {
  const [snapshot, setSnapshot] = useState<Snapshot>({ state: 'loading' });
  const [events, setEvents] = useState<Received[]>([]);
  const [connected, setConnected] = useState(false);

  useEffect(() => {
    let live = true;
    invokeBridge('shell_snapshot').then(
      (result) => live && setSnapshot({ state: 'ok', result }),
      (error: { code?: string; message?: string }) =>
        live && setSnapshot({ state: 'err', code: error.code ?? 'network', message: error.message ?? String(error) }),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const source = new EventSource('/events');
    let seq = 0;
    source.onopen = () => setConnected(true);
    source.onerror = () => setConnected(false);
    const listeners = EVENT_NAMES.map((name) => {
      const listener = (event: MessageEvent<string>) =>
        setEvents((list) => [...list.slice(-49), { seq: ++seq, name, data: event.data }]);
      source.addEventListener(name, listener);
      return listener;
    });
    return () => {
      EVENT_NAMES.forEach((name, i) => source.removeEventListener(name, listeners[i]));
      source.close();
    };
  }, []);

  return (
    <main style={{ font: '14px/1.6 system-ui, sans-serif', padding: 24 }}>
      <h1 style={{ fontSize: 20 }}>Pellion</h1>
      <section>
        <h2 style={{ fontSize: 16 }}>壳快照</h2>
        {snapshot.state === 'loading' && <p data-testid="snapshot-state">正在读取…</p>}
        {snapshot.state === 'ok' && (
          <pre data-testid="snapshot" style={{ whiteSpace: 'pre-wrap' }}>
            {JSON.stringify(snapshot.result, null, 2)}
          </pre>
        )}
        {snapshot.state === 'err' && (
          <p data-testid="snapshot-error">
            读取失败：{snapshot.code}：{snapshot.message}
          </p>
        )}
      </section>
      <section>
        <h2 style={{ fontSize: 16 }}>事件 {connected ? '（已连接）' : '（未连接）'}</h2>
        <ol data-testid="events">
          {events.map((event) => (
            <li key={event.seq}>
              <code>{event.name}</code> {event.data}
            </li>
          ))}
        </ol>
      </section>
    </main>
  );
}
