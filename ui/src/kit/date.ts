// Calendar dates as the kit's date controls read and write them: local calendar dates, text "YYYY-MM-DD".

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

export function formatDate(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

const DATE_TEXT = /^\s*(\d{4})[-/.年](\d{1,2})[-/.月](\d{1,2})日?\s*$/;

/** "2026-03-05", "2026/3/5", "2026.3.5" or "2026年3月5日"; a date that does not exist is refused. */
export function parseDate(text: string): Date | null {
  const match = DATE_TEXT.exec(text);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day);
  date.setFullYear(year);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

/** A year and month named by partial text such as "2026-11", for the calendar to jump to. */
export function parseMonth(text: string): { year: number; month: number } | null {
  const full = parseDate(text);
  if (full) return { year: full.getFullYear(), month: full.getMonth() };
  const match = /^\s*(\d{4})[-/.年](\d{1,2})月?\s*$/.exec(text);
  if (!match) return null;
  const month = Number(match[2]);
  return month >= 1 && month <= 12 ? { year: Number(match[1]), month: month - 1 } : null;
}

export function sameDay(a: Date | null | undefined, b: Date | null | undefined): boolean {
  return !!a && !!b && a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

export function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

export function daysInMonth(year: number, month: number): number {
  return new Date(year, month + 1, 0).getDate();
}

/** The same day some months later, clamped to the length of the target month (31 January + 1 → 28/29 February). */
export function addMonths(date: Date, months: number): Date {
  const target = new Date(date.getFullYear(), date.getMonth() + months, 1);
  const day = Math.min(date.getDate(), daysInMonth(target.getFullYear(), target.getMonth()));
  return new Date(target.getFullYear(), target.getMonth(), day);
}

export function clampDate(date: Date, min?: Date | null, max?: Date | null): Date {
  if (min && date < startOfDay(min)) return startOfDay(min);
  if (max && date > startOfDay(max)) return startOfDay(max);
  return date;
}

/** The days a calendar offers: not before `min`, not after `max`, not excluded. */
export interface DateLimits {
  min?: Date | null;
  max?: Date | null;
  isDateDisabled?(date: Date): boolean;
}

/** Calendar settings shared by the calendar and the date picker. */
export interface CalendarOptions extends DateLimits {
  weekStartsOn?: number;
  locale?: string;
  today?: Date;
}

export function isDateAllowed(date: Date, { min, max, isDateDisabled }: DateLimits): boolean {
  return !(min && date < startOfDay(min)) && !(max && date > startOfDay(max)) && !isDateDisabled?.(date);
}
