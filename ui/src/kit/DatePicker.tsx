import { forwardRef, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { AnchoredPopup } from './AnchoredPopup';
import { Calendar } from './Calendar';
import { cx } from './cx';
import { formatDate as defaultFormat, isDateAllowed, parseDate as defaultParse, parseMonth, sameDay, startOfDay, type CalendarOptions } from './date';
import { useFieldControl } from './FieldContext';
import { Icon } from './Icon';
import { useLocale } from './LocaleProvider';
import type { OpenStateProps } from './OpenState';
import { TextInput } from './TextInput';
import { useControllableState } from './useControllableState';
import { useMergedRef } from './useMergedRef';
import type { ControlSize } from './Button';
import './controls.css';

export interface DatePickerProps extends CalendarOptions, OpenStateProps {
  value?: Date | null;
  defaultValue?: Date | null;
  onChange?(date: Date | null): void;
  parse?(text: string): Date | null;
  format?(date: Date): string;
  size?: ControlSize;
  invalid?: boolean;
  disabled?: boolean;
  readOnly?: boolean;
  placeholder?: string;
  id?: string;
  'aria-label'?: string;
  className?: string;
}

/** A date typed as text or picked from a calendar; the text is judged when the field is left or on Enter. */
export const DatePicker = forwardRef<HTMLInputElement, DatePickerProps>(function DatePicker(
  {
    value,
    defaultValue = null,
    onChange,
    parse = defaultParse,
    format = defaultFormat,
    min,
    max,
    isDateDisabled,
    weekStartsOn = 1,
    locale,
    today,
    size,
    invalid,
    disabled,
    readOnly,
    open: openProp,
    defaultOpen = false,
    onOpenChange,
    placement = 'bottom-start',
    placeholder,
    id,
    className,
    ...rest
  },
  forwarded,
) {
  const { t } = useLocale();
  const [date, setDate] = useControllableState<Date | null>(value, defaultValue, onChange);
  const [open, setOpen] = useControllableState(openProp, defaultOpen, onOpenChange);
  const [text, setText] = useState(() => (date ? format(date) : ''));
  const [focusDate, setFocusDate] = useState(() => startOfDay(date ?? today ?? new Date()));
  const [keyboardMode, setKeyboardMode] = useState(false);
  const root = useRef<HTMLDivElement | null>(null);
  const popup = useRef<HTMLDivElement | null>(null);
  const input = useRef<HTMLInputElement | null>(null);
  const ref = useMergedRef(input, forwarded);
  const field = useFieldControl({ id, invalid, disabled, 'aria-label': rest['aria-label'] });

  // A value set from outside shows as its text.
  useEffect(() => {
    setText(date ? format(date) : '');
    if (date) setFocusDate(startOfDay(date));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [date?.getTime()]);

  const valid = (candidate: Date) => isDateAllowed(candidate, { min, max, isDateDisabled });

  const commit = () => {
    if (text.trim() === '') {
      setDate(null);
      setText('');
      return;
    }
    const parsed = parse(text);
    if (parsed && valid(parsed)) {
      if (!sameDay(parsed, date)) setDate(parsed);
      setText(format(parsed));
    } else setText(date ? format(date) : '');
  };

  const onType = (next: string) => {
    setText(next);
    const named = parseMonth(next);
    if (named && (named.year !== focusDate.getFullYear() || named.month !== focusDate.getMonth())) {
      const full = parse(next);
      setFocusDate(full ?? new Date(named.year, named.month, 1));
    }
  };

  const openWith = (keyboard: boolean) => {
    if (disabled || readOnly) return;
    setKeyboardMode(keyboard);
    setOpen(true);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' && event.altKey) {
      event.preventDefault();
      openWith(true);
    } else if (event.key === 'Escape' && open) {
      event.preventDefault();
      setOpen(false);
    } else if (event.key === 'ArrowDown' && open) {
      event.preventDefault();
      setKeyboardMode(true);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      commit();
      if (!keyboardMode) setOpen(false);
    }
  };

  const leaving = (next: EventTarget | null) => {
    const node = next as Node | null;
    return !node || (!root.current?.contains(node) && !popup.current?.contains(node));
  };

  return (
    <div ref={root} className={cx('nx-datepicker', className)}>
      <TextInput
        ref={ref}
        id={field.id}
        size={size}
        invalid={field.invalid}
        disabled={field.disabled}
        readOnly={readOnly}
        aria-label={rest['aria-label']}
        inputMode="numeric"
        autoComplete="off"
        placeholder={placeholder ?? t['datePicker.placeholder']}
        value={text}
        onChange={onType}
        onClick={() => !open && openWith(false)}
        onKeyDown={onKeyDown}
        onBlur={(event) => {
          commit();
          if (leaving(event.relatedTarget)) setOpen(false);
        }}
        suffix={
          <button
            type="button"
            className="nx-datepicker__button nx-focusable"
            aria-label={t['datePicker.open']}
            aria-haspopup="dialog"
            aria-expanded={open}
            disabled={field.disabled || readOnly}
            onClick={() => (open ? setOpen(false) : openWith(true))}
          >
            <Icon name="calendar" size={18} />
          </button>
        }
      />
      <AnchoredPopup
        ref={popup}
        open={open}
        anchor={root}
        placement={placement}
        inside={[root]}
        onDismiss={() => setOpen(false)}
        role="dialog"
        aria-label={t['datePicker.dialog']}
        className="nx-popover nx-popover--calendar"
        onBlur={(event) => leaving(event.relatedTarget) && setOpen(false)}
        onMouseDown={(event) => !keyboardMode && event.preventDefault()}
      >
        <Calendar
          value={date}
          focusDate={focusDate}
          onFocusDateChange={(next) => {
            setFocusDate(next);
            setKeyboardMode(true);
          }}
          onSelect={(picked) => {
            setDate(picked);
            setText(format(picked));
            setOpen(false);
            input.current?.focus();
          }}
          min={min}
          max={max}
          isDateDisabled={isDateDisabled}
          weekStartsOn={weekStartsOn}
          locale={locale}
          today={today}
          autoFocusDay={open && keyboardMode}
        />
      </AnchoredPopup>
    </div>
  );
});
