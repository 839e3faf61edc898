import { forwardRef, useEffect, useRef, type InputHTMLAttributes, type ReactNode } from 'react';
import { cx, flag } from './cx';
import { useFieldControl } from './FieldContext';
import { useControllableState } from './useControllableState';
import { useMergedRef } from './useMergedRef';
import './controls.css';

export interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'checked' | 'defaultChecked' | 'onChange' | 'type'> {
  checked?: boolean;
  defaultChecked?: boolean;
  onChange?(checked: boolean): void;
  indeterminate?: boolean;
  description?: ReactNode;
  invalid?: boolean;
  children?: ReactNode;
}

export const Checkbox = forwardRef<HTMLInputElement, CheckboxProps>(function Checkbox(
  { checked, defaultChecked = false, onChange, indeterminate = false, description, invalid, className, style, children, id, required, disabled, ...rest },
  forwarded,
) {
  const [on, setOn] = useControllableState(checked, defaultChecked, onChange);
  const input = useRef<HTMLInputElement | null>(null);
  const ref = useMergedRef(input, forwarded);
  const field = useFieldControl({ id, invalid, required, disabled, ...rest });
  useEffect(() => {
    if (input.current) input.current.indeterminate = indeterminate;
  }, [indeterminate]);
  return (
    <label
      className={cx('nx-check', className)}
      style={style}
      data-state={indeterminate ? 'indeterminate' : on ? 'checked' : 'unchecked'}
      data-invalid={flag(field.invalid)}
      data-disabled={flag(field.disabled)}
    >
      <input
        ref={ref}
        type="checkbox"
        className="nx-check__input"
        {...rest}
        {...field.controlProps}
        aria-checked={indeterminate ? 'mixed' : undefined}
        checked={on}
        onChange={(event) => setOn(event.target.checked)}
      />
      <span className="nx-check__box" aria-hidden="true">
        <svg viewBox="0 0 22 22" className="nx-check__mark">
          <path className="nx-check__tick" pathLength={1} d="m6.5 11.5 3 3 6-7" />
          <path className="nx-check__dash" pathLength={1} d="M7 11h8" />
        </svg>
      </span>
      {(children != null || description != null) &&
        (description != null ? (
          <span className="nx-check__text">
            <span className="nx-check__label">{children}</span>
            <span className="nx-check__desc">{description}</span>
          </span>
        ) : (
          <span className="nx-check__label">{children}</span>
        ))}
    </label>
  );
});
