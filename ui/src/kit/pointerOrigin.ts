// The last pointer press of the whole document, so a centred layer can grow out of the control that opened it.

let lastPress: { x: number; y: number; target: Element | null; time: number } | undefined;
let listening = false;

export function trackPointerPresses(): void {
  if (listening || typeof document === 'undefined') return;
  listening = true;
  document.addEventListener(
    'pointerdown',
    (event) => {
      lastPress = { x: event.clientX, y: event.clientY, target: event.target as Element, time: performance.now() };
    },
    true,
  );
}

const INTERACTIVE = 'button, a[href], input, select, textarea, [tabindex], [role="button"], [role="menuitem"]';
const TEXT_ENTRY = 'input:not([type="button"], [type="checkbox"], [type="radio"], [type="submit"]), textarea, [contenteditable=""], [contenteditable="true"]';

/** Where a centred layer opening now grows from: the recent press, the focused control, or the centre. */
export function zoomOrigin(): { x: number; y: number } {
  const focused = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
  if (lastPress && performance.now() - lastPress.time <= 1000 && lastPress.target) {
    const onFocused = focused ? focused.contains(lastPress.target) : !!lastPress.target.closest(INTERACTIVE);
    if (onFocused) return { x: lastPress.x, y: lastPress.y };
  }
  if (focused && !focused.matches(TEXT_ENTRY)) {
    const rect = focused.getBoundingClientRect();
    if (rect.width > 0 && rect.bottom > 0 && rect.right > 0 && rect.top < window.innerHeight && rect.left < window.innerWidth) {
      return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
    }
  }
  return { x: window.innerWidth / 2, y: window.innerHeight / 2 };
}
