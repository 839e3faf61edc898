import {
  forwardRef,
  useRef,
  useState,
  type ChangeEvent,
  type CSSProperties,
  type InputHTMLAttributes,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';
import { cx, flag } from './cx';
import { Icon, type IconName } from './Icon';
import { guardImeEnter } from './keys';
import { useLocale } from './LocaleProvider';
import { useControllableState } from './useControllableState';
import { useFieldControl } from './FieldContext';
import { useMergedRef } from './useMergedRef';
import type { ControlSize } from './Button';
import './controls.css';

export interface TextInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'size' | 'value' | 'defaultValue' | 'onChange' | 'prefix'> {
  value?: string;
  defaultValue?: string;
  onChange?(text: string): void;
  size?: ControlSize;
  pill?: boolean;
  block?: boolean;
  icon?: IconName;
  prefix?: ReactNode;
  suffix?: ReactNode;
  clearable?: boolean;
  clearLabel?: string;
  onClear?(): void;
  revealable?: boolean;
  invalid?: boolean;
  rootClassName?: string;
  rootStyle?: CSSProperties;
}

const INTERACTIVE = 'input, button, a, select, textarea';

export const TextInput = forwardRef<HTMLInputElement, TextInputProps>(function TextInput(
  {
    value,
    defaultValue = '',
    onChange,
    size = 'md',
    pill,
    block = true,
    icon,
    prefix,
    suffix,
    clearable,
    clearLabel,
    onClear,
    revealable = true,
    invalid,
    type = 'text',
    rootClassName,
    rootStyle,
    className,
    onKeyDownCapture,
    id,
    required,
    disabled,
    ...rest
  },
  forwarded,
) {
  const { t } = useLocale();
  const [text, setText] = useControllableState(value, defaultValue, onChange);
  const [revealed, setRevealed] = useState(false);
  const input = useRef<HTMLInputElement | null>(null);
  const ref = useMergedRef(input, forwarded);
  const field = useFieldControl({ id, invalid, required, disabled, ...rest });

  const onRootMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if ((event.target as Element).closest(INTERACTIVE)) return;
    event.preventDefault();
    input.current?.focus();
  };
  const clear = () => {
    setText('');
    onClear?.();
    input.current?.focus();
  };
  const password = type === 'password';
  return (
    <div
      className={cx(
        'nx-input',
        size !== 'md' && `nx-input--${size}`,
        pill && 'nx-input--pill',
        !block && 'nx-input--inline',
        rootClassName,
      )}
      style={rootStyle}
      data-has-value={flag(text !== '')}
      data-invalid={flag(field.invalid)}
      data-disabled={flag(field.disabled)}
      onMouseDown={onRootMouseDown}
    >
      {icon && <Icon name={icon} className="nx-input__icon" />}
      {prefix != null && <span className="nx-input__affix">{prefix}</span>}
      <input
        ref={ref}
        {...rest}
        {...field.controlProps}
        type={password && revealed ? 'text' : type}
        className={cx('nx-input__field', className)}
        value={text}
        onChange={(event: ChangeEvent<HTMLInputElement>) => setText(event.target.value)}
        onKeyDownCapture={(event: KeyboardEvent<HTMLInputElement>) => {
          guardImeEnter(event);
          if (!event.isPropagationStopped()) onKeyDownCapture?.(event);
        }}
      />
      {clearable && (
        <button
          type="button"
          className="nx-input__clear"
          aria-label={clearLabel ?? t['common.clear']}
          disabled={text === '' || field.disabled}
          tabIndex={text === '' ? -1 : undefined}
          onClick={clear}
        >
          <Icon name="x" size={12} />
        </button>
      )}
      {password && revealable && (
        <button
          type="button"
          className="nx-input__toggle nx-focusable"
          aria-label={t['input.showPassword']}
          aria-pressed={revealed}
          onClick={() => setRevealed((shown) => !shown)}
        >
          <Icon name={revealed ? 'eye-off' : 'eye'} size={18} />
        </button>
      )}
      {suffix != null && <span className="nx-input__affix">{suffix}</span>}
    </div>
  );
});
