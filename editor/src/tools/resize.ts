// Resizing nodes so that one box (in surface coordinates) lands on another. A path that sits
// square to the surface has its anchors scaled, so its strokes and corner radii keep their
// size and the file keeps a plain transform; everything else (groups, images, text, rotated
// paths) is scaled through its transform.
import type { Command } from "../journal/document";
import type { ShellDocument } from "../shell/document-port";
import { invert, isAxisAligned, multiply, type Box, type Matrix6, type Pt } from "./matrix";
import { topmost, transformCommands } from "./transform";

type ResizeDocument = Pick<ShellDocument, "placements" | "readRecord">;
type Anchor = { point: Pt; inHandle: Pt | null; outHandle: Pt | null; [field: string]: unknown };
type Geometry = { subpaths: { closed?: boolean; anchors: Anchor[] }[] };

/** The matrix that maps box `from` onto box `to`. A side of `from` with no length keeps its
 *  scale (nothing to stretch) and only moves. */
export function boxToBox(from: Box, to: Box): Matrix6 {
  const w = from.x1 - from.x0, h = from.y1 - from.y0;
  const sx = Math.abs(w) > 1e-12 ? (to.x1 - to.x0) / w : 1;
  const sy = Math.abs(h) > 1e-12 ? (to.y1 - to.y0) / h : 1;
  return [sx, 0, 0, sy, to.x0 - from.x0 * sx, to.y0 - from.y0 * sy];
}

/** The commands that map the selection's box `from` onto `to`. Nodes inside another node of
 *  `ids` are left to it. */
export function resizeCommands(doc: ResizeDocument, ids: readonly string[], from: Box, to: Box): Command[] {
  const m = boxToBox(from, to);
  if (!m.every(Number.isFinite)) return [];
  const roots = topmost(doc, ids);
  const placements = doc.placements(roots);
  const out: Command[] = [];
  const throughTransform: string[] = [];
  for (const id of roots) {
    const p = placements[id];
    if (!p) continue;
    const node = doc.readRecord("node", id) as Record<string, any> | null;
    const baked = node && node.kind === "path" && isAxisAligned(p.toSurface) ? bakedPath(node, p.toSurface, m) : null;
    if (baked) out.push(...baked);
    else throughTransform.push(id);
  }
  return [...out, ...transformCommands(doc, throughTransform, m)];
}

/** setGeometry with the anchors scaled in the path's own units, then the live shape records
 *  setGeometry drops, put back (an ellipse's centre and radii scaled with it). Null when the
 *  path has no geometry to scale. */
function bakedPath(node: Record<string, any>, toSurface: Matrix6, m: Matrix6): Command[] | null {
  const geometry = node.geometry as Geometry | undefined;
  const back = invert(toSurface);
  if (!back || !geometry || !Array.isArray(geometry.subpaths)) return null;
  // Square to the surface, so this is a scale and a translation in the path's own units.
  const local = multiply(back, multiply(m, toSurface));
  const at = (p: Pt | null): Pt | null => (p ? { x: tidy(local[0] * p.x + local[4]), y: tidy(local[3] * p.y + local[5]) } : null);
  const scaled: Geometry = {
    ...geometry,
    subpaths: geometry.subpaths.map((s) => ({
      ...s,
      anchors: (s.anchors ?? []).map((a) => ({ ...a, point: at(a.point)!, inHandle: at(a.inHandle), outHandle: at(a.outHandle) })),
    })),
  };
  const id = node.id as string;
  const out: Command[] = [{ type: "setGeometry", nodeId: id, geometry: scaled }];
  if (node.ellipse && typeof node.ellipse === "object") {
    const e = { ...node.ellipse };
    if (Number.isFinite(e.cx)) e.cx = tidy(local[0] * e.cx + local[4]);
    if (Number.isFinite(e.cy)) e.cy = tidy(local[3] * e.cy + local[5]);
    if (Number.isFinite(e.rx)) e.rx = tidy(Math.abs(local[0]) * e.rx);
    if (Number.isFinite(e.ry)) e.ry = tidy(Math.abs(local[3]) * e.ry);
    out.push({ type: "setEllipse", nodeId: id, ellipse: e });
  }
  // Arcs keep their angles and polygons stretch over the scaled geometry's box by themselves.
  if (node.arc && typeof node.arc === "object") out.push({ type: "setArc", nodeId: id, arc: node.arc });
  if (node.polygon && typeof node.polygon === "object") out.push({ type: "setPolygon", nodeId: id, polygon: node.polygon });
  return out;
}

/** Rounding noise off a coordinate, so a resize to whole units stays whole in the file. */
function tidy(v: number): number {
  const r = Math.round(v * 1e9) / 1e9;
  return Object.is(r, -0) ? 0 : r;
}
