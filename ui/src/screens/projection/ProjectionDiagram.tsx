// The projection's path diagram: the realised strokes up to the live price on the left, the projected
// paths from that anchor in the middle, the price levels with their meanings on the right.

import type { CSSProperties } from 'react';
import { formatScaledPrice, signalKindLabel } from '../../lib/format';
import {
  ANCHOR_X,
  arrowHead,
  AXIS_X,
  axisColumns,
  badgePill,
  centreBox,
  childPeriod,
  cutText,
  diagramCentre,
  diagramPrices,
  focusPill,
  levelKind,
  pathPoints,
  pathSlot,
  percentAgainst,
  placeAxisRows,
  placeNodes,
  priceScale,
  realisedNodes,
  REALISED_LEFT,
  VIEW_HEIGHT,
  VIEW_WIDTH,
  type DiagramSource,
} from './projectionLogic';
import { selectOnKey, type ProjectionViewProps } from './ProjectionCards';

export interface ProjectionDiagramProps extends ProjectionViewProps {
  source: DiagramSource;
}

/** A rounded label on the diagram: a filled box with its text centred. */
function Pill({ className, box, rx, textY, children }: { className: string; box: { x: number; y: number; width: number; height: number }; rx: number; textY: number; children: string }) {
  return (
    <g className={className}>
      <rect x={box.x} y={box.y} width={box.width} height={box.height} rx={rx} />
      <text x={box.x + box.width / 2} y={box.y + textY} textAnchor="middle">
        {children}
      </text>
    </g>
  );
}

const ROLE_TAGS = { resistance: '压', pivot: '枢', support: '撑' } as const;

export function ProjectionDiagram({ period, source, spec, live, priceScale: scale, statuses, selected, onSelect }: ProjectionDiagramProps) {
  const nodes = realisedNodes(source);
  const centre = diagramCentre(source, nodes);
  const y = priceScale(diagramPrices(live, nodes, centre, spec), live);
  if (!y) return null;
  const price = (value: number) => formatScaledPrice(value, scale);
  const placed = placeNodes(nodes, y, live, source.markers, (kind) => `${period} ${signalKindLabel(kind)}`);
  const anchorY = y(live);
  const box = centre ? centreBox(centre, placed, y) : undefined;
  const selectedPath = spec.paths[selected];
  const levels = spec.levels.filter((level) => level.price_scaled > 0);
  const columns = axisColumns([live, ...levels.map((l) => l.price_scaled)].map(price));
  const rows = placeAxisRows([...levels.map((l) => y(l.price_scaled)), anchorY]);
  const child = childPeriod(period);
  const title = `${period} 缠论线段结构演化示意`;
  const order = spec.paths.map((_, index) => index).filter((index) => index !== selected);
  if (selectedPath) order.push(selected);

  return (
    <div className="sv-proj-diagram">
      <svg viewBox={`0 0 ${VIEW_WIDTH} ${VIEW_HEIGHT}`} role="img" aria-label={title} className="sv-proj-diagram__svg">
        <title>{title}</title>
        <rect className="sv-proj-zone" x={ANCHOR_X} y={0} width={AXIS_X - ANCHOR_X} height={VIEW_HEIGHT} />
        <line className="sv-proj-separator" x1={AXIS_X} x2={AXIS_X} y1={0} y2={VIEW_HEIGHT} />
        <line className="sv-proj-divider" x1={ANCHOR_X} x2={ANCHOR_X} y1={24} y2={288} strokeDasharray="5 4" />
        <text className="sv-proj-column-title" x={REALISED_LEFT} y={19}>
          {period} 已走出结构{nodes.length >= 2 ? `（近 ${nodes.length - 1} 笔）` : ''}
        </text>
        <text className="sv-proj-column-title" x={336} y={19}>
          {period} 推演路径{child ? `（含 ${child} 关键位）` : ''}
        </text>
        <text className="sv-proj-column-title" x={646} y={19}>
          压力 / 支撑位与结构意义
        </text>
        {levels.map((level, i) => {
          const kind = levelKind(level, selectedPath);
          return (
            <line
              key={`level-${i}`}
              className="sv-proj-level"
              data-role={level.role}
              data-kind={kind}
              x1={REALISED_LEFT}
              x2={AXIS_X}
              y1={y(level.price_scaled)}
              y2={y(level.price_scaled)}
              strokeDasharray={kind === 'invalid' ? '4 3' : '6 4'}
            />
          );
        })}
        <line className="sv-proj-live-guide" x1={REALISED_LEFT} x2={AXIS_X} y1={anchorY} y2={anchorY} strokeDasharray="2 3" />
        {box && centre && (
          <g className="sv-proj-centre">
            <rect x={box.x} y={box.y} width={box.width} height={box.height} rx={3} />
            <text x={box.x + 4} y={box.labelY}>
              {period} 中枢
            </text>
          </g>
        )}
        {placed.length > 0 && (
          <g className="sv-proj-realised">
            <polyline points={placed.map((n) => `${n.x},${n.y}`).join(' ')} />
            <line className="sv-proj-realised__tail" x1={placed[placed.length - 1].x} y1={placed[placed.length - 1].y} x2={ANCHOR_X} y2={anchorY} strokeDasharray="4 3" />
            {placed.map((node, i) => {
              const above = node.high || (node.badge !== undefined && node.y > 252);
              const badge = node.badge ? badgePill(node.badge, node) : undefined;
              return (
                <g key={`node-${i}`} data-node={i}>
                  <circle cx={node.x} cy={node.y} r={3} />
                  {node.showPrice && (
                    <text className="sv-proj-node-price" x={node.x} y={above ? Math.max(40, node.y - 8) : Math.min(286, node.y + 15)} textAnchor="middle">
                      {price(node.price_scaled)}
                    </text>
                  )}
                  {badge && node.badge && (
                    <Pill className="sv-proj-badge" box={badge} rx={8.5} textY={12}>
                      {node.badge}
                    </Pill>
                  )}
                </g>
              );
            })}
          </g>
        )}
        {order.map((index) => {
          const path = spec.paths[index];
          const { points, length } = pathPoints(path, anchorY, y);
          if (points.length < 2) return null;
          const isSelected = index === selected;
          const invalidated = statuses[index] === 'invalidated';
          const line = points.map((p) => `${p.x},${p.y}`).join(' ');
          const tip = points[points.length - 1];
          const [a, b] = arrowHead(points[points.length - 2], tip);
          const focusPoint = isSelected && path.focus ? points[path.focus.point_index + 1] : undefined;
          const pill = focusPoint && path.focus ? focusPill(path.focus.label, focusPoint) : undefined;
          return (
            <g
              key={`path-${index}`}
              className="sv-proj-path"
              data-slot={pathSlot(index)}
              data-selected={isSelected ? 'true' : undefined}
              data-invalidated={invalidated ? 'true' : undefined}
              role="tab"
              tabIndex={0}
              aria-selected={isSelected}
              aria-label={`切换到推演路径：${path.title || `路径 ${index + 1}`}`}
              onClick={() => onSelect(index)}
              onKeyDown={(event) => selectOnKey(event, () => onSelect(index))}
              style={isSelected && !invalidated ? ({ '--sv-proj-length': length } as CSSProperties) : undefined}
            >
              <polyline className="sv-proj-path__hit" points={line} />
              <polyline className="sv-proj-path__line" points={line} strokeDasharray={invalidated ? '5 4' : isSelected ? length : '5 5'} />
              <polygon className="sv-proj-path__arrow" points={`${tip.x},${tip.y} ${a.x},${a.y} ${b.x},${b.y}`} />
              {focusPoint && (
                <g className="sv-proj-focus">
                  <circle className="sv-proj-focus__pulse" cx={focusPoint.x} cy={focusPoint.y} r={14} />
                  <circle cx={focusPoint.x} cy={focusPoint.y} r={8} opacity={0.35} />
                  <circle cx={focusPoint.x} cy={focusPoint.y} r={4} />
                  {pill && (
                    <Pill className="sv-proj-focus__pill" box={pill} rx={11} textY={15}>
                      {pill.text}
                    </Pill>
                  )}
                </g>
              )}
            </g>
          );
        })}
        <circle className="sv-proj-anchor" cx={ANCHOR_X} cy={anchorY} r={4} />
        {rows.map((row) => {
          const line = row.index < levels.length ? y(levels[row.index].price_scaled) : anchorY;
          const connector = row.connector && <line className="sv-proj-connector" x1={AXIS_X} x2={AXIS_X + 7} y1={line} y2={row.y} />;
          if (row.index === levels.length) {
            return (
              <g key="live" className="sv-proj-axis-row sv-proj-axis-row--live" data-row="live" data-y={row.y}>
                {connector}
                <rect x={644} y={row.y - 10} width={268} height={20} rx={10} />
                <text x={652} y={row.y} dominantBaseline="middle">
                  现价 {price(live)}
                </text>
                <text x={760} y={row.y} dominantBaseline="middle">
                  {period} 当下锚点
                </text>
              </g>
            );
          }
          const level = levels[row.index];
          const kind = levelKind(level, selectedPath);
          return (
            <g key={`row-${row.index}`} className="sv-proj-axis-row" data-role={level.role} data-kind={kind} data-row={row.index} data-y={row.y}>
              {connector}
              {kind !== 'dim' && <rect className="sv-proj-axis-row__tint" x={642} y={row.y - 11} width={272} height={22} rx={6} />}
              <text className="sv-proj-axis-row__tag" x={648} y={row.y} dominantBaseline="middle">
                {ROLE_TAGS[level.role] ?? ''}
              </text>
              <text x={672} y={row.y} dominantBaseline="middle">
                {price(level.price_scaled)}
              </text>
              <text className="sv-proj-axis-row__pct" x={columns.percent} y={row.y} dominantBaseline="middle">
                {percentAgainst(level.price_scaled, live)}
              </text>
              <text className="sv-proj-axis-row__meaning" x={columns.meaning} y={row.y} dominantBaseline="middle">
                {cutText(level.label, columns.meaningChars)}
              </text>
            </g>
          );
        })}
      </svg>
    </div>
  );
}
