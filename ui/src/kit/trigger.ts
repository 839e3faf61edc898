import { cloneElement, isValidElement, type CSSProperties, type ReactElement, type Ref } from 'react';
import { assignRef } from './useMergedRef';

type AnyProps = Record<string, unknown> & { className?: string; style?: CSSProperties; ref?: Ref<unknown> };

/**
 * Decorates a caller's element (a popover or menu trigger, a tooltip target, a context-menu area): both
 * handlers run, the caller's first, and the kit's is skipped when the caller's prevented the default;
 * classes are joined; the caller's style entries win; both references receive the node.
 */
export function mergeTrigger(element: ReactElement, kit: AnyProps, kitRef?: Ref<HTMLElement>): ReactElement {
  if (!isValidElement(element)) return element;
  const own = element.props as AnyProps;
  const merged: AnyProps = { ...kit };
  for (const [key, value] of Object.entries(own)) {
    const kitValue = kit[key];
    if (/^on[A-Z]/.test(key) && typeof value === 'function' && typeof kitValue === 'function') {
      merged[key] = (event: { defaultPrevented?: boolean }, ...more: unknown[]) => {
        (value as (...args: unknown[]) => void)(event, ...more);
        if (!event?.defaultPrevented) (kitValue as (...args: unknown[]) => void)(event, ...more);
      };
    } else if (key === 'className') {
      merged.className = [kit.className, value].filter(Boolean).join(' ');
    } else if (key === 'style') {
      merged.style = { ...kit.style, ...(value as CSSProperties) };
    } else if (key !== 'children') {
      merged[key] = value;
    }
  }
  const ownRef = own.ref;
  merged.ref = (node: HTMLElement | null) => {
    assignRef(ownRef as Ref<HTMLElement>, node);
    assignRef(kitRef, node);
  };
  return cloneElement(element, merged);
}
