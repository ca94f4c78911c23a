// Snapping a moving or resizing box to the lines around it: the surface's edges and centre
// and the edges and centres of the other objects, within a few screen pixels; the lines it
// snapped to come back as guides to draw. With nothing near, positions go to whole units
// when the view is at or above 100 %, so edges land on pixels.
import type { Box } from "./matrix";

/** A candidate line: x (or y) at `at`, drawn along the other axis over [from, to]. */
export interface SnapLine { at: number; from: number; to: number }
export interface SnapTargets { xs: SnapLine[]; ys: SnapLine[] }
export interface Guide { x0: number; y0: number; x1: number; y1: number }

/** Screen pixels within which an edge or centre is pulled onto a line. */
export const SNAP_DISTANCE_PX = 5;

/** The lines a box offers: its two edges and its centre on each axis. */
export function linesOf(b: Box, into: SnapTargets): void {
  for (const x of [b.x0, (b.x0 + b.x1) / 2, b.x1]) into.xs.push({ at: x, from: b.y0, to: b.y1 });
  for (const y of [b.y0, (b.y0 + b.y1) / 2, b.y1]) into.ys.push({ at: y, from: b.x0, to: b.x1 });
}

export function targetsFrom(surface: { w: number; h: number }, others: Iterable<Box>): SnapTargets {
  const t: SnapTargets = { xs: [], ys: [] };
  linesOf({ x0: 0, y0: 0, x1: surface.w, y1: surface.h }, t);
  for (const b of others) linesOf(b, t);
  return t;
}

/** The nearest line to any of `values` within `tolerance`: the shift that lands on it. */
function nearest(values: number[], lines: SnapLine[], tolerance: number): number | null {
  let best: number | null = null;
  for (const v of values)
    for (const line of lines) {
      const d = line.at - v;
      if (Math.abs(d) <= tolerance && (best === null || Math.abs(d) < Math.abs(best))) best = d;
    }
  return best;
}

/** Guides along every line that one of the values sits on after snapping. */
function guidesFor(values: number[], lines: SnapLine[], b: Box, vertical: boolean): Guide[] {
  const out: Guide[] = [];
  for (const line of lines) {
    if (!values.some((v) => Math.abs(v - line.at) < 1e-6)) continue;
    const from = Math.min(line.from, vertical ? b.y0 : b.x0), to = Math.max(line.to, vertical ? b.y1 : b.x1);
    out.push(vertical ? { x0: line.at, y0: from, x1: line.at, y1: to } : { x0: from, y0: line.at, x1: to, y1: line.at });
  }
  return out;
}

export interface SnapResult { dx: number; dy: number; guides: Guide[] }

/**
 * Snaps a box moved by (dx, dy): edges and centre on each axis to the nearest line within
 * `tolerance` units; an axis with no line near goes to whole units when `pixels` is set.
 */
export function snapMove(box: Box, dx: number, dy: number, targets: SnapTargets, tolerance: number, pixels: boolean): SnapResult {
  const xsOf = (d: number) => [box.x0 + d, (box.x0 + box.x1) / 2 + d, box.x1 + d];
  const ysOf = (d: number) => [box.y0 + d, (box.y0 + box.y1) / 2 + d, box.y1 + d];
  const sx = nearest(xsOf(dx), targets.xs, tolerance);
  const sy = nearest(ysOf(dy), targets.ys, tolerance);
  let ndx = dx + (sx ?? 0), ndy = dy + (sy ?? 0);
  if (sx === null && pixels) ndx = Math.round(box.x0 + dx) - box.x0;
  if (sy === null && pixels) ndy = Math.round(box.y0 + dy) - box.y0;
  const moved = { x0: box.x0 + ndx, y0: box.y0 + ndy, x1: box.x1 + ndx, y1: box.y1 + ndy };
  const guides = [
    ...(sx !== null ? guidesFor(xsOf(ndx), targets.xs, moved, true) : []),
    ...(sy !== null ? guidesFor(ysOf(ndy), targets.ys, moved, false) : []),
  ];
  return { dx: ndx, dy: ndy, guides };
}

/** Snaps one moving edge or point coordinate; `vertical` says it is an x. */
export function snapValue(value: number, lines: SnapLine[], tolerance: number, pixels: boolean): { value: number; snapped: boolean } {
  const s = nearest([value], lines, tolerance);
  if (s !== null) return { value: value + s, snapped: true };
  return { value: pixels ? Math.round(value) : value, snapped: false };
}

/** Guides for a box whose edges were snapped while resizing or drawing. */
export function edgeGuides(b: Box, targets: SnapTargets): Guide[] {
  return [
    ...guidesFor([b.x0, b.x1, (b.x0 + b.x1) / 2], targets.xs, b, true),
    ...guidesFor([b.y0, b.y1, (b.y0 + b.y1) / 2], targets.ys, b, false),
  ];
}
