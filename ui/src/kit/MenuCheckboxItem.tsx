import { forwardRef, useRef } from 'react';
import { usePopupOpen } from './AnchoredPopup';
import { Icon } from './Icon';
import { MenuItem, type MenuItemProps } from './MenuItem';
import { useControllableState } from './useControllableState';

export interface MenuCheckboxItemProps extends Omit<MenuItemProps, 'role'> {
  checked?: boolean;
  defaultChecked?: boolean;
  onCheckedChange?(checked: boolean): void;
}

/** A menu item that toggles; by default the menu stays open. While the menu closes the mark keeps its value. */
export const MenuCheckboxItem = forwardRef<HTMLButtonElement, MenuCheckboxItemProps>(function MenuCheckboxItem(
  { checked, defaultChecked = false, onCheckedChange, closeOnSelect = false, onSelect, ...rest },
  ref,
) {
  const [on, setOn] = useControllableState(checked, defaultChecked, onCheckedChange);
  const open = usePopupOpen();
  const frozen = useRef(on);
  if (open) frozen.current = on;
  const shown = open ? on : frozen.current;
  return (
    <MenuItem
      ref={ref}
      role="menuitemcheckbox"
      aria-checked={shown}
      closeOnSelect={closeOnSelect}
      onSelect={() => {
        setOn(!on);
        onSelect?.();
      }}
      trailing={<Icon name="check" className="nx-menu__check" data-checked={shown ? '' : undefined} />}
      {...rest}
    />
  );
});
