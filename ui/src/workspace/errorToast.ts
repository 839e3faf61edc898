import { toIpcError } from '../ipc/errors';
import { toast } from '../kit/toast';

/** Shows why a command failed as a danger toast, in the words `toIpcError` gives it. */
export function errorToast(error: unknown): void {
  toast.danger(toIpcError(error).message);
}
