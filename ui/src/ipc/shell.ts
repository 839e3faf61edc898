// Detection of the desktop shell and the window commands it carries.
//
// Data commands travel over the loopback bridge and work in any browser that holds the session; only the
// window's own commands (minimise, maximise, close, hide, drag) need the shell. The shell injects the
// object `window.__STROVANT_SHELL__` before the page's script runs; a plain browser has none.

export type Platform = 'macos' | 'windows' | 'other';

/** The object the desktop shell places on the page's window. */
export interface ShellMarker {
  /** The platform the shell runs on, when it reports one ("linux", "windows", "macos"). */
  platform?: string;
  /** True when the shell removed the native frame, so the page draws its own window buttons. */
  frameless?: boolean;
  /** Sends one window command ("minimize", "toggle_maximize", "close", "hide") to the current window. */
  windowCommand?: (command: WindowCommand) => void;
}

export type WindowCommand = 'minimize' | 'toggle_maximize' | 'close' | 'hide';

declare global {
  interface Window {
    __STROVANT_SHELL__?: ShellMarker;
  }
}

function marker(): ShellMarker | undefined {
  return typeof window === 'undefined' ? undefined : window.__STROVANT_SHELL__;
}

/** Whether the page runs inside the desktop shell (read at call time, so tests can place a marker). */
export function inDesktopShell(): boolean {
  const found = marker();
  return typeof found === 'object' && found !== null;
}

export function detectPlatform(): Platform {
  if (typeof navigator === 'undefined' || typeof navigator.userAgent !== 'string') return 'other';
  const agent = navigator.userAgent.toLowerCase();
  if (agent.includes('mac os') || agent.includes('macintosh')) return 'macos';
  if (agent.includes('windows')) return 'windows';
  return 'other';
}

/** Whether the page draws its own window buttons: on Windows inside the shell, or when the shell says it is frameless. */
export function drawsWindowControls(): boolean {
  if (!inDesktopShell()) return false;
  return detectPlatform() === 'windows' || marker()?.frameless === true;
}

/** Sends a window command through the shell; does nothing outside it, and a failure is not reported. */
export function windowCommand(command: WindowCommand): void {
  if (!inDesktopShell()) return;
  try {
    marker()?.windowCommand?.(command);
  } catch {
    // The window stays as it is; the page has nothing to show for it.
  }
}

/**
 * The attribute by which the desktop shell knows where a press moves the window: a press on an element
 * carrying it (not on a child without it, nor on anything clickable) starts the move, a double press
 * toggles maximise.
 */
export const DRAG_REGION = { 'data-sv-drag-region': 'true' } as const;
