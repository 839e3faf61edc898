/**
 * Copies with the document's command from a hidden read-only text area selected off screen; tells whether
 * it worked and never throws. The fallback where the asynchronous clipboard is missing or refuses.
 */
export function copyByTextArea(text: string): boolean {
  if (typeof document === 'undefined') return false;
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.setAttribute('aria-hidden', 'true');
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  area.style.top = '0';
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

/**
 * Copies text and tells whether it worked; never throws. The asynchronous clipboard goes first; where it
 * is missing or refuses, the hidden text-area copy is tried. An empty text is a failure.
 */
export async function copyText(text: string): Promise<boolean> {
  if (!text) return false;
  try {
    if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the text-area copy
  }
  return copyByTextArea(text);
}
