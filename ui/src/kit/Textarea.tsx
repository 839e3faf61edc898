import { forwardRef, useLayoutEffect, useRef, type CSSProperties, type KeyboardEvent, type TextareaHTMLAttributes } from 'react';
import { cx, flag } from './cx';
import { useFieldControl } from './FieldContext';
import { guardImeEnter } from './keys';
import { useControllableState } from './useControllableState';
import { useMergedRef } from './useMergedRef';
import './controls.css';

export interface TextareaProps extends Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'value' | 'defaultValue' | 'onChange'> {
  value?: string;
  defaultValue?: string;
  onChange?(text: string): void;
  autoGrow?: boolean;
  minRows?: number;
  maxRows?: number;
  resize?: 'none' | 'vertical';
  invalid?: boolean;
}

const fieldSizing = () => typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('field-sizing', 'content');

export const Textarea = forwardRef<HTMLTextAreaElement, TextareaProps>(function Textarea(
  { value, defaultValue = '', onChange, autoGrow = true, minRows = 3, maxRows, resize = 'none', invalid, className, style, onKeyDownCapture, id, required, disabled, ...rest },
  forwarded,
) {
  const [text, setText] = useControllableState(value, defaultValue, onChange);
  const element = useRef<HTMLTextAreaElement | null>(null);
  const ref = useMergedRef(element, forwarded);
  const field = useFieldControl({ id, invalid, required, disabled, ...rest });

  useLayoutEffect(() => {
    const node = element.current;
    if (!autoGrow || !node || fieldSizing()) return;
    node.style.height = 'auto';
    const border = node.offsetHeight - node.clientHeight;
    node.style.height = `${node.scrollHeight + border}px`;
  }, [text, autoGrow]);

  return (
    <textarea
      ref={ref}
      {...rest}
      {...field.controlProps}
      rows={minRows}
      className={cx('nx-textarea nx-scroll', className)}
      data-invalid={flag(field.invalid)}
      data-autogrow={flag(autoGrow)}
      style={{ '--_min-rows': minRows, '--_max-rows': maxRows ?? 'none', resize, ...style } as CSSProperties}
      value={text}
      onChange={(event) => setText(event.target.value)}
      onKeyDownCapture={(event: KeyboardEvent<HTMLTextAreaElement>) => {
        guardImeEnter(event);
        if (!event.isPropagationStopped()) onKeyDownCapture?.(event);
      }}
    />
  );
});
