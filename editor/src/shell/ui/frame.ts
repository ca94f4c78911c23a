// The application frame: menu bar, document tabs, the tool options bar, tool rail, the stage,
// the panels and the status bar with the document status and the toasts. The rail and the
// options bar are filled by their views once the actions exist.
import { h } from "./dom";
import type { MenuBar } from "./menu";
import type { Toasts } from "./toast";

export interface Frame {
  root: HTMLElement;
  title: HTMLElement;
  tabstrip: HTMLElement;
  tabs: HTMLElement;
  newTabButton: HTMLButtonElement;
  /** The tool rail and the active tool's options, filled by their views. */
  rail: HTMLElement;
  optionsBar: HTMLElement;
  stage: HTMLElement;
  canvas: HTMLCanvasElement;
  emptyState: HTMLElement;
  emptyNew: HTMLButtonElement;
  emptyOpen: HTMLButtonElement;
  layers: HTMLElement;
  properties: HTMLElement;
  history: HTMLElement;
  docStatus: HTMLElement;
  docInfo: HTMLElement;
  /** The status bar's zoom field and heads-up line. */
  zoom: HTMLButtonElement;
  hud: HTMLElement;
  /** The menu bar's zoom buttons. */
  zoomIn: HTMLButtonElement;
  zoomOut: HTMLButtonElement;
  /** The bird's-eye view's aim rectangle over the stage. */
  aim: HTMLElement;
}

export function buildFrame(menubar: MenuBar, toasts: Toasts): Frame {
  const tabs = h("div", { class: "tabs", role: "tablist", "aria-label": "Open documents" });
  const newTabButton = h("button", { type: "button", class: "tab-new", title: "New document", "aria-label": "New document" }, "+");
  const tabstrip = h("nav", { class: "tabstrip" }, tabs, newTabButton);

  const rail = h("div", { class: "toolrail", role: "toolbar", "aria-label": "Tools", "aria-orientation": "vertical" });
  const optionsBar = h("div", { class: "optionsbar", role: "toolbar", "aria-label": "Tool options" });

  const canvas = h("canvas", { id: "canvas", class: "stage-canvas", "aria-label": "Canvas" });
  const emptyNew = h("button", { type: "button", class: "btn primary" }, "New");
  const emptyOpen = h("button", { type: "button", class: "btn secondary" }, "Open");
  const emptyState = h("div", { class: "empty-state", hidden: true },
    h("p", {}, "No document is open."), h("div", { class: "empty-buttons" }, emptyNew, emptyOpen));
  const aim = h("div", { class: "stage-aim", hidden: true, "aria-hidden": "true" });
  const stage = h("main", { id: "stage", class: "stage", "aria-label": "Stage" }, canvas, aim, emptyState);

  const panel = (title: string, id: string, body: HTMLElement) =>
    h("section", { class: "panel", "aria-labelledby": id }, h("h2", { class: "panel-title", id }, title), body);
  const layers = h("div", { class: "panel-body" });
  const properties = h("div", { class: "panel-body" });
  const history = h("ol", { class: "panel-body history-list" });
  const panels = h("aside", { class: "panels", "aria-label": "Panels" },
    panel("Layers", "panel-layers", layers), panel("Properties", "panel-properties", properties), panel("History", "panel-history", history));

  const docStatus = h("span", { class: "doc-status" });
  const docInfo = h("span", { class: "doc-info" });
  const hud = h("span", { id: "sb-hud", class: "hud", "aria-hidden": "true" });
  const zoom = h("button", { type: "button", id: "sb-zoom", class: "zoom-field", title: "Zoom (click for the zoom menu, double-click to type)", "aria-haspopup": "menu" }, "100%");
  const status = h("footer", { class: "statusbar" }, docStatus, docInfo, toasts.element, hud, zoom);

  const title = h("h1", { class: "sr-only" }, "Zarv");
  const zoomOut = h("button", { type: "button", id: "mb-zoom-out", class: "menubar-zoom", title: "Zoom out", "aria-label": "Zoom out" }, "−");
  const zoomIn = h("button", { type: "button", id: "mb-zoom-in", class: "menubar-zoom", title: "Zoom in", "aria-label": "Zoom in" }, "+");
  const menuRow = h("div", { class: "menubar-row" }, menubar.element, h("div", { class: "menubar-tools", role: "group", "aria-label": "Zoom" }, zoomOut, zoomIn));
  const root = h("div", { class: "app" }, title, menuRow, tabstrip, optionsBar, h("div", { class: "workspace" }, rail, stage, panels), status);
  return { root, title, tabstrip, tabs, newTabButton, rail, optionsBar, stage, canvas, emptyState, emptyNew, emptyOpen, layers, properties, history, docStatus, docInfo, zoom, hud, aim, zoomIn, zoomOut };
}
