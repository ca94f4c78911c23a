// The commands that change the node tree of a selection: delete, duplicate, group and ungroup.
// Each answers a plan (the commands of one undo step and what to select afterwards), a
// refusal to show, or null when there is nothing to do. Nothing is committed here.
import type { Command } from "../journal/document";
import type { ShellDocument } from "../shell/document-port";
import type { Doc } from "../shell/newdoc";
import { IDENTITY, invert, multiply, sameMatrix, translation, type Matrix6 } from "./matrix";
import { tidy, topmost } from "./transform";

export type Plan = { commands: Command[]; select: string[] } | { refused: string };

/** Where duplicates land, in surface units right and down of their originals. */
export const DUPLICATE_OFFSET = 12;

export const SHARED_PARENT = "Select objects that share a parent to group them";
export const NO_GROUP = "Select a group to ungroup";

/** A container's children, bottom first; [] for an unknown id. */
export function childrenOf(doc: Doc, parentId: string): string[] {
  const surface = (doc.surfaces as Doc[] | undefined)?.find((s) => s.id === parentId);
  const list = surface ? surface.children : doc.nodes?.[parentId]?.children;
  return Array.isArray(list) ? list : [];
}

/** A node's own transform; a missing or malformed one reads as the identity, as the engine does. */
export function ownTransform(node: Doc | undefined): Matrix6 {
  const t = node?.transform;
  return Array.isArray(t) && t.length === 6 && t.every(Number.isFinite) ? (t as Matrix6) : [...IDENTITY];
}

/** The topmost nodes of `ids` grouped by parent, each group in paint order (bottom first). */
export function byParent(shell: ShellDocument, doc: Doc, ids: readonly string[]): Map<string, string[]> {
  const roots = topmost(shell, ids);
  const placements = shell.placements(roots);
  const out = new Map<string, string[]>();
  for (const id of roots) {
    const parent = placements[id]!.parentId;
    out.set(parent, [...(out.get(parent) ?? []), id]);
  }
  for (const [parent, list] of out) {
    const order = childrenOf(doc, parent);
    list.sort((a, b) => order.indexOf(a) - order.indexOf(b));
  }
  return out;
}

export function deletePlan(shell: ShellDocument, ids: readonly string[]): Plan | null {
  const roots = topmost(shell, ids);
  return roots.length ? { commands: [{ type: "removeNodeTree", rootIds: roots }], select: [] } : null;
}

// --- Duplicate -------------------------------------------------------------------------------

function subtreeIds(nodes: Doc, root: string): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  const stack = [root];
  while (stack.length) {
    const id = stack.pop()!;
    if (seen.has(id) || !nodes[id]) continue;
    seen.add(id);
    out.push(id);
    const kids = nodes[id].children;
    if (Array.isArray(kids)) for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return out;
}

/** Fresh ids for every node of the subtrees, each with its kind's first letter as the engine
 *  gives new nodes, drawn in one call per prefix. */
function freshIds(shell: ShellDocument, nodes: Doc, ids: readonly string[]): Map<string, string> {
  const byPrefix = new Map<string, string[]>();
  for (const id of ids) {
    const kind = String(nodes[id].kind ?? "");
    const prefix = kind ? kind[0]! : "n";
    byPrefix.set(prefix, [...(byPrefix.get(prefix) ?? []), id]);
  }
  const out = new Map<string, string>();
  for (const [prefix, olds] of byPrefix) {
    const fresh = shell.newIds(prefix, olds.length);
    olds.forEach((old, i) => out.set(old, fresh[i]!));
  }
  return out;
}

/**
 * Copies of the selected subtrees, each just above its original and DUPLICATE_OFFSET units
 * right and down on its surface (or moved by a matrix in surface units, for an Alt-drag). References inside a copy (children, the clip child, text
 * threads) point at the copy; a copied text frame gets its own copy of its story, so typing
 * into the copy leaves the original's text alone.
 */
export function duplicatePlan(shell: ShellDocument, ids: readonly string[], offset: number | Matrix6 = DUPLICATE_OFFSET): Plan | null {
  const shift = typeof offset === "number" ? translation(offset, offset) : offset;
  const doc = shell.read();
  const nodes: Doc = doc.nodes ?? {};
  const roots = topmost(shell, ids);
  if (!roots.length) return null;
  const placements = shell.placements(roots);
  const all = roots.flatMap((r) => subtreeIds(nodes, r));
  const remap = freshIds(shell, nodes, all);
  const stories = new Map<string, string>();
  const storyCopies: Command[] = [];
  for (const id of all) {
    const ref = nodes[id].kind === "text" ? nodes[id].storyRef : undefined;
    if (typeof ref !== "string" || stories.has(ref) || !doc.stories?.[ref]) continue;
    const [fresh] = shell.newIds("st", 1);
    stories.set(ref, fresh!);
    storyCopies.push({ type: "addStory", story: { ...structuredClone(doc.stories[ref]), id: fresh } });
  }
  const copyOf = (id: string): Doc => {
    const n: Doc = structuredClone(nodes[id]);
    n.id = remap.get(id);
    if (Array.isArray(n.children)) n.children = n.children.map((c: string) => remap.get(c)).filter(Boolean);
    if (typeof n.clipChildId === "string") {
      if (remap.has(n.clipChildId)) n.clipChildId = remap.get(n.clipChildId);
      else delete n.clipChildId;
    }
    if (typeof n.storyRef === "string" && stories.has(n.storyRef)) n.storyRef = stories.get(n.storyRef);
    // A copy never threads into the original's chain of frames.
    if (typeof n.next === "string") {
      if (remap.has(n.next)) n.next = remap.get(n.next);
      else delete n.next;
    }
    return n;
  };
  // Higher siblings first, so each insertion leaves the lower originals' indices as they are.
  const order = (id: string) => childrenOf(doc, placements[id]!.parentId).indexOf(id);
  const placed = [...roots].sort((a, b) => order(b) - order(a));
  const adds: Command[] = placed.map((root) => {
    const p = placements[root]!;
    const subtree = subtreeIds(nodes, root);
    const copies: Record<string, Doc> = {};
    for (const id of subtree) copies[remap.get(id)!] = copyOf(id);
    const back = invert(p.parentToSurface);
    if (back) copies[remap.get(root)!]!.transform = multiply(back, multiply(shift, p.toSurface)).map(tidy);
    return { type: "addNodeTree", nodes: copies, rootIds: [remap.get(root)], parentId: p.parentId, index: order(root) + 1 };
  });
  return { commands: [...storyCopies, ...adds], select: roots.map((r) => remap.get(r)!) };
}

// --- Group and ungroup -----------------------------------------------------------------------

/** "Group N" with the smallest N no node is named with yet. */
export function nextGroupName(nodes: Doc): string {
  const used = new Set<number>();
  for (const n of Object.values(nodes)) {
    const m = /^Group (\d+)$/.exec(String((n as Doc)?.name ?? ""));
    if (m) used.add(Number(m[1]));
  }
  let n = 1;
  while (used.has(n)) n++;
  return `Group ${n}`;
}

/** A new group where the topmost selected node was, holding the selection in paint order.
 *  The group has the identity transform in the same parent, so nothing moves on screen. */
export function groupPlan(shell: ShellDocument, ids: readonly string[]): Plan | null {
  const doc = shell.read();
  const parents = byParent(shell, doc, ids);
  if (parents.size === 0) return null;
  if (parents.size > 1) return { refused: SHARED_PARENT };
  const [[parentId, members]] = [...parents] as [[string, string[]]];
  const index = childrenOf(doc, parentId).indexOf(members[members.length - 1]!);
  const [id] = shell.newIds("g", 1);
  const group = {
    id, kind: "group", name: nextGroupName(doc.nodes ?? {}), transform: [...IDENTITY], opacity: 1, visible: true,
    locked: false, blend: "normal", effects: [], children: [],
  };
  return {
    commands: [
      { type: "addNode", node: group, parentId, index },
      ...members.map((nodeId, i) => ({ type: "moveNode", nodeId, toParentId: id!, toIndex: i })),
    ],
    select: [id!],
  };
}

/** Each selected group's children take its place in its parent, carrying its transform in
 *  their own so nothing moves, and the emptied group goes. */
export function ungroupPlan(shell: ShellDocument, ids: readonly string[]): Plan | null {
  const doc = shell.read();
  const nodes: Doc = doc.nodes ?? {};
  const groups = topmost(shell, ids).filter((id) => nodes[id]?.kind === "group");
  if (!groups.length) return { refused: NO_GROUP };
  const placements = shell.placements(groups);
  const indexOf = (g: string) => childrenOf(doc, placements[g]!.parentId).indexOf(g);
  // Higher groups first within a parent: spreading one out shifts only the siblings above it.
  const ordered = [...groups].sort((a, b) => indexOf(b) - indexOf(a));
  const commands: Command[] = [];
  for (const g of ordered) {
    const parentId = placements[g]!.parentId;
    const at = indexOf(g);
    const gm = ownTransform(nodes[g]);
    const kids: string[] = (Array.isArray(nodes[g].children) ? nodes[g].children : []).filter((k: string) => !!nodes[k]);
    kids.forEach((k, i) => {
      if (!sameMatrix(gm, IDENTITY, 0)) commands.push({ type: "setTransform", nodeId: k, transform: multiply(gm, ownTransform(nodes[k])).map(tidy) });
      commands.push({ type: "moveNode", nodeId: k, toParentId: parentId, toIndex: at + i });
    });
    commands.push({ type: "removeNodeTree", rootIds: [g] });
  }
  // The former children in the order the groups were selected.
  const select = groups.flatMap((g) => (Array.isArray(nodes[g].children) ? nodes[g].children : []).filter((k: string) => !!nodes[k]));
  return { commands, select };
}
