import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getToasts, resetToasts } from '../kit/toast';
import { loadMarkdownRenderer, MarkdownView } from './MarkdownView';

// These cases read what the renderer drew at once, so it is loaded before them.
beforeAll(() => loadMarkdownRenderer());

beforeEach(() => resetToasts());
afterEach(() => vi.unstubAllGlobals());

describe('MarkdownView', () => {
  it('renders a mermaid fence as a plain code block', () => {
    const { container } = render(<MarkdownView content={'```mermaid\ngraph TD; A-->B\n```'} />);
    expect(container.querySelector('svg[id^="mermaid"]')).toBeNull();
    expect(container.textContent).toContain('graph TD; A-->B');
    expect(container.querySelector('.nx-codeblock')).not.toBeNull();
  });

  it('removes raw script and event handlers from the reply', () => {
    const { container } = render(<MarkdownView content={'正文<script>window.bad=1</script><img src="x" onerror="window.bad=2">'} />);
    expect(container.querySelector('script')).toBeNull();
    expect(container.querySelector('[onerror]')).toBeNull();
  });

  it('copies a link target on click instead of navigating', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    render(<MarkdownView content="见 [公告](https://example.com/a)" />);
    const link = screen.getByText('公告');
    expect(link.closest('a')?.hasAttribute('href')).toBe(false);
    expect(link.closest('a')?.getAttribute('title')).toBe('https://example.com/a');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    await act(async () => {
      link.dispatchEvent(click);
    });
    expect(writeText).toHaveBeenCalledWith('https://example.com/a');
    expect(getToasts().map((t) => t.title)).toContain('链接已复制');
  });

  it('shows an unfinished link while streaming as plain text', () => {
    const { container } = render(<MarkdownView content="见 [公告](https://exa" streaming />);
    expect(container.querySelector('a')).toBeNull();
  });

  it.each([
    ['right', true],
    ['center', false],
  ])('a numeric cell aligned %s is marked numeric: %s', (align, numeric) => {
    const rule = align === 'right' ? '---:' : ':---:';
    const { container } = render(<MarkdownView content={`| 涨幅 | 名称 |\n| ${rule} | --- |\n| 12.3% | 浦发 |`} />);
    const cells = container.querySelectorAll('td');
    expect(cells[0].classList.contains('is-num')).toBe(numeric);
    expect(cells[1].classList.contains('is-num')).toBe(false);
    expect(container.querySelector('.sv-md-table-shell .sv-md-table table')).not.toBeNull();
  });

  it('drops a left alignment from cells', () => {
    const { container } = render(<MarkdownView content={'| a |\n| :--- |\n| 1 |'} />);
    expect((container.querySelector('td') as HTMLElement).style.textAlign).toBe('');
  });

  it('renders task items as disabled checkboxes and rules as dividers', () => {
    const { container } = render(<MarkdownView content={'- [x] 已完成\n- [ ] 未完成\n\n---\n\n后文'} />);
    const boxes = [...container.querySelectorAll('input.sv-md-checkbox')] as HTMLInputElement[];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([
      [true, true],
      [false, true],
    ]);
    expect(container.querySelector('.sv-md-divider')).not.toBeNull();
    fireEvent.click(boxes[1]);
    expect(boxes[1].checked).toBe(false);
  });
});
