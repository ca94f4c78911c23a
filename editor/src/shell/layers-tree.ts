// The rows of the Layers panel as data: each surface as a header, its children below it
// topmost first (the document lists them bottom first), groups open or closed, with where
// each node sits so a drop can say which parent and index it means.
import type { Doc } from "./newdoc";

export interface LayerRow {
  key: string;
  id: string;
  surface: boolean;
  kind: string;
  name: string;
  depth: number;
  /** A container: a surface or a group. */
  container: boolean;
  childCount: number;
  open: boolean;
  visible: boolean;
  locked: boolean;
  selected: boolean;
  active: boolean;
  /** The parent's id and this node's index in its children (bottom first); "" for surfaces. */
  parentId: string;
  index: number;
}

export interface TreeState {
  /** Ids whose rows are open (surfaces and groups). */
  open: Set<string>;
  /** Ids whose rows are closed, which wins over a default opening. */
  closed: Set<string>;
}

/** Where each node sits: parent id and index in its children. */
export function parentIndex(doc: Doc): Map<string, { parentId: string; index: number }> {
  const out = new Map<string, { parentId: string; index: number }>();
  const walk = (parentId: string, children: unknown, depth: number) => {
    if (!Array.isArray(children) || depth > 256) return;
    children.forEach((id: string, index) => {
      if (out.has(id)) return;
      out.set(id, { parentId, index });
      walk(id, doc.nodes?.[id]?.children, depth + 1);
    });
  };
  for (const s of doc.surfaces ?? []) walk(s.id, s.children, 0);
  return out;
}

export function layerRows(doc: Doc, activeSurface: string | null, selection: readonly string[], state: TreeState): LayerRow[] {
  const rows: LayerRow[] = [];
  const selected = new Set(selection);
  const seen = new Set<string>();
  const isOpen = (id: string, byDefault: boolean) => !state.closed.has(id) && (state.open.has(id) || byDefault);
  const walk = (parentId: string, children: unknown, depth: number) => {
    if (!Array.isArray(children) || depth > 256) return;
    for (let index = children.length - 1; index >= 0; index--) {
      const id = children[index] as string;
      const node = doc.nodes?.[id];
      if (!node || seen.has(id)) continue;
      seen.add(id);
      const kids: unknown[] = Array.isArray(node.children) ? node.children : [];
      const container = node.kind === "group";
      const open = container && isOpen(id, false);
      rows.push({
        key: `n:${id}`, id, surface: false, kind: String(node.kind ?? "path"), name: String(node.name ?? id), depth,
        container, childCount: kids.length, open, visible: node.visible !== false, locked: node.locked === true,
        selected: selected.has(id), active: false, parentId, index,
      });
      if (open) walk(id, kids, depth + 1);
    }
  };
  for (const s of doc.surfaces ?? []) {
    const active = s.id === activeSurface;
    const open = isOpen(s.id, active);
    const kids: unknown[] = Array.isArray(s.children) ? s.children : [];
    rows.push({
      key: `s:${s.id}`, id: s.id, surface: true, kind: "surface", name: String(s.name ?? s.id), depth: 0, container: true,
      childCount: kids.length, open, visible: true, locked: false, selected: false, active, parentId: "", index: 0,
    });
    if (open) walk(s.id, kids, 1);
  }
  return rows;
}
