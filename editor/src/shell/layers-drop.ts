// Where a layer dropped in the Layers panel goes, and the commands that put it there. Within
// one parent it is a reorder; into another parent it is a move, with the node's transform
// rewritten so it stays where it is on screen when the two parents' spaces differ.
import type { Command } from "../journal/document";
import { IDENTITY, invert, multiply, sameMatrix, type Matrix6 } from "../tools/matrix";
import type { ShellDocument } from "./document-port";
import type { LayerRow } from "./layers-tree";
import type { Doc } from "./newdoc";

export type DropPlace = "above" | "below" | "inside";
/** A parent and an index into its children as they are now (bottom first). */
export interface DropTarget { parentId: string; index: number }

/** Which part of a row the pointer is over, from its height fraction (0 at the top). */
export function dropPlace(row: LayerRow, fraction: number): DropPlace {
  if (row.surface) return "inside";
  if (row.container) return fraction < 0.25 ? "above" : fraction > 0.75 && !(row.open && row.childCount > 0) ? "below" : "inside";
  return fraction < 0.5 ? "above" : "below";
}

/** The parent and index a drop on `row` means. Rows show topmost first, so above a row is one
 *  index higher in its parent's list; inside a container is its top. */
export function dropTarget(doc: Doc, row: LayerRow, place: DropPlace): DropTarget {
  if (place === "inside") {
    const kids = row.surface ? doc.surfaces?.find((s: Doc) => s.id === row.id)?.children : doc.nodes?.[row.id]?.children;
    return { parentId: row.id, index: Array.isArray(kids) ? kids.length : 0 };
  }
  return { parentId: row.parentId, index: place === "above" ? row.index + 1 : row.index };
}

/** The command that puts `id` at the target: none when it is already there. A move into the
 *  node itself or one of its own layers is still sent, so the kernel refuses it with its message. */
export function dropCommand(doc: Pick<ShellDocument, "placements" | "readRecord">, id: string,
  from: { parentId: string; index: number }, to: DropTarget): Command | null {
  if (to.parentId === from.parentId) {
    const toIndex = to.index > from.index ? to.index - 1 : to.index;
    return toIndex === from.index ? null : { type: "reorderNode", nodeId: id, toIndex };
  }
  const move: Command = { type: "moveNode", nodeId: id, toParentId: to.parentId, toIndex: to.index };
  const transform = keptTransform(doc, id, to.parentId);
  return transform ? { type: "compound", label: "Reparent", commands: [move, { type: "setTransform", nodeId: id, transform }] } : move;
}

/** The node's transform under its new parent that keeps it where it is on its surface, or null
 *  when the transform it has already does. */
function keptTransform(doc: Pick<ShellDocument, "placements" | "readRecord">, id: string, parentId: string): Matrix6 | null {
  const placed = doc.placements([id, parentId]);
  const own = placed[id];
  if (!own) return null;
  // Surfaces are not nodes: a node straight on a surface has the surface's space as its parent's.
  const parentToSurface = placed[parentId]?.toSurface ?? IDENTITY;
  const back = invert(parentToSurface);
  if (!back) return null;
  const next = multiply(back, own.toSurface).map(tidy) as Matrix6;
  const current = (doc.readRecord("node", id)?.transform as Matrix6 | undefined) ?? IDENTITY;
  return next.every(Number.isFinite) && !sameMatrix(current, next, 1e-9) ? next : null;
}

function tidy(v: number): number {
  const r = Math.round(v * 1e9) / 1e9;
  return Object.is(r, -0) ? 0 : r;
}
