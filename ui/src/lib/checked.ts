/** The outcome of checking a form: the value to send, or the message the form shows. */
export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };
