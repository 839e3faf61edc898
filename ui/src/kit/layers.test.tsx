import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { FocusScope } from './FocusScope';
import { lockScroll, markBackgroundInert, useEscapeLayer } from './layers';

function Layer({ name, onEscape }: { name: string; onEscape: (name: string) => void }) {
  useEscapeLayer(true, () => onEscape(name));
  return <div>{name}</div>;
}

describe('escape stack', () => {
  it('runs only the layer opened last, and the one below once that is gone', () => {
    const calls: string[] = [];
    const { rerender } = render(
      <>
        <Layer name="lower" onEscape={(n) => calls.push(n)} />
        <Layer name="upper" onEscape={(n) => calls.push(n)} />
      </>,
    );
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(calls).toEqual(['upper']);
    rerender(<Layer name="lower" onEscape={(n) => calls.push(n)} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(calls).toEqual(['upper', 'lower']);
  });

  it('leaves a key another handler already took', () => {
    const onEscape = vi.fn();
    render(<Layer name="only" onEscape={onEscape} />);
    const event = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, bubbles: true });
    event.preventDefault();
    document.dispatchEvent(event);
    expect(onEscape).not.toHaveBeenCalled();
  });
});

describe('scroll lock', () => {
  it('saves the root overflow and padding at the first lock and restores them at the last release', () => {
    const root = document.documentElement;
    root.style.overflow = 'scroll';
    root.style.paddingRight = '3px';
    const widths = vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(1015);
    vi.spyOn(root, 'clientWidth', 'get').mockReturnValue(1000);
    const first = lockScroll();
    const second = lockScroll();
    expect([root.style.overflow, root.style.paddingRight]).toEqual(['hidden', '15px']);
    first();
    first();
    expect(root.style.overflow).toBe('hidden');
    second();
    expect([root.style.overflow, root.style.paddingRight]).toEqual(['scroll', '3px']);
    widths.mockRestore();
  });
});

describe('inert background', () => {
  it('marks the other children of the body, skips layers, and unmarks when the last modal closes', () => {
    document.body.innerHTML = '<main id="page"></main><div id="toasts" data-nx-toaster></div><div id="a" data-nx-layer></div><div id="b" data-nx-layer></div><div id="live" aria-live="polite"></div>';
    const marked = (id: string) => document.getElementById(id)!.hasAttribute('inert') || document.getElementById(id)!.getAttribute('aria-hidden') === 'true';
    const a = document.getElementById('a')!;
    const b = document.getElementById('b')!;
    const releaseA = markBackgroundInert(a);
    const releaseB = markBackgroundInert(b);
    expect(marked('page')).toBe(true);
    expect(marked('toasts')).toBe(false);
    expect(marked('b')).toBe(false);
    expect(marked('live')).toBe(false);
    releaseB();
    expect(marked('page')).toBe(true);
    releaseA();
    expect(marked('page')).toBe(false);
    document.body.innerHTML = '';
  });
});

describe('FocusScope', () => {
  function Harness() {
    const [open, setOpen] = useState(false);
    const [opener, setOpener] = useState(true);
    return (
      <main>
        <section data-testid="section" tabIndex={-1}>
          {opener && (
            <button onClick={() => setOpen(true)}>打开</button>
          )}
        </section>
        {open && (
          <FocusScope data-testid="scope">
            <button>第一</button>
            <button data-autofocus="">第二</button>
            <button onClick={() => setOpen(false)}>关闭</button>
            <button
              onClick={() => {
                setOpener(false);
                setOpen(false);
              }}
            >
              移除并关闭
            </button>
          </FocusScope>
        )}
      </main>
    );
  }

  it('moves focus in, wraps Tab at both ends and restores focus to the opener', async () => {
    render(<Harness />);
    const opener = screen.getByText('打开');
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByText('第二'));
    screen.getByText('移除并关闭').focus();
    fireEvent.keyDown(screen.getByText('移除并关闭'), { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByText('第一'));
    fireEvent.keyDown(screen.getByText('第一'), { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByText('移除并关闭'));
    await act(async () => fireEvent.click(screen.getByText('关闭')));
    expect(document.activeElement).toBe(opener);
  });

  it('falls back to the nearest remaining ancestor that can take focus when the opener is gone', async () => {
    render(<Harness />);
    const opener = screen.getByText('打开');
    opener.focus();
    fireEvent.click(opener);
    await act(async () => fireEvent.click(screen.getByText('移除并关闭')));
    expect(document.activeElement).toBe(screen.getByTestId('section'));
  });
});
