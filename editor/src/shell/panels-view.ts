// The side panels of the active document: Layers (each surface with its children, topmost
// first), Properties (the first surface's size and resolution) and History (the timeline's
// rows, then the named snapshots; a click goes back to one).
import type { EditSessions } from "../journal/history";
import type { Doc } from "./newdoc";
import type { Tab } from "./tab";
import { h } from "./ui/dom";
import type { Frame } from "./ui/frame";

/** What the panels need of the editor. */
export interface PanelsHost {
  readonly activeTab: Tab | null;
  readonly sessions: EditSessions;
  toast(message: string): void;
}

export interface PanelsView {
  render(): void;
}

export function attachPanels(frame: Pick<Frame, "layers" | "properties" | "history">, host: PanelsHost): PanelsView {
  const { layers, properties, history } = frame;
  return {
    render() {
      const tab = host.activeTab;
      if (!tab) {
        layers.replaceChildren();
        properties.replaceChildren();
        history.replaceChildren();
        return;
      }
      const doc = tab.document.read();
      layers.replaceChildren(layerList(doc));
      properties.replaceChildren(surfaceProperties(doc));
      history.replaceChildren(...historyRows(tab, host));
    },
  };
}

function layerList(doc: Doc): HTMLElement {
  return h("ul", { class: "layer-list" }, (doc.surfaces ?? []).map((s: Doc) =>
    h("li", {}, h("span", { class: "layer-surface" }, s.name),
      h("ul", {}, [...(s.children ?? [])].reverse().map((id: string) => h("li", { class: "layer-node" }, doc.nodes?.[id]?.name ?? id))))));
}

function surfaceProperties(doc: Doc): HTMLElement {
  const surface = doc.surfaces?.[0];
  if (!surface) return h("p", { class: "muted" }, "No surface");
  return h("dl", { class: "props" }, h("dt", {}, "Size"), h("dd", {}, `${surface.frame.w} × ${surface.frame.h}`),
    surface.print ? [h("dt", {}, "Resolution"), h("dd", {}, `${surface.print.dpi} dpi`)] : [],
    h("dt", {}, "Surfaces"), h("dd", {}, String(doc.surfaces.length)));
}

function historyRows(tab: Tab, host: PanelsHost): HTMLElement[] {
  const applied = tab.history.appliedCount();
  const rows = tab.history.rows().map((row, index) => h("li", {
    class: `history-row${row.undone ? " undone" : ""}${index === applied ? " current" : ""}`, "data-category": row.category,
  }, h("button", { type: "button", onclick: () => { host.sessions.cancelAll(); tab.history.jumpTo(index); } }, row.label)));
  const snapshots = tab.snapshots.list.map((snap) => h("li", { class: "history-row snapshot" },
    h("button", { type: "button", onclick: () => { const m = tab.snapshots.restore(tab.history, snap.id); if (m) host.toast(m); } }, snap.name)));
  return [...rows, ...snapshots];
}
