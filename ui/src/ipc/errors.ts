import type { IpcError } from './types';

export const FALLBACK_ERROR_MESSAGE = '操作未完成，请稍后重试';

/**
 * Turns any rejection into the error record the screens show: the back end's own {code, message} as it
 * is, an exception's message or a bare text under "ipc_error", and anything else as the fallback text.
 */
export function toIpcError(error: unknown): IpcError {
  if (typeof error === 'object' && error !== null) {
    const record = error as { code?: unknown; message?: unknown };
    if (typeof record.code === 'string' && typeof record.message === 'string') {
      return { code: record.code, message: record.message };
    }
    if (error instanceof Error) return { code: 'ipc_error', message: error.message };
  }
  if (typeof error === 'string') return { code: 'ipc_error', message: error };
  return { code: 'ipc_error', message: FALLBACK_ERROR_MESSAGE };
}
