import { copyByTextArea } from '../kit/clipboard';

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
