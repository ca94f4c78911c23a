// Puts the active document on the stage and lets the user move around in it: the editor's one
// view (camera, zoom commands, fits, rotation), the view actions in the registry, the pointer
// and wheel navigation on the canvas, and the zoom field and heads-up line in the status bar.
// Each tab keeps the view it was left with while another tab is shown.
import { DEFAULT_CHORDS } from "../actions/catalogue";
import { displayChord, isMacPlatform } from "../actions/chords";
import type { ActionRegistry } from "../actions/registry";
import type { Engine } from "../engine/engine";
import { canvasBounds, zoomLabel, type Point, type Rect, type ViewSnapshot } from "../stage/camera";
import { DEFAULT_NAVIGATION_PREFS, type NavigationPrefs } from "../stage/navigation";
import { Stage } from "../stage/stage";
import { touchedNodes } from "../stage/touched";
import { StageView, viewActions, type PromptRequest, type StageHost } from "../stage/view";
import type { Editor, Tab } from "./editor";
import { attachStageTools, type StageTools } from "../tools/stage-tools";
import { resizeCommands } from "../tools/resize";
import { duplicatePlan } from "../tools/structure";
import { rememberTransform } from "../tools/transform";
import { askShapeSize } from "./shape-size-dialog";
import { attachNavigation } from "./stage-input";
import { openDialog } from "./ui/dialog";
import { h } from "./ui/dom";
import { attachZoomField } from "./zoom-field-view";

interface SurfaceRecord {
  id: string;
  frame?: Rect;
  role?: string;
}

/** View actions whose feature is not on the stage yet: nothing can be selected there so far. */
const UNBUILT_VIEW_ACTIONS = new Set(["view.zoomToSelection"]);

export interface StageAttachment {
  stage: Stage;
  view: StageView;
  tools: StageTools;
}

const surfacesOf = (tab: Tab | null): SurfaceRecord[] =>
  ((tab?.document.snapshot() as { surfaces?: SurfaceRecord[] } | undefined)?.surfaces ?? []).filter((s) => !!s.frame);

const contains = (r: Rect, p: Point): boolean => p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;

export function attachStage(editor: Editor, engine: Engine, registry?: ActionRegistry): StageAttachment {
  const { canvas, stage: stageElement } = editor.frame;
  const renderer = engine.createStage();
  const mac = isMacPlatform(globalThis.navigator);
  let stage: Stage | null = null;
  let shown = "";
  let nodes = 0;
  // Bumped whenever the shown document or its content changes: an answer given to a prompt
  // opened before that belongs to a view that is gone.
  let epoch = 0;

  const prefs = (): NavigationPrefs => {
    const canvasPrefs = editor.prefs.canvas ?? {};
    const flag = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);
    return {
      wheelZoom: flag(canvasPrefs.wheelZoom, DEFAULT_NAVIGATION_PREFS.wheelZoom),
      flickPan: flag(canvasPrefs.flickPan, DEFAULT_NAVIGATION_PREFS.flickPan),
    };
  };

  let gestureInFlight = (): boolean => false;
  let stopGlide = (): void => {};
  let endGestures = (): void => {};

  const host: StageHost = {
    stageSize: () => ({ width: stageElement.clientWidth, height: stageElement.clientHeight }),
    devicePixelRatio: () => globalThis.devicePixelRatio,
    backingSize: () => ({ width: canvas.width, height: canvas.height }),
    resizeBackend: (w, hgt, dpr) => {
      if (stage?.ended) return;
      canvas.width = Math.max(0, Math.round(w * dpr));
      canvas.height = Math.max(0, Math.round(hgt * dpr));
    },
    requestRender: () => stage?.requestRender(),
    toast: (m) => editor.toast(m),
    setZoomLabel: (text) => zoomField.show(text),
    prefs,
    canvasBounds: () => canvasBounds(surfacesOf(editor.activeTab) as { frame: Rect; role?: string }[]),
    selectionBoxes: () => [],
    currentViewSurface: (centre) => {
      const tab = editor.activeTab;
      const surfaces = surfacesOf(tab);
      const under = surfaces.find((s) => s.role !== "components" && contains(s.frame!, centre));
      const focused = tab?.surfaceFocus ? surfaces.find((s) => s.id === tab.surfaceFocus) : undefined;
      const found = under ?? focused;
      return found ? { id: found.id, frame: { ...found.frame! } } : null;
    },
    focusSurface: (id) => {
      const tab = editor.activeTab;
      if (tab) tab.surfaceFocus = id;
    },
    gestureInFlight: () => gestureInFlight(),
    shortcutLabel: (id) => {
      const chord = registry?.get(id)?.defaultKeys?.[0] ?? DEFAULT_CHORDS[id]?.keys[0];
      return chord ? displayChord(chord, mac) : "";
    },
    stopGlide: () => stopGlide(),
    prompt: promptDialog,
    documentRevision: () => epoch,
  };
  const view = new StageView(host);

  // -- each tab's own view --
  let viewTab: Tab | null = null;
  let placed = false;
  const viewKey = (tab: Tab): string => tab.canvasId ?? "";
  const storeView = (): void => {
    if (!viewTab || !placed || !editor.tabs.includes(viewTab)) return;
    viewTab.canvasViews = { ...viewTab.canvasViews, [viewKey(viewTab)]: view.camera.snapshot() };
  };
  const placeView = (): void => {
    if (placed || !viewTab || !(view.cssW > 0 && view.cssH > 0)) return;
    const key = viewKey(viewTab);
    const stored = viewTab.canvasViews[key] as ViewSnapshot | undefined;
    const first = surfacesOf(viewTab).find((s) => s.role !== "components");
    view.openTabView(new Map(stored ? [[key, stored]] : []), key, first?.frame ?? null);
    placed = true;
    view.refreshZoom();
  };

  stage = new Stage(canvas, renderer, {
    transform: () => view.camera.matrix(),
    nodeCount: () => nodes,
    viewport: () => ({ cssWidth: view.cssW, cssHeight: view.cssH, dpr: view.dpr }),
  }, {
    toast: (m) => editor.toast(m),
    beforeFrame: () => {
      view.resize();
      placeView();
    },
    updateZoom: () => zoomField.show(zoomLabel(view.camera.scale)),
    updateHud: (text) => {
      editor.frame.hud.textContent = text;
      // Only the status line: the rest of the status bar reads the whole document.
      const status = editor.activeTab?.session.status() ?? "";
      if (editor.frame.docStatus.textContent !== status) editor.frame.docStatus.textContent = status;
    },
  });

  const sync = () => {
    const tab = editor.activeTab;
    if (tab !== viewTab) {
      // A gesture or a glide belongs to the view it started in.
      endGestures();
      storeView();
      viewTab = tab;
      placed = false;
      placeView();
    }
    const key = tab ? `${tab.id}:${tab.document.revision}` : "none";
    if (key === shown) return;
    // An edit of a few nodes' own fields hands over only their records, so the frame after a
    // drag or a panel edit repaints where they were and are, not the whole view.
    const change = editor.lastChange;
    const ids = tab && change && change.tabId === tab.id && change.revision === tab.document.revision &&
      change.notification.fromRevision !== undefined && shown === `${tab.id}:${change.notification.fromRevision}`
      ? touchedNodes(change.notification.commands) : null;
    if (tab && ids) {
      const records: Record<string, unknown> = {};
      for (const id of ids) records[id] = tab.document.readRecord("node", id);
      if (Object.values(records).every((r) => r) && renderer.setNodes(records, key).ok) {
        shown = key;
        epoch++;
        stage?.requestRender();
        return;
      }
    }
    shown = key;
    epoch++;
    // The engine's own text goes straight back to the stage: no parse and stringify between.
    const doc = tab ? tab.document.snapshot() : { nodes: {}, surfaces: [], flows: [] };
    nodes = Object.keys((doc as { nodes?: object }).nodes ?? {}).length;
    const result = renderer.setDocument(tab ? tab.document.readText() : JSON.stringify(doc), key);
    if (!result.ok) editor.toast(result.message);
    stage?.requestRender();
  };
  editor.viewListeners.add(sync);
  editor.surfaceThumbnail = (surfaceId, maxW, maxH) => {
    sync();
    return stage.surfaceThumbnail(surfaceId, maxW, maxH);
  };

  const navigation = attachNavigation(editor, view, stage, prefs, host.canvasBounds);
  gestureInFlight = navigation.gestureInFlight;
  stopGlide = navigation.stopGlide;
  endGestures = navigation.endGestures;
  let previews = 0;
  const tools = attachStageTools(editor, {
    canvas,
    camera: view.camera,
    setOverlays: (o) => {
      const result = renderer.setOverlays(o);
      if (!result.ok) console.error("[stage] overlays refused:", result.message);
    },
    showNodes: (json) => {
      const result = renderer.setNodes(json, `${shown}~${++previews}`);
      if (!result.ok) editor.toast(result.message);
    },
    reshow: () => {
      shown = "";
      sync();
    },
    requestRender: () => stage?.requestRender(),
  }, {
    askSize: askShapeSize,
    duplicate: (ids, m) => {
      const tab = editor.activeTab;
      const plan = tab ? duplicatePlan(tab.document, ids, m) : null;
      if (!plan || "refused" in plan) return null;
      return { command: { type: "compound", commands: plan.commands, label: "Duplicate" }, ids: plan.select };
    },
    resize: (ids, from, to) => {
      const tab = editor.activeTab;
      return tab ? resizeCommands(tab.document, ids, from, to) : [];
    },
    transformed: (m) => {
      const tab = editor.activeTab;
      if (tab) rememberTransform(tab, m);
    },
  });
  const zoomField = attachZoomField(editor, view, host);
  editor.frame.zoomIn.addEventListener("click", () => view.zoomByFactor(1.25));
  editor.frame.zoomOut.addEventListener("click", () => view.zoomByFactor(0.8));

  if (registry) {
    for (const action of viewActions(view, host, { armTemporaryZoom: navigation.armTemporaryZoom })) {
      if (!UNBUILT_VIEW_ACTIONS.has(action.id)) registry.register(action);
    }
    editor.menubar.render();
  }

  new ResizeObserver(() => {
    view.resize();
    placeView();
  }).observe(stageElement);

  // Size labels and surface names are set in the interface font the bundle carries.
  void fetch("fonts/DejaVuSans.ttf")
    .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error(`HTTP ${r.status}`))))
    .then((bytes) => {
      if (stage?.ended) return;
      const result = renderer.setInterfaceFont(new Uint8Array(bytes));
      if (!result.ok) console.error("[stage] interface font refused:", result.message);
      stage?.requestRender();
    })
    .catch((error) => console.error("[stage] interface font not loaded:", error));

  stage.start();
  sync();
  return { stage, view, tools };
}

/** A one-line question with a check on the answer; null when it is cancelled. */
function promptDialog(request: PromptRequest): Promise<string | null> {
  const input = h("input", { type: "text", class: "prompt-input", value: request.value, autofocus: true, "aria-label": request.title });
  const problem = h("p", { class: "prompt-error", role: "alert" });
  let answer: string | null = null;
  const form = h("form", { class: "prompt" }, input, problem);
  return openDialog({
    title: request.title, message: request.message, body: form, cancelValue: "cancel",
    buttons: [{ label: "Cancel", value: "cancel" }, { label: request.okLabel, value: "ok", kind: "primary" }],
    onOpen: (close) => {
      const submit = (e?: Event): void => {
        e?.preventDefault();
        const why = request.validate(input.value);
        if (why) {
          problem.textContent = why;
          input.setAttribute("aria-invalid", "true");
          input.focus();
          return;
        }
        answer = input.value;
        close("ok");
      };
      form.addEventListener("submit", submit);
      // The dialog's own OK button would close it before the entry is checked.
      const ok = form.closest(".dialog")?.querySelector<HTMLButtonElement>("[data-value='ok']");
      ok?.addEventListener("click", (e) => { e.stopImmediatePropagation(); submit(e); }, { capture: true });
      queueMicrotask(() => input.select());
    },
  }).then(() => answer);
}
