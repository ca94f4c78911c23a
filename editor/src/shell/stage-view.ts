// Puts the active document on the stage: the engine renders it through the tab's camera, and
// every change of document or revision hands the engine the new records.
import type { Engine } from "../engine/engine";
import { ViewCamera } from "../stage/camera";
import { Stage } from "../stage/stage";
import type { Editor } from "./editor";

interface SurfaceRecord {
  frame?: { x: number; y: number; w: number; h: number };
  role?: string;
}

export function attachStage(editor: Editor, engine: Engine): Stage {
  const canvas = editor.frame.canvas;
  const renderer = engine.createStage();
  const cameras = new Map<string, ViewCamera>();
  let shown = "";
  let nodes = 0;

  const camera = (): ViewCamera | null => {
    const tab = editor.activeTab;
    if (!tab) return null;
    let cam = cameras.get(tab.id);
    if (!cam) {
      cam = new ViewCamera();
      const doc = tab.document.read() as { surfaces?: SurfaceRecord[] };
      const first = (doc.surfaces ?? []).find((s) => s.role !== "components" && s.frame);
      if (first?.frame && canvas.clientWidth > 0) cam.fit(first.frame, canvas.clientWidth, canvas.clientHeight);
      if (canvas.clientWidth > 0) cameras.set(tab.id, cam);
    }
    return cam;
  };

  const stage = new Stage(canvas, renderer, {
    transform: () => camera()?.matrix() ?? [1, 0, 0, 1, 0, 0],
    nodeCount: () => nodes,
  }, { toast: (m) => editor.toast(m) });

  const sync = () => {
    const tab = editor.activeTab;
    const key = tab ? `${tab.id}:${tab.document.revision}` : "none";
    if (key === shown) return;
    shown = key;
    const doc = tab ? tab.document.read() : { nodes: {}, surfaces: [], flows: [] };
    nodes = Object.keys((doc as { nodes?: object }).nodes ?? {}).length;
    const result = renderer.setDocument(JSON.stringify(doc), key);
    if (!result.ok) editor.toast(result.message);
    stage.loop.requestRender();
  };
  editor.viewListeners.add(sync);
  editor.surfaceThumbnail = (surfaceId, maxW, maxH) => {
    sync();
    return stage.surfaceThumbnail(surfaceId, maxW, maxH);
  };

  // Ctrl + wheel (or a pinch) zooms about the pointer; the wheel alone pans.
  canvas.addEventListener("wheel", (e) => {
    const cam = camera();
    if (!cam) return;
    e.preventDefault();
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? canvas.clientHeight : 1;
    const r = canvas.getBoundingClientRect();
    if (e.ctrlKey || e.metaKey) cam.zoomAt({ x: e.clientX - r.left, y: e.clientY - r.top }, Math.exp((-e.deltaY * unit) / 300));
    else cam.panBy(-e.deltaX * unit, -e.deltaY * unit);
    stage.loop.requestRender();
  }, { passive: false });
  new ResizeObserver(() => stage.loop.requestRender()).observe(canvas);

  stage.start();
  sync();
  return stage;
}
