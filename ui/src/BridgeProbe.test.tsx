import { render, screen, act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeProbe, EVENT_NAMES } from './BridgeProbe';

class FakeEventSource {
  static last: FakeEventSource | undefined;
  listeners = new Map<string, (event: MessageEvent<string>) => void>();
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  closed = false;
  constructor(public url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(name: string, fn: (event: MessageEvent<string>) => void) {
    this.listeners.set(name, fn);
  }
  removeEventListener(name: string) {
    this.listeners.delete(name);
  }
  close() {
    this.closed = true;
  }
}

describe('BridgeProbe', () => {
  beforeEach(() => vi.stubGlobal('EventSource', FakeEventSource));
  afterEach(() => vi.unstubAllGlobals());

  it('posts an empty JSON object to the snapshot command and shows the result', async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ ok: { version: '0.1.3' } })));
    vi.stubGlobal('fetch', fetchMock);
    render(<BridgeProbe />);
    expect(await screen.findByTestId('snapshot')).toHaveTextContent('"version": "0.1.3"');
    expect(fetchMock).toHaveBeenCalledWith('/ipc/shell_snapshot', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
      credentials: 'same-origin',
    });
  });

  it('shows the error code and message of an error answer', async () => {
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ err: { code: 'task_failed', message: '坏了' } })));
    render(<BridgeProbe />);
    expect(await screen.findByTestId('snapshot-error')).toHaveTextContent('task_failed：坏了');
  });

  it('listens to the four event names on /events and lists what arrives', async () => {
    vi.stubGlobal('fetch', async () => new Response('{"ok":null}'));
    const { unmount } = render(<BridgeProbe />);
    const source = FakeEventSource.last!;
    expect(source.url).toBe('/events');
    expect([...source.listeners.keys()]).toEqual([...EVENT_NAMES]);
    act(() => source.listeners.get('strovant://navigate')!(new MessageEvent('x', { data: '{"view":"stock"}' })));
    expect(screen.getByTestId('events')).toHaveTextContent('strovant://navigate {"view":"stock"}');
    unmount();
    expect(source.closed).toBe(true);
  });
});
