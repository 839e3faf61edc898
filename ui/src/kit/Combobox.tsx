import { forwardRef, useEffect, useId, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { AnchoredPopup } from './AnchoredPopup';
import { cx, flag } from './cx';
import { useFieldControl } from './FieldContext';
import type { IconName } from './Icon';
import { useLocale } from './LocaleProvider';
import type { OpenStateProps } from './OpenState';
import { TextInput } from './TextInput';
import { useControllableState } from './useControllableState';
import { useMergedRef } from './useMergedRef';
import type { ControlSize } from './Button';
import './controls.css';

export interface ComboboxOption<T = string> {
  value: T;
  label: ReactNode;
  textValue?: string;
  icon?: ReactNode;
  meta?: ReactNode;
  tone?: 'danger' | 'success' | 'warning' | 'info';
  disabled?: boolean;
}
export interface ComboboxGroup<T = string> {
  label: ReactNode;
  options: ReadonlyArray<ComboboxOption<T>>;
}

export interface ComboboxProps<T = string> extends OpenStateProps {
  options: ReadonlyArray<ComboboxOption<T> | ComboboxGroup<T>>;
  value?: T | null;
  defaultValue?: T | null;
  onChange?(value: T | null, option?: ComboboxOption<T>): void;
  inputValue?: string;
  defaultInputValue?: string;
  onInputChange?(text: string): void;
  /** Default: the option text contains the typed text (trimmed, any case); false shows every option. */
  filter?: false | ((option: ComboboxOption<T>, text: string) => boolean);
  loading?: boolean;
  loadingText?: ReactNode;
  emptyText?: ReactNode | null;
  freeSolo?: boolean;
  clearable?: boolean;
  icon?: IconName;
  size?: ControlSize;
  invalid?: boolean;
  disabled?: boolean;
  required?: boolean;
  placeholder?: string;
  id?: string;
  'aria-label'?: string;
  className?: string;
}

const isGroup = <T,>(entry: ComboboxOption<T> | ComboboxGroup<T>): entry is ComboboxGroup<T> => 'options' in entry && !('value' in entry);

export function optionText<T>(option: ComboboxOption<T>): string {
  if (option.textValue !== undefined) return option.textValue;
  if (typeof option.label === 'string' || typeof option.label === 'number') return String(option.label);
  return String(option.value);
}

const defaultFilter = <T,>(option: ComboboxOption<T>, text: string) => optionText(option).toLowerCase().includes(text.trim().toLowerCase());

function ComboboxInner<T = string>(props: ComboboxProps<T>, forwarded: React.ForwardedRef<HTMLInputElement>) {
  const {
    options,
    value,
    defaultValue = null,
    onChange,
    inputValue,
    defaultInputValue = '',
    onInputChange,
    filter,
    loading,
    loadingText,
    emptyText,
    freeSolo,
    clearable,
    icon,
    size,
    invalid,
    disabled,
    required,
    open: openProp,
    defaultOpen = false,
    onOpenChange,
    placement = 'bottom-start',
    placeholder,
    id,
    className,
  } = props;
  const { t } = useLocale();
  const listId = `${useId().replace(/:/g, '')}-list`;
  const [selected, setSelected] = useControllableState<T | null>(value, defaultValue, undefined);
  const [text, setText] = useControllableState(inputValue, defaultInputValue, onInputChange);
  const [open, setOpen] = useControllableState(openProp, defaultOpen, onOpenChange);
  const [filtering, setFiltering] = useState(false);
  const [active, setActive] = useState<number>(-1);
  const input = useRef<HTMLInputElement | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  const ref = useMergedRef(input, forwarded);
  const field = useFieldControl({ id, invalid, required, disabled, 'aria-label': props['aria-label'] });

  const flat = useMemo(() => options.flatMap((entry) => (isGroup(entry) ? entry.options : [entry])), [options]);
  const test = filter === false ? null : (filter ?? defaultFilter);
  // Groups keep their headings; a group with no matching option is left out.
  const sections = useMemo(() => {
    const keep = (option: ComboboxOption<T>) => !(filtering && test && text.trim() !== '') || test(option, text);
    const out: Array<{ label?: ReactNode; options: ComboboxOption<T>[] }> = [];
    for (const entry of options) {
      if (isGroup(entry)) {
        const kept = entry.options.filter(keep);
        if (kept.length) out.push({ label: entry.label, options: kept });
      } else if (keep(entry)) {
        const last = out[out.length - 1];
        if (last && last.label === undefined) last.options.push(entry);
        else out.push({ options: [entry] });
      }
    }
    return out;
  }, [options, filtering, test, text]);
  const shown = useMemo(() => sections.flatMap((section) => section.options), [sections]);
  const firstEnabled = (list: ReadonlyArray<ComboboxOption<T>>) => list.findIndex((option) => !option.disabled);
  const selectedOption = flat.find((option) => Object.is(option.value, selected));

  const emptyContent = emptyText === undefined ? t['combobox.empty'] : emptyText;
  const hasContent = loading || shown.length > 0 || emptyContent !== null;
  const visible = open && hasContent;

  const pick = (option: ComboboxOption<T>) => {
    const label = optionText(option);
    setText(label);
    const next = freeSolo ? (label as unknown as T) : option.value;
    setSelected(next);
    onChange?.(next, option);
    setFiltering(false);
    setOpen(false);
  };

  // A new filtered list (once loading is over) puts the first enabled option forward again.
  const shownKey = shown.map((option) => String(option.value)).join('\u0000');
  useEffect(() => {
    if (open && filtering && !loading) setActive(firstEnabled(shown));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shownKey, loading]);

  const move = (direction: 1 | -1) => {
    const count = shown.length;
    for (let i = 1; i <= count; i++) {
      const index = (((active < 0 ? (direction === 1 ? -1 : count) : active) + direction * i) % count + count) % count;
      if (!shown[index].disabled) return setActive(index);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const direction = event.key === 'ArrowDown' ? 1 : -1;
      if (!open) {
        setOpen(true);
        const current = shown.findIndex((option) => Object.is(option.value, selected));
        if (current >= 0) setActive(current);
        else if (direction === 1) setActive(firstEnabled(shown));
        else {
          let last = -1;
          shown.forEach((option, i) => !option.disabled && (last = i));
          setActive(last);
        }
      } else move(direction);
    } else if (event.key === 'Enter') {
      if (open && active >= 0 && shown[active]) {
        event.preventDefault();
        pick(shown[active]);
      } else if (open) setOpen(false);
    } else if (event.key === 'Tab') setOpen(false);
  };

  const onType = (next: string) => {
    setText(next);
    setFiltering(true);
    if (freeSolo) {
      setSelected(next as unknown as T);
      onChange?.(next as unknown as T);
    } else if (next === '' && selected !== null) {
      setSelected(null);
      onChange?.(null);
    }
    setOpen(true);
    const list = test && next.trim() !== '' ? flat.filter((option) => test(option, next)) : flat;
    setActive(firstEnabled(list));
  };

  const onBlur = () => {
    setOpen(false);
    setFiltering(false);
    if (!freeSolo) setText(selectedOption ? optionText(selectedOption) : '');
  };

  return (
    <div ref={root} className={cx('nx-combobox', className)} data-state={visible ? 'open' : 'closed'}>
      <TextInput
        ref={ref}
        id={field.id}
        size={size}
        icon={icon}
        invalid={field.invalid}
        disabled={field.disabled}
        required={field.required}
        placeholder={placeholder}
        aria-label={props['aria-label']}
        role="combobox"
        aria-expanded={visible}
        aria-controls={visible ? listId : undefined}
        aria-autocomplete="list"
        aria-activedescendant={visible && active >= 0 ? `${listId}-${active}` : undefined}
        autoComplete="off"
        clearable={clearable}
        onClear={() => {
          setSelected(null);
          onChange?.(null);
          setFiltering(false);
        }}
        value={text}
        onChange={onType}
        onClick={() => {
          if (!open) {
            setOpen(true);
            setActive(-1);
          }
        }}
        onKeyDown={onKeyDown}
        onBlur={onBlur}
      />
      <AnchoredPopup
        open={visible}
        anchor={root}
        placement={placement}
        matchWidth="min"
        inside={[root]}
        onDismiss={() => setOpen(false)}
        className="nx-popup--list"
        onMouseDown={(event) => event.preventDefault()}
      >
        {loading ? (
          <div className="nx-combobox__status" role="status">
            {loadingText ?? t['combobox.loading']}
          </div>
        ) : shown.length === 0 ? (
          <div className="nx-combobox__status" role="status">
            {emptyContent}
          </div>
        ) : (
          <div role="listbox" id={listId} aria-label={t['combobox.listbox']} className="nx-menu nx-scroll">
            {sections.map((section, s) => {
              const first = sections.slice(0, s).reduce((count, before) => count + before.options.length, 0);
              const items = section.options.map((option, i) => {
                const index = first + i;
                return (
                  <div
                    key={String(option.value)}
                    id={`${listId}-${index}`}
                    role="option"
                    className="nx-combobox__option"
                    aria-selected={Object.is(option.value, selected)}
                    aria-disabled={option.disabled || undefined}
                    data-active={flag(index === active)}
                    data-tone={option.tone}
                    onPointerMove={() => !option.disabled && setActive(index)}
                    onClick={() => !option.disabled && pick(option)}
                  >
                    {option.icon}
                    <span className="nx-combobox__label">{option.label}</span>
                    {option.meta != null && <span className="nx-combobox__meta">{option.meta}</span>}
                  </div>
                );
              });
              if (section.label === undefined) return items;
              return (
                <div key={`group-${s}`} role="group" aria-labelledby={`${listId}-g${s}`}>
                  <div className="nx-menu__heading" id={`${listId}-g${s}`} role="presentation">
                    {section.label}
                  </div>
                  {items}
                </div>
              );
            })}
          </div>
        )}
      </AnchoredPopup>
    </div>
  );
}

/** A text field with a list of options; with `filter` off the caller's order and set are shown as given. */
export const Combobox = forwardRef(ComboboxInner) as <T = string>(props: ComboboxProps<T> & { ref?: React.Ref<HTMLInputElement> }) => ReturnType<typeof ComboboxInner>;
