import { forwardRef, useLayoutEffect, useRef, useState, type CSSProperties, type HTMLAttributes, type KeyboardEvent, type ReactNode } from 'react';
import { cx, flag } from './cx';
import { rovingTarget } from './keys';
import { animate } from './motion';
import { useControllableState } from './useControllableState';
import { useMergedRef } from './useMergedRef';
import type { ControlSize } from './Button';
import './controls.css';

export interface SegmentOption<T extends string> {
  value: T;
  label: ReactNode;
  icon?: ReactNode;
  disabled?: boolean;
  'aria-label'?: string;
}

export interface SegmentedControlProps<T extends string> extends Omit<HTMLAttributes<HTMLDivElement>, 'onChange' | 'defaultValue'> {
  options: ReadonlyArray<SegmentOption<T>>;
  value?: T;
  defaultValue?: T;
  onChange?(value: T): void;
  size?: ControlSize;
  block?: boolean;
  disabled?: boolean;
}

function SegmentedControlInner<T extends string>(
  { options, value, defaultValue, onChange, size = 'md', block, disabled, className, style, ...rest }: SegmentedControlProps<T>,
  forwarded: React.ForwardedRef<HTMLDivElement>,
) {
  const firstEnabled = options.find((option) => !option.disabled)?.value;
  const [selected, setSelected] = useControllableState<T | undefined>(value, defaultValue ?? firstEnabled, onChange as (v: T | undefined) => void);
  const group = useRef<HTMLDivElement | null>(null);
  const ref = useMergedRef(group, forwarded);
  const thumb = useRef<HTMLSpanElement | null>(null);
  const [geometry, setGeometry] = useState<{ x: number; w: number } | null>(null);
  const [ready, setReady] = useState(false);
  const previous = useRef(selected);

  useLayoutEffect(() => {
    const node = group.current;
    if (!node) return;
    const measure = () => {
      const item = node.querySelector<HTMLElement>('[aria-checked="true"]');
      if (!item) return setGeometry(null);
      setGeometry({ x: item.offsetLeft, w: item.offsetWidth });
      const left = item.offsetLeft - 3;
      const right = item.offsetLeft + item.offsetWidth + 3;
      if (left < node.scrollLeft) node.scrollLeft = left;
      else if (right > node.scrollLeft + node.clientWidth) node.scrollLeft = right - node.clientWidth;
    };
    measure();
    let frames = 0;
    let raf = 0;
    const settle = () => {
      setReady(false);
      frames = 0;
      const tick = () => (++frames >= 2 ? setReady(true) : (raf = requestAnimationFrame(tick)));
      raf = requestAnimationFrame(tick);
    };
    settle();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => (measure(), settle())) : undefined;
    observer?.observe(node);
    return () => {
      cancelAnimationFrame(raf);
      observer?.disconnect();
    };
  }, [selected, options]);

  useLayoutEffect(() => {
    if (previous.current !== selected && ready) {
      animate(thumb.current, [{ scale: '1' }, { scale: '1.05 0.86' }, { scale: '1' }], { duration: 340, easing: 'ease-out' });
    }
    previous.current = selected;
    // The squash follows a change of selection only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected]);

  const enabled = options.map((option) => !option.disabled && !disabled);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const current = options.findIndex((option) => option.value === selected);
    const target = rovingTarget(event.key, current, enabled);
    if (target === undefined) return;
    event.preventDefault();
    setSelected(options[target].value);
    group.current?.querySelectorAll<HTMLElement>('[role="radio"]')[target]?.focus();
  };

  return (
    <div
      ref={ref}
      role="radiogroup"
      className={cx('nx-seg', size !== 'md' && `nx-seg--${size}`, block && 'nx-seg--block', className)}
      data-ready={flag(ready)}
      data-disabled={flag(disabled)}
      aria-disabled={disabled || undefined}
      style={{ ...(geometry ? { '--x': `${geometry.x}px`, '--w': `${geometry.w}px` } : {}), ...style } as CSSProperties}
      onKeyDown={onKeyDown}
      {...rest}
    >
      {geometry && <span ref={thumb} className="nx-seg__thumb" aria-hidden="true" />}
      {options.map((option) => {
        const checked = option.value === selected;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            className="nx-seg__item nx-focusable"
            aria-checked={checked}
            aria-label={option['aria-label']}
            data-value={option.value}
            disabled={option.disabled || disabled}
            tabIndex={checked ? 0 : -1}
            onClick={() => setSelected(option.value)}
          >
            {option.icon}
            <span className="nx-seg__label">{option.label}</span>
          </button>
        );
      })}
    </div>
  );
}

/** A row of mutually exclusive choices with a sliding thumb; arrow keys move and select at once. */
export const SegmentedControl = forwardRef(SegmentedControlInner) as <T extends string>(
  props: SegmentedControlProps<T> & { ref?: React.Ref<HTMLDivElement> },
) => ReturnType<typeof SegmentedControlInner>;
