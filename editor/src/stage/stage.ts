// The stage canvas: the engine renders into its own memory and only the region that changed
// is put on the canvas. Input anywhere in the window asks for a render; hovering, the wheel
// and leaving the canvas only wake the next frame.
import type { DeviceRect, FrameRequest, StageRenderer } from "../engine/engine";
import { FrameLoop, browserFrameHost, type FrameLoopHost } from "./frame-loop";

export interface StageView {
  /** The camera: world to CSS pixels. */
  transform(): readonly number[];
  /** Node count for the heads-up line. */
  nodeCount(): number;
  /** A dirty rectangle for the next frame (a paint stroke's region), taken once. */
  takeDirtyRect?(): DeviceRect | null;
  chrome?(): boolean;
  /** The stage's CSS size and device pixel ratio as the view last read them. */
  viewport?(): { cssWidth: number; cssHeight: number; dpr: number };
}

export interface StageOptions {
  toast?: (message: string) => void;
  updateHud?: (text: string) => void;
  updateZoom?: () => void;
  /** The start of every frame (the stage size is read). */
  beforeFrame?: () => void;
  host?: FrameLoopHost;
}

export class Stage {
  readonly loop: FrameLoop;
  private readonly ctx: CanvasRenderingContext2D;
  private readonly removers: Array<() => void> = [];
  private started = false;
  private tornDown = false;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly renderer: StageRenderer,
    private readonly view: StageView,
    options: StageOptions = {},
  ) {
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("Canvas2D context is unavailable");
    this.ctx = ctx;
    this.loop = new FrameLoop(options.host ?? browserFrameHost((r) => this.draw(r.sceneDirty, r.refine), options));
  }

  start(): void {
    if (this.started || this.tornDown) return;
    this.started = true;
    const request = () => this.loop.requestRender();
    const wake = () => this.loop.wake();
    const on = (target: EventTarget, type: string, fn: (e: Event) => void) => {
      target.addEventListener(type, fn, { passive: true });
      this.removers.push(() => target.removeEventListener(type, fn));
    };
    for (const type of ["pointerdown", "pointerup", "keydown", "focus"]) on(window, type, request);
    on(window, "pointermove", (e) => ((e as PointerEvent).buttons ? request() : undefined));
    on(this.canvas, "pointermove", wake);
    on(this.canvas, "wheel", wake);
    on(this.canvas, "pointerleave", wake);
    on(window, "blur", () => this.loop.pause());
    // The pointer leaving the page while another window has the focus: nobody is looking.
    on(document, "pointerout", (e) => {
      if (!(e as PointerEvent).relatedTarget && !document.hasFocus()) this.loop.pause();
    });
    for (const type of ["focus", "pointerdown", "keydown", "pointermove", "pointerover"]) on(window, type, () => this.loop.resume());
    on(document, "visibilitychange", () => (document.hidden ? this.loop.pause() : this.loop.resume()));
    on(window, "pagehide", () => this.teardown());
    this.loop.start();
  }

  /** After page hide: nothing draws or resizes the canvas any more. */
  get ended(): boolean {
    return this.tornDown;
  }

  /** Asks for a frame; nothing is drawn synchronously. */
  requestRender(): void {
    this.loop.requestRender();
  }

  /** A full-window view hides the stage: no frames until the returned release is called. */
  coverCanvas(): () => void {
    return this.loop.coverCanvas();
  }

  /** Once: page hide ends the stage for good and gives its memory back. */
  teardown(): void {
    if (this.tornDown) return;
    this.tornDown = true;
    this.loop.teardown();
    for (const remove of this.removers.splice(0)) remove();
    this.renderer.dispose();
    this.canvas.width = 0;
    this.canvas.height = 0;
  }

  /** A page thumbnail as a PNG data URL, or null when the page cannot be drawn. */
  surfaceThumbnail(surfaceId: string, maxW = 64, maxH = 84): string | null {
    const made = this.renderer.thumbnail(surfaceId, maxW, maxH);
    if (!made.ok) return null;
    const canvas = document.createElement("canvas");
    canvas.width = made.width;
    canvas.height = made.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    ctx.putImageData(new ImageData(made.data, made.width, made.height), 0, 0);
    return canvas.toDataURL("image/png");
  }

  private draw(sceneDirty: boolean, refine: boolean) {
    const { cssWidth, cssHeight, dpr } = this.view.viewport?.() ??
      { cssWidth: this.canvas.clientWidth, cssHeight: this.canvas.clientHeight, dpr: window.devicePixelRatio || 1 };
    const width = Math.max(0, Math.round(cssWidth * dpr));
    const height = Math.max(0, Math.round(cssHeight * dpr));
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    const request: FrameRequest = {
      cssWidth,
      cssHeight,
      dpr,
      transform: this.view.transform(),
      chrome: this.view.chrome?.() ?? true,
      sceneDirty,
      refine,
      dirtyRect: this.view.takeDirtyRect?.() ?? null,
    };
    const result = this.renderer.render(request);
    if (!result.ok) throw new Error(result.message);
    const changed = result.changed;
    const put = (r: DeviceRect): void => {
      if (r.w <= 0 || r.h <= 0) return;
      // Straight from engine memory to the canvas: the one copy is the canvas's own.
      const pixels = this.renderer.pixelsView(r);
      if (pixels) this.ctx.putImageData(pixels, r.x, r.y);
    };
    if (result.shift && this.canvas.width === width && this.canvas.height === height) {
      // A pan by whole device pixels: the canvas moves what it shows, and only the edges that
      // came into view (and where the overlays moved) cross from the engine.
      const { dx, dy } = result.shift;
      this.ctx.save();
      this.ctx.globalCompositeOperation = "copy";
      this.ctx.drawImage(this.canvas, dx, dy);
      this.ctx.restore();
      for (const strip of result.strips) put(strip);
    } else {
      put(changed);
    }
    return { durationMs: result.durationMs, nodes: this.view.nodeCount() };
  }
}
