// The side panels of the active document: Layers (the tree, with blend and opacity below),
// Properties (the selection's box and appearance, or the surface's size) and History (the
// timeline's rows, then the named snapshots; a click goes back to one). The panels follow
// document changes, the selection and the active tab.
import type { EditSessions } from "../journal/history";
import { LayersPanel } from "./layers-panel";
import type { PanelHost } from "./panel-support";
import { PropertiesPanel } from "./properties-panel";
import type { Tab } from "./tab";
import { h } from "./ui/dom";
import type { Frame } from "./ui/frame";

/** What the panels need of the editor. */
export interface PanelsHost extends PanelHost {
  readonly sessions: EditSessions;
  readonly selectionListeners: Set<() => void>;
}

export interface PanelsView {
  render(): void;
}

export function attachPanels(frame: Pick<Frame, "layers" | "properties" | "history">, host: PanelsHost): PanelsView {
  const { history } = frame;
  const layers = new LayersPanel(host);
  const properties = new PropertiesPanel(host);
  frame.layers.replaceChildren(layers.root);
  frame.properties.replaceChildren(properties.root);
  const renderSelection = () => {
    layers.render(host.activeTab);
    properties.render(host.activeTab);
  };
  host.selectionListeners.add(renderSelection);
  return {
    render() {
      const tab = host.activeTab;
      renderSelection();
      history.replaceChildren(...(tab ? historyRows(tab, host) : []));
    },
  };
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
