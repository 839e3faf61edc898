import { forwardRef, useEffect, useMemo, useRef, type HTMLAttributes, type KeyboardEvent } from 'react';
import { cx, flag } from './cx';
import { addDays, addMonths, clampDate, formatDate, isDateAllowed, sameDay, startOfDay, type CalendarOptions } from './date';
import { Icon } from './Icon';
import { useLocale } from './LocaleProvider';

export interface CalendarProps extends Omit<HTMLAttributes<HTMLDivElement>, 'onSelect'>, CalendarOptions {
  value?: Date | null;
  onSelect?(date: Date): void;
  /** The day that holds keyboard focus; the shown month follows it. */
  focusDate: Date;
  onFocusDateChange(date: Date): void;
  /** Move DOM focus to the focus day when it changes (keyboard mode). */
  autoFocusDay?: boolean;
}

/** A month grid of six weeks with keyboard movement by day, week and month. */
export const Calendar = forwardRef<HTMLDivElement, CalendarProps>(function Calendar(
  { value, onSelect, focusDate, onFocusDateChange, min, max, isDateDisabled, weekStartsOn = 1, locale: localeProp, today = new Date(), autoFocusDay, className, ...rest },
  ref,
) {
  const { locale: kitLocale, t } = useLocale();
  const locale = localeProp ?? kitLocale;
  const year = focusDate.getFullYear();
  const month = focusDate.getMonth();
  const grid = useRef<HTMLDivElement | null>(null);

  const days = useMemo(() => {
    const first = new Date(year, month, 1);
    const lead = (first.getDay() - weekStartsOn + 7) % 7;
    const start = addDays(first, -lead);
    return Array.from({ length: 42 }, (_, i) => addDays(start, i));
  }, [year, month, weekStartsOn]);

  const excluded = (date: Date) => !isDateAllowed(date, { min, max, isDateDisabled });
  const titleFormat = useMemo(() => new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'long' }), [locale]);
  const longFormat = useMemo(() => new Intl.DateTimeFormat(locale, { dateStyle: 'full' }), [locale]);
  const weekdayNarrow = useMemo(() => new Intl.DateTimeFormat(locale, { weekday: 'narrow' }), [locale]);
  const weekdayLong = useMemo(() => new Intl.DateTimeFormat(locale, { weekday: 'long' }), [locale]);

  useEffect(() => {
    if (!autoFocusDay) return;
    grid.current?.querySelector<HTMLElement>(`[data-date="${formatDate(focusDate)}"]`)?.focus({ preventScroll: true });
  }, [autoFocusDay, focusDate]);

  const go = (date: Date) => onFocusDateChange(clampDate(date, min, max));
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const weekday = (focusDate.getDay() - weekStartsOn + 7) % 7;
    const moves: Record<string, () => Date> = {
      ArrowLeft: () => addDays(focusDate, -1),
      ArrowRight: () => addDays(focusDate, 1),
      ArrowUp: () => addDays(focusDate, -7),
      ArrowDown: () => addDays(focusDate, 7),
      Home: () => addDays(focusDate, -weekday),
      End: () => addDays(focusDate, 6 - weekday),
      PageUp: () => addMonths(focusDate, event.shiftKey ? -12 : -1),
      PageDown: () => addMonths(focusDate, event.shiftKey ? 12 : 1),
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    go(move());
  };

  const prevDisabled = !!min && new Date(year, month, 0) < startOfDay(min);
  const nextDisabled = !!max && new Date(year, month + 1, 1) > startOfDay(max);

  return (
    <div ref={ref} className={cx('nx-calendar', className)} {...rest}>
      <div className="nx-calendar__head">
        <button type="button" className="nx-calendar__nav nx-focusable" aria-label={t['calendar.prevMonth']} disabled={prevDisabled} onClick={() => go(addMonths(focusDate, -1))}>
          <Icon name="chevron-left" size={18} />
        </button>
        <div className="nx-calendar__title" aria-live="polite">
          {titleFormat.format(new Date(year, month, 1))}
        </div>
        <button type="button" className="nx-calendar__nav nx-focusable" aria-label={t['calendar.nextMonth']} disabled={nextDisabled} onClick={() => go(addMonths(focusDate, 1))}>
          <Icon name="chevron-right" size={18} />
        </button>
      </div>
      <div role="grid" className="nx-calendar__grid" ref={grid} onKeyDown={onKeyDown}>
        <div role="row" className="nx-calendar__weekdays">
          {days.slice(0, 7).map((day) => (
            <span role="columnheader" key={day.getDay()} className="nx-calendar__weekday" aria-label={weekdayLong.format(day)}>
              <span aria-hidden="true">{weekdayNarrow.format(day)}</span>
            </span>
          ))}
        </div>
        {Array.from({ length: 6 }, (_, week) => (
          <div role="row" key={week} className="nx-calendar__week">
            {days.slice(week * 7, week * 7 + 7).map((day) => {
              const key = formatDate(day);
              const isToday = sameDay(day, today);
              const off = excluded(day);
              return (
                <span role="gridcell" key={key} aria-selected={sameDay(day, value) || undefined}>
                  <button
                    type="button"
                    className="nx-calendar__day nx-focusable"
                    data-date={key}
                    data-outside={flag(day.getMonth() !== month)}
                    data-today={flag(isToday)}
                    data-selected={flag(sameDay(day, value))}
                    data-excluded={flag(!!off)}
                    aria-label={longFormat.format(day) + (isToday ? t['calendar.todaySuffix'] : '')}
                    aria-disabled={off || undefined}
                    tabIndex={sameDay(day, focusDate) ? 0 : -1}
                    onClick={() => {
                      if (off) return;
                      onFocusDateChange(day);
                      onSelect?.(day);
                    }}
                  >
                    {day.getDate()}
                  </button>
                </span>
              );
            })}
          </div>
        ))}
      </div>
    </div>
  );
});
