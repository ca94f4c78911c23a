// The Layers panel: the document's tree with a row per surface and node (visibility, lock,
// rename in place, drag to reorder or move into a group), and below it the selected layers'
// blend mode and opacity. Rows are kept by key and only rebuilt when what they show changed,
// so a re-render never disturbs a name being typed.
import { dropCommand, dropPlace, dropTarget, type DropPlace } from "./layers-drop";
import { layerRows, parentIndex, type LayerRow, type TreeState } from "./layers-tree";
import type { Doc } from "./newdoc";
import { BLEND_MODES, ICONS, activeSurfaceId, commitAll, common, icon, type PanelHost } from "./panel-support";
import type { Tab } from "./tab";
import { h } from "./ui/dom";
import { NumberField } from "./ui/number-field";

const isMac = /Mac|iPhone|iPad/.test(globalThis.navigator?.platform ?? "");
const DRAG_START = 4;
/** Rows are this tall (app.css): the tree draws only the rows in view, so a page of thousands
 *  of layers costs what fits in the panel. */
const ROW_HEIGHT = 24;
/** Rows drawn beyond each edge of the view, and the view assumed before the panel is laid out. */
const OVERSCAN = 30;
const UNMEASURED_VIEW = 40;

export class LayersPanel {
  readonly root: HTMLElement;
  private readonly tree = h("div", { class: "layer-tree", role: "tree", "aria-label": "Layers" });
  private readonly blend = h("select", { class: "layer-blend", "aria-label": "Blend mode" });
  private readonly opacity: NumberField;
  private readonly rowEls = new Map<string, { el: HTMLElement; sig: string; row: LayerRow }>();
  private readonly state: TreeState = { open: new Set(), closed: new Set() };
  private renaming: { id: string; input: HTMLInputElement } | null = null;
  private lastSelection = "";
  private suppressClick = false;
  private rows: LayerRow[] = [];
  private readonly above = h("div", { class: "layer-spacer", "aria-hidden": "true" });
  private readonly below = h("div", { class: "layer-spacer", "aria-hidden": "true" });

  constructor(private readonly host: PanelHost) {
    this.blend.append(h("option", { value: "", disabled: true }, "Mixed"), ...BLEND_MODES.map(([id, title]) => h("option", { value: id }, title)));
    this.blend.addEventListener("change", () => this.setAll("setBlend", "blend", this.blend.value, "Blend Mode"));
    this.opacity = new NumberField({
      label: "Opacity", suffix: "%", min: 0, max: 100, decimals: 0, title: "Layer opacity",
      commit: (v) => this.setAll("setOpacity", "opacity", v / 100, "Opacity"),
    });
    const footer = h("div", { class: "layer-footer" }, this.blend, this.opacity.root);
    this.root = h("div", { class: "layers-panel" }, this.tree, footer);
    this.tree.append(this.above, this.below);
    this.tree.addEventListener("scroll", () => this.reconcile(this.rows), { passive: true });
    this.tree.addEventListener("click", (e) => this.onClick(e));
    this.tree.addEventListener("dblclick", (e) => this.onDoubleClick(e));
    this.tree.addEventListener("pointerdown", (e) => this.onPointerDown(e));
  }

  render(tab: Tab | null): void {
    if (!tab) {
      this.tree.replaceChildren(this.above, this.below);
      this.rows = [];
      this.rowEls.clear();
      this.renaming = null;
      return;
    }
    const doc = tab.document.snapshot();
    this.revealSelection(tab, doc);
    const rows = layerRows(doc, activeSurfaceId(tab, doc), tab.selection, this.state);
    this.reconcile(rows);
    this.renderFooter(tab, doc);
  }

  // ---------------------------------------------------------------- rows

  /** Opens the groups around nodes that became selected, so a pick on the stage shows here. */
  private revealSelection(tab: Tab, doc: Doc): void {
    const key = tab.id + "|" + tab.selection.join(",");
    if (key === this.lastSelection) return;
    this.lastSelection = key;
    const parents = parentIndex(doc);
    for (const id of tab.selection) {
      for (let p = parents.get(id), depth = 0; p && depth < 256; p = parents.get(p.parentId), depth++) {
        this.state.open.add(p.parentId);
        this.state.closed.delete(p.parentId);
      }
    }
  }

  private reconcile(all: LayerRow[]): void {
    this.rows = all;
    const view = this.tree.clientHeight > 0 ? Math.ceil(this.tree.clientHeight / ROW_HEIGHT) : UNMEASURED_VIEW;
    const top = Math.floor(this.tree.scrollTop / ROW_HEIGHT);
    const first = Math.max(0, top - OVERSCAN), last = Math.min(all.length, top + view + OVERSCAN);
    const rows = all.slice(first, last);
    this.above.style.height = `${first * ROW_HEIGHT}px`;
    this.below.style.height = `${(all.length - last) * ROW_HEIGHT}px`;
    const keep = new Set(rows.map((r) => r.key));
    for (const [key, entry] of this.rowEls) {
      if (keep.has(key)) continue;
      entry.el.remove();
      this.rowEls.delete(key);
      if (this.renaming && entry.row.id === this.renaming.id) this.renaming = null;
    }
    let cursor: ChildNode | null = this.above.nextSibling;
    for (const row of rows) {
      const sig = JSON.stringify(row);
      let entry = this.rowEls.get(row.key);
      if (!entry) {
        entry = { el: h("div", { class: "layer-row", role: "treeitem" }), sig: "", row };
        this.rowEls.set(row.key, entry);
      }
      const isRenaming = this.renaming?.id === row.id && !row.surface;
      if (entry.sig !== sig && !isRenaming) fillRow(entry.el, row);
      entry.sig = isRenaming ? entry.sig : sig;
      entry.row = row;
      if (entry.el !== cursor) this.tree.insertBefore(entry.el, cursor);
      else cursor = cursor.nextSibling;
    }
  }

  private rowOf(target: EventTarget | null): LayerRow | null {
    const el = (target as Element | null)?.closest?.(".layer-row") as HTMLElement | null;
    return el ? this.rowEls.get(el.dataset.key ?? "")?.row ?? null : null;
  }

  // ---------------------------------------------------------------- clicks

  private onClick(e: MouseEvent): void {
    if (this.suppressClick) {
      this.suppressClick = false;
      return;
    }
    const row = this.rowOf(e.target);
    const tab = this.host.activeTab;
    if (!row || !tab || (e.target as Element).closest(".layer-rename")) return;
    const button = (e.target as Element).closest("button");
    if (button?.classList.contains("layer-twisty")) return this.toggleOpen(row);
    if (button?.classList.contains("layer-eye")) {
      tab.history.do({ type: "setVisible", nodeId: row.id, visible: !row.visible });
      return;
    }
    if (button?.classList.contains("layer-lock")) {
      tab.history.do({ type: "setLocked", nodeId: row.id, locked: !row.locked });
      return;
    }
    if (row.surface) {
      tab.surfaceFocus = row.id;
      if (tab.selection.length) this.host.select([]);
      else this.render(tab);
      return;
    }
    const adding = e.shiftKey || (isMac ? e.metaKey : e.ctrlKey);
    const current = this.host.selection;
    if (!adding) this.host.select([row.id]);
    else this.host.select(current.includes(row.id) ? current.filter((id) => id !== row.id) : [...current, row.id]);
  }

  private toggleOpen(row: LayerRow): void {
    if (row.open) {
      this.state.open.delete(row.id);
      this.state.closed.add(row.id);
    } else {
      this.state.closed.delete(row.id);
      this.state.open.add(row.id);
    }
    this.render(this.host.activeTab);
  }

  // ---------------------------------------------------------------- rename

  private onDoubleClick(e: MouseEvent): void {
    const row = this.rowOf(e.target);
    if (!row || row.surface || !(e.target as Element).closest(".layer-name")) return;
    const entry = this.rowEls.get(row.key)!;
    const name = entry.el.querySelector(".layer-name")!;
    const input = h("input", { class: "layer-rename", type: "text", value: row.name, "aria-label": "Layer name", spellcheck: "false" });
    this.renaming = { id: row.id, input };
    name.replaceWith(input);
    input.focus();
    input.select();
    let done = false;
    const finish = (commit: boolean) => {
      if (done) return;
      done = true;
      this.renaming = null;
      const text = input.value.trim();
      const tab = this.host.activeTab;
      if (commit && text !== row.name && tab) {
        if (!text) this.host.toast("A layer needs a name: the old one is kept");
        else tab.history.do({ type: "setName", nodeId: row.id, name: text });
      }
      // Whatever the document says now, the row shows it again.
      entry.sig = "";
      this.render(this.host.activeTab);
    };
    input.addEventListener("keydown", (k) => {
      k.stopPropagation();
      if (k.key === "Enter") finish(true);
      else if (k.key === "Escape") finish(false);
    });
    input.addEventListener("blur", () => finish(true));
  }

  // ---------------------------------------------------------------- drag to reorder

  private onPointerDown(e: PointerEvent): void {
    const row = this.rowOf(e.target);
    const target = e.target as Element;
    if (e.button !== 0 || !row || row.surface || target.closest("button, input")) return;
    const startY = e.clientY;
    let dragging = false;
    let drop: { row: LayerRow; place: DropPlace } | null = null;
    const source = this.rowEls.get(row.key)!.el;
    const clearMark = () => this.tree.querySelectorAll(".drop-above, .drop-below, .drop-inside")
      .forEach((el) => el.classList.remove("drop-above", "drop-below", "drop-inside"));
    const move = (m: PointerEvent) => {
      if (!dragging && Math.abs(m.clientY - startY) < DRAG_START) return;
      dragging = true;
      source.classList.add("dragging");
      clearMark();
      drop = this.dropAt(m.clientY);
      if (drop) this.rowEls.get(drop.row.key)?.el.classList.add(`drop-${drop.place}`);
    };
    const end = (commit: boolean) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("keydown", key, true);
      source.classList.remove("dragging");
      clearMark();
      if (!dragging) return;
      this.suppressClick = true;
      // The click that follows a drag lands on whatever row is under the pointer.
      setTimeout(() => { this.suppressClick = false; }, 0);
      if (commit && drop) this.drop(row, drop.row, drop.place);
    };
    const up = () => end(true);
    const cancel = () => end(false);
    const key = (k: KeyboardEvent) => {
      if (k.key !== "Escape") return;
      k.stopPropagation();
      end(false);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("keydown", key, true);
  }

  /** The row and the part of it under a screen y; below the last row means below it. */
  private dropAt(y: number): { row: LayerRow; place: DropPlace } | null {
    let last: { row: LayerRow; el: HTMLElement } | null = null;
    for (const { el, row } of this.rowEls.values()) {
      const r = el.getBoundingClientRect();
      if (r.height === 0) continue;
      if (y >= r.top && y < r.bottom) return { row, place: dropPlace(row, (y - r.top) / r.height) };
      if (!last || r.bottom > last.el.getBoundingClientRect().bottom) last = { row, el };
    }
    if (!last || y < last.el.getBoundingClientRect().bottom) return null;
    return { row: last.row, place: last.row.surface ? "inside" : "below" };
  }

  private drop(dragged: LayerRow, onto: LayerRow, place: DropPlace): void {
    const tab = this.host.activeTab;
    if (!tab) return;
    const doc = tab.document.snapshot();
    const command = dropCommand(tab.document, dragged.id, dragged, dropTarget(doc, onto, place));
    if (command) tab.history.do(command);
  }

  // ---------------------------------------------------------------- blend and opacity

  private renderFooter(tab: Tab, doc: Doc): void {
    const nodes = tab.selection.map((id) => doc.nodes?.[id]).filter(Boolean) as Doc[];
    const blend = common(nodes.map((n) => String(n.blend ?? "normal")));
    this.blend.disabled = nodes.length === 0;
    this.blend.value = blend === "mixed" || blend === null ? "" : blend;
    const opacity = common(nodes.map((n) => (Number.isFinite(n.opacity) ? Number(n.opacity) : 1)));
    this.opacity.set(opacity === null || opacity === "mixed" ? null : opacity * 100, opacity === "mixed");
  }

  private setAll(type: string, field: string, value: unknown, label: string): boolean {
    const tab = this.host.activeTab;
    if (!tab || value === "") return false;
    return commitAll(tab, tab.selection.map((nodeId) => ({ type, nodeId, [field]: value })), label);
  }
}

function fillRow(el: HTMLElement, row: LayerRow): void {
  el.className = `layer-row${row.surface ? " layer-surface" : ""}${row.selected ? " selected" : ""}${row.visible ? "" : " hidden-layer"}${row.locked ? " locked" : ""}${row.active ? " active" : ""}`;
  el.dataset.key = row.key;
  el.dataset.id = row.id;
  el.style.setProperty("--depth", String(row.depth));
  el.setAttribute("aria-level", String(row.depth + 1));
  el.setAttribute("aria-selected", String(row.selected));
  if (row.container) el.setAttribute("aria-expanded", String(row.open));
  else el.removeAttribute("aria-expanded");
  const kind = (row.kind in ICONS ? row.kind : "path") as keyof typeof ICONS;
  el.replaceChildren(...[
    row.container && (row.childCount > 0 || row.surface)
      ? h("button", { type: "button", class: "layer-twisty", "aria-label": row.open ? "Collapse" : "Expand", tabindex: "-1" }, row.open ? "▾" : "▸")
      : h("span", { class: "layer-twisty" }),
    h("span", { class: "layer-icon", title: row.kind }, icon(ICONS[kind])),
    h("span", { class: "layer-name", title: row.name }, row.name),
    row.surface ? null : h("button", { type: "button", class: "layer-eye", "aria-pressed": String(!row.visible), title: row.visible ? "Hide" : "Show" },
      icon(row.visible ? ICONS.eye : ICONS.eyeOff)),
    row.surface ? null : h("button", { type: "button", class: "layer-lock", "aria-pressed": String(row.locked), title: row.locked ? "Unlock" : "Lock" },
      icon(row.locked ? ICONS.lock : ICONS.unlock)),
  ].filter((c): c is HTMLElement => !!c));
}
