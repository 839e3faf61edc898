import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { cx, flag } from './cx';
import { useLocale } from './LocaleProvider';
import { useControllableState } from './useControllableState';
import './display.css';

export interface TableColumn<Row> {
  key: string;
  header: ReactNode;
  label?: string;
  accessor?(row: Row): unknown;
  render?(row: Row, index: number): ReactNode;
  numeric?: boolean;
  align?: 'start' | 'center' | 'end';
  width?: number | string;
  sortable?: boolean;
  compare?(a: Row, b: Row): number;
  hideBelow?: 'sm' | 'md' | 'lg' | 'xl';
}

export interface TableSort {
  key: string;
  direction: 'asc' | 'desc';
}

export interface TableProps<Row> {
  columns: ReadonlyArray<TableColumn<Row>>;
  data: ReadonlyArray<Row>;
  rowKey?: ((row: Row, index: number) => string | number) | keyof Row;
  label?: string;
  caption?: ReactNode;
  scroll?: boolean;
  maxHeight?: number | string;
  empty?: ReactNode;
  noHighlight?: boolean;
  sort?: TableSort | null;
  defaultSort?: TableSort | null;
  onSortChange?(sort: TableSort | null): void;
  manualSort?: boolean;
  rowAction?(row: Row): { label: string; onSelect(): void } | undefined;
  className?: string;
  style?: CSSProperties;
}

const valueOf = <Row,>(column: TableColumn<Row>, row: Row): unknown => (column.accessor ? column.accessor(row) : (row as Record<string, unknown>)[column.key]);
const labelOf = <Row,>(column: TableColumn<Row>): string => column.label ?? (typeof column.header === 'string' ? column.header : column.key);

const collator = typeof Intl !== 'undefined' ? new Intl.Collator(undefined, { numeric: true }) : undefined;

/** Nulls last, numbers numerically, dates by time, the rest as locale text with numeric collation. */
export function compareValues(a: unknown, b: unknown): number {
  const aNull = a === null || a === undefined;
  const bNull = b === null || b === undefined;
  if (aNull || bNull) return aNull === bNull ? 0 : aNull ? 1 : -1;
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  if (a instanceof Date && b instanceof Date) return a.getTime() - b.getTime();
  return collator ? collator.compare(String(a), String(b)) : String(a).localeCompare(String(b));
}

/**
 * A data table in the kit's card. Without rows it shows one row spanning every column; when it scrolls,
 * or its content is wider than its frame, the frame becomes a labelled, focusable region.
 */
export function Table<Row>({
  columns,
  data,
  rowKey,
  label,
  caption,
  scroll,
  maxHeight = 320,
  empty,
  noHighlight,
  sort: sortProp,
  defaultSort = null,
  onSortChange,
  manualSort,
  rowAction,
  className,
  style,
}: TableProps<Row>) {
  const { t } = useLocale();
  const frame = useRef<HTMLDivElement | null>(null);
  const band = useRef<HTMLDivElement | null>(null);
  const [overflowing, setOverflowing] = useState(false);
  const [sort, setSort] = useControllableState<TableSort | null>(sortProp, defaultSort, onSortChange);
  const scrolling = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const placed = useRef(false);

  const rows = useMemo(() => {
    if (!sort || manualSort) return data;
    const column = columns.find((c) => c.key === sort.key);
    if (!column) return data;
    const factor = sort.direction === 'asc' ? 1 : -1;
    return [...data].sort((a, b) => factor * (column.compare ? column.compare(a, b) : compareValues(valueOf(column, a), valueOf(column, b))));
  }, [data, columns, sort, manualSort]);

  const keyOf = (row: Row, index: number) =>
    typeof rowKey === 'function' ? rowKey(row, index) : rowKey !== undefined ? String((row as Record<string, unknown>)[rowKey as string]) : index;

  useLayoutEffect(() => {
    const node = frame.current;
    if (!node) return;
    const check = () => setOverflowing(node.scrollWidth > node.clientWidth + 1);
    check();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(check);
    observer.observe(node);
    const table = node.querySelector('table');
    if (table) observer.observe(table);
    return () => observer.disconnect();
  }, []);

  // The sliding band follows the row under the pointer.
  const moveBand = (row: HTMLElement | null, instant = false) => {
    const node = band.current;
    if (!node) return;
    if (!row) return node.removeAttribute('data-visible');
    node.toggleAttribute('data-instant', instant || !placed.current);
    placed.current = true;
    node.style.top = `${row.offsetTop}px`;
    node.style.height = `${row.offsetHeight}px`;
    node.setAttribute('data-visible', '');
  };
  const rowAt = (x: number, y: number) => {
    const hit = document.elementFromPoint(x, y)?.closest<HTMLElement>('tbody tr');
    return hit && frame.current?.contains(hit) && !hit.hasAttribute('data-empty') ? hit : null;
  };
  useEffect(() => moveBand(null), [rows]);

  const regioned = scroll || overflowing;
  const toggleSort = (key: string) => {
    if (!sort || sort.key !== key) setSort({ key, direction: 'asc' });
    else if (sort.direction === 'asc') setSort({ key, direction: 'desc' });
    else setSort(null);
  };

  return (
    <div
      ref={frame}
      className={cx('nx-table', scroll && 'nx-table--scroll nx-scroll', className)}
      tabIndex={regioned ? 0 : undefined}
      role={regioned ? 'region' : undefined}
      aria-label={regioned ? (label ?? (typeof caption === 'string' ? caption : undefined) ?? t['table.label']) : undefined}
      data-ready={noHighlight ? undefined : ''}
      data-no-highlight={flag(noHighlight)}
      style={{ ...(scroll ? { maxHeight: typeof maxHeight === 'number' ? `${maxHeight}px` : maxHeight } : {}), ...style }}
      onPointerMove={(event) => {
        if (noHighlight || event.pointerType === 'touch') return;
        pointer.current = { x: event.clientX, y: event.clientY };
        moveBand((event.target as Element).closest<HTMLElement>('tbody tr:not([data-empty])'));
      }}
      onPointerLeave={() => {
        pointer.current = null;
        moveBand(null);
      }}
      onScroll={() => {
        if (noHighlight || !pointer.current) return;
        clearTimeout(scrolling.current);
        scrolling.current = setTimeout(() => (scrolling.current = undefined), 140);
        moveBand(rowAt(pointer.current.x, pointer.current.y), true);
      }}
    >
      {!noHighlight && <div ref={band} className="nx-table__band" aria-hidden="true" />}
      <table aria-label={label}>
        {caption != null && <caption className="nx-table__caption">{caption}</caption>}
        <thead>
          <tr>
            {columns.map((column) => (
              <th
                key={column.key}
                scope="col"
                className={cx(column.numeric && 'is-num', column.align && `nx-table__cell--${column.align}`, column.hideBelow && `nx-hide-below-${column.hideBelow}`)}
                style={column.width !== undefined ? { width: typeof column.width === 'number' ? `${column.width}px` : column.width } : undefined}
                aria-sort={sort?.key === column.key ? (sort.direction === 'asc' ? 'ascending' : 'descending') : column.sortable ? 'none' : undefined}
              >
                {column.sortable ? (
                  <button type="button" className="nx-table__sort nx-focusable" onClick={() => toggleSort(column.key)}>
                    {column.header}
                  </button>
                ) : (
                  column.header
                )}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr data-empty="">
              <td colSpan={columns.length} className="nx-table__empty">
                {empty ?? t['table.empty']}
              </td>
            </tr>
          ) : (
            rows.map((row, index) => {
              const action = rowAction?.(row);
              return (
                <tr
                  key={keyOf(row, index)}
                  tabIndex={action ? 0 : undefined}
                  role={action ? 'button' : undefined}
                  aria-label={action?.label}
                  data-action={flag(!!action)}
                  onClick={action?.onSelect}
                  onKeyDown={action ? (event) => (event.key === 'Enter' || event.key === ' ') && (event.preventDefault(), action.onSelect()) : undefined}
                >
                  {columns.map((column, c) => (
                    <td
                      key={column.key}
                      data-label={labelOf(column)}
                      className={cx(c === 0 && 'nx-table__primary', column.numeric && 'is-num', column.align && `nx-table__cell--${column.align}`, column.hideBelow && `nx-hide-below-${column.hideBelow}`)}
                    >
                      {column.render ? column.render(row, index) : (valueOf(column, row) as ReactNode)}
                    </td>
                  ))}
                </tr>
              );
            })
          )}
        </tbody>
      </table>
    </div>
  );
}
