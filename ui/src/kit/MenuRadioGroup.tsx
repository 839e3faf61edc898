import { createContext, forwardRef, useContext, type HTMLAttributes } from 'react';
import { useControllableState } from './useControllableState';

export const MenuRadioContext = createContext<{ value: string | undefined; set(value: string): void } | null>(null);

export function useMenuRadio() {
  return useContext(MenuRadioContext);
}

export interface MenuRadioGroupProps extends Omit<HTMLAttributes<HTMLDivElement>, 'onChange' | 'defaultValue'> {
  value?: string;
  defaultValue?: string;
  onChange?(value: string): void;
}

/** Holds one value among its radio items. */
export const MenuRadioGroup = forwardRef<HTMLDivElement, MenuRadioGroupProps>(function MenuRadioGroup({ value, defaultValue, onChange, children, ...rest }, ref) {
  const [current, set] = useControllableState<string | undefined>(value, defaultValue, onChange as (v: string | undefined) => void);
  return (
    <MenuRadioContext.Provider value={{ value: current, set }}>
      <div ref={ref} role="group" {...rest}>
        {children}
      </div>
    </MenuRadioContext.Provider>
  );
});
