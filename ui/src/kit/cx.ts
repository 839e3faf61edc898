/** Joins class names, skipping empty ones. */
export function cx(...names: Array<string | false | null | undefined>): string {
  return names.filter(Boolean).join(' ');
}

/** Presence attributes are written as empty strings and left out when false. */
export function flag(on: boolean | undefined): '' | undefined {
  return on ? '' : undefined;
}
