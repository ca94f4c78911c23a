// The view camera: world (document units, one unit is one pixel at 100 %) to the CSS pixels of
// the stage canvas by a uniform scale, a view rotation and a translation. Everything that
// converts points (hit tests, overlays, tools, the scene compiler) goes through one of these.
//
// Every mutating operation silently ignores arguments that are not finite or out of range,
// so a stray NaN from an event or a zero-sized element can never wreck the view.

export interface Point { x: number; y: number }
export interface Rect { x: number; y: number; w: number; h: number }
export type Affine = [number, number, number, number, number, number];

/** A plain copy of the view. `rotationDegrees` is present only when the view is rotated. */
export interface ViewSnapshot { scale: number; tx: number; ty: number; rotationDegrees?: number }

/** What the last fit did, so a window resize can fit the same rectangle again. */
export interface FitMemory { world: Rect; pad: number; state: ViewSnapshot }

export const MIN_SCALE = 0.02;
export const MAX_SCALE = 64;

const finite = (...values: number[]): boolean => values.every((v) => typeof v === "number" && Number.isFinite(v));
const finitePoint = (p: Point | null | undefined): p is Point => !!p && finite(p.x, p.y);
const finiteRect = (r: Rect | null | undefined): r is Rect => !!r && finite(r.x, r.y, r.w, r.h);

export const clampScale = (s: number): number => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));

/** Into [−180, 180); the remainder keeps the sign of `a`, so 180 and 540 become −180. */
export function normaliseAngle(a: number): number {
  const r = ((a % 360) + 540) % 360 - 180;
  return r === 0 ? 0 : r; // no −0 in snapshots or labels
}

/** cos and sin of an angle in degrees, with float dust flushed so quarter turns are exact. */
export function rotationParts(degrees: number): { cosine: number; sine: number } {
  const rad = (degrees * Math.PI) / 180;
  let cosine = Math.cos(rad);
  let sine = Math.sin(rad);
  if (Math.abs(cosine) < 1e-14) cosine = 0;
  if (Math.abs(sine) < 1e-14) sine = 0;
  return { cosine, sine };
}

const copyRect = (r: Rect): Rect => ({ x: r.x, y: r.y, w: r.w, h: r.h });
const copySnapshot = (s: ViewSnapshot): ViewSnapshot =>
  s.rotationDegrees !== undefined && s.rotationDegrees !== 0
    ? { scale: s.scale, tx: s.tx, ty: s.ty, rotationDegrees: s.rotationDegrees }
    : { scale: s.scale, tx: s.tx, ty: s.ty };
const copyFit = (m: FitMemory): FitMemory => ({ world: copyRect(m.world), pad: m.pad, state: copySnapshot(m.state) });

export function boundsOfPoints(points: Point[]): Rect {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const p of points) {
    x0 = Math.min(x0, p.x); y0 = Math.min(y0, p.y);
    x1 = Math.max(x1, p.x); y1 = Math.max(y1, p.y);
  }
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

export function unionRect(a: Rect, b: Rect): Rect {
  const x = Math.min(a.x, b.x), y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}

const corners = (r: Rect): Point[] => [
  { x: r.x, y: r.y }, { x: r.x + r.w, y: r.y }, { x: r.x + r.w, y: r.y + r.h }, { x: r.x, y: r.y + r.h },
];

export class ViewCamera {
  #scale = 1;
  #tx = 0;
  #ty = 0;
  #angle = 0;
  #fitted: FitMemory | null = null;

  /** Screen pixels per world unit, always within 0.02–64. */
  get scale(): number { return this.#scale; }
  /** Screen position of the world origin. */
  get tx(): number { return this.#tx; }
  get ty(): number { return this.#ty; }
  /** View rotation in degrees, clockwise on screen, within [−180, 180). */
  get angle(): number { return this.#angle; }
  get rotationDegrees(): number { return this.#angle; }
  /** The last fit (a copy), or null once the view has been zoomed, restored or resized away from it. */
  get fitted(): FitMemory | null { return this.#fitted ? copyFit(this.#fitted) : null; }

  rotationParts(): { cosine: number; sine: number } { return rotationParts(this.#angle); }

  /** The world-to-screen affine transform [a, b, c, d, e, f]. */
  matrix(): Affine {
    const s = this.#scale;
    if (this.#angle === 0) return [s, 0, 0, s, this.#tx, this.#ty];
    const { cosine, sine } = this.rotationParts();
    return [s * cosine, s * sine, -s * sine, s * cosine, this.#tx, this.#ty];
  }

  worldDeltaToScreen(d: Point): Point {
    const { cosine, sine } = this.rotationParts();
    return { x: (d.x * cosine - d.y * sine) * this.#scale, y: (d.x * sine + d.y * cosine) * this.#scale };
  }

  screenDeltaToWorld(d: Point): Point {
    const { cosine, sine } = this.rotationParts();
    return { x: (d.x * cosine + d.y * sine) / this.#scale, y: (-d.x * sine + d.y * cosine) / this.#scale };
  }

  worldToScreen(p: Point): Point {
    if (this.#angle === 0) return { x: p.x * this.#scale + this.#tx, y: p.y * this.#scale + this.#ty };
    const d = this.worldDeltaToScreen(p);
    return { x: d.x + this.#tx, y: d.y + this.#ty };
  }

  screenToWorld(p: Point): Point {
    if (this.#angle === 0) return { x: (p.x - this.#tx) / this.#scale, y: (p.y - this.#ty) / this.#scale };
    return this.screenDeltaToWorld({ x: p.x - this.#tx, y: p.y - this.#ty });
  }

  worldRectToScreenBounds(r: Rect): Rect {
    return boundsOfPoints(corners(r).map((p) => this.worldToScreen(p)));
  }

  screenRectToWorldBounds(r: Rect): Rect {
    return boundsOfPoints(corners(r).map((p) => this.screenToWorld(p)));
  }

  /** Moves the view so that `world` lands on `screen`. */
  placeWorldAt(world: Point, screen: Point): void {
    if (!finitePoint(world) || !finitePoint(screen)) return;
    const d = this.worldDeltaToScreen(world);
    const tx = screen.x - d.x, ty = screen.y - d.y;
    if (!finite(tx, ty)) return;
    this.#tx = tx;
    this.#ty = ty;
  }

  panBy(dx: number, dy: number): void {
    if (!finite(dx, dy) || !finite(this.#tx + dx, this.#ty + dy)) return;
    this.#tx += dx;
    this.#ty += dy;
  }

  /** Scales about a screen point; the world point under it stays under it. */
  zoomAt(p: Point, factor: number): void {
    if (!finitePoint(p) || !finite(factor) || factor <= 0) return;
    const next = clampScale(this.#scale * factor);
    const r = next / this.#scale;
    const tx = p.x - (p.x - this.#tx) * r, ty = p.y - (p.y - this.#ty) * r;
    if (!finite(tx, ty)) return;
    this.#fitted = null;
    this.#scale = next;
    this.#tx = tx;
    this.#ty = ty;
  }

  /** Sets the view angle keeping the world point under `p` in place; `snap` > 0 rounds to its multiples. */
  setRotationAt(p: Point, degrees: number, snap = 0): void {
    if (!finitePoint(p) || !finite(degrees, snap) || snap < 0) return;
    const kept = this.screenToWorld(p);
    const angle = normaliseAngle(snap > 0 ? Math.round(degrees / snap) * snap : degrees);
    if (!finite(angle)) return;
    this.#angle = angle;
    this.placeWorldAt(kept, p);
  }

  rotateAt(p: Point, delta: number, snap = 0): void {
    if (!finite(delta)) return;
    this.setRotationAt(p, this.#angle + delta, snap);
  }

  resetRotation(p: Point): void { this.setRotationAt(p, 0); }

  /** Fits a world rectangle into a view of viewW × viewH, centred, taking the rotation into account. */
  fit(world: Rect, viewW: number, viewH: number, pad = 0.85): void {
    if (!finiteRect(world) || !finite(viewW, viewH, pad)) return;
    if (world.w <= 0 || world.h <= 0 || viewW <= 0 || viewH <= 0 || pad <= 0) return;
    const { cosine, sine } = this.rotationParts();
    const W = Math.abs(cosine) * world.w + Math.abs(sine) * world.h;
    const H = Math.abs(sine) * world.w + Math.abs(cosine) * world.h;
    const scale = clampScale(Math.min(viewW / W, viewH / H) * pad);
    if (!finite(scale)) return;
    this.#scale = scale;
    this.placeWorldAt({ x: world.x + world.w / 2, y: world.y + world.h / 2 }, { x: viewW / 2, y: viewH / 2 });
    this.#fitted = { world: copyRect(world), pad, state: this.snapshot() };
  }

  fitMemory(): FitMemory | null { return this.fitted; }

  restoreFitMemory(m: FitMemory | null): void {
    if (m === null) { this.#fitted = null; return; }
    if (!m || !finiteRect(m.world) || !finite(m.pad) || !m.state) return;
    this.#fitted = copyFit(m);
  }

  snapshot(): ViewSnapshot {
    return copySnapshot({ scale: this.#scale, tx: this.#tx, ty: this.#ty, rotationDegrees: this.#angle });
  }

  restore(s: ViewSnapshot | null | undefined): void {
    if (!s || !finite(s.scale, s.tx, s.ty) || s.scale <= 0) return;
    const angle = s.rotationDegrees ?? 0;
    if (!finite(angle)) return;
    this.#fitted = null;
    this.#scale = clampScale(s.scale);
    this.#tx = s.tx;
    this.#ty = s.ty;
    this.#angle = normaliseAngle(angle);
  }

  /** Keeps a fitted view fitted through stage resizes; otherwise keeps the view centre in place. */
  resize(newW: number, newH: number, oldW: number, oldH: number): void {
    if (!finite(newW, newH) || newW <= 0 || newH <= 0) return;
    const m = this.#fitted;
    if (m && this.#scale === m.state.scale && this.#tx === m.state.tx && this.#ty === m.state.ty
        && this.#angle === (m.state.rotationDegrees ?? 0)) {
      this.fit(m.world, newW, newH, m.pad);
      return;
    }
    this.#fitted = null;
    if (finite(oldW, oldH) && oldW > 0 && oldH > 0) this.panBy((newW - oldW) / 2, (newH - oldH) / 2);
  }
}

// ---- zoom steps ------------------------------------------------------------------------

/** Zoom presets in percent for Zoom In / Zoom Out and the zoom field's arrow keys. */
export const ZOOM_STEPS = [2, 3, 5, 10, 15, 20, 25, 50, 75, 100, 125, 150, 200, 300, 400, 600, 800, 1200,
  1600, 2400, 3200, 4800, 6400] as const;

/** The next step above a zoom in percent; the 0.1 % tolerance keeps 99.95 % from stepping to 100 %. */
export function nextZoomStepUp(percent: number): number {
  return ZOOM_STEPS.find((s) => s > percent * 1.001) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1]!;
}

export function nextZoomStepDown(percent: number): number {
  for (let i = ZOOM_STEPS.length - 1; i >= 0; i--) if (ZOOM_STEPS[i]! < percent * 0.999) return ZOOM_STEPS[i]!;
  return ZOOM_STEPS[0];
}

/** The status bar's zoom text, e.g. "125%". */
export const zoomLabel = (scale: number): string => `${Math.round(scale * 100)}%`;

// ---- rulers and grid -------------------------------------------------------------------

/** 1, 2 or 5 times a power of ten, nearest to v on a log scale. */
export function niceStep(v: number): number {
  const p = 10 ** Math.floor(Math.log10(Math.max(1e-6, v)));
  const m = v / p;
  return p * (m < 1.5 ? 1 : m < 3 ? 2 : m < 7 ? 5 : 10);
}

export type RulerUnit = "px" | "mm" | "in";

/** Ruler tick spacing in world pixels: about 64 screen pixels, a round number in the display unit. */
export function rulerTickStep(scale: number, unit: RulerUnit = "px", dpi = 72): number {
  const px = 64 / scale;
  const toUnit = unit === "in" ? 1 / dpi : unit === "mm" ? 25.4 / dpi : 1;
  const step = niceStep(px * toUnit) / toUnit;
  return Number.isFinite(step) ? Math.max(1, step) : 1;
}

export const RULER_THICKNESS = 18;

/** The adaptive document grid step in world pixels. */
export const gridStep = (scale: number): number => niceStep(24 / scale);

// ---- canvas bounds and visibility -----------------------------------------------------

export interface SurfaceFrame { frame: Rect; role?: string }

export const DEFAULT_CANVAS_BOUNDS: Readonly<Rect> = Object.freeze({ x: 0, y: 0, w: 800, h: 600 });

/** The union of the surfaces' frames, leaving out the component shelf. */
export function canvasBounds(surfaces: readonly SurfaceFrame[]): Rect {
  let out: Rect | null = null;
  for (const s of surfaces) {
    if (s.role === "components" || !finiteRect(s.frame)) continue;
    out = out ? unionRect(out, s.frame) : copyRect(s.frame);
  }
  return out ?? copyRect(DEFAULT_CANVAS_BOUNDS);
}

const applyAffine = (m: Affine, p: Point): Point => ({ x: m[0] * p.x + m[2] * p.y + m[4], y: m[1] * p.x + m[3] * p.y + m[5] });

/** Whether a surface (its frame, optionally under its own transform) shows in the stage; touching counts. */
export function surfaceInView(camera: ViewCamera, frame: Rect, cssW: number, cssH: number, transform?: Affine): boolean {
  const pts = corners(frame).map((p) => camera.worldToScreen(transform ? applyAffine(transform, p) : p));
  const b = boundsOfPoints(pts);
  return b.x <= cssW && b.x + b.w >= 0 && b.y <= cssH && b.y + b.h >= 0;
}
