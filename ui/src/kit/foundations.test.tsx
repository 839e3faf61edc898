import { act, render, renderHook, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocaleProvider, useLocale } from './LocaleProvider';
import { localeFromLanguages } from './messages';
import { motionScale } from './motion';
import { SearchInput } from './SearchInput';
import { useControllableState } from './useControllableState';
import { usePresence } from './usePresence';

describe('locale', () => {
  it.each([
    [['zh'], 'zh-CN'],
    [['zh-TW', 'en'], 'zh-CN'],
    [['', 'zh-Hans-CN'], 'zh-CN'],
    [['en-US', 'zh-CN'], 'en-US'],
    [['zhx'], 'en-US'],
    [[], 'en-US'],
  ])('browser languages %j select %s', (languages, locale) => expect(localeFromLanguages(languages)).toBe(locale));

  it('gives the provider’s table over an English browser', () => {
    const { result } = renderHook(() => useLocale(), { wrapper: ({ children }) => <LocaleProvider locale="zh-CN">{children}</LocaleProvider> });
    expect(result.current.locale).toBe('zh-CN');
    expect(result.current.t['confirm.cancel']).toBe('取消');
    const outside = renderHook(() => useLocale());
    expect(outside.result.current.locale).toBe('en-US'); // jsdom's browser language
  });
});

describe('useControllableState', () => {
  it('computes from the latest value in one event, drops same-value changes and reports in both modes', () => {
    const onChange = vi.fn();
    const own = renderHook(() => useControllableState<number | undefined>(undefined, 1, onChange));
    act(() => {
      own.result.current[1]((n) => n! + 1);
      own.result.current[1]((n) => n! + 1);
      own.result.current[1](3);
    });
    expect(own.result.current[0]).toBe(3);
    expect(onChange.mock.calls).toEqual([[2], [3]]);
    const controlled = renderHook(({ value }) => useControllableState<number | undefined>(value, 0, onChange), { initialProps: { value: 7 } });
    act(() => controlled.result.current[1](8));
    expect(controlled.result.current[0]).toBe(7);
    expect(onChange).toHaveBeenLastCalledWith(8);
  });
});

describe('motion under reduced motion', () => {
  afterEach(() => document.documentElement.style.removeProperty('--nx-ms'));

  it('reads the scale from the root and unmounts a closing presence at once when it is 0', () => {
    expect(motionScale()).toBe(1);
    document.documentElement.style.setProperty('--nx-ms', '0');
    expect(motionScale()).toBe(0);
    const { result, rerender } = renderHook(({ open }) => usePresence(open), { initialProps: { open: true } });
    expect(result.current.mounted).toBe(true);
    rerender({ open: false });
    expect(result.current.mounted).toBe(false);
  });

  it('counts an unreadable scale as 1', () => {
    document.documentElement.style.setProperty('--nx-ms', 'fast');
    expect(motionScale()).toBe(1);
  });
});

describe('SearchInput', () => {
  it('searches on Enter and clears on Escape only when there is text', async () => {
    const onSearch = vi.fn();
    const outer = vi.fn();
    render(
      <div onKeyDown={(event) => event.key === 'Escape' && !event.defaultPrevented && outer()}>
        <LocaleProvider locale="zh-CN">
          <SearchInput aria-label="搜索" onSearch={onSearch} />
        </LocaleProvider>
      </div>,
    );
    const input = screen.getByRole('searchbox');
    expect(input).toHaveAttribute('placeholder', '搜索…');
    await userEvent.type(input, '茅台{Enter}');
    expect(onSearch).toHaveBeenCalledWith('茅台');
    await userEvent.keyboard('{Escape}');
    expect(input).toHaveValue('');
    expect(outer).not.toHaveBeenCalled();
    await userEvent.keyboard('{Escape}');
    expect(outer).toHaveBeenCalledTimes(1);
  });
});
