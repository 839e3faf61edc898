import { forwardRef, type KeyboardEvent } from 'react';
import { useLocale } from './LocaleProvider';
import { TextInput, type TextInputProps } from './TextInput';
import { useControllableState } from './useControllableState';

export interface SearchInputProps extends TextInputProps {
  onSearch?(text: string): void;
}

/** A pill-shaped search field: Enter searches, Escape with text clears it. */
export const SearchInput = forwardRef<HTMLInputElement, SearchInputProps>(function SearchInput(
  { value, defaultValue = '', onChange, onSearch, onKeyDown, placeholder, pill = true, clearable = true, ...rest },
  ref,
) {
  const { t } = useLocale();
  const [text, setText] = useControllableState(value, defaultValue, onChange);
  const handleKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    onKeyDown?.(event);
    if (event.defaultPrevented) return;
    if (event.key === 'Enter') onSearch?.(text);
    else if (event.key === 'Escape' && text !== '') {
      event.preventDefault();
      setText('');
      rest.onClear?.();
    }
  };
  return (
    <TextInput
      ref={ref}
      type="search"
      icon="search"
      enterKeyHint="search"
      autoComplete="off"
      pill={pill}
      clearable={clearable}
      placeholder={placeholder ?? t['searchInput.placeholder']}
      {...rest}
      value={text}
      onChange={setText}
      onKeyDown={handleKeyDown}
    />
  );
});
