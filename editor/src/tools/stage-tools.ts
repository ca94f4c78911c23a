// Connects the active tool to the stage: pointer presses the view's navigation did not take
// (Space, the middle button, the Hand and Zoom tools take theirs first) go to the tool with
// their position on the stage, in the world and on the surface under them; the tool's
// overlays and the selection go to the engine's stage chrome; a drag is drawn live from a
// preview of its command, so the document itself changes only once, when the drag ends.
import { isEditableTarget } from "../actions/dispatch";
import type { Command } from "../journal/document";
import type { Editor } from "../shell/editor";
import { isModalOpen } from "../shell/ui/dialog";
import type { ViewCamera } from "../stage/camera";
import type { Pt } from "./matrix";
import { DirectSelectTool } from "./direct-select-tool";
import { PenTool } from "./pen-tool";
import { SelectTool, type SelectToolHooks } from "./select-tool";
import { ShapeToolHandler, type ShapeToolHooks } from "./shape-tool";
import { isShapeTool, type ShapeTool } from "./shapes";
import type { StagePoint, StageTool, SurfaceInfo, ToolHost, ToolOverlays } from "./tool-host";

/** What the stage offers the tools. */
export interface StageToolsPort {
  canvas: HTMLCanvasElement;
  camera: ViewCamera;
  /** Sends overlays to the engine's stage chrome. */
  setOverlays(o: ToolOverlays & { selection: string[] }): void;
  /** Draws changed node records (JSON text) over the shown document until it is shown again. */
  showNodes(nodesJson: string): void;
  /** Shows the document as it is again (after a preview that was not committed). */
  reshow(): void;
  requestRender(): void;
}

export interface StageTools {
  select: SelectTool;
  shapes: ShapeToolHandler;
  pen: PenTool;
  directSelect: DirectSelectTool;
  /** Adds the active shape tool's shape in a box (surface coordinates), as a click-size does. */
  readonly host: ToolHost;
}

export function attachStageTools(editor: Editor, port: StageToolsPort, hooks: SelectToolHooks & ShapeToolHooks): StageTools {
  const { canvas, camera } = port;
  // Focusable, so a click on the stage takes the keys away from a panel field.
  canvas.tabIndex = -1;
  let overlays: ToolOverlays = {};
  let previewShown = false;

  // Every pointer move asks where the surfaces are: read them once per revision, not the
  // whole document each time.
  let surfaceCache: { key: string; list: SurfaceInfo[] } | null = null;
  const surfaces = (): SurfaceInfo[] => {
    const tab = editor.activeTab;
    if (!tab) return [];
    const key = `${tab.id}:${tab.document.revision}`;
    if (surfaceCache?.key !== key) {
      const list = ((tab.document.snapshot().surfaces ?? []) as { id: string; frame?: SurfaceInfo; role?: string }[])
        .filter((s) => !!s.frame && s.role !== "components")
        .map((s) => ({ id: s.id, x: s.frame!.x, y: s.frame!.y, w: s.frame!.w, h: s.frame!.h }));
      surfaceCache = { key, list };
    }
    return surfaceCache.list;
  };

  const pushOverlays = (): void => {
    port.setOverlays({ ...overlays, selection: overlays.selection ?? [...editor.selection] });
    port.requestRender();
  };

  const host: ToolHost = {
    editor,
    tab: () => editor.activeTab,
    zoom: () => camera.scale,
    worldToScreen: (p) => camera.worldToScreen(p),
    surfaces,
    surfaceById: (id) => surfaces().find((s) => s.id === id) ?? null,
    setOverlays: (o) => {
      overlays = o.hover === undefined && overlays.hover ? { ...o, hover: overlays.hover } : o;
      pushOverlays();
    },
    preview: (command: Command | null) => {
      const tab = editor.activeTab;
      if (!tab) return;
      if (!command) {
        if (!previewShown) return;
        // A commit right after this redraws the document anyway; only a gesture that ends
        // without one has to put the document back.
        previewShown = false;
        const revision = tab.document.revision;
        queueMicrotask(() => {
          if (editor.activeTab === tab && tab.document.revision === revision) port.reshow();
        });
        return;
      }
      const answer = tab.document.preview(command);
      if (!answer.ok) return;
      previewShown = true;
      port.showNodes(answer.nodesJson);
      port.requestRender();
    },
    commit: (command) => editor.activeTab?.history.do(command) ?? false,
    requestRender: () => port.requestRender(),
    setCursor: (cursor) => {
      canvas.style.cursor = cursor === "default" ? "" : cursor;
    },
  };

  const select = new SelectTool(host, hooks);
  const shapes = new ShapeToolHandler(host, () => (isShapeTool(editor.tools.active) ? editor.tools.active : "rect") as ShapeTool, hooks);
  const pen = new PenTool(host);
  const directSelect = new DirectSelectTool(host);
  const toolFor = (id: typeof editor.tools.active): StageTool | null =>
    id === "select" ? select : id === "pen" ? pen : id === "directSelect" ? directSelect : isShapeTool(id) ? shapes : null;
  const current = (): StageTool | null => toolFor(editor.tools.active);

  const point = (e: PointerEvent | MouseEvent): StagePoint => {
    const r = canvas.getBoundingClientRect();
    const screen: Pt = { x: e.clientX - r.left, y: e.clientY - r.top };
    const world = camera.screenToWorld(screen);
    const all = surfaces();
    // The last surface listed is drawn on top.
    const surface = [...all].reverse().find((s) => world.x >= s.x && world.x <= s.x + s.w && world.y >= s.y && world.y <= s.y + s.h) ?? null;
    const local = surface ? { x: world.x - surface.x, y: world.y - surface.y } : world;
    return { screen, world, surface, local, shift: e.shiftKey, alt: e.altKey, mod: e.ctrlKey || e.metaKey };
  };

  let captured: number | null = null;
  let active: StageTool | null = null;
  canvas.addEventListener("pointerdown", (e) => {
    // The view's navigation took this press (Space, middle button, Hand, Zoom).
    if (e.defaultPrevented || e.button !== 0 || !editor.activeTab) return;
    active = current();
    if (!active) return;
    e.preventDefault();
    canvas.focus({ preventScroll: true });
    captured = e.pointerId;
    canvas.setPointerCapture(e.pointerId);
    active.down(point(e), e);
  });
  canvas.addEventListener("pointermove", (e) => {
    if (captured === e.pointerId && active) {
      const merged = e.getCoalescedEvents?.() ?? [];
      active.move(point(merged.length > 0 ? merged[merged.length - 1]! : e), e);
      return;
    }
    if (captured === null && e.buttons === 0 && editor.activeTab) current()?.hover?.(point(e));
  });
  const release = (e: PointerEvent): void => {
    if (captured !== e.pointerId) return;
    captured = null;
    const tool = active;
    active = null;
    tool?.up(point(e), e);
  };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", (e) => {
    if (captured !== e.pointerId) return;
    captured = null;
    active?.cancel();
    active = null;
  });
  canvas.addEventListener("pointerleave", () => {
    if (captured === null && overlays.hover) host.setOverlays({ ...overlays, hover: null });
  });
  canvas.addEventListener("dblclick", (e) => {
    if (editor.activeTab) current()?.doubleClick?.(point(e));
  });
  window.addEventListener("blur", () => {
    if (captured !== null) {
      captured = null;
      active?.cancel();
      active = null;
    }
  });

  // Keys the stage owns while nothing else has the focus: Escape, arrows.
  const stageHasKeys = (e: KeyboardEvent): boolean =>
    !isModalOpen() && !isEditableTarget(e.target) &&
    (e.target === document.body || e.target === document.documentElement || e.target === canvas || canvas.parentElement?.contains(e.target as Node) === true);
  window.addEventListener("keydown", (e) => {
    if (e.defaultPrevented || !editor.activeTab || !stageHasKeys(e)) return;
    if (e.key !== "Escape" && !e.key.startsWith("Arrow")) return;
    const tool = active ?? current();
    // A drawing tool's own gesture comes first; otherwise Escape and the arrows act on the
    // selection whichever tool is active.
    const used = (tool?.key ? tool.key(e) : e.key === "Escape" && !!tool?.cancel()) || (tool !== select && select.key(e));
    if (used) {
      if (e.key === "Escape" && captured !== null) {
        if (canvas.hasPointerCapture(captured)) canvas.releasePointerCapture(captured);
        captured = null;
        active = null;
      }
      e.preventDefault();
      e.stopPropagation();
    }
  });

  // A new tool puts the old one's gesture away.
  let last = editor.tools.active;
  editor.tools.subscribe(() => {
    if (editor.tools.active === last) return;
    const was = toolFor(last);
    last = editor.tools.active;
    was?.leave?.();
    canvas.style.cursor = isShapeTool(last) || last === "pen" ? "crosshair" : "";
  });
  editor.selectionListeners.add(() => {
    overlays = { ...overlays, hover: null };
    pushOverlays();
  });
  editor.viewListeners.add(() => {
    previewShown = false;
  });

  return { select, shapes, pen, directSelect, host };
}
