// The editor's view operations over its one camera: stage resizing, zoom commands, fits,
// view rotation, the wheel, the view actions and the status bar's zoom field. The editor
// object hands in what it knows (stage size, selection, surfaces, toasts) through StageHost.
import {
  ViewCamera, ZOOM_STEPS, nextZoomStepDown, nextZoomStepUp, unionRect, zoomLabel,
  type Point, type Rect, type ViewSnapshot,
} from "./camera";
import { unless, type ActionContext, type ActionDef } from "../actions/registry";
import { applyWheel, fitScaleFor, type NavigationPrefs, type WheelInput } from "./navigation";

export const STAGE_MAX_SIDE = 20000;

export interface PromptRequest {
  title: string;
  message: string;
  value: string;
  okLabel: string;
  /** Returns the message to show for an entry that cannot be used, or null. */
  validate(text: string): string | null;
}

export interface StageHost {
  /** CSS size of the element "stage", or null when it has none. */
  stageSize(): { width: number; height: number } | null;
  devicePixelRatio(): number | undefined;
  /** Current backing-store size of the drawing canvas. */
  backingSize(): { width: number; height: number };
  resizeBackend(cssW: number, cssH: number, dpr: number): void;
  requestRender(): void;
  toast(message: string): void;
  setZoomLabel?(text: string): void;
  prefs(): NavigationPrefs;
  /** Union of the active canvas's surface frames (without the component shelf). */
  canvasBounds(): Rect;
  /** World boxes of the selected objects. */
  selectionBoxes(): Rect[];
  /** The current view surface (first selected object's, under the view centre, or the focused one on this canvas). */
  currentViewSurface(centreWorld: Point): { id: string; frame: Rect } | null;
  focusSurface(id: string): void;
  gestureInFlight(): boolean;
  shortcutLabel(actionId: string): string;
  stopGlide?(): void;
  presentation?: { active(): boolean; page(direction: 1 | -1): void };
  prompt?(request: PromptRequest): Promise<string | null>;
  documentRevision?(): number;
}

const round2 = (v: number): number => {
  const r = Math.round(v * 100) / 100;
  return r === 0 ? 0 : r;
};

export class StageView {
  readonly camera = new ViewCamera();
  cssW = 0;
  cssH = 0;
  dpr = 1;

  constructor(private readonly host: StageHost) {}

  get centre(): Point { return { x: this.cssW / 2, y: this.cssH / 2 }; }

  /** Runs at the start of every frame and on stage resize observations. */
  resize(): void {
    const size = this.host.stageSize();
    if (!size) return;
    const { width, height } = size;
    if (!(width > 0 && width < STAGE_MAX_SIDE && height > 0 && height < STAGE_MAX_SIDE)) return;
    const raw = this.host.devicePixelRatio();
    const dpr = Math.max(1, typeof raw === "number" && Number.isFinite(raw) ? raw : 1);
    const backing = this.host.backingSize();
    const bw = Math.round(width * dpr), bh = Math.round(height * dpr);
    if (width === this.cssW && height === this.cssH && dpr === this.dpr && backing.width === bw && backing.height === bh) return;
    this.camera.resize(width, height, this.cssW, this.cssH);
    this.cssW = width;
    this.cssH = height;
    this.dpr = dpr;
    this.host.resizeBackend(width, height, dpr);
    this.host.requestRender();
  }

  zoomViewTo(scale: number): void {
    if (!Number.isFinite(scale) || scale <= 0) return;
    this.camera.zoomAt(this.centre, scale / this.camera.scale);
    this.host.setZoomLabel?.(zoomLabel(this.camera.scale));
    this.host.requestRender();
  }

  /** After the camera changed behind the view's back: new label, new frame. */
  refreshZoom(): void {
    this.host.setZoomLabel?.(zoomLabel(this.camera.scale));
    this.host.requestRender();
  }

  zoomIn(): void { this.zoomViewTo(nextZoomStepUp(this.camera.scale * 100) / 100); }
  zoomOut(): void { this.zoomViewTo(nextZoomStepDown(this.camera.scale * 100) / 100); }
  /** The menu bar's buttons zoom by fixed factors, not by the step list. */
  zoomByFactor(factor: 1.25 | 0.8): void { this.zoomViewTo(this.camera.scale * factor); }

  #fit(world: Rect, pad: number): void {
    this.camera.fit(world, this.cssW, this.cssH, pad);
    this.host.requestRender();
  }

  zoomFitView(): void { this.#fit(this.host.canvasBounds(), 0.9); }

  selectionBounds(): Rect | null {
    let out: Rect | null = null;
    for (const b of this.host.selectionBoxes()) {
      if (!(b.w > 0 || b.h > 0)) continue;
      out = out ? unionRect(out, b) : { ...b };
    }
    return out;
  }

  zoomToSelection(): void {
    const r = this.selectionBounds();
    if (r) this.#fit(r, 0.85);
  }

  fitSurfaceInWindow(pad = 0.85): void {
    const surface = this.host.currentViewSurface(this.camera.screenToWorld(this.centre));
    if (!surface) {
      this.host.toast(`No Surface here to fit. Next Surface (${this.host.shortcutLabel("surface.next")}) goes to the first`);
      return;
    }
    this.host.focusSurface(surface.id);
    this.#fit(surface.frame, pad);
  }

  setCanvasViewRotation(degrees: number): void {
    if (!Number.isFinite(degrees)) return;
    if (this.host.gestureInFlight()) {
      this.host.toast("Finish the current gesture before rotating the view");
      return;
    }
    this.camera.setRotationAt(this.centre, degrees);
    this.host.requestRender();
    this.host.toast(`Canvas view: ${round2(this.camera.angle)}°`);
  }

  /** The wheel over the stage; returns true when the default scroll must be cancelled. */
  onWheel(e: WheelInput): true {
    this.host.stopGlide?.();
    const presentation = this.host.presentation;
    if (presentation?.active()) {
      if (e.deltaY !== 0 && Number.isFinite(e.deltaY)) presentation.page(e.deltaY > 0 ? 1 : -1);
      return true;
    }
    if (applyWheel(this.camera, e, this.host.prefs(), this.cssH)) this.host.requestRender();
    return true;
  }

  /** The percentage a fit of `world` at pad 0.9 would give, for the zoom menu. */
  fitPercent(world: Rect | null): number | null {
    if (!world || !(world.w > 0 && world.h > 0) || !(this.cssW > 0 && this.cssH > 0)) return null;
    return Math.round(fitScaleFor(this.camera, world, this.cssW, this.cssH, 0.9) * 100);
  }

  // -- per-canvas view memory --

  /** Switching canvases: remember the old canvas's view, then restore or fit the new one's. */
  switchCanvas(views: Map<string, ViewSnapshot>, fromId: string | null, toId: string, toBounds: Rect): void {
    if (fromId !== null) views.set(fromId, this.camera.snapshot());
    const stored = views.get(toId);
    if (stored) this.camera.restore(stored);
    else this.camera.fit(toBounds, this.cssW, this.cssH, 0.9);
    this.host.requestRender();
  }

  /** Opening a document tab: its stored view of the active canvas, else a fit of its first surface. */
  openTabView(views: Map<string, ViewSnapshot>, canvasId: string, firstSurfaceFrame: Rect | null): void {
    const stored = views.get(canvasId);
    if (stored) this.camera.restore(stored);
    else this.camera.fit(firstSurfaceFrame ?? { x: 0, y: 0, w: 800, h: 600 }, this.cssW, this.cssH, 0.85);
    this.host.requestRender();
  }
}

// ---- view actions ------------------------------------------------------------------------

export const ROTATE_PROMPT_TITLE = "Rotate Canvas View";
export const ROTATE_PROMPT_MESSAGE =
  "Viewing angle in degrees. Positive values rotate clockwise. Artwork and exports keep their original orientation.";
export const ROTATE_PROMPT_OK = "Rotate View";
export const ROTATE_PROMPT_INVALID = "Enter a finite angle in degrees";

/** Parses an angle typed into the rotate prompt; null when it is blank or not a finite number. */
export function parseAngle(text: string): number | null {
  const t = text.trim().replace(/°$/, "").trim();
  if (t === "") return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

export interface ViewActionHooks {
  armTemporaryZoom(): void;
}

/** The view actions for the action registry. */
export function viewActions(view: StageView, host: StageHost, hooks: ViewActionHooks): ActionDef[] {
  const angle = (): number => view.camera.angle;
  const C = "View";
  return [
    { id: "view.zoomIn", title: "Zoom In", category: C, defaultKeys: ["Mod+Equal"], run: () => view.zoomIn() },
    { id: "view.zoomOut", title: "Zoom Out", category: C, defaultKeys: ["Mod+Minus"], run: () => view.zoomOut() },
    { id: "view.zoomFit", title: "Zoom to Fit", category: C, defaultKeys: ["Mod+Digit0"], run: () => view.zoomFitView() },
    { id: "view.zoom100", title: "Actual Size (100%)", category: C, defaultKeys: ["Mod+Digit1"], run: () => view.zoomViewTo(1) },
    {
      id: "view.zoomToSelection", title: "Zoom to Selection", category: C, defaultKeys: ["Shift+Digit2"],
      when: (ctx: ActionContext) => ctx.hasSelection, run: () => view.zoomToSelection(),
    },
    {
      id: "view.fitSurface", title: "Fit Surface in Window", category: C, defaultKeys: ["Shift+Digit3"],
      unavailableWhy: unless(() => host.currentViewSurface(view.camera.screenToWorld(view.centre)) !== null, "No surface is in the middle of the view"),
      run: () => view.fitSurfaceInWindow(),
    },
    {
      id: "view.temporaryZoom", title: "Temporary Zoom (hold Z)", category: C, defaultKeys: ["KeyZ", "Alt+KeyZ"],
      when: (ctx: ActionContext) => !ctx.isEditingText, run: () => hooks.armTemporaryZoom(),
    },
    {
      id: "view.rotateCanvasView", title: "Set Canvas View Angle…", category: C,
      run: async () => {
        if (!host.prompt) return;
        const revision = host.documentRevision?.();
        const answer = await host.prompt({
          title: ROTATE_PROMPT_TITLE, message: ROTATE_PROMPT_MESSAGE, value: String(angle()),
          okLabel: ROTATE_PROMPT_OK, validate: (text) => (parseAngle(text) === null ? ROTATE_PROMPT_INVALID : null),
        });
        if (answer === null) return;
        // The view belongs to the document it was asked for; a changed document drops the answer.
        if (host.documentRevision && host.documentRevision() !== revision) return;
        const degrees = parseAngle(answer);
        if (degrees !== null) view.setCanvasViewRotation(degrees);
      },
    },
    { id: "view.rotateCanvasLeft", title: "Rotate View Left 15°", category: C, run: () => view.setCanvasViewRotation(angle() - 15) },
    { id: "view.rotateCanvasRight", title: "Rotate View Right 15°", category: C, run: () => view.setCanvasViewRotation(angle() + 15) },
    {
      id: "view.snapCanvasRotation", title: "Snap View Angle to 15°", category: C,
      run: () => view.setCanvasViewRotation(Math.round(angle() / 15) * 15),
    },
    {
      id: "view.resetCanvasRotation", title: "Reset Canvas View Rotation", category: C, defaultKeys: ["Mod+Alt+Digit0"],
      run: () => view.setCanvasViewRotation(0),
    },
  ];
}

// ---- status-bar zoom field -----------------------------------------------------------------

export const ZOOM_FIELD_ID = "sb-zoom";
export const ZOOM_INPUT_ID = "sb-zoom-input";
export const ZOOM_INPUT_LABEL = "Zoom level";
export const ZOOM_MENU_IN_ID = "mb-zoom-in";
export const ZOOM_MENU_OUT_ID = "mb-zoom-out";
export const ZOOM_PRESETS = [25, 50, 75, 100, 125, 150, 200, 400] as const;
export const ZOOM_PERCENT_MIN = 2;
export const ZOOM_PERCENT_MAX = 6400;

const clampPercent = (p: number): number => Math.min(ZOOM_PERCENT_MAX, Math.max(ZOOM_PERCENT_MIN, p));

/**
 * A percentage typed into the zoom field: "150", "150%", or relative to the current zoom with
 * a leading sign ("+25", "-10%"). Null when it is not a number; otherwise clamped to 2–6400.
 */
export function parseZoomInput(text: string, currentPercent: number): number | null {
  const t = text.trim().replace(/%$/, "").trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(t)) return null;
  const v = Number(t);
  if (!Number.isFinite(v)) return null;
  return clampPercent(/^[+-]/.test(t) ? currentPercent + v : v);
}

/** Up/Down in the zoom field step through the zoom steps. */
export const stepZoomPercent = (currentPercent: number, direction: 1 | -1): number =>
  direction > 0 ? nextZoomStepUp(currentPercent) : nextZoomStepDown(currentPercent);

/** Scrubbing the field: one percent per pixel dragged, whole percents, within 2–6400. */
export const scrubZoomPercent = (startPercent: number, dx: number): number =>
  clampPercent(Math.round(startPercent + (Number.isFinite(dx) ? dx : 0)));

export interface ZoomMenuItem { id: string; label: string; run: () => void }

/** The zoom menu's fit entries (with the zoom each would give) and presets; view toggles follow from the menu model. */
export function zoomMenuItems(view: StageView, host: StageHost): ZoomMenuItem[] {
  const surface = host.currentViewSurface(view.camera.screenToWorld(view.centre));
  const withPercent = (label: string, p: number | null): string => (p === null ? label : `${label} (${p}%)`);
  return [
    { id: "zoom.fitSurface", label: withPercent("Fit current surface", view.fitPercent(surface?.frame ?? null)), run: () => view.fitSurfaceInWindow(0.9) },
    { id: "zoom.fitAll", label: withPercent("Fit all surfaces", view.fitPercent(host.canvasBounds())), run: () => view.zoomFitView() },
    ...ZOOM_PRESETS.map((p) => ({ id: `zoom.${p}`, label: `${p}%`, run: () => view.zoomViewTo(p / 100) })),
  ];
}

export type ZoomFieldMode = "label" | "editing" | "scrubbing";

/**
 * The status bar's zoom field: a label that opens the zoom menu on click, turns into a text
 * input (double click, F2, or typing a digit or "."), and scrubs the zoom when dragged.
 */
export class ZoomField {
  mode: ZoomFieldMode = "label";
  /** The input's text while editing. */
  text = "";
  /** The text cannot be read as a percentage; Enter keeps the input open. */
  invalid = false;
  #scrub: { x: number; percent: number; snapshot: ViewSnapshot; fit: ReturnType<ViewCamera["fitMemory"]> } | null = null;

  constructor(private readonly view: StageView, private readonly openMenu: () => void) {}

  get percent(): number { return this.view.camera.scale * 100; }
  label(): string { return zoomLabel(this.view.camera.scale); }

  click(): void { if (this.mode === "label") this.openMenu(); }
  doubleClick(): void { this.#edit(String(Math.round(this.percent))); }

  /** A key on the focused label; says whether the field took it. */
  labelKey(key: string): boolean {
    if (this.mode !== "label") return false;
    if (key === "F2") this.#edit(String(Math.round(this.percent)));
    else if (/^[0-9.]$/.test(key)) this.#edit(key);
    else return false;
    return true;
  }

  input(text: string): void {
    if (this.mode !== "editing") return;
    this.text = text;
    this.invalid = false;
  }

  /** A key in the input; says whether the field took it. */
  editKey(key: string, altKey = false): boolean {
    if (this.mode !== "editing") return false;
    if (key === "Enter") {
      const p = parseZoomInput(this.text, this.percent);
      if (p === null) { this.invalid = true; return true; }
      this.view.zoomViewTo(p / 100);
      this.mode = "label";
    } else if (key === "Escape") this.mode = "label";
    else if (key === "ArrowUp" || key === "ArrowDown") {
      if (altKey) { this.mode = "label"; this.openMenu(); return true; }
      const p = stepZoomPercent(this.percent, key === "ArrowUp" ? 1 : -1);
      this.view.zoomViewTo(p / 100);
      this.text = String(p);
      this.invalid = false;
    } else return false;
    return true;
  }

  scrubStart(x: number): void {
    if (this.mode !== "label" || !Number.isFinite(x)) return;
    this.mode = "scrubbing";
    this.#scrub = { x, percent: Math.round(this.percent), snapshot: this.view.camera.snapshot(), fit: this.view.camera.fitMemory() };
  }

  scrubMove(x: number): void {
    if (this.mode !== "scrubbing" || !this.#scrub || !Number.isFinite(x)) return;
    this.view.zoomViewTo(scrubZoomPercent(this.#scrub.percent, x - this.#scrub.x) / 100);
  }

  scrubEnd(): void {
    this.mode = "label";
    this.#scrub = null;
  }

  /** Cancelling a scrub puts the zoom back where it started. */
  scrubCancel(): void {
    if (this.#scrub) {
      this.view.camera.restore(this.#scrub.snapshot);
      this.view.camera.restoreFitMemory(this.#scrub.fit);
      this.view.refreshZoom();
    }
    this.scrubEnd();
  }

  #edit(text: string): void {
    if (this.mode !== "label") return;
    this.mode = "editing";
    this.text = text;
    this.invalid = false;
  }
}

export { ZOOM_STEPS };
