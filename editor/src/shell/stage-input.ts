// The pointer, wheel and keys that move the view: the wheel zooms or pans, the middle button,
// Space or the Hand tool pan (and a released flick coasts), a long press with Space or the
// Hand tool opens the bird's-eye view, and the zoom key or the Zoom tool arm click-to-zoom.
// Escape and the window losing focus end whatever gesture is under way and put its start view
// back.
import { isEditableTarget } from "../actions/dispatch";
import type { Rect } from "../stage/camera";
import { PanController, ViewZoom, browserClock, type GestureHost, type NavigationPrefs, type PointerInput } from "../stage/navigation";
import type { Stage } from "../stage/stage";
import type { StageView } from "../stage/view";
import type { Editor } from "./editor";
import { isModalOpen } from "./ui/dialog";

export interface NavigationControls {
  pan: PanController;
  zoom: ViewZoom;
  gestureInFlight(): boolean;
  stopGlide(): void;
  /** Stops a glide and puts back the start view of any gesture under way. */
  endGestures(): void;
  armTemporaryZoom(): void;
}

export function attachNavigation(
  editor: Editor, view: StageView, stage: Stage, prefs: () => NavigationPrefs, canvasBounds: () => Rect,
): NavigationControls {
  const { canvas, stage: stageElement, aim } = editor.frame;
  const liveDrags = new Set<() => void>();
  const host: GestureHost = {
    camera: view.camera,
    clock: browserClock(),
    stageSize: () => ({ cssW: view.cssW, cssH: view.cssH }),
    canvasBounds,
    requestRender: () => stage.requestRender(),
    registerLiveDrag: (cancel) => {
      liveDrags.add(cancel);
      return () => liveDrags.delete(cancel);
    },
    showAim: (rect) => {
      aim.hidden = !rect;
      if (!rect) return;
      Object.assign(aim.style, { left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.w}px`, height: `${rect.h}px` });
    },
  };
  const zoom = new ViewZoom(host);
  const pan = new PanController(host, zoom, prefs);

  let altHeld = false;
  const zoomTool = (): boolean => editor.tools.active === "zoom";
  const cursor = (): void => {
    canvas.style.cursor = pan.cursor() ?? zoom.cursor(altHeld) ?? (zoomTool() ? (altHeld ? "zoom-out" : "zoom-in") : "");
  };

  // Movement is taken from successive positions: movementX is not in CSS pixels everywhere.
  let last: { x: number; y: number } | null = null;
  const input = (e: PointerEvent): PointerInput => {
    const r = canvas.getBoundingClientRect();
    const moved = last ? { x: e.clientX - last.x, y: e.clientY - last.y } : { x: 0, y: 0 };
    last = { x: e.clientX, y: e.clientY };
    return {
      x: e.clientX - r.left, y: e.clientY - r.top, button: e.button, altKey: e.altKey,
      movementX: moved.x, movementY: moved.y, timeStamp: e.timeStamp,
    };
  };

  // The zoom key: a tap arms one click; held down, every click zooms until it is let go.
  const armTemporaryZoom = (): void => {
    zoom.keyDown();
    cursor();
  };
  const releaseZoomKey = (): void => {
    zoom.keyUp();
    cursor();
  };

  let captured: number | null = null;
  canvas.addEventListener("pointerdown", (e) => {
    pan.stopGlide();
    last = null;
    const p = input(e);
    // The Zoom tool arms each left press, as a tap of the zoom key would; with Space held
    // the press is a pan's, and an arming left over would zoom a later click.
    if (zoomTool() && e.button === 0 && zoom.state === "none" && !pan.spaceHeld) zoom.armOnce();
    const took = pan.press(p) || zoom.zoomPress(p);
    if (took) {
      e.preventDefault();
      captured = e.pointerId;
      canvas.setPointerCapture(e.pointerId);
    }
    cursor();
  });
  canvas.addEventListener("pointermove", (e) => {
    if (e.pointerId !== captured) return;
    // Moves the browser merged into one event each count, so a flick's speed is measured
    // from every one of them.
    const merged = e.getCoalescedEvents?.() ?? [];
    for (const one of merged.length > 0 ? merged : [e]) {
      const p = input(one);
      if (zoom.state === "zoom") zoom.move(p);
      else pan.move(p);
    }
    cursor();
  });
  const release = (e: PointerEvent): void => {
    if (e.pointerId !== captured) return;
    captured = null;
    const p = input(e);
    if (zoom.state === "zoom") zoom.release(p);
    else pan.release(p);
    cursor();
  };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", (e) => {
    if (e.pointerId !== captured) return;
    captured = null;
    pan.cancel();
    cursor();
  });
  // The middle button pans here; the browser's own autoscroll and paste must not start.
  const middle = (e: MouseEvent) => { if (e.button === 1) e.preventDefault(); };
  canvas.addEventListener("mousedown", middle);
  canvas.addEventListener("auxclick", middle);

  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    const r = canvas.getBoundingClientRect();
    view.onWheel({
      x: e.clientX - r.left, y: e.clientY - r.top, deltaX: e.deltaX, deltaY: e.deltaY, deltaMode: e.deltaMode,
      shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey,
    });
  }, { passive: false });

  // Any click or key elsewhere stops a glide too.
  window.addEventListener("pointerdown", () => pan.stopGlide(), { capture: true, passive: true });

  const spaceIsOurs = (e: KeyboardEvent): boolean =>
    !isModalOpen() && !isEditableTarget(e.target) && (e.target === document.body || e.target === document.documentElement || stageElement.contains(e.target as Node));

  window.addEventListener("keydown", (e) => {
    pan.stopGlide();
    altHeld = e.altKey;
    if (e.key === "Escape" && liveDrags.size > 0) {
      // A global cancel: every live gesture goes back to where it started.
      for (const cancel of [...liveDrags]) cancel();
      e.preventDefault();
      e.stopImmediatePropagation();
    } else if (e.code === "Space" && spaceIsOurs(e)) {
      e.preventDefault();
      pan.spaceHeld = true;
    }
    cursor();
  }, { capture: true });
  window.addEventListener("keyup", (e) => {
    altHeld = e.altKey;
    if (e.code === "Space") pan.spaceHeld = false;
    if (e.code === "KeyZ") releaseZoomKey();
    cursor();
  }, { capture: true });

  const endGestures = (): void => {
    pan.stopGlide();
    for (const cancel of [...liveDrags]) cancel();
    if (captured !== null && canvas.hasPointerCapture(captured)) canvas.releasePointerCapture(captured);
    captured = null;
    cursor();
  };
  // Losing the window: no key will be seen coming up, and a gesture in flight goes back.
  window.addEventListener("blur", () => {
    pan.spaceHeld = false;
    altHeld = false;
    releaseZoomKey();
    endGestures();
  });

  const followTool = (): void => {
    pan.handTool = editor.tools.active === "hand";
    cursor();
  };
  editor.tools.subscribe(followTool);
  followTool();

  return {
    pan, zoom,
    gestureInFlight: () => pan.panning || zoom.active,
    stopGlide: () => pan.stopGlide(),
    endGestures,
    armTemporaryZoom,
  };
}
