// The stage's frame loop: one callback per animation frame decides whether to draw, asks the
// engine for the frame and puts only the changed region on the canvas. Drawing never happens
// synchronously: everything that wants pixels asks for a render and the next frame draws.

/** What one draw reports back to the loop. */
export interface DrawOutcome {
  durationMs: number;
  nodes: number;
}

export interface DrawRequest {
  /** A render was requested: the scene changed. */
  sceneDirty: boolean;
  /** Nothing was requested and the idle refresh fired: coarse caches may refine. */
  refine: boolean;
  now: number;
}

/** Everything the loop touches outside itself, so it runs the same under a test clock. */
export interface FrameLoopHost {
  requestFrame(callback: (time: number) => void): number;
  cancelFrame(handle: number): void;
  now(): number;
  /** Draws one frame (the engine renders, the stage puts the changed region). */
  draw(request: DrawRequest): DrawOutcome;
  /** Live animation (marching ants, the caret) that wants a frame at `time`. */
  animationDue?(time: number, lastDraw: number): boolean;
  toast(message: string): void;
  log(...parts: unknown[]): void;
  /** Runs at the start of every frame that is not paused: the stage size is read here. */
  beforeFrame?(): void;
  /** Status-bar zoom label, refreshed after every frame. */
  updateZoom?(): void;
  /** The heads-up line: "{fps} fps · {ms} ms · {n} nodes". */
  updateHud?(text: string): void;
  /** The first completed frame: the zarvInteractive attribute, the mark and the event. */
  markInteractive(): void;
}

const IDLE_REFRESH_MS = 250;
const HUD_INTERVAL_MS = 500;
const REPEAT_LOG_EVERY = 60;

export class FrameLoop {
  private handle: number | null = null;
  private requested = true;
  private softWake = false;
  private paused = false;
  private tornDown = false;
  private covers = 0;
  private lastDraw = -Infinity;
  private interactive = false;
  private readonly errorCounts = new Map<string, number>();
  private hudStart = 0;
  private hudFrames = 0;
  private lastDuration = 0;

  constructor(private readonly host: FrameLoopHost) {}

  start(): void {
    if (this.tornDown || this.covers > 0 || this.handle !== null) return;
    this.hudStart = this.host.now();
    this.arm();
  }

  /** Sets a flag; the next frame draws. */
  requestRender(): void {
    this.requested = true;
  }

  /** Drawn on the next frame without marking the scene dirty (hover, wheel, leaving). */
  wake(): void {
    this.softWake = true;
  }

  pause(): void {
    this.paused = true;
  }

  resume(): void {
    this.paused = false;
  }

  /** A full-window view covers the stage: the loop stops until the last cover is released. */
  coverCanvas(): () => void {
    this.covers += 1;
    if (this.covers === 1) this.stop();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.covers -= 1;
      if (this.covers === 0 && !this.tornDown) {
        this.requestRender();
        this.start();
      }
    };
  }

  /** Once, on page hide and unload: the loop stops for good. */
  teardown(): void {
    if (this.tornDown) return;
    this.tornDown = true;
    this.stop();
  }

  get running(): boolean {
    return this.handle !== null;
  }

  private arm(): void {
    this.handle = this.host.requestFrame((time) => this.tick(time));
  }

  private stop(): void {
    if (this.handle !== null) this.host.cancelFrame(this.handle);
    this.handle = null;
  }

  private tick(time: number): void {
    this.handle = null;
    if (this.tornDown || this.covers > 0) return;
    if (this.paused) return this.arm();
    try {
      this.host.beforeFrame?.();
    } catch (error) {
      this.reportFrameError(error);
    }
    const idle = time - this.lastDraw > IDLE_REFRESH_MS;
    const animating = this.host.animationDue?.(time, this.lastDraw) ?? false;
    if (this.requested || this.softWake || animating || idle) {
      const sceneDirty = this.requested;
      const refine = !this.requested && idle;
      this.requested = false;
      this.softWake = false;
      this.lastDraw = time;
      try {
        const outcome = this.host.draw({ sceneDirty, refine, now: time });
        this.lastDuration = outcome.durationMs;
        this.hudFrames += 1;
        this.afterDraw(outcome);
      } catch (error) {
        this.reportFrameError(error);
      }
    }
    if (!this.tornDown && this.covers === 0) this.arm();
  }

  private afterDraw(outcome: DrawOutcome): void {
    this.host.updateZoom?.();
    const now = this.host.now();
    if (now - this.hudStart >= HUD_INTERVAL_MS) {
      try {
        const fps = Math.round((this.hudFrames * 1000) / (now - this.hudStart));
        this.host.updateHud?.(`${fps} fps · ${this.lastDuration.toFixed(1)} ms · ${outcome.nodes} nodes`);
      } catch (error) {
        this.host.log("[render] HUD/status update threw:", error);
      }
      this.hudStart = now;
      this.hudFrames = 0;
    }
    if (!this.interactive) {
      this.interactive = true;
      this.host.markInteractive();
    }
  }

  /** A message seen first is logged and shown; repeats are counted, logged every 60th. */
  reportFrameError(error: unknown): void {
    const message = error instanceof Error ? error.message : String(error);
    const count = (this.errorCounts.get(message) ?? 0) + 1;
    this.errorCounts.set(message, count);
    if (count === 1) {
      this.host.log("[render] frame draw threw:", error);
      this.host.toast("Render error (recovered): " + message);
    } else if ((count - 1) % REPEAT_LOG_EVERY === 0) {
      this.host.log("[render] frame draw threw (×" + (count - 1) + " repeats):", error);
    }
  }
}

/** The browser's side of the loop's host: animation frames, the mark and the event. */
export function browserFrameHost(
  draw: FrameLoopHost["draw"],
  extras: Partial<Pick<FrameLoopHost, "toast" | "updateZoom" | "updateHud" | "animationDue" | "beforeFrame">> = {},
): FrameLoopHost {
  return {
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (h) => cancelAnimationFrame(h),
    now: () => performance.now(),
    draw,
    toast: extras.toast ?? (() => {}),
    log: (...parts) => console.error(...parts),
    beforeFrame: extras.beforeFrame,
    updateZoom: extras.updateZoom,
    updateHud: extras.updateHud,
    animationDue: extras.animationDue,
    markInteractive: () => {
      document.documentElement.dataset.zarvInteractive = "true";
      performance.mark("zarv-ready");
      window.dispatchEvent(new Event("zarv:interactive"));
    },
  };
}
