import { act, fireEvent, render as renderRaw, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState, type ReactElement, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Button } from './Button';
import { Calendar } from './Calendar';
import { Checkbox } from './Checkbox';
import { Combobox } from './Combobox';
import { addMonths, formatDate, parseDate } from './date';
import { DatePicker } from './DatePicker';
import { Field } from './Field';
import { LocaleProvider } from './LocaleProvider';
import { SegmentedControl } from './SegmentedControl';
import { Switch } from './Switch';
import { Textarea } from './Textarea';
import { TextInput } from './TextInput';

const Chinese = ({ children }: { children: ReactNode }) => <LocaleProvider locale="zh-CN">{children}</LocaleProvider>;
const render = (ui: ReactElement) => renderRaw(ui, { wrapper: Chinese });

describe('Button', () => {
  it('keeps a status layer once any status prop is given, even false', () => {
    const { rerender, container } = render(<Button loading={false}>保存</Button>);
    const button = screen.getByRole('button', { name: /保存/ });
    expect(button.querySelector('.nx-btn__status')).not.toBeNull();
    expect(button).not.toHaveAttribute('data-state');
    rerender(<Button loading>保存</Button>);
    expect(button).toHaveAttribute('data-state', 'loading');
    expect(button).toHaveAttribute('aria-busy', 'true');
    expect(document.body).toHaveTextContent('正在处理');
    rerender(<Button>保存</Button>);
    expect(container.querySelector('.nx-btn__status')).toBeNull();
  });

  it.each([
    ['disabled', { disabled: true }],
    ['aria-disabled', { 'aria-disabled': true }],
    ['loading', { loading: true }],
    ['success', { success: true }],
  ])('swallows clicks while %s', (_, props) => {
    const onClick = vi.fn();
    render(
      <Button {...props} onClick={onClick}>
        确定
      </Button>,
    );
    fireEvent.click(screen.getByText('确定'));
    expect(onClick).not.toHaveBeenCalled();
  });

  it('renders classes per variant and size, and a safe external link', () => {
    render(
      <>
        <Button variant="primary" size="sm" iconOnly aria-label="关闭" />
        <Button href="https://example.invalid/" target="_blank">
          链接
        </Button>
      </>,
    );
    expect(screen.getByLabelText('关闭')).toHaveClass('nx-btn', 'nx-focusable', 'nx-btn--primary', 'nx-btn--sm', 'nx-btn--icon');
    expect(screen.getByText('链接').closest('a')).toHaveAttribute('rel', 'noopener noreferrer');
  });
});

describe('IME guard', () => {
  function Form({ onSubmit, onKey }: { onSubmit: () => void; onKey: () => void }) {
    return (
      <form
        onSubmit={(event) => {
          event.preventDefault();
          onSubmit();
        }}
        onKeyDown={onKey}
      >
        <TextInput aria-label="输入" />
        <Textarea aria-label="多行" />
      </form>
    );
  }

  it.each([
    ['composing', { key: 'Enter', isComposing: true }],
    ['key code 229', { key: 'Enter', keyCode: 229 }],
  ])('an Enter that is %s neither submits nor reaches key handlers', (_, init) => {
    const onSubmit = vi.fn();
    const onKey = vi.fn();
    render(<Form onSubmit={onSubmit} onKey={onKey} />);
    for (const name of ['输入', '多行']) {
      const event = fireEvent.keyDown(screen.getByLabelText(name), init);
      expect(event).toBe(false); // default prevented
    }
    expect(onKey).not.toHaveBeenCalled();
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('lets a plain Enter through', () => {
    const onKey = vi.fn();
    render(<Form onSubmit={() => {}} onKey={onKey} />);
    fireEvent.keyDown(screen.getByLabelText('输入'), { key: 'Enter' });
    expect(onKey).toHaveBeenCalledTimes(1);
  });
});

describe('TextInput', () => {
  it('clears from the clear button, which is out of the tab order while empty', async () => {
    const onClear = vi.fn();
    const onChange = vi.fn();
    render(<TextInput aria-label="价格" clearable onClear={onClear} onChange={onChange} />);
    const clear = screen.getByRole('button', { name: '清除' });
    expect(clear).toBeDisabled();
    await userEvent.type(screen.getByLabelText('价格'), '12');
    expect(onChange).toHaveBeenLastCalledWith('12');
    expect(clear).toBeEnabled();
    await userEvent.click(clear);
    expect(screen.getByLabelText('价格')).toHaveValue('');
    expect(screen.getByLabelText('价格')).toHaveFocus();
    expect(onClear).toHaveBeenCalledTimes(1);
  });

  it('reveals a password with a pressed toggle', async () => {
    render(<TextInput aria-label="密码" type="password" />);
    const toggle = screen.getByRole('button', { name: '显示密码' });
    await userEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByLabelText('密码')).toHaveAttribute('type', 'text');
  });
});

describe('Field', () => {
  it('wires ids, the description and the invalid flag into a kit control', () => {
    render(
      <Field id="shares" label="股数" hint="按 100 股步进" error="请输入正整数股数" required>
        <TextInput />
      </Field>,
    );
    const input = screen.getByLabelText(/股数/);
    expect(input).toHaveAttribute('id', 'shares');
    expect(input).toHaveAttribute('aria-describedby', 'shares-hint shares-error');
    expect(input).toHaveAttribute('aria-invalid', 'true');
    expect(input).toBeRequired();
    expect(screen.getByText('请输入正整数股数').closest('[aria-live]')).toHaveAttribute('aria-live', 'polite');
    expect(screen.getByText('*')).toBeInTheDocument();
  });

  it('joins a plain input’s own description and generates an id', () => {
    render(
      <Field label="备注" hint="可选">
        <input aria-describedby="own" />
      </Field>,
    );
    const input = screen.getByLabelText('备注');
    expect(input.id).toMatch(/^nx-field-/);
    expect(input).toHaveAttribute('aria-describedby', `own ${input.id}-hint`);
    expect(input).not.toHaveAttribute('aria-invalid');
  });

  it('lets a control’s own prop win over the field', () => {
    render(
      <Field label="股数" error="错">
        <TextInput invalid={false} />
      </Field>,
    );
    expect(screen.getByLabelText('股数')).not.toHaveAttribute('aria-invalid');
  });
});

describe('Field shake', () => {
  afterEach(() => Reflect.deleteProperty(HTMLElement.prototype, 'animate'));

  it('shakes once when the field turns invalid, not again while it stays invalid', async () => {
    const animate = vi.fn(() => ({ finished: Promise.resolve() }));
    Object.defineProperty(HTMLElement.prototype, 'animate', { value: animate, configurable: true });
    function Shares() {
      const [text, setText] = useState('');
      const error = text !== '' && !/^[1-9]\d*$/.test(text) ? '请输入正整数股数' : undefined;
      return (
        <Field label="股数" error={error}>
          <TextInput value={text} onChange={setText} />
        </Field>
      );
    }
    render(<Shares />);
    const input = screen.getByLabelText('股数');
    await userEvent.type(input, '1');
    expect(animate).not.toHaveBeenCalled();
    await userEvent.type(input, 'x');
    expect(animate).toHaveBeenCalledTimes(1);
    await userEvent.type(input, 'yz');
    expect(animate).toHaveBeenCalledTimes(1);
    await userEvent.clear(input);
    await userEvent.type(input, 'a');
    expect(animate).toHaveBeenCalledTimes(2);
  });
});

describe('check controls', () => {
  it('hand booleans to their callbacks', async () => {
    const onCheck = vi.fn();
    const onSwitch = vi.fn();
    render(
      <>
        <Checkbox onChange={onCheck}>沪市主板</Checkbox>
        <Switch onChange={onSwitch}>桌面通知</Switch>
      </>,
    );
    await userEvent.click(screen.getByLabelText('沪市主板'));
    await userEvent.click(screen.getByRole('switch', { name: '桌面通知' }));
    expect(onCheck).toHaveBeenCalledWith(true);
    expect(onSwitch).toHaveBeenCalledWith(true);
    expect(screen.getByRole('switch')).toHaveAttribute('aria-checked', 'true');
  });
});

describe('controlled check controls', () => {
  it('ask again for a change the owner refused and did not render for', async () => {
    // The owner keeps its value (say a save failed) and nothing renders the switch again.
    const onSwitch = vi.fn();
    render(<Switch checked={false} onChange={onSwitch}>自动复核</Switch>);
    const toggle = screen.getByRole('switch', { name: '自动复核' });
    fireEvent.click(toggle);
    await act(async () => {});
    fireEvent.click(toggle);
    expect(onSwitch.mock.calls).toEqual([[true], [true]]);
    expect(toggle).not.toBeChecked();
  });
});

describe('SegmentedControl', () => {
  const options = [
    { value: 'light', label: '浅色' },
    { value: 'dark', label: '深色', disabled: true },
    { value: 'system', label: '跟随系统' },
  ];

  it('selects the first enabled option without a value and keeps only the selected item tabbable', () => {
    render(<SegmentedControl aria-label="主题" options={[{ value: 'x', label: '甲', disabled: true }, ...options]} />);
    const radios = screen.getAllByRole('radio');
    expect(radios.map((radio) => radio.getAttribute('aria-checked'))).toEqual(['false', 'true', 'false', 'false']);
    expect(radios.map((radio) => radio.tabIndex)).toEqual([-1, 0, -1, -1]);
  });

  it.each([
    ['ArrowRight', 'light', 'system'],
    ['ArrowDown', 'system', 'light'],
    ['ArrowLeft', 'light', 'system'],
    ['ArrowUp', 'system', 'light'],
    ['End', 'light', 'system'],
    ['Home', 'system', 'light'],
  ])('%s from %s moves focus and selection to %s, skipping disabled items', (key, from, to) => {
    const onChange = vi.fn();
    render(<SegmentedControl aria-label="主题" options={options} defaultValue={from} onChange={onChange} />);
    const group = screen.getByRole('radiogroup');
    const event = fireEvent.keyDown(group, { key });
    const target = screen.getByRole('radio', { name: options.find((o) => o.value === to)!.label });
    expect(target).toHaveAttribute('aria-checked', 'true');
    expect(target).toHaveFocus();
    expect(onChange).toHaveBeenCalledWith(to);
    expect(event).toBe(false);
  });

  it('leaves a key alone when there is nowhere to move', () => {
    render(<SegmentedControl aria-label="唯一" options={[{ value: 'a', label: '甲' }]} />);
    expect(fireEvent.keyDown(screen.getByRole('radiogroup'), { key: 'ArrowRight' })).toBe(true);
  });
});

describe('Combobox', () => {
  const securities = [
    { value: '600519.SH', label: '贵州茅台', meta: '600519' },
    { value: '000001.SZ', label: '平安银行', meta: '000001' },
    { value: '300750.SZ', label: '宁德时代', meta: '300750' },
  ];

  it('with filtering off shows every option in the caller’s order', async () => {
    render(<Combobox aria-label="证券" options={securities} filter={false} />);
    await userEvent.type(screen.getByRole('combobox'), '宁德');
    const listbox = await screen.findByRole('listbox');
    expect(within(listbox).getAllByRole('option').map((option) => option.textContent)).toEqual(['贵州茅台600519', '平安银行000001', '宁德时代300750']);
  });

  it('filters by the option text, activates the first match and picks it with Enter', async () => {
    const onChange = vi.fn();
    render(<Combobox aria-label="证券" options={securities} onChange={onChange} />);
    const input = screen.getByRole('combobox');
    await userEvent.type(input, '银行');
    const options = within(await screen.findByRole('listbox')).getAllByRole('option');
    expect(options.map((option) => option.textContent)).toEqual(['平安银行000001']);
    expect(input.getAttribute('aria-activedescendant')).toBe(options[0].id);
    await userEvent.keyboard('{Enter}');
    expect(onChange).toHaveBeenCalledWith('000001.SZ', securities[1]);
    expect(input).toHaveValue('平安银行');
  });

  it('keeps group headings and leaves out groups with no match', async () => {
    const grouped = [
      { label: '自选', options: [securities[0], securities[1]] },
      { label: '持仓', options: [securities[2]] },
    ];
    render(<Combobox aria-label="证券" options={grouped} />);
    await userEvent.type(screen.getByRole('combobox'), '平安');
    const listbox = await screen.findByRole('listbox');
    expect(within(listbox).getAllByRole('group').map((group) => group.getAttribute('aria-labelledby') && document.getElementById(group.getAttribute('aria-labelledby')!)!.textContent)).toEqual(['自选']);
    expect(within(listbox).getAllByRole('option').map((option) => option.textContent)).toEqual(['平安银行000001']);
  });

  it('stays closed with nothing to show', async () => {
    render(<Combobox aria-label="证券" options={[]} emptyText={null} filter={false} />);
    await userEvent.type(screen.getByRole('combobox'), '茅');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getByRole('combobox')).toHaveAttribute('aria-expanded', 'false');
  });

  it('shows the loading and empty lines', async () => {
    const { rerender } = render(<Combobox aria-label="证券" options={[]} loading loadingText="正在检索证券…" filter={false} />);
    await userEvent.type(screen.getByRole('combobox'), '茅');
    expect(await screen.findByText('正在检索证券…')).toBeInTheDocument();
    rerender(<Combobox aria-label="证券" options={[]} emptyText="未找到匹配证券" filter={false} />);
    expect(await screen.findByText('未找到匹配证券')).toBeInTheDocument();
  });

  it('puts back the selected option’s text on blur without free text', async () => {
    render(<Combobox aria-label="证券" options={securities} defaultValue="600519.SZ" defaultInputValue="贵州茅台" />);
    const input = screen.getByRole('combobox');
    await userEvent.clear(input);
    await userEvent.type(input, '乱输');
    act(() => input.blur());
    expect(input).toHaveValue('');
  });
});

describe('dates', () => {
  it.each([
    ['2026/3/5', '2026-03-05'],
    ['2026-03-05', '2026-03-05'],
    ['2026.3.5', '2026-03-05'],
    ['2026年3月5日', '2026-03-05'],
    [' 2024年2月29日 ', '2024-02-29'],
    ['2026-3/5', '2026-03-05'],
  ])('parseDate(%j) is %s', (text, iso) => expect(formatDate(parseDate(text)!)).toBe(iso));

  it.each(['2026年2月30日', '2025-02-29', '2026-13-01', '2026-00-10', '26-3-5', '2026-3', '2026-03-05x', ''])('parseDate refuses %j', (text) =>
    expect(parseDate(text)).toBeNull(),
  );

  it('formats years below 1000 with four digits', () => {
    const date = new Date(2026, 0, 9);
    date.setFullYear(987);
    expect(formatDate(date)).toBe('0987-01-09');
  });

  it.each([
    [new Date(2026, 0, 31), 1, '2026-02-28'],
    [new Date(2028, 0, 31), 1, '2028-02-29'],
    [new Date(2026, 2, 31), -1, '2026-02-28'],
    [new Date(2024, 1, 29), 12, '2025-02-28'],
  ])('addMonths(%s, %s) is %s', (date, months, iso) => expect(formatDate(addMonths(date, months))).toBe(iso));
});

describe('DatePicker', () => {
  function Picker({ initial }: { initial: Date | null }) {
    const [value, setValue] = useState<Date | null>(initial);
    return (
      <LocaleProvider locale="zh-CN">
        <DatePicker aria-label="成交日期" value={value} onChange={setValue} today={new Date(2026, 0, 15)} />
        <output data-testid="value">{value ? formatDate(value) : 'none'}</output>
        <button>别处</button>
      </LocaleProvider>
    );
  }

  it.each([
    ['2026/3/5', '2026-03-05', '2026-03-05'],
    ['2026年2月30日', '2026-01-10', '2026-01-10'],
    ['', '', 'none'],
  ])('typing %j and leaving shows %j', async (typed, text, value) => {
    render(<Picker initial={new Date(2026, 0, 10)} />);
    const input = screen.getByLabelText('成交日期');
    await userEvent.clear(input);
    if (typed) await userEvent.type(input, typed);
    await userEvent.click(screen.getByText('别处'));
    expect(input).toHaveValue(text);
    expect(screen.getByTestId('value')).toHaveTextContent(value);
  });

  it('opens the calendar into the focus day from the button and picks a day', async () => {
    render(<Picker initial={new Date(2026, 0, 31)} />);
    await userEvent.click(screen.getByRole('button', { name: '打开日历' }));
    const dialog = await screen.findByRole('dialog', { name: '选择日期' });
    const day = within(dialog).getByRole('button', { name: /1月31日/ });
    expect(day).toHaveAttribute('data-selected');
    expect(day).toHaveAttribute('tabindex', '0');
    await userEvent.click(within(dialog).getByRole('button', { name: /1月15日.*，今天/ }));
    expect(screen.getByTestId('value')).toHaveTextContent('2026-01-15');
  });
});

describe('Calendar keys', () => {
  function Harness({ start }: { start: Date }) {
    const [focus, setFocus] = useState(start);
    return (
      <>
        <Calendar focusDate={focus} onFocusDateChange={setFocus} today={new Date(2026, 0, 1)} locale="zh-CN" />
        <output data-testid="focus">{formatDate(focus)}</output>
      </>
    );
  }

  it.each([
    [new Date(2026, 0, 31), 'PageDown', false, '2026-02-28'],
    [new Date(2028, 0, 31), 'PageDown', false, '2028-02-29'],
    [new Date(2026, 0, 31), 'PageUp', true, '2025-01-31'],
    [new Date(2026, 0, 14), 'ArrowDown', false, '2026-01-21'],
    [new Date(2026, 0, 1), 'ArrowLeft', false, '2025-12-31'],
    [new Date(2026, 0, 14), 'Home', false, '2026-01-12'], // Monday
    [new Date(2026, 0, 14), 'End', false, '2026-01-18'], // Sunday
  ])('from %s, %s (shift %s) lands on %s', (start, key, shiftKey, iso) => {
    render(<Harness start={start} />);
    fireEvent.keyDown(screen.getByRole('grid'), { key, shiftKey });
    expect(screen.getByTestId('focus')).toHaveTextContent(iso);
  });

  it('starts weeks on Monday and shows six of them', () => {
    render(<Harness start={new Date(2026, 0, 14)} />);
    const days = document.querySelectorAll('[data-date]');
    expect(days).toHaveLength(42);
    expect(days[0].getAttribute('data-date')).toBe('2025-12-29');
    expect(days[0]).toHaveAttribute('data-outside');
  });
});
