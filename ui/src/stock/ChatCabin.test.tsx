import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installResizeObserver } from '../test/resizeObserver';
import { beforeAll, describe, expect, it } from 'vitest';
import type { ChatMessageView, StreamEntry } from '../ipc/types';
import { fakeTransport } from '../stock-sample/fakeBackend';
import { WorkspaceProvider } from '../workspace/WorkspaceProvider';
import { ChatCabin } from './ChatCabin';
import { PIN_THRESHOLD_PX } from './streamRules';

const reply: StreamEntry = {
  id: 3,
  kind: 'chat',
  occurred_at: '2026-12-25T10:00:00',
  message: { id: 3, role: 'assistant', content: '结构偏强。\n<strovant_followups>{"questions":["止损放哪里？"]}</strovant_followups>', position_action: null, entry_watch: null } as unknown as ChatMessageView,
};

function calls() {
  return (window as unknown as { __calls: Array<[string, unknown[]]> }).__calls;
}

beforeAll(installResizeObserver);

describe('stock stream composer', () => {
  it('offers the follow-up as placeholder, fills it with Tab and sends it with Enter', async () => {
    render(<WorkspaceProvider transport={fakeTransport({ entries: [reply] })}><ChatCabin /></WorkspaceProvider>);
    const input = await screen.findByRole('textbox', { name: '结构提问输入框' });
    await waitFor(() => expect(input).toHaveAttribute('placeholder', '止损放哪里？'));
    const user = userEvent.setup();
    await user.click(input);
    await user.keyboard('{Tab}');
    expect(input).toHaveValue('止损放哪里？');
    await user.keyboard('{Enter}');
    await waitFor(() => expect(calls().some(([name, args]) => name === 'startStockChat' && args[2] === '止损放哪里？')).toBe(true));
    expect(input).toHaveValue('');
  });

  it('keeps the streamed reply on screen as drawn when its stored copy takes over', async () => {
    const { container } = render(<WorkspaceProvider transport={fakeTransport()}><ChatCabin /></WorkspaceProvider>);
    const input = await screen.findByRole('textbox', { name: '结构提问输入框' });
    const user = userEvent.setup();
    await user.type(input, '现在能加仓吗？');
    await user.keyboard('{Enter}');
    await waitFor(() => expect(container.querySelector('.sv-ai-turn[data-streaming="true"] .sv-md')).not.toBeNull());
    const streamed = container.querySelector('.sv-ai-turn[data-streaming="true"] .sv-md');
    await waitFor(() => expect(container.querySelector('.sv-ai-turn[data-streaming="false"]')).not.toBeNull(), { timeout: 3000 });
    expect(container.querySelectorAll('.sv-ai-turn')).toHaveLength(1);
    expect(container.querySelector('.sv-ai-turn .sv-md')).toBe(streamed);
    expect(streamed).toHaveTextContent('30m 二买成立，可小仓位试探加仓，止损放在中枢上沿下方。');
    expect(container.querySelectorAll('.sv-user-msg')).toHaveLength(1);
  });

  it('gives the typed question back when sending fails', async () => {
    render(<WorkspaceProvider transport={fakeTransport({ failChat: true })}><ChatCabin /></WorkspaceProvider>);
    const input = await screen.findByRole('textbox', { name: '结构提问输入框' });
    await waitFor(() => expect(input).toHaveAttribute('placeholder', '围绕 浦发银行 问Pellion…'));
    const user = userEvent.setup();
    await user.type(input, '能买吗');
    await user.keyboard('{Enter}');
    await waitFor(() => expect(input).toHaveValue('能买吗'));
  });

  it('shows the history banner and no follow-up on an older day', async () => {
    render(<WorkspaceProvider transport={fakeTransport({ entries: [reply], shownDate: '2026-12-24' })}><ChatCabin /></WorkspaceProvider>);
    expect(await screen.findByText('正在回看 2026-12-24')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '返回今日' })).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: '结构提问输入框' })).toHaveAttribute('placeholder', '围绕 浦发银行 问Pellion…');
    expect(screen.getByRole('navigation', { name: '交易日正序刻度导航' }).querySelector('[aria-current="date"]')).toHaveAccessibleName('2026-12-24');
  });

  it(`stays pinned within ${PIN_THRESHOLD_PX} px of the end and offers "回到底部" once scrolled further up`, async () => {
    const { container } = render(<WorkspaceProvider transport={fakeTransport({ entries: [reply] })}><ChatCabin /></WorkspaceProvider>);
    await screen.findByText('结构偏强。');
    const scroller = container.querySelector<HTMLElement>('.sv-cabin__scroll')!;
    // the test document lays nothing out: a 1,000 px list in a 300 px window, its end at 699
    let top = 699;
    Object.defineProperty(scroller, 'scrollHeight', { configurable: true, value: 1000 });
    Object.defineProperty(scroller, 'clientHeight', { configurable: true, value: 300 });
    Object.defineProperty(scroller, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = v) });
    const scrollTo = async (to: number) => {
      top = to;
      fireEvent.scroll(scroller);
      await act(() => new Promise((done) => setTimeout(done, 5)));
    };
    const button = () => screen.queryByRole('button', { name: '回到底部' });
    await scrollTo(699);
    expect(button()).toBeNull();
    await scrollTo(699 - PIN_THRESHOLD_PX - 1);
    expect(button()).not.toBeNull();
    await scrollTo(699 - PIN_THRESHOLD_PX);
    expect(button()).toBeNull();
    await scrollTo(400);
    await userEvent.setup().click(button()!);
    await waitFor(() => expect(button()).toBeNull());
  });
});

describe('a proposal confirmed while the reply still streams', () => {
  it('books one fill: the stored reply shows the live confirmation instead of a fresh editor', async () => {
    const { fakeTransport: mocked, A, row, shellOf, streamOf } = await import('../workspace/testTransport');
    const { vi } = await import('vitest');
    const entries: StreamEntry[] = [];
    const draft = { symbol: A, action: 'open', shares: 100, price_scaled: 1234, stop_price_scaled: 1100 } as const;
    const { transport, emit } = mocked({
      shellSnapshot: vi.fn(async () => shellOf({ watchlist: [row(A)] })),
      stockStreamSnapshot: vi.fn(async () => ({ ...streamOf(A), entries: [...entries] })),
      insertFill: vi.fn(async (fill: { id: number }) => ({ ...fill, id: 41 })),
    });
    render(<WorkspaceProvider transport={transport}><ChatCabin /></WorkspaceProvider>);
    const input = await screen.findByRole('textbox', { name: '结构提问输入框' });
    const user = userEvent.setup();
    await user.type(input, '能买吗');
    await user.keyboard('{Enter}');
    const scope = { kind: 'stock', symbol: A, trade_date: '2026-01-05' };
    await act(async () => {
      emit('ai', { kind: 'thinking', request_id: 'r1', scope, prompt: '能买吗', phase: 'answering', elapsed_ms: 0 });
      emit('ai', { kind: 'text_delta', request_id: 'r1', delta: '可以试探' });
      emit('ai', { kind: 'position_action', request_id: 'r1', draft });
    });
    await user.click(await screen.findByRole('button', { name: /^确认/ }));
    await screen.findByRole('region', { name: '仓位记录已确认' });
    expect(transport.insertFill).toHaveBeenCalledTimes(1);

    entries.push(
      { id: 1, kind: 'chat', occurred_at: '2026-01-05T10:01:00', message: { id: 1, role: 'user', content: '能买吗' } as ChatMessageView },
      {
        id: 2,
        kind: 'chat',
        occurred_at: '2026-01-05T10:01:05',
        message: { id: 2, role: 'assistant', content: '可以试探', finish: 'completed', thinking_ms: 900, position_action: draft, confirmed_fill: null, entry_watch: null, entry_watch_activated: false } as unknown as ChatMessageView,
      },
    );
    await act(async () => emit('ai', { kind: 'finished', request_id: 'r1', finish: 'completed', elapsed_ms: 900, error: null }));
    await waitFor(() => expect(document.querySelector('.sv-ai-turn[data-streaming="true"]')).toBeNull());
    expect(screen.getAllByRole('region', { name: '仓位记录已确认' })).toHaveLength(1);
    expect(screen.queryByRole('button', { name: /^确认/ })).toBeNull();
    expect(transport.insertFill).toHaveBeenCalledTimes(1);
  });
});
