import { createContext, useContext } from 'react';

export interface FieldContextValue {
  id: string;
  labelId: string;
  describedBy?: string;
  invalid: boolean;
  required: boolean;
  disabled: boolean;
}

export const FieldContext = createContext<FieldContextValue | null>(null);

/** A control's wiring: its own prop first, then the surrounding field's, then off. */
export function useFieldControl(own: { id?: string; invalid?: boolean; required?: boolean; disabled?: boolean; 'aria-describedby'?: string; 'aria-label'?: string; 'aria-labelledby'?: string }) {
  const field = useContext(FieldContext);
  const describedBy = [own['aria-describedby'], field?.describedBy].filter(Boolean).join(' ') || undefined;
  const hasOwnLabel = !!(own['aria-label'] || own['aria-labelledby']);
  const wiring = {
    id: own.id ?? field?.id,
    invalid: own.invalid ?? field?.invalid ?? false,
    required: own.required ?? field?.required ?? false,
    disabled: own.disabled ?? field?.disabled ?? false,
    'aria-describedby': describedBy,
    'aria-labelledby': own['aria-labelledby'] ?? (hasOwnLabel || !field ? undefined : field.labelId),
  };
  /** The attributes a native control takes from the wiring. */
  const controlProps = {
    id: wiring.id,
    required: wiring.required,
    disabled: wiring.disabled,
    'aria-invalid': wiring.invalid || undefined,
    'aria-describedby': wiring['aria-describedby'],
    'aria-labelledby': wiring['aria-labelledby'],
  };
  return { ...wiring, controlProps };
}
