// Navigation on top of the camera: wheel zoom and pan, the pan gesture with its flick glide,
// hold-to-zoom, the bird's-eye overview and edge auto-scroll during drags. Time and frame
// scheduling come in through a Clock, so all of it runs (and is tested) without a browser.
import {
  ViewCamera, clampScale, nextZoomStepDown, nextZoomStepUp, rotationParts, unionRect,
  type FitMemory, type Point, type Rect, type ViewSnapshot,
} from "./camera";

export interface Clock {
  now(): number;
  requestFrame(callback: (time: number) => void): number;
  cancelFrame(id: number): void;
  setTimer(callback: () => void, ms: number): number;
  clearTimer(id: number): void;
}

export function browserClock(): Clock {
  return {
    now: () => performance.now(),
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (id) => cancelAnimationFrame(id),
    setTimer: (cb, ms) => setTimeout(cb, ms) as unknown as number,
    clearTimer: (id) => clearTimeout(id),
  };
}

export interface NavigationPrefs {
  /** The wheel zooms; when off it pans and Ctrl/Cmd+wheel zooms. */
  wheelZoom: boolean;
  /** A released pan keeps gliding. */
  flickPan: boolean;
}

export const DEFAULT_NAVIGATION_PREFS: Readonly<NavigationPrefs> = Object.freeze({ wheelZoom: true, flickPan: true });

export const WHEEL_ZOOM_HELP = "When off, the wheel pans (hold Shift for horizontal) and Ctrl/Cmd+wheel zooms.";
export const FLICK_PAN_HELP =
  "Release a Hand, Space or middle-button pan while moving and the view coasts to a stop. Any click, key or scroll stops it.";

/** Pixels between two points; gestures turn into drags beyond this. */
export const DRAG_THRESHOLD = 3;
const distance = (a: Point, b: Point): number => Math.hypot(a.x - b.x, a.y - b.y);
const finite = (...values: number[]): boolean => values.every((v) => Number.isFinite(v));

// ---- wheel -----------------------------------------------------------------------------

export interface WheelInput {
  x: number; y: number;          // pointer, in stage CSS pixels
  deltaX: number; deltaY: number;
  deltaMode: number;             // 0 pixels, 1 lines, 2 pages
  shiftKey: boolean; ctrlKey: boolean; metaKey: boolean;
}

export const WHEEL_LINE_PIXELS = 16;
export const WHEEL_ZOOM_RATE = 0.0015;

/** Pixels per wheel delta unit: 16 per line, one canvas height per page. */
export function wheelUnit(deltaMode: number, pageHeight: number): number {
  if (deltaMode === 1) return WHEEL_LINE_PIXELS;
  if (deltaMode === 2) return pageHeight > 0 ? pageHeight : 1;
  return 1;
}

/**
 * Zooms about the pointer or pans, as the preference and modifiers say. Deltas are taken in
 * pixels whatever the event's delta mode, so a line-stepping mouse zooms as far per notch as a
 * pixel-stepping one.
 */
export function applyWheel(camera: ViewCamera, e: WheelInput, prefs: NavigationPrefs, pageHeight: number): "zoom" | "pan" | null {
  const unit = wheelUnit(e.deltaMode, pageHeight);
  if (prefs.wheelZoom || e.ctrlKey || e.metaKey) {
    if (!finite(e.deltaY, e.x, e.y)) return null;
    camera.zoomAt({ x: e.x, y: e.y }, Math.exp(-e.deltaY * unit * WHEEL_ZOOM_RATE));
    return "zoom";
  }
  const dx = e.shiftKey ? e.deltaY * unit : e.deltaX * unit;
  const dy = e.shiftKey ? 0 : e.deltaY * unit;
  if (!finite(dx, dy)) return null;
  camera.panBy(-dx, -dy);
  return "pan";
}

// ---- flick sampling and glide ---------------------------------------------------------

export const FLICK_WINDOW_MS = 100;
export const FLICK_STALE_MS = 80;
export const GLIDE_START_SPEED = 0.25; // px/ms
export const GLIDE_STOP_SPEED = 0.02;  // px/ms
export const GLIDE_HALF_LIFE_MS = 160;
export const GLIDE_MAX_STEP_MS = 50;

interface Sample { dx: number; dy: number; t: number }

/** Recent pan movements, for the release velocity of a flick. */
export class FlickSampler {
  #samples: Sample[] = [];

  add(dx: number, dy: number, t: number): void {
    if (!finite(dx, dy, t)) return;
    this.#samples.push({ dx, dy, t });
    while (this.#samples.length > 1 && this.#samples[0]!.t < t - FLICK_WINDOW_MS) this.#samples.shift();
  }

  clear(): void { this.#samples = []; }

  /**
   * Velocity in px/ms at time t: the movement after the oldest recent sample over the time
   * they span. A pointer held still for a moment before release gives zero.
   */
  velocity(t: number): Point {
    const recent = this.#samples.filter((s) => s.t >= t - FLICK_WINDOW_MS);
    if (recent.length < 2) return { x: 0, y: 0 };
    const newest = recent[recent.length - 1]!;
    if (t - newest.t > FLICK_STALE_MS) return { x: 0, y: 0 };
    const span = newest.t - recent[0]!.t;
    if (!(span > 0)) return { x: 0, y: 0 };
    let sx = 0, sy = 0;
    for (let i = 1; i < recent.length; i++) { sx += recent[i]!.dx; sy += recent[i]!.dy; }
    return { x: sx / span, y: sy / span };
  }
}

/** The coast after a flick: the velocity halves every 160 ms and the view moves by its exact integral. */
export class Glide {
  #v: Point = { x: 0, y: 0 };
  #last = 0;
  #frame: number | null = null;

  constructor(private readonly camera: ViewCamera, private readonly clock: Clock, private readonly onMove: () => void) {}

  get running(): boolean { return this.#frame !== null; }
  get velocity(): Point { return { ...this.#v }; }

  /** Starts gliding when the speed is enough; says whether it did. */
  start(v: Point, now: number): boolean {
    this.stop();
    if (!finite(v.x, v.y, now) || Math.hypot(v.x, v.y) < GLIDE_START_SPEED) return false;
    this.#v = { x: v.x, y: v.y };
    this.#last = now;
    this.#frame = this.clock.requestFrame((t) => this.#step(t));
    return true;
  }

  stop(): void {
    if (this.#frame !== null) this.clock.cancelFrame(this.#frame);
    this.#frame = null;
  }

  #step(time: number): void {
    const dt = Math.max(0, Math.min(time - this.#last, GLIDE_MAX_STEP_MS));
    this.#last = time;
    const n = 0.5 ** (dt / GLIDE_HALF_LIFE_MS);
    // The distance is the integral of the decaying velocity over the frame, from its value at the frame's start.
    const k = (GLIDE_HALF_LIFE_MS / Math.LN2) * (1 - n);
    this.camera.panBy(this.#v.x * k, this.#v.y * k);
    this.#v = { x: this.#v.x * n, y: this.#v.y * n };
    this.onMove();
    if (Math.hypot(this.#v.x, this.#v.y) < GLIDE_STOP_SPEED) this.#frame = null;
    else this.#frame = this.clock.requestFrame((t) => this.#step(t));
  }
}

// ---- pointer gestures -----------------------------------------------------------------

export interface PointerInput {
  x: number; y: number;          // stage CSS pixels
  button: number;                // 0 left, 1 middle, 2 right
  altKey: boolean;
  movementX: number; movementY: number;
  timeStamp: number;
}

/** Editor services the gestures use. */
export interface GestureHost {
  camera: ViewCamera;
  clock: Clock;
  stageSize(): { cssW: number; cssH: number };
  canvasBounds(): Rect;
  requestRender(): void;
  /** Registers a live drag so that a global cancel ends it; returns the unregister function. */
  registerLiveDrag?(cancel: () => void): () => void;
  /** The overview's aim rectangle in stage pixels, or null to hide it. */
  showAim?(rect: Rect | null): void;
}

export type ZoomGestureState = "none" | "hold" | "zoom" | "overview";

export const OVERVIEW_HOLD_MS = 500;
export const OVERVIEW_PAD = 0.9;
export const HOLD_ZOOM_RATE = 0.01;

/** The scale `fit` would give for a world rectangle at the camera's current angle. */
export function fitScaleFor(camera: ViewCamera, world: Rect, viewW: number, viewH: number, pad: number): number {
  const { cosine, sine } = rotationParts(camera.angle);
  const W = Math.abs(cosine) * world.w + Math.abs(sine) * world.h;
  const H = Math.abs(sine) * world.w + Math.abs(cosine) * world.h;
  return clampScale(Math.min(viewW / W, viewH / H) * pad);
}

/**
 * Hold-to-zoom (the zoom key held or armed for one click) and the bird's-eye overview (a long
 * press with the Hand tool or Space). Both start from a snapshot that a cancel puts back.
 */
export class ViewZoom {
  #state: ZoomGestureState = "none";
  #armed: "none" | "held" | "once" = "none";
  #clickedWhileHeld = false;
  #press: Point = { x: 0, y: 0 };
  #alt = false;
  #dragging = false;
  #start: ViewSnapshot | null = null;
  #startFit: FitMemory | null = null;
  #timer: number | null = null;
  #aimWorld: Point | null = null;
  #aim: Rect | null = null;
  #unregister: (() => void) | null = null;

  constructor(private readonly host: GestureHost) {}

  get state(): ZoomGestureState { return this.#state; }
  /** Only a zoom drag or an open overview hold the pointer. */
  get active(): boolean { return this.#state === "zoom" || this.#state === "overview"; }
  get armed(): boolean { return this.#armed !== "none"; }
  get aimRect(): Rect | null { return this.#aim ? { ...this.#aim } : null; }

  cursor(altHeld = false): string | null {
    if (this.#state === "overview") return "crosshair";
    if (this.#state === "zoom") return this.#dragging ? "ew-resize" : this.#alt ? "zoom-out" : "zoom-in";
    if (this.#armed !== "none") return altHeld ? "zoom-out" : "zoom-in";
    return null;
  }

  /** Arms the zoom key for the next click only. */
  armOnce(): void { if (this.#armed === "none") this.#armed = "once"; }
  /** The zoom key going down and up. */
  setHeld(held: boolean): void {
    if (held) this.#armed = "held";
    else if (this.#armed === "held") this.#armed = "none";
  }

  /** The zoom key goes down: every click zooms while it is held. */
  keyDown(): void {
    this.setHeld(true);
    this.#clickedWhileHeld = false;
  }

  /** The zoom key comes up: after a tap with no click in between, the next click still zooms. */
  keyUp(): void {
    if (this.#armed !== "held") return;
    this.#armed = this.#clickedWhileHeld ? "none" : "once";
  }

  // -- hold-to-zoom --

  /** A press while the zoom key is armed; says whether the gesture took it. */
  zoomPress(e: PointerInput): boolean {
    if (this.#armed === "none" || e.button !== 0 || this.#state !== "none" || !finite(e.x, e.y)) return false;
    if (this.#armed === "once") this.#armed = "none";
    else this.#clickedWhileHeld = true;
    this.#begin("zoom", { x: e.x, y: e.y });
    this.#alt = e.altKey;
    return true;
  }

  // -- overview --

  /** Arms the long-press timer; `onOpen` is told when it fires so the pan can be aborted. */
  hold(e: PointerInput, onOpen: () => void): void {
    if (this.#state !== "none") return;
    this.#state = "hold";
    this.#press = { x: e.x, y: e.y };
    this.#timer = this.host.clock.setTimer(() => {
      this.#timer = null;
      if (this.#state !== "hold") return;
      this.#state = "none";
      onOpen();
      this.openOverview(this.#press);
    }, OVERVIEW_HOLD_MS);
  }

  /** The pointer left the hold before the timer fired: the press becomes an ordinary pan. */
  cancelHold(): void {
    if (this.#timer !== null) this.host.clock.clearTimer(this.#timer);
    this.#timer = null;
    if (this.#state === "hold") this.#state = "none";
  }

  openOverview(pointer: Point): void {
    if (this.active || !finite(pointer.x, pointer.y)) return;
    this.cancelHold();
    const { camera } = this.host;
    const { cssW, cssH } = this.host.stageSize();
    if (!(cssW > 0 && cssH > 0)) return;
    const centre = { x: cssW / 2, y: cssH / 2 };
    const previous = camera.scale;
    const c = camera.screenToWorld(centre);
    const visible = { x: c.x - cssW / previous / 2, y: c.y - cssH / previous / 2, w: cssW / previous, h: cssH / previous };
    const union = unionRect(visible, this.host.canvasBounds());
    this.#begin("overview", pointer);
    const target = Math.min(fitScaleFor(camera, union, cssW, cssH, OVERVIEW_PAD), previous / 2);
    camera.zoomAt(centre, target / previous);
    camera.placeWorldAt({ x: union.x + union.w / 2, y: union.y + union.h / 2 }, centre);
    this.#aimAt(pointer, camera.scale / previous);
    this.host.requestRender();
  }

  move(e: PointerInput): void {
    if (!finite(e.x, e.y)) return;
    const { camera } = this.host;
    if (this.#state === "zoom") {
      if (!this.#dragging && distance(e, this.#press) <= DRAG_THRESHOLD) return;
      this.#dragging = true;
      camera.restore(this.#start);
      camera.zoomAt(this.#press, Math.exp((e.x - this.#press.x) * HOLD_ZOOM_RATE));
      this.host.requestRender();
    } else if (this.#state === "overview") {
      this.#aimAt(e, camera.scale / (this.#start?.scale ?? camera.scale));
    }
  }

  release(e: PointerInput): void {
    const { camera } = this.host;
    if (this.#state === "zoom") {
      if (!this.#dragging) {
        const pct = camera.scale * 100;
        const step = this.#alt ? nextZoomStepDown(pct) : nextZoomStepUp(pct);
        camera.zoomAt(this.#press, step / 100 / camera.scale);
      }
      this.#end();
    } else if (this.#state === "overview") {
      if (finite(e.x, e.y)) this.#aimAt(e, camera.scale / (this.#start?.scale ?? camera.scale));
      const aimed = this.#aimWorld;
      camera.restore(this.#start);
      const { cssW, cssH } = this.host.stageSize();
      if (aimed) camera.placeWorldAt(aimed, { x: cssW / 2, y: cssH / 2 });
      this.#end();
    } else {
      this.cancelHold();
    }
  }

  /** A global cancel or the window losing focus: back to where the gesture started. */
  cancel(): void {
    this.cancelHold();
    if (!this.active) return;
    this.host.camera.restore(this.#start);
    this.host.camera.restoreFitMemory(this.#startFit);
    this.#end();
  }

  #begin(state: "zoom" | "overview", press: Point): void {
    this.#state = state;
    this.#press = { x: press.x, y: press.y };
    this.#dragging = false;
    this.#alt = false;
    this.#start = this.host.camera.snapshot();
    this.#startFit = this.host.camera.fitMemory();
    this.#unregister = this.host.registerLiveDrag?.(() => this.cancel()) ?? null;
  }

  #end(): void {
    this.#state = "none";
    this.#dragging = false;
    this.#start = null;
    this.#startFit = null;
    this.#aim = null;
    this.#aimWorld = null;
    this.host.showAim?.(null);
    this.#unregister?.();
    this.#unregister = null;
    this.host.requestRender();
  }

  #aimAt(p: Point, ratio: number): void {
    const { cssW, cssH } = this.host.stageSize();
    const w = cssW * ratio, h = cssH * ratio;
    this.#aim = { x: p.x - w / 2, y: p.y - h / 2, w, h };
    this.#aimWorld = this.host.camera.screenToWorld(p);
    this.host.showAim?.({ ...this.#aim });
  }
}

/**
 * Panning with the middle button, or any button while Space is held or the Hand tool is
 * active; a left press there may instead open the bird's-eye overview.
 */
export class PanController {
  spaceHeld = false;
  handTool = false;
  readonly sampler = new FlickSampler();
  readonly glide: Glide;
  #panning = false;
  #holding = false;
  #press: Point = { x: 0, y: 0 };
  #unregister: (() => void) | null = null;

  constructor(private readonly host: GestureHost, private readonly zoom: ViewZoom,
              private readonly prefs: () => NavigationPrefs = () => DEFAULT_NAVIGATION_PREFS) {
    this.glide = new Glide(host.camera, host.clock, () => host.requestRender());
  }

  get panning(): boolean { return this.#panning; }

  cursor(): string | null {
    if (this.#panning) return "grabbing";
    return this.spaceHeld || this.handTool ? "grab" : null;
  }

  /** Any click, key or wheel stops a glide. */
  stopGlide(): void { this.glide.stop(); }

  /** Says whether the press was taken by a pan or the overview. */
  press(e: PointerInput): boolean {
    this.stopGlide();
    const grab = this.spaceHeld || this.handTool;
    if (e.button !== 1 && !grab) return false;
    if (!finite(e.x, e.y)) return false;
    if (grab && e.button === 0 && e.altKey) {
      this.zoom.openOverview(e);
      return true;
    }
    this.#panning = true;
    this.#press = { x: e.x, y: e.y };
    this.sampler.clear();
    this.#unregister = this.host.registerLiveDrag?.(() => this.cancel()) ?? null;
    if (grab && e.button === 0) {
      this.#holding = true;
      this.zoom.hold(e, () => this.#abort());
    }
    return true;
  }

  move(e: PointerInput): void {
    if (this.zoom.state === "overview") { this.zoom.move(e); return; }
    if (!this.#panning) return;
    if (this.#holding) {
      if (!finite(e.x, e.y) || distance(e, this.#press) <= DRAG_THRESHOLD) return;
      this.#holding = false;
      this.zoom.cancelHold();
      this.host.camera.panBy(e.x - this.#press.x, e.y - this.#press.y);
      this.host.requestRender();
      return;
    }
    if (!finite(e.movementX, e.movementY)) return;
    this.host.camera.panBy(e.movementX, e.movementY);
    this.sampler.add(e.movementX, e.movementY, e.timeStamp);
    this.host.requestRender();
  }

  release(e: PointerInput): void {
    if (this.zoom.state === "overview") { this.zoom.release(e); return; }
    if (!this.#panning) return;
    const v = this.sampler.velocity(e.timeStamp);
    this.#abort();
    if (this.prefs().flickPan) this.glide.start(v, e.timeStamp);
  }

  cancel(): void {
    this.#abort();
    this.zoom.cancel();
  }

  #abort(): void {
    if (this.#holding) this.zoom.cancelHold();
    this.#holding = false;
    this.#panning = false;
    this.sampler.clear();
    this.#unregister?.();
    this.#unregister = null;
  }
}

// ---- edge auto-scroll -----------------------------------------------------------------

export type EdgeDragKind = "paint" | "other";
export const EDGE_BAND_PAINT = 8;
export const EDGE_BAND_OTHER = 24;
export const EDGE_MAX_SPEED = 2400; // px/s

/** Scroll speed in px/s for one axis: negative toward the near edge, zero outside the band. */
export function edgeSpeed(pos: number, size: number, band: number): number {
  const b = Math.min(band, size / 4);
  if (!(b > 0) || !finite(pos)) return 0;
  if (pos < b) return -Math.min(EDGE_MAX_SPEED, 60 + 14 * (b - pos));
  if (pos > size - b) return Math.min(EDGE_MAX_SPEED, 60 + 14 * (pos - (size - b)));
  return 0;
}

export interface EdgeDrag {
  pointer: Point;
  press: Point;
  leftDown: boolean;
  panning: boolean;
  kind: EdgeDragKind;
}

/**
 * Scrolls the view while a drag sits near the stage edge. Each frame it pans and hands the
 * shift to `onScroll`, which moves the stroke's screen anchor, redraws and replays the last
 * pointer move so the drag follows the content.
 */
export class EdgeScroller {
  #v: Point = { x: 0, y: 0 };
  #frame: number | null = null;
  #last: number | null = null;

  constructor(private readonly host: GestureHost, private readonly onScroll: (dx: number, dy: number) => void) {}

  get running(): boolean { return this.#frame !== null; }
  get speed(): Point { return { ...this.#v }; }

  /** Called on every drag move. */
  update(d: EdgeDrag): void {
    const { cssW, cssH } = this.host.stageSize();
    const eligible = d.leftDown && !d.panning && distance(d.pointer, d.press) >= DRAG_THRESHOLD;
    const band = d.kind === "paint" ? EDGE_BAND_PAINT : EDGE_BAND_OTHER;
    this.#v = eligible ? { x: edgeSpeed(d.pointer.x, cssW, band), y: edgeSpeed(d.pointer.y, cssH, band) } : { x: 0, y: 0 };
    if (this.#v.x === 0 && this.#v.y === 0) { this.stop(); return; }
    if (this.#frame === null) {
      this.#last = null;
      this.#frame = this.host.clock.requestFrame((t) => this.#step(t));
    }
  }

  stop(): void {
    if (this.#frame !== null) this.host.clock.cancelFrame(this.#frame);
    this.#frame = null;
    this.#last = null;
    this.#v = { x: 0, y: 0 };
  }

  #step(time: number): void {
    const dt = this.#last === null ? 0 : Math.max(0, Math.min(0.05, (time - this.#last) / 1000));
    this.#last = time;
    const dx = -this.#v.x * dt, dy = -this.#v.y * dt;
    this.host.camera.panBy(dx, dy);
    this.onScroll(dx, dy);
    this.host.requestRender();
    this.#frame = this.host.clock.requestFrame((t) => this.#step(t));
  }
}
