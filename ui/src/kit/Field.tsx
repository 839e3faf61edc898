import {
  cloneElement,
  forwardRef,
  isValidElement,
  useContext,
  useEffect,
  useId,
  useRef,
  type HTMLAttributes,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
} from 'react';
import { cx, flag } from './cx';
import { FieldContext, type FieldContextValue } from './FieldContext';
import { Icon } from './Icon';
import { animate } from './motion';
import './controls.css';

export interface FieldWiring {
  id: string;
  'aria-describedby'?: string;
  'aria-invalid'?: boolean;
  required?: boolean;
  disabled?: boolean;
}

export interface FieldProps extends Omit<HTMLAttributes<HTMLDivElement>, 'children'> {
  label?: ReactNode;
  hint?: ReactNode;
  error?: ReactNode | false;
  invalid?: boolean;
  required?: boolean;
  disabled?: boolean;
  id?: string;
  orientation?: 'vertical' | 'horizontal';
  children: ReactNode | ((wiring: FieldWiring) => ReactNode);
}

const SHAKE = [0, -7, 6, -4, 2, 0].map((x) => ({ transform: `translateX(${x}px)` }));

/** One control with its label, hint and error, wired together by ids. */
export const Field = forwardRef<HTMLDivElement, FieldProps>(function Field(
  { label, hint, error, invalid, required = false, disabled = false, id, orientation = 'vertical', className, children, ...rest },
  ref,
) {
  const generated = useId().replace(/:/g, '');
  const fieldId = id ?? `nx-field-${generated}`;
  const showError = error !== undefined && error !== null && error !== false && error !== '';
  const isInvalid = invalid ?? showError;
  const describedBy = [hint ? `${fieldId}-hint` : '', showError ? `${fieldId}-error` : ''].filter(Boolean).join(' ') || undefined;
  const context: FieldContextValue = { id: fieldId, labelId: `${fieldId}-label`, describedBy, invalid: isInvalid, required, disabled };

  const control = useRef<HTMLDivElement | null>(null);
  const composing = useRef(false);
  const wasInvalid = useRef(isInvalid);
  useEffect(() => {
    if (isInvalid && !wasInvalid.current && !composing.current) animate(control.current, SHAKE, { duration: 520, easing: 'ease-out' });
    wasInvalid.current = isInvalid;
  }, [isInvalid]);

  const wiring: FieldWiring = { id: fieldId, 'aria-describedby': describedBy, 'aria-invalid': isInvalid || undefined, required, disabled };
  let body: ReactNode;
  if (typeof children === 'function') body = children(wiring);
  else if (isValidElement(children) && typeof children.type === 'string' && ['input', 'select', 'textarea'].includes(children.type)) {
    const own = children.props as Record<string, unknown>;
    body = cloneElement(children as ReactElement<Record<string, unknown>>, {
      ...wiring,
      id: (own.id as string) ?? fieldId,
      'aria-describedby': [own['aria-describedby'], describedBy].filter(Boolean).join(' ') || undefined,
    });
  } else body = children;

  const onLabelClick = (event: MouseEvent<HTMLLabelElement>) => {
    const target = document.getElementById(fieldId);
    if (target?.hasAttribute('data-label-focus')) {
      event.preventDefault();
      if (!disabled) target.focus();
    }
  };

  return (
    <FieldContext.Provider value={context}>
      <div
        ref={ref}
        className={cx('nx-field', orientation === 'horizontal' && 'nx-field--horizontal', className)}
        data-invalid={flag(isInvalid)}
        data-disabled={flag(disabled)}
        onCompositionStart={() => (composing.current = true)}
        onCompositionEnd={() => (composing.current = false)}
        {...rest}
      >
        {label != null && (
          <label className="nx-field__label" id={`${fieldId}-label`} htmlFor={fieldId} onClick={onLabelClick}>
            {label}
            {required && (
              <span className="nx-field__required" aria-hidden="true">
                *
              </span>
            )}
          </label>
        )}
        <div className="nx-field__control" ref={control}>
          {body}
        </div>
        {hint != null && hint !== '' && (
          <div className="nx-field__hint" id={`${fieldId}-hint`}>
            {hint}
          </div>
        )}
        <div className="nx-field__error-wrap" aria-live="polite" data-state={showError ? 'open' : 'closed'}>
          {showError && (
            <div className="nx-field__error" id={`${fieldId}-error`}>
              <Icon name="alert" size={14} />
              <span>{error}</span>
            </div>
          )}
        </div>
      </div>
    </FieldContext.Provider>
  );
});

/** The surrounding field, for controls that need more than the wiring. */
export function useField(): FieldContextValue | null {
  return useContext(FieldContext);
}
