import { forwardRef, useRef } from 'react';
import { usePopupOpen } from './AnchoredPopup';
import { Icon } from './Icon';
import { MenuItem, type MenuItemProps } from './MenuItem';
import { useMenuRadio } from './MenuRadioGroup';

export interface MenuRadioItemProps extends Omit<MenuItemProps, 'role'> {
  value: string;
}

/** One value of a radio group in a menu; choosing it checks it. */
export const MenuRadioItem = forwardRef<HTMLButtonElement, MenuRadioItemProps>(function MenuRadioItem({ value, closeOnSelect = false, onSelect, ...rest }, ref) {
  const group = useMenuRadio();
  const open = usePopupOpen();
  const checked = group?.value === value;
  const frozen = useRef(checked);
  if (open) frozen.current = checked;
  const shown = open ? checked : frozen.current;
  return (
    <MenuItem
      ref={ref}
      role="menuitemradio"
      aria-checked={shown}
      closeOnSelect={closeOnSelect}
      onSelect={() => {
        group?.set(value);
        onSelect?.();
      }}
      trailing={<Icon name="check" className="nx-menu__check" data-checked={shown ? '' : undefined} />}
      {...rest}
    />
  );
});
