import { act, fireEvent, render as renderRaw, screen } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Alert } from './Alert';
import { Badge } from './Badge';
import { CodeBlock } from './CodeBlock';
import { Heading } from './Heading';
import { Inline } from './Inline';
import { ListGroup } from './ListGroup';
import { ListRow } from './ListRow';
import { LocaleProvider } from './LocaleProvider';
import { NumberRoll, rollDirection } from './NumberRoll';
import { ProgressBar } from './ProgressBar';
import { Stack } from './Stack';
import { compareValues, Table } from './Table';
import { Text } from './Text';

const Chinese = ({ children }: { children: ReactNode }) => <LocaleProvider locale="zh-CN">{children}</LocaleProvider>;
const render = (ui: ReactElement) => renderRaw(ui, { wrapper: Chinese });

interface Holding {
  symbol: string;
  name: string;
  shares: number;
}
const columns = [
  { key: 'name', header: '名称' },
  { key: 'symbol', header: '代码' },
  { key: 'shares', header: '股数', numeric: true, render: (row: Holding) => row.shares.toLocaleString('en-US') },
];

describe('Table', () => {
  it('shows exactly one row spanning every column when there are no rows', () => {
    render(<Table columns={columns} data={[]} />);
    const rows = screen.getAllByRole('row');
    expect(rows).toHaveLength(2);
    const cell = screen.getByRole('cell');
    expect(cell).toHaveAttribute('colspan', '3');
    expect(cell).toHaveTextContent('暂无数据');
    expect(rows[1]).toHaveAttribute('data-empty');
  });

  it('labels cells with their column, marks the primary and numeric cells, and keys rows by field', () => {
    render(<Table columns={columns} rowKey="symbol" data={[{ symbol: '600519.SH', name: '贵州茅台', shares: 1200 }]} />);
    const cells = screen.getAllByRole('cell');
    expect(cells.map((cell) => cell.getAttribute('data-label'))).toEqual(['名称', '代码', '股数']);
    expect(cells[0]).toHaveClass('nx-table__primary');
    expect(cells[2]).toHaveClass('is-num');
    expect(cells[2]).toHaveTextContent('1,200');
  });

  it('is a focusable labelled region when it scrolls', () => {
    const { rerender } = render(<Table columns={columns} data={[]} />);
    expect(screen.queryByRole('region')).toBeNull();
    rerender(
      <Chinese>
        <Table columns={columns} data={[]} scroll maxHeight={340} label="导入预览" />
      </Chinese>,
    );
    const region = screen.getByRole('region', { name: '导入预览' });
    expect(region).toHaveAttribute('tabindex', '0');
    expect(region).toHaveStyle({ maxHeight: '340px' });
  });

  it('sorts stably by value when a sortable header is clicked, cycling back to none', () => {
    const data = [
      { symbol: 'b', name: '乙', shares: 300 },
      { symbol: 'a', name: '甲', shares: 100 },
      { symbol: 'c', name: '丙', shares: 300 },
    ];
    render(<Table columns={[{ key: 'symbol', header: '代码' }, { key: 'shares', header: '股数', sortable: true }]} rowKey="symbol" data={data} />);
    const order = () => screen.getAllByRole('row').slice(1).map((row) => row.firstChild!.textContent);
    const header = screen.getByRole('button', { name: '股数' });
    fireEvent.click(header);
    expect(order()).toEqual(['a', 'b', 'c']);
    fireEvent.click(header);
    expect(order()).toEqual(['b', 'c', 'a']);
    expect(screen.getByRole('columnheader', { name: '股数' })).toHaveAttribute('aria-sort', 'descending');
    fireEvent.click(header);
    expect(order()).toEqual(['b', 'a', 'c']);
  });

  it.each([
    [null, 1, 1],
    [1, undefined, -1],
    [2, 10, -8],
    ['item 2', 'item 10', -1],
    [new Date(2026, 0, 2), new Date(2026, 0, 1), 86_400_000],
  ])('compareValues(%j, %j) has the sign of %s', (a, b, sign) => expect(Math.sign(compareValues(a, b))).toBe(Math.sign(sign)));
});

describe('ProgressBar', () => {
  it.each([
    [150, 100, false, '100', ''],
    [150, 100, true, '100', null],
    [-5, 100, false, '0', null],
    [40, 80, false, '40', null],
  ])('value %s of %s (no done state %s) is announced as %s', (value, max, noDoneState, now, done) => {
    render(<ProgressBar value={value} max={max} label="下载进度" noDoneState={noDoneState} />);
    const bar = screen.getByRole('progressbar', { name: '下载进度' });
    expect(bar).toHaveAttribute('aria-valuenow', now);
    expect(bar.getAttribute('data-done')).toBe(done);
  });

  it('is indeterminate without a value', () => {
    render(<ProgressBar label="安装" />);
    expect(screen.getByRole('progressbar')).not.toHaveAttribute('aria-valuenow');
    expect(screen.getByRole('progressbar')).toHaveAttribute('data-indeterminate');
  });
});

describe('CodeBlock', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => {
    vi.useRealTimers();
    Reflect.deleteProperty(navigator, 'clipboard');
  });

  it.each([
    ['copies', () => Promise.resolve(), 'copied', '已复制'],
    ['fails to copy', () => Promise.reject(new Error('denied')), 'failed', '复制失败'],
  ])('%s, says so, and returns to the idle icon after two seconds', async (_, writeText, state, said) => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn(writeText) }, configurable: true });
    const onCopy = vi.fn();
    render(<CodeBlock code={'print(1)\n'} language="python" onCopy={onCopy} />);
    const button = screen.getByRole('button', { name: '复制代码' });
    await act(async () => fireEvent.click(button));
    await act(async () => {});
    expect(button).toHaveAttribute('data-copy-state', state);
    expect(screen.getByRole('status')).toHaveTextContent(said);
    expect(onCopy).toHaveBeenCalledTimes(state === 'copied' ? 1 : 0);
    await act(async () => vi.advanceTimersByTime(1990));
    expect(button).toHaveAttribute('data-copy-state', state);
    await act(async () => vi.advanceTimersByTime(20));
    expect(button).toHaveAttribute('data-copy-state', 'idle');
  });

  it('labels the code group by label, title, language, else "代码"', () => {
    render(
      <>
        <CodeBlock code="a" />
        <CodeBlock code="b" language="sql" />
        <CodeBlock code="c" title="配置" language="json" />
      </>,
    );
    expect(screen.getAllByRole('group').map((group) => group.getAttribute('aria-label'))).toEqual(['代码', 'sql', '配置']);
    expect(screen.getByText('SQL')).toBeInTheDocument();
    expect(document.querySelector('code.language-json')).not.toBeNull();
  });
});

describe('NumberRoll', () => {
  it.each([
    ['9.99', '10.01', 1],
    ['10.01', '9.99', -1],
    ['10.00', '10.00', 1],
    ['—', '10.00', 1],
  ])('from %s to %s rolls %s', (a, b, direction) => expect(rollDirection(a, b)).toBe(direction));

  it('keeps the old copy only while a change animates and never for an unchanged value', () => {
    const { rerender, container } = render(<NumberRoll value="9.99" />);
    rerender(
      <Chinese>
        <NumberRoll value="9.99" />
      </Chinese>,
    );
    expect(container.querySelector('.nx-roll__old')).toBeNull();
    expect(container.querySelector('.nx-roll')).toHaveTextContent('9.99');
    rerender(
      <Chinese>
        <NumberRoll value="10.01" />
      </Chinese>,
    );
    // Without Web Animations (jsdom) the change completes at once.
    expect(container.querySelector('.nx-roll__value')).toHaveTextContent('10.01');
  });
});

describe('text and layout', () => {
  it('gives Text and Heading their type classes and tones', () => {
    render(
      <>
        <Text variant="caption" tone="subtle" truncate>
          说明
        </Text>
        <Heading level={3}>Pellion</Heading>
      </>,
    );
    expect(screen.getByText('说明')).toHaveClass('nx-text', 'nx-t-caption');
    expect(screen.getByText('说明')).toHaveAttribute('data-tone', 'subtle');
    expect(screen.getByRole('heading', { level: 3 })).toHaveClass('nx-t-h3');
  });

  it('puts a divider between the children of a Stack and spacing steps into custom properties', () => {
    const { container } = render(
      <Stack gap={2} divider>
        <span>一</span>
        {null}
        <span>二</span>
      </Stack>,
    );
    const stack = container.querySelector('.nx-stack') as HTMLElement;
    expect(stack.querySelectorAll('[role="separator"]')).toHaveLength(1);
    expect(stack.style.getPropertyValue('--nx-l-gap')).toBe('var(--nx-s-2)');
    const { container: row } = render(<Inline gap={0} justify="between" wrap={false} />);
    const inline = row.querySelector('.nx-inline') as HTMLElement;
    expect(inline.style.getPropertyValue('--nx-l-gap')).toBe('0px');
    expect(inline.style.getPropertyValue('--nx-l-justify')).toBe('space-between');
    expect(inline).toHaveClass('nx-inline--nowrap');
  });

  it('renders badges with a dot and list rows with label and description', () => {
    render(
      <>
        <Badge tone="danger" dot>
          买入
        </Badge>
        <ListGroup compact>
          <ListRow label="系统桌面通知" description="新的提醒弹出桌面通知">
            <input type="checkbox" aria-label="开关" />
          </ListRow>
        </ListGroup>
      </>,
    );
    expect(screen.getByText('买入')).toHaveAttribute('data-tone', 'danger');
    expect(screen.getByText('买入').querySelector('.nx-badge__dot')).not.toBeNull();
    expect(screen.getByText('新的提醒弹出桌面通知')).toHaveClass('nx-row__desc');
  });

  it.each([
    ['warning', 'alert'],
    ['danger', 'alert'],
    ['info', 'status'],
    ['accent', 'status'],
  ] as const)('an Alert of tone %s has the role %s', (tone, role) => {
    render(<Alert tone={tone} title="完整覆盖提示" />);
    expect(screen.getByRole(role)).toHaveTextContent('完整覆盖提示');
  });
});
