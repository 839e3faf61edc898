import { forwardRef, type InputHTMLAttributes, type ReactNode } from 'react';
import { cx, flag } from './cx';
import { useFieldControl } from './FieldContext';
import { useControllableState } from './useControllableState';
import type { ControlSize } from './Button';
import './controls.css';

export interface SwitchProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'checked' | 'defaultChecked' | 'onChange' | 'type' | 'size'> {
  size?: ControlSize;
  checked?: boolean;
  defaultChecked?: boolean;
  onChange?(checked: boolean): void;
  labelPosition?: 'end' | 'start';
  children?: ReactNode;
}

export const Switch = forwardRef<HTMLInputElement, SwitchProps>(function Switch(
  { size = 'md', checked, defaultChecked = false, onChange, labelPosition = 'end', className, style, children, id, required, disabled, ...rest },
  ref,
) {
  const [on, setOn] = useControllableState(checked, defaultChecked, onChange);
  const field = useFieldControl({ id, required, disabled, ...rest });
  return (
    <label
      className={cx('nx-switch', size !== 'md' && `nx-switch--${size}`, labelPosition === 'start' && 'nx-switch--start', className)}
      style={style}
      data-state={on ? 'checked' : 'unchecked'}
      data-disabled={flag(field.disabled)}
    >
      <span className="nx-switch__track">
        <input
          ref={ref}
          type="checkbox"
          role="switch"
          className="nx-switch__input"
          {...rest}
          id={field.id}
          disabled={field.disabled}
          aria-describedby={field['aria-describedby']}
          aria-checked={on}
          checked={on}
          onChange={(event) => setOn(event.target.checked)}
        />
        <span className="nx-switch__thumb" aria-hidden="true" />
      </span>
      {children != null && <span className="nx-switch__label">{children}</span>}
    </label>
  );
});
