// Transforming selected nodes by a matrix given in their surface's coordinates: each node's
// own transform is worked out through its parent's space, so nodes inside rotated or scaled
// groups follow the pointer as exactly as nodes on the surface.
import type { Command } from "../journal/document";
import type { ShellDocument } from "../shell/document-port";
import { IDENTITY, invert, multiply, sameMatrix, type Matrix6 } from "./matrix";

type Placed = Pick<ShellDocument, "placements">;

/** The "setTransform" commands that move `ids` by `m` (surface coordinates). Nodes inside
 *  another selected node are left to it, so a group and its child never move twice. */
export function transformCommands(doc: Placed, ids: readonly string[], m: Matrix6): Command[] {
  const placements = doc.placements(ids);
  const roots = topmost(doc, ids, placements);
  const out: Command[] = [];
  for (const id of roots) {
    const p = placements[id];
    if (!p) continue;
    const back = invert(p.parentToSurface);
    if (!back) continue;
    const next = multiply(back, multiply(m, p.toSurface));
    if (!next.every(Number.isFinite)) continue;
    const own = multiply(back, p.toSurface);
    if (sameMatrix(own, next, 1e-12)) continue;
    out.push({ type: "setTransform", nodeId: id, transform: next.map(tidy) });
  }
  return out;
}

/** Keeps a finished move, scale or rotate (surface coordinates) for "Transform Again";
 *  a gesture that ended where it started leaves the previous one in place. */
export function rememberTransform(tab: { lastTransform: Matrix6 | null }, m: Matrix6): void {
  if (!m.every(Number.isFinite) || sameMatrix(m, IDENTITY, 1e-12)) return;
  tab.lastTransform = [...m] as Matrix6;
}

/** The ids that are not inside another id of the list, in the list's order. A caller that
 *  already has the ids' placements hands them in: a drag asks on every pointer move. */
export function topmost(doc: Placed, ids: readonly string[],
  placements: ReturnType<Placed["placements"]> = doc.placements(ids)): string[] {
  const chosen = new Set(ids);
  const inside = (id: string): boolean => {
    const surface = placements[id]?.surfaceId;
    let parent: string | undefined = placements[id]?.parentId;
    for (let depth = 0; parent && parent !== surface && depth < 256; depth++) {
      if (chosen.has(parent)) return true;
      parent = doc.placements([parent])[parent]?.parentId;
    }
    return false;
  };
  return ids.filter((id) => placements[id] && !inside(id));
}

/** Rounding noise off a matrix entry, so a move by whole units stays whole in the file. */
export function tidy(v: number): number {
  const r = Math.round(v * 1e9) / 1e9;
  return Object.is(r, -0) ? 0 : r;
}
