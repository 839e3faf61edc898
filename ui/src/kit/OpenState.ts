import type { Placement } from './position';

/** The open state of a control with a popup, controllable like a value. */
export interface OpenStateProps {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?(open: boolean): void;
  placement?: Placement;
}
