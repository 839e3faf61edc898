import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getToasts, resetToasts } from '../kit/toast';
import { ChatMessage, finishText, phaseText, rememberedTextOf } from './ChatMessage';

beforeEach(() => resetToasts());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('status texts', () => {
  it.each<[Parameters<typeof phaseText>, string]>([
    [['context', 'stock', 0], 'Pellion正在读取五周期结构与盘口'],
    [['thinking', 'account', 9000], 'Pellion正在汇总持仓与盈亏账本'],
    [['thinking', 'stock', 2199], 'Pellion正在核对所属指数与今日动态'],
    [['thinking', 'stock', 2200], 'Pellion正在分析买卖点与防守空间'],
    [['tool', 'stock', 0], 'Pellion正在调用仓位记录工具'],
    [['answering', 'stock', 0], 'Pellion正在回答'],
  ])('phase %j', (args, text) => {
    expect(phaseText(...args)).toBe(text);
  });

  it.each<[Parameters<typeof finishText>[0], string]>([
    ['tool_called', 'Pellion已调用仓位记录  '],
    ['stopped', 'Pellion已停止  '],
    ['failed', 'Pellion已中断  '],
    ['completed', 'Pellion  '],
    [null, 'Pellion  '],
  ])('finish %s', (finish, prefix) => {
    expect(finishText(finish, 1500).startsWith(prefix)).toBe(true);
  });
});

describe('ChatMessage', () => {
  const REPLY = '结论：持有\n<strovant_entry_watch>{"a":1}</strovant_entry_watch>\n继续观察';

  it('shows the reply without its blocks, remembers that text, and copies it', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const { container } = render(<ChatMessage from="assistant" content={REPLY} finish="completed" elapsedMs={1200} />);
    expect(container.textContent).not.toContain('strovant');
    const turn = container.querySelector('.sv-ai-turn')!;
    expect(rememberedTextOf(turn)).toBe('结论：持有\n继续观察');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '复制回复' }));
    });
    expect(writeText).toHaveBeenCalledWith('结论：持有\n继续观察');
    expect(screen.getByRole('button', { name: '已复制回复' })).toBeInTheDocument();
  });

  it('reports a failed copy', async () => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) } });
    document.execCommand = vi.fn(() => false);
    render(<ChatMessage from="assistant" content="正文" />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '复制回复' }));
    });
    expect(getToasts().map((t) => t.title)).toContain('复制失败，请检查剪贴板权限');
  });

  it('while streaming shows the phase and neither copy button nor failure notice', () => {
    const { container } = render(<ChatMessage from="assistant" content="部分" streaming phase="answering" startedAtMs={Date.now()} finish="failed" />);
    expect(screen.getByRole('status')).toHaveTextContent('Pellion正在回答');
    expect(screen.queryByRole('button', { name: '复制回复' })).toBeNull();
    expect(container.querySelector('.sv-ai-failed-alert')).toBeNull();
  });

  it('a failed turn carries the notice', () => {
    const { container } = render(<ChatMessage from="assistant" content="" finish="failed" elapsedMs={800} />);
    expect(container.querySelector('.sv-ai-failed-alert')).not.toBeNull();
    expect(screen.queryByRole('button', { name: '复制回复' })).toBeNull();
  });
});
