/** The page's local storage, or null where reading it is blocked (private modes, sandboxed frames). */
export function localStorageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
