import { useRef } from 'react';
import { usePopupOpen } from './AnchoredPopup';

/** A menu item's mark keeps the value it had while its popup closes, so it does not flip on the way out. */
export function useFrozenWhileClosing<T>(value: T): T {
  const open = usePopupOpen();
  const frozen = useRef(value);
  if (open) frozen.current = value;
  return open ? value : frozen.current;
}
