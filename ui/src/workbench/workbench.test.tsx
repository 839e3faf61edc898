import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { surfaceOf, mountPage } from '../entry';
import { installPointerEvent } from '../test/pointerEvent';
import { installResizeObserver } from '../test/resizeObserver';
import { A, B, fakeTransport, row, shellOf } from '../workspace/testTransport';
import { MainApp } from './MainApp';
import { PaneSplitter } from './PaneSplitter';
import { WindowControls } from './WindowControls';
import { clampWidth, klineMaximum, usePersistedWidth } from './widths';

const KEY = 'strovant.watchlist_width';

// The stock view draws its K-line panel with a canvas library the test document cannot run; a silent
// stand-in lets the shell be checked around it.
vi.mock('klinecharts', async () => {
  const stub = await import('../test/klinechartsStub');
  return stub.klinechartsModule(stub.silentChart());
});

beforeAll(installResizeObserver);

installPointerEvent();

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__STROVANT_SHELL__;
  document.documentElement.removeAttribute('data-surface');
});

describe('page entry', () => {
  it.each([
    ['?window=tray', 'tray'],
    ['?window=main', 'main'],
    ['', 'main'],
    ['?window=TRAY', 'main'],
  ])('%s gives the %s surface', (search, surface) => {
    expect(surfaceOf(search)).toBe(surface);
  });

  it('stops with an error when the root container is missing', () => {
    const doc = document.implementation.createHTMLDocument('x');
    expect(() => mountPage(doc, '')).toThrow('Missing #root container');
  });

  it('marks the tray surface on the document element', () => {
    const doc = document.implementation.createHTMLDocument('x');
    doc.body.innerHTML = '<div id="root"></div>';
    const { surface, root } = mountPage(doc, '?window=tray');
    expect(surface).toBe('tray');
    expect(doc.documentElement.getAttribute('data-surface')).toBe('tray');
    act(() => root.unmount());
  });
});

describe('stored widths', () => {
  it.each([
    ['1000', 340],
    ['junk', 216],
    ['', 216],
    ['  ', 216],
    ['100', 180],
    ['250.6', 251],
  ])('stored %j opens at %d', (stored, width) => {
    localStorage.setItem(KEY, stored);
    const { result } = renderHook(() => usePersistedWidth(KEY, 216, 180, 340));
    expect(result.current[0]).toBe(width);
  });

  it('stores a set width as text and removes the key on reset', () => {
    const { result } = renderHook(() => usePersistedWidth(KEY, 216, 180, 340));
    act(() => result.current[1](300.2));
    expect(localStorage.getItem(KEY)).toBe('300');
    act(() => result.current[2]());
    expect(result.current[0]).toBe(216);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('follows a lowered maximum at once and restores the stored width when it rises', () => {
    localStorage.setItem('k', '700');
    const { result, rerender } = renderHook(({ max }) => usePersistedWidth('k', 520, 340, max), { initialProps: { max: 960 } });
    expect(result.current[0]).toBe(700);
    rerender({ max: 600 });
    expect(result.current[0]).toBe(600);
    rerender({ max: 960 });
    expect(result.current[0]).toBe(700);
    expect(localStorage.getItem('k')).toBe('700');
  });

  it.each([
    [1000, 630],
    [2000, 1440],
    [600, 340],
    [0, undefined],
  ])('a row of %d px allows a K-line column of %s px', (total, max) => {
    expect(klineMaximum(total)).toBe(max);
  });

  it('collapses a range whose maximum is below its minimum', () => {
    expect(clampWidth(500, 340, 200)).toBe(340);
  });
});

describe('PaneSplitter', () => {
  function setup(direction: 'left' | 'right', width = 400) {
    const onChange = vi.fn();
    const onReset = vi.fn();
    render(<PaneSplitter label="分隔" direction={direction} width={width} minimum={300} maximum={600} onChange={onChange} onReset={onReset} />);
    const line = screen.getByRole('separator', { name: '分隔' });
    line.setPointerCapture = vi.fn();
    line.releasePointerCapture = vi.fn();
    return { line, onChange, onReset };
  }

  it('widens a right pane dragged to the left and ignores a second pointer', () => {
    const { line, onChange } = setup('right');
    fireEvent.pointerDown(line, { button: 0, pointerId: 1, clientX: 500 });
    expect(document.body.dataset.svResizing).toBe('col');
    expect(line.getAttribute('data-dragging')).toBe('true');
    fireEvent.pointerMove(line, { pointerId: 2, clientX: 100 });
    fireEvent.pointerDown(line, { button: 0, pointerId: 2, clientX: 100 });
    fireEvent.pointerMove(line, { pointerId: 1, clientX: 450 });
    fireEvent.pointerMove(line, { pointerId: 1, clientX: 450 });
    expect(onChange.mock.calls).toEqual([[450]]);
    fireEvent.pointerUp(line, { pointerId: 1 });
    expect(document.body.dataset.svResizing).toBeUndefined();
    fireEvent.pointerMove(line, { pointerId: 1, clientX: 300 });
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it.each<['left' | 'right', string, boolean, number]>([
    ['left', 'ArrowRight', false, 424],
    ['left', 'ArrowLeft', true, 352],
    ['right', 'ArrowRight', false, 376],
    ['right', 'ArrowLeft', true, 448],
  ])('a %s pane with %s (shift %s) becomes %d', (direction, key, shiftKey, width) => {
    const { line, onChange } = setup(direction);
    fireEvent.keyDown(line, { key, shiftKey });
    expect(onChange).toHaveBeenCalledWith(width);
  });

  it('clamps key steps and resets on double click', () => {
    const { line, onChange, onReset } = setup('left', 590);
    fireEvent.keyDown(line, { key: 'ArrowRight', shiftKey: true });
    expect(onChange).toHaveBeenCalledWith(600);
    fireEvent.doubleClick(line);
    expect(onReset).toHaveBeenCalled();
    expect(line.getAttribute('aria-valuenow')).toBe('590');
    expect(line.getAttribute('title')).toBe('拖动调整宽度，双击恢复默认');
  });
});

describe('window controls', () => {
  const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)';
  it('are drawn in the shell on Windows and send their commands', () => {
    vi.stubGlobal('navigator', { ...navigator, userAgent: WINDOWS });
    const windowCommand = vi.fn();
    window.__STROVANT_SHELL__ = { windowCommand };
    render(<WindowControls />);
    fireEvent.click(screen.getByRole('button', { name: '最小化窗口' }));
    fireEvent.click(screen.getByRole('button', { name: '最大化或还原窗口' }));
    fireEvent.click(screen.getByRole('button', { name: '关闭窗口' }));
    expect(windowCommand.mock.calls).toEqual([['minimize'], ['toggle_maximize'], ['close']]);
  });

  it('are not drawn in a plain browser', () => {
    vi.stubGlobal('navigator', { ...navigator, userAgent: WINDOWS });
    const { container } = render(<WindowControls />);
    expect(container.innerHTML).toBe('');
  });
});

describe('workbench', () => {
  it('opens the selected stock with header, splitters and the wake jump', async () => {
    const { transport } = fakeTransport({
      shellSnapshot: vi.fn(async () => shellOf({ watchlist: [row(A)], all: [row(A, { unread: true })] })),
    });
    render(<MainApp transport={transport} />);
    await waitFor(() => expect(screen.getByRole('heading', { name: '600000' })).toBeInTheDocument());
    expect(screen.getByRole('separator', { name: '调整自选列表与对话宽度' })).toBeInTheDocument();
    expect(screen.getByRole('separator', { name: '调整对话与 K 线宽度' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '移出自选' })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByRole('button', { name: '● 盯盘有新唤醒 →' }));
    expect(document.querySelector('.sv-workbench-root')).toHaveAttribute('data-mode', 'monitor');
  });

  it('with the sidebar collapsed has no watchlist splitter and offers the expand button', async () => {
    localStorage.setItem('strovant.sidebar_collapsed', 'true');
    const { transport } = fakeTransport({ shellSnapshot: vi.fn(async () => shellOf({ watchlist: [row(A)], all: [] })) });
    render(<MainApp transport={transport} />);
    await waitFor(() => expect(screen.getByRole('heading', { name: '600000' })).toBeInTheDocument());
    expect(screen.queryByRole('separator', { name: '调整自选列表与对话宽度' })).toBeNull();
    expect(screen.queryByRole('button', { name: '● 盯盘有新唤醒 →' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '展开股票列表' }));
    expect(screen.getByRole('separator', { name: '调整自选列表与对话宽度' })).toBeInTheDocument();
    expect(localStorage.getItem('strovant.sidebar_collapsed')).toBe('false');
  });

  it('looks a typed query up, lists the newest hits in place of the watchlist and opens the chosen one', async () => {
    const searchSecurities = vi.fn(async (query: string) =>
      query === '000001' ? [{ instrument: { symbol: B, name: '平安银行', kind: 'stock', price_scale: 100 }, pinyin: 'payh' }] : [],
    );
    const { transport } = fakeTransport({ shellSnapshot: vi.fn(async () => shellOf({ watchlist: [row(A)], all: [] })), searchSecurities });
    render(<MainApp transport={transport} />);
    await waitFor(() => expect(screen.getByRole('heading', { name: '600000' })).toBeInTheDocument());
    const input = screen.getByRole('searchbox', { name: '搜索证券' });
    fireEvent.change(input, { target: { value: '00000' } });
    fireEvent.change(input, { target: { value: '000001' } });
    const hit = await screen.findByRole('button', { name: /^平安银行/ });
    expect(searchSecurities).toHaveBeenCalledTimes(1);
    expect(searchSecurities).toHaveBeenCalledWith('000001');
    fireEvent.click(hit);
    await waitFor(() => expect(transport.recordSearchView).toHaveBeenCalledWith(B));
    expect(input).toHaveValue('');
    fireEvent.change(input, { target: { value: 'zzz' } });
    expect(await screen.findByText('未匹配到证券')).toBeInTheDocument();
  });
});
