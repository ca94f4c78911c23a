// Paint order and alignment of a selection, as plans of commands: arrange moves nodes within
// their own parents only; align moves them by whole translations in surface coordinates.
import type { Command } from "../journal/document";
import type { ShellDocument } from "../shell/document-port";
import type { Doc } from "../shell/newdoc";
import { translation, unionBoxes, type Box } from "./matrix";
import { byParent, childrenOf, type Plan } from "./structure";
import { topmost, transformCommands } from "./transform";

export type ArrangeKind = "front" | "forward" | "backward" | "back";
export type AlignKind = "left" | "right" | "top" | "bottom" | "hcenter" | "vmiddle";

export const ONE_SURFACE = "Select objects on one surface to align them";

/**
 * The reorders that arrange `selected` among `children` (bottom first), as the kernel applies
 * them one after another. Selected siblings keep their order among themselves: a node never
 * jumps over another selected node, so a block already at the front stays as it is.
 */
export function reorders(children: readonly string[], selected: ReadonlySet<string>, kind: ArrangeKind): Command[] {
  const cur = [...children];
  const out: Command[] = [];
  const move = (from: number, to: number) => {
    if (from === to) return;
    const [id] = cur.splice(from, 1);
    cur.splice(to, 0, id!);
    out.push({ type: "reorderNode", nodeId: id, toIndex: to });
  };
  const chosen = (i: number) => selected.has(cur[i]!);
  const n = cur.length;
  if (kind === "front") {
    for (const id of children.filter((c) => selected.has(c))) move(cur.indexOf(id), n - 1);
  } else if (kind === "back") {
    for (const id of children.filter((c) => selected.has(c)).reverse()) move(cur.indexOf(id), 0);
  } else if (kind === "forward") {
    for (let i = n - 2; i >= 0; i--) if (chosen(i) && !chosen(i + 1)) move(i, i + 1);
  } else {
    for (let i = 1; i < n; i++) if (chosen(i) && !chosen(i - 1)) move(i, i - 1);
  }
  // Moving to the front a node that already sits in the front block changes nothing.
  return cur.every((id, i) => id === children[i]) ? [] : out;
}

export function arrangePlan(shell: ShellDocument, ids: readonly string[], kind: ArrangeKind): Plan | null {
  const doc = shell.read();
  const commands: Command[] = [];
  for (const [parent, members] of byParent(shell, doc, ids)) commands.push(...reorders(childrenOf(doc, parent), new Set(members), kind));
  return commands.length ? { commands, select: [...ids] } : null;
}

/** The frame of a surface in its own coordinates. */
function surfaceBox(doc: Doc, surfaceId: string): Box | null {
  const frame = (doc.surfaces as Doc[] | undefined)?.find((s) => s.id === surfaceId)?.frame;
  if (!frame || !Number.isFinite(frame.w) || !Number.isFinite(frame.h)) return null;
  return { x0: 0, y0: 0, x1: frame.w, y1: frame.h };
}

function offsetFor(box: Box, to: Box, kind: AlignKind): [number, number] {
  switch (kind) {
    case "left": return [to.x0 - box.x0, 0];
    case "right": return [to.x1 - box.x1, 0];
    case "top": return [0, to.y0 - box.y0];
    case "bottom": return [0, to.y1 - box.y1];
    case "hcenter": return [(to.x0 + to.x1 - box.x0 - box.x1) / 2, 0];
    case "vmiddle": return [0, (to.y0 + to.y1 - box.y0 - box.y1) / 2];
  }
}

/** Several nodes align to the box around them all; one node aligns to its surface's frame. */
export function alignPlan(shell: ShellDocument, ids: readonly string[], kind: AlignKind): Plan | null {
  const roots = topmost(shell, ids);
  const placements = shell.placements(roots);
  const boxed = roots.filter((id) => placements[id]!.box);
  if (!boxed.length) return null;
  const surface = placements[boxed[0]!]!.surfaceId;
  if (boxed.some((id) => placements[id]!.surfaceId !== surface)) return { refused: ONE_SURFACE };
  const to = roots.length === 1 ? surfaceBox(shell.read(), surface) : unionBoxes(boxed.map((id) => placements[id]!.box));
  if (!to) return null;
  const commands = boxed.flatMap((id) => {
    const [dx, dy] = offsetFor(placements[id]!.box!, to, kind);
    return Math.abs(dx) < 1e-9 && Math.abs(dy) < 1e-9 ? [] : transformCommands(shell, [id], translation(dx, dy));
  });
  return commands.length ? { commands, select: [...ids] } : null;
}
