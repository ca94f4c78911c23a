// 2D affine matrices as the document stores them, [a, b, c, d, e, f]:
// x' = a x + c y + e, y' = b x + d y + f. What tools need to move nodes between spaces.
import type { Box, Matrix6 } from "../engine/document";

export type { Box, Matrix6 } from "../engine/document";
export type Pt = { x: number; y: number };

export const IDENTITY: Matrix6 = [1, 0, 0, 1, 0, 0];

/** m × n: n is applied first. */
export function multiply(m: Matrix6, n: Matrix6): Matrix6 {
  return [
    m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3], m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

/** Null for a matrix that cannot be undone. */
export function invert(m: Matrix6): Matrix6 | null {
  const det = m[0] * m[3] - m[1] * m[2];
  if (!Number.isFinite(det) || Math.abs(det) < 1e-12) return null;
  const r = 1 / det;
  return [m[3] * r, -m[1] * r, -m[2] * r, m[0] * r, (m[2] * m[5] - m[3] * m[4]) * r, (m[1] * m[4] - m[0] * m[5]) * r];
}

export function apply(m: Matrix6, p: Pt): Pt {
  return { x: m[0] * p.x + m[2] * p.y + m[4], y: m[1] * p.x + m[3] * p.y + m[5] };
}

export const translation = (dx: number, dy: number): Matrix6 => [1, 0, 0, 1, dx, dy];

/** Scaling by (sx, sy) about a point. */
export const scalingAbout = (sx: number, sy: number, at: Pt): Matrix6 => [sx, 0, 0, sy, at.x - sx * at.x, at.y - sy * at.y];

/** Rotation by `degrees` (clockwise on screen, y down) about a point. */
export function rotationAbout(degrees: number, at: Pt): Matrix6 {
  const t = (degrees * Math.PI) / 180;
  const cos = Math.cos(t), sin = Math.sin(t);
  return [cos, sin, -sin, cos, at.x - cos * at.x + sin * at.y, at.y - sin * at.x - cos * at.y];
}

/** The matrix has no rotation or skew (only scale and translation). */
export const isAxisAligned = (m: Matrix6): boolean => Math.abs(m[1]) < 1e-9 && Math.abs(m[2]) < 1e-9;

/** The rotation of a matrix's x axis in degrees, in (-180, 180]. */
export const rotationOf = (m: Matrix6): number => (Math.atan2(m[1], m[0]) * 180) / Math.PI;

export function sameMatrix(m: Matrix6, n: Matrix6, epsilon = 1e-9): boolean {
  return m.every((v, i) => Math.abs(v - n[i]!) <= epsilon * Math.max(1, Math.abs(v)));
}

/** The union of boxes, or null when there is none. */
export function unionBoxes(boxes: Iterable<Box | null | undefined>): Box | null {
  let out: Box | null = null;
  for (const b of boxes) {
    if (!b) continue;
    out = out ? { x0: Math.min(out.x0, b.x0), y0: Math.min(out.y0, b.y0), x1: Math.max(out.x1, b.x1), y1: Math.max(out.y1, b.y1) } : { ...b };
  }
  return out;
}

/** The box around a box's four corners mapped through `m`. */
export function mapBox(m: Matrix6, b: Box): Box {
  return unionBoxes([[b.x0, b.y0], [b.x1, b.y0], [b.x1, b.y1], [b.x0, b.y1]].map(([x, y]) => {
    const p = apply(m, { x: x!, y: y! });
    return { x0: p.x, y0: p.y, x1: p.x, y1: p.y };
  }))!;
}
