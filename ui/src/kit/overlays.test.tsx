import { act, fireEvent, render as renderRaw, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState, type ReactElement, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Button } from './Button';
import { confirm, ConfirmHost, resetConfirmations } from './confirm';
import { ContextMenu } from './ContextMenu';
import { Dialog } from './Dialog';
import { LocaleProvider } from './LocaleProvider';
import { Menu } from './Menu';
import { inSafeTriangle, typeAheadTarget } from './menuContext';
import { MenuItem } from './MenuItem';
import { MenuCheckboxItem } from './MenuCheckboxItem';
import { Popover } from './Popover';
import { resetToasts, toast } from './toast';
import { Toaster } from './Toaster';
import { resetTooltips, splitShortcut, Tooltip } from './Tooltip';

const Chinese = ({ children }: { children: ReactNode }) => <LocaleProvider locale="zh-CN">{children}</LocaleProvider>;
const render = (ui: ReactElement) => renderRaw(ui, { wrapper: Chinese });
const isInert = (element: Element) => element.hasAttribute('inert') || element.getAttribute('aria-hidden') === 'true';

describe('Dialog', () => {
  function TwoDialogs() {
    const [lower, setLower] = useState(true);
    const [upper, setUpper] = useState(true);
    return (
      <>
        <main data-testid="page">页面</main>
        <Dialog open={lower} onOpenChange={setLower} title="下层" />
        <Dialog open={upper} onOpenChange={setUpper} title="上层" />
      </>
    );
  }

  it('closes only the upper of two dialogs on Escape and keeps the page inert until both are gone', async () => {
    render(<TwoDialogs />);
    const page = screen.getByTestId('page').parentElement!;
    await waitFor(() => expect(isInert(page)).toBe(true));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '上层' })).toBeNull());
    expect(screen.getByRole('dialog', { name: '下层' })).toBeInTheDocument();
    expect(isInert(page)).toBe(true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(isInert(page)).toBe(false);
  });

  it('labels the card by its title and description, closes from its close button, and hands a form submit over', async () => {
    const onSubmit = vi.fn();
    const onOpenChange = vi.fn();
    render(
      <Dialog defaultOpen title="记录成交" description="写入个人账本" closable as="form" onSubmit={onSubmit} onOpenChange={onOpenChange} actions={<Button type="submit">保存</Button>} />,
    );
    const dialog = await screen.findByRole('dialog', { name: '记录成交' });
    expect(dialog).toHaveAccessibleDescription('写入个人账本');
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    await userEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(onSubmit).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it('does not close on Escape when not dismissible', async () => {
    const onOpenChange = vi.fn();
    render(<Dialog open title="必须选择" dismissible={false} onOpenChange={onOpenChange} />);
    await screen.findByRole('dialog');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onOpenChange).not.toHaveBeenCalled();
  });
});

describe('confirm', () => {
  afterEach(() => resetConfirmations());

  it('mounts a host by itself when the page has none, and Escape answers false', async () => {
    let answer: Promise<boolean> | undefined;
    act(() => {
      answer = confirm('清理本地行情缓存？');
    });
    const dialog = await screen.findByRole('alertdialog', { name: '清理本地行情缓存？' });
    expect(document.querySelector('[data-nx-confirmer]')).not.toBeNull();
    expect(dialog).toBeInTheDocument();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await expect(answer).resolves.toBe(false);
  });

  it('leaves the automatic host once the page mounts its own', async () => {
    act(() => void confirm('第一问'));
    await screen.findByRole('alertdialog', { name: '第一问' });
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    render(<ConfirmHost />);
    act(() => void confirm('第二问'));
    await screen.findByRole('alertdialog', { name: '第二问' });
    expect(screen.getAllByRole('alertdialog')).toHaveLength(1);
    // The page's host sits inside the page's Chinese locale; the automatic one outside it would say "OK".
    expect(screen.getByRole('button', { name: '确定' })).toBeInTheDocument();
  });

  it.each([
    ['danger', '取消'],
    [undefined, '删除'],
  ] as const)('with tone %s focuses %s first', async (tone, focused) => {
    render(<ConfirmHost />);
    let answer: Promise<boolean> | undefined;
    act(() => {
      answer = confirm({ title: '删除成交流水？', description: '删除后不可恢复', tone, confirmText: '删除' });
    });
    await waitFor(() => expect(screen.getByRole('button', { name: focused })).toHaveFocus());
    await userEvent.click(screen.getByRole('button', { name: '删除' }));
    await expect(answer).resolves.toBe(true);
    expect(document.querySelector('[data-nx-confirmer]')).toBeNull();
  });
});

describe('toasts', () => {
  beforeEach(() => {
    resetToasts();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  });
  afterEach(() => {
    vi.useRealTimers();
    act(() => resetToasts());
  });

  const shown = () => Array.from(document.querySelectorAll('.nx-toast:not([data-leaving])')).map((node) => node.textContent);

  it('keeps at most four: a fifth sends the oldest away', async () => {
    render(<Toaster position="top-right" />);
    act(() => {
      for (let i = 1; i <= 5; i++) toast(`第${i}条`);
    });
    await act(async () => {});
    expect(shown()).toEqual(['第5条', '第4条', '第3条', '第2条']);
    await act(async () => vi.advanceTimersByTime(300));
    expect(document.querySelectorAll('.nx-toast')).toHaveLength(4);
  });

  it('pauses while hovered and keeps at least 800 ms after the pointer leaves', async () => {
    render(<Toaster position="top-right" duration={4200} />);
    act(() => void toast.success('已保存'));
    await act(async () => {});
    const node = screen.getByRole('status', { name: '' });
    await act(async () => vi.advanceTimersByTime(4000));
    fireEvent.pointerEnter(node);
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(shown()).toEqual(['已保存']);
    fireEvent.pointerLeave(node);
    await act(async () => vi.advanceTimersByTime(700));
    expect(shown()).toEqual(['已保存']);
    await act(async () => vi.advanceTimersByTime(150));
    expect(shown()).toEqual([]);
  });

  it('updates a toast in place by id, announces danger assertively and stays with duration 0', async () => {
    render(<Toaster position="top-right" />);
    act(() => void toast({ id: 'sync', title: '同步中', description: '正在下载日线', duration: 0 }));
    act(() => void toast.danger({ id: 'sync', title: '同步失败', duration: 0 }));
    await act(async () => {});
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('同步失败');
    expect(alert).not.toHaveTextContent('正在下载日线');
    expect(alert).toHaveAttribute('aria-live', 'assertive');
    expect(screen.getByRole('button', { name: '关闭' })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(shown()).toEqual(['同步失败']);
    act(() => toast.dismiss());
    await act(async () => vi.advanceTimersByTime(300));
    expect(document.querySelectorAll('.nx-toast')).toHaveLength(0);
  });
});

describe('Tooltip', () => {
  beforeEach(() => {
    resetTooltips();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  });
  afterEach(() => vi.useRealTimers());

  it('shows after 380 ms, moves at once to the next target, and skips the delay within 320 ms of hiding', async () => {
    render(
      <>
        <Tooltip content="第一">
          <button>一</button>
        </Tooltip>
        <Tooltip content="第二|Ctrl+K">
          <button>二</button>
        </Tooltip>
      </>,
    );
    // The newest tooltip comes last; one that is leaving may still be in the page.
    const tip = () => Array.from(document.querySelectorAll('[role="tooltip"]')).at(-1)?.textContent;
    fireEvent.pointerEnter(screen.getByText('一'), { pointerType: 'mouse' });
    await act(async () => vi.advanceTimersByTime(370));
    expect(tip()).toBeUndefined();
    await act(async () => vi.advanceTimersByTime(20));
    expect(tip()).toBe('第一');
    fireEvent.pointerLeave(screen.getByText('一'));
    fireEvent.pointerEnter(screen.getByText('二'), { pointerType: 'mouse' });
    await act(async () => {});
    expect(tip()).toBe('第二Ctrl+K');
    expect(screen.getByText('二')).toHaveAttribute('aria-describedby', Array.from(document.querySelectorAll('[role="tooltip"]')).at(-1)!.id);
    fireEvent.pointerLeave(screen.getByText('二'));
    await act(async () => vi.advanceTimersByTime(150));
    expect(screen.getByText('二')).toHaveAttribute('aria-describedby');
    await act(async () => vi.advanceTimersByTime(20));
    expect(screen.getByText('二')).not.toHaveAttribute('aria-describedby');
    // Within 320 ms of the last hide the next tooltip shows at once.
    fireEvent.pointerEnter(screen.getByText('一'), { pointerType: 'mouse' });
    await act(async () => {});
    expect(screen.getByText('一')).toHaveAttribute('aria-describedby');
  });

  it('splits a shortcut at the first bar', () => {
    expect(splitShortcut('搜索|Ctrl+K|x')).toEqual(['搜索', 'Ctrl+K|x']);
    expect(splitShortcut('设置')).toEqual(['设置', undefined]);
  });
});

describe('menus', () => {
  it.each([
    [['Apple', 'Banana', 'Blueberry', 'Bob', 'Cherry'], 1, 'b', 2],
    [['Apple', 'Banana', 'Blueberry', 'Bob', 'Cherry'], 3, 'bb', 1], // same letter cycles, wrapping
    [['Apple', 'Banana', 'Blueberry', 'Bob', 'Cherry'], 1, 'bo', 3], // longer text searches from the current item
    [['Apple', 'Banana', 'Blueberry', 'Bob', 'Cherry'], -1, 'ch', 4],
    [['  Delta ', 'echo'], 1, 'd', 0],
    [['Apple'], 0, 'z', undefined],
  ])('type-ahead over %j from %s with %j goes to %s', (texts, current, typed, target) => {
    expect(typeAheadTarget(texts, current, typed)).toBe(target);
  });

  it.each([
    [{ x: 100, y: 50 }, true],
    [{ x: 150, y: 20 }, true],
    [{ x: 100, y: 150 }, false],
    [{ x: 100, y: 10 }, false],
  ])('the safe triangle from (50, 50) to a submenu at x 200 holds %j: %s', (point, inside) => {
    expect(inSafeTriangle(point, { x: 50, y: 50 }, { left: 200, right: 360, top: 0, bottom: 120 })).toBe(inside);
  });

  function Dropdown({ onPick }: { onPick: (name: string) => void }) {
    return (
      <Menu trigger={<button>均线</button>} aria-label="均线菜单">
        {['Apple', 'Banana', 'Blueberry', 'Bob'].map((name) => (
          <MenuItem key={name} onSelect={() => onPick(name)}>
            {name}
          </MenuItem>
        ))}
        <MenuCheckboxItem>BOLL 布林带</MenuCheckboxItem>
      </Menu>
    );
  }

  it('opens from the keyboard on the first item, cycles "bb", jumps with "bo" and returns focus on choice', async () => {
    const onPick = vi.fn();
    render(<Dropdown onPick={onPick} />);
    const trigger = screen.getByText('均线');
    trigger.focus();
    fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    await waitFor(() => expect(screen.getByRole('menuitem', { name: 'Apple' })).toHaveFocus());
    const menu = screen.getByRole('menu');
    fireEvent.keyDown(menu, { key: 'b' });
    expect(screen.getByRole('menuitem', { name: 'Banana' })).toHaveFocus();
    fireEvent.keyDown(menu, { key: 'b' });
    expect(screen.getByRole('menuitem', { name: 'Blueberry' })).toHaveFocus();
    await new Promise((done) => setTimeout(done, 550));
    fireEvent.keyDown(menu, { key: 'b' });
    fireEvent.keyDown(menu, { key: 'o' });
    expect(screen.getByRole('menuitem', { name: 'Bob' })).toHaveFocus();
    fireEvent.keyDown(menu, { key: 'End' });
    expect(screen.getByRole('menuitemcheckbox')).toHaveFocus();
    await userEvent.click(screen.getByRole('menuitemcheckbox'));
    expect(screen.getByRole('menuitemcheckbox')).toHaveAttribute('aria-checked', 'true');
    await userEvent.click(screen.getByRole('menuitem', { name: 'Bob' }));
    expect(onPick).toHaveBeenCalledWith('Bob');
    expect(trigger).toHaveAttribute('aria-expanded', 'false');
    expect(trigger).toHaveFocus();
  });

  it('opens no second context menu from inside an open one', async () => {
    render(
      <ContextMenu aria-label="工作台快捷操作菜单" menu={<MenuItem>加入自选</MenuItem>}>
        <div data-testid="area">区域</div>
      </ContextMenu>,
    );
    fireEvent.contextMenu(screen.getByTestId('area'), { clientX: 40, clientY: 60 });
    const item = await screen.findByRole('menuitem', { name: '加入自选' });
    fireEvent.contextMenu(item, { clientX: 50, clientY: 70 });
    expect(screen.getAllByRole('menu')).toHaveLength(1);
  });
});

describe('Popover', () => {
  it('toggles from its trigger, focuses its first control and returns focus on Escape', async () => {
    render(
      <Popover trigger={<button>仓位</button>} aria-label="仓位卡片">
        <input aria-label="股数" />
      </Popover>,
    );
    const trigger = screen.getByText('仓位');
    await userEvent.click(trigger);
    expect(trigger).toHaveAttribute('aria-expanded', 'true');
    await waitFor(() => expect(screen.getByLabelText('股数')).toHaveFocus());
    fireEvent.keyDown(screen.getByLabelText('股数'), { key: 'Escape' });
    expect(trigger).toHaveAttribute('aria-expanded', 'false');
    expect(trigger).toHaveFocus();
  });
});
