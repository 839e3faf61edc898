// Which elements take focus by Tab, shared by the focus scope, popovers and menus.

const CANDIDATES =
  'a[href], button:not([disabled]), input:not([type="hidden"]):not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex], [contenteditable=""], [contenteditable="true"]';

export function isHiddenOrInert(element: Element): boolean {
  if (element.closest('[inert], [hidden]')) return true;
  const style = getComputedStyle(element);
  return style.display === 'none' || style.visibility === 'hidden';
}

export function tabbables(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(CANDIDATES)).filter((element) => {
    const tabIndex = element.getAttribute('tabindex');
    if (tabIndex !== null && Number(tabIndex) < 0) return false;
    return !isHiddenOrInert(element);
  });
}

export function focusWithoutScroll(element: HTMLElement | null | undefined): void {
  element?.focus({ preventScroll: true });
}
