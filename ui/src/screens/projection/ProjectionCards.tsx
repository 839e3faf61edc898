// One card per projected path: its status, the confirmation, target and invalidation prices against
// the live price, what to watch and what to do. A card is a tab that selects its path in the diagram.

import type { KeyboardEvent } from 'react';
import type { Period } from '../../ipc';
import { formatScaledPrice } from '../../lib/format';
import { pathSlot, pathStatusText, percentAgainst, type PathStatus, type ProjectionSpec } from './projectionLogic';

/** What the diagram and the cards both show: the paths, their statuses and the selected one. */
export interface ProjectionViewProps {
  period: Period;
  spec: ProjectionSpec;
  live: number;
  priceScale: number;
  statuses: readonly PathStatus[];
  selected: number;
  onSelect(index: number): void;
}

/** Enter and Space select a path from its tab, as a click does. */
export function selectOnKey(event: KeyboardEvent, select: () => void) {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  select();
}

export function ProjectionCards({ period, spec, live, priceScale, statuses, selected, onSelect }: ProjectionViewProps) {
  const priceLine = (label: string, value: number, className?: string) => {
    const level = spec.levels.find((l) => l.price_scaled === value);
    const percent = live > 0 ? percentAgainst(value, live) : '';
    return (
      <div className="sv-proj-card__level">
        <span className="sv-muted">{label}</span>{' '}
        <span className={`sv-num${className ? ` ${className}` : ''}`}>{formatScaledPrice(value, priceScale)}</span>
        {percent && <span className="sv-muted"> ({percent})</span>}
        {level && <span className="sv-muted"> · {level.label}</span>}
      </div>
    );
  };
  return (
    <div className="sv-proj-cards" role="tablist" aria-label="演化作战卡">
      {spec.paths.map((path, index) => {
        const status = statuses[index] ?? 'pending';
        const target = path.points_scaled.at(-1) ?? 0;
        return (
          <div
            key={index}
            className="sv-proj-card"
            role="tab"
            tabIndex={0}
            aria-selected={index === selected}
            data-slot={pathSlot(index)}
            data-status={status}
            onClick={() => onSelect(index)}
            onKeyDown={(event) => selectOnKey(event, () => onSelect(index))}
          >
            <div className="sv-proj-card__head">
              <span className="sv-proj-card__title">
                <span className="sv-proj-card__dot" aria-hidden="true" />
                {period} · {path.title}
              </span>
              <span className="sv-proj-card__status" data-status={status}>
                {pathStatusText(status, index)}
              </span>
            </div>
            {priceLine('验证', path.confirm_scaled)}
            {target > 0 && priceLine('目标', target)}
            {priceLine('失效', path.invalidation_scaled, 'sv-proj-card__invalid')}
            <div className="sv-proj-card__watch">
              <span className="sv-muted">观察</span> {path.watch}
            </div>
            <div className="sv-proj-card__action">
              <span className="sv-proj-card__key">怎么干</span> {path.action}
            </div>
          </div>
        );
      })}
    </div>
  );
}
