// The editor's door to engine.wasm. The engine answers with result blocks that are read and
// freed here (see heap.ts), so callers deal only in records and pixels.
import { copyIn, copyOut, takeResult, type HeapExports } from "./heap";

/** What Emscripten's factory hands back: the exports this file uses. */
interface EngineModule extends HeapExports {
  _zarv_version(): number;
  _zarv_library_versions(): number;
  _zarv_format_number(value: number): number;
  _zarv_shape(font: number, fontLength: number, face: number, text: number, textLength: number): number;
  _zarv_json_round_trip(text: number, textLength: number): number;
  _zarv_normalize_document(text: number, textLength: number): number;
  _zarv_render_surface(text: number, textLength: number, surface: number, surfaceLength: number, scale: number, transparent: number): number;
  _zarv_stage_create(): number;
  _zarv_stage_destroy(stage: number): void;
  _zarv_stage_set_document(stage: number, text: number, textLength: number, revision: number, revisionLength: number): number;
  _zarv_stage_set_nodes(stage: number, text: number, textLength: number, revision: number, revisionLength: number): number;
  _zarv_stage_set_overlays(stage: number, text: number, textLength: number): number;
  _zarv_stage_set_interface_font(stage: number, font: number, fontLength: number): number;
  _zarv_stage_render(
    stage: number, cssW: number, cssH: number, dpr: number,
    a: number, b: number, c: number, d: number, e: number, f: number,
    flags: number, dx: number, dy: number, dw: number, dh: number,
  ): number;
  _zarv_stage_pixels(stage: number, x: number, y: number, w: number, h: number): number;
  _zarv_stage_thumbnail(stage: number, id: number, idLength: number, maxW: number, maxH: number): number;
}

export interface EngineFactoryOptions {
  wasmBinary?: ArrayBuffer | Uint8Array;
  locateFile?: (path: string, prefix: string) => string;
}
export type EngineFactory = (options: EngineFactoryOptions) => Promise<EngineModule>;

/** A glyph as [glyph id, UTF-16 cluster, advance, x offset, y offset], in font units. */
export type ShapedGlyph = [number, number, number, number, number];
export type Refusal = { ok: false; message: string };
export type NormalizeResult =
  | { ok: true; doc: Record<string, unknown>; geometryEffectsRemoved: number; effectsDropped: number }
  | Refusal;

export type ShapeResult =
  | { ok: true; unitsPerEm: number; glyphs: ShapedGlyph[] }
  | { ok: false; message: string };

/** Straight RGBA pixels, as ImageData holds them. */
export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray<ArrayBuffer>;
}
export type SurfaceRenderResult = ({ ok: true } & Pixels) | Refusal;

export interface DeviceRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** What one frame of the stage did. */
export interface FrameResult {
  ok: true;
  durationMs: number;
  usedDirtyRect: boolean;
  dirtyFallback: boolean;
  reusedScene: boolean;
  /** Only the overlays changed: the engine laid them again over its kept frame. */
  overlaysOnly: boolean;
  width: number;
  height: number;
  /**
   * Every device pixel that differs from the last frame, as one rectangle (empty when the last
   * frame was reused). After a pan by whole device pixels that is the whole frame: see `shift`.
   */
  changed: DeviceRect;
  /**
   * Set when the engine served a pan by whole device pixels by moving its last frame by
   * (dx, dy) device pixels (positive: right and down) instead of drawing it. A stage that
   * keeps the last frame on its canvas moves it likewise (drawImage of the canvas onto itself
   * at dx, dy) and then takes only `strips`. Null for every other frame.
   */
  shift: { dx: number; dy: number } | null;
  /**
   * The device rectangles drawn anew, disjoint edges first: after a shift, the edges it
   * exposed and where the overlays changed (the pixels to take once the canvas is moved);
   * otherwise `changed` alone, or nothing when the frame was reused.
   */
  strips: DeviceRect[];
}

/**
 * What the editing tools show over the stage, drawn by the engine on every following frame.
 * Coordinates are WORLD coordinates (document units before the camera); a missing field or
 * null shows nothing.
 */
export interface StageOverlays {
  /** Selected node ids: their outlines and handles. */
  selection?: string[];
  /** A node id: its outline (the effective outline for paths, the box for others). */
  hover?: string | null;
  /** The select band. */
  band?: { x0: number; y0: number; x1: number; y1: number } | null;
  /** Snap guides. */
  guides?: { x0: number; y0: number; x1: number; y1: number }[];
  /** A size label in a pill under a point (set in the interface font, see setInterfaceFont). */
  label?: { text: string; x: number; y: number } | null;
  /** A shape being drawn: a node record in the surface's coordinates, drawn as its outline. */
  preview?: { surfaceId: string; node: Record<string, unknown> } | null;
}

export interface FrameRequest {
  cssWidth: number;
  cssHeight: number;
  dpr: number;
  /** The camera: world to CSS pixels, [a, b, c, d, e, f]. */
  transform: readonly number[];
  chrome?: boolean;
  sceneDirty?: boolean;
  refine?: boolean;
  outline?: boolean;
  dirtyRect?: DeviceRect | null;
}

const encoder = new TextEncoder();

/** Pixels the engine allocated for the caller: unpremultiplied RGBA at a heap address. */
interface EnginePixels {
  ok: true;
  width: number;
  height: number;
  pixels: number;
}

/** Copies engine-allocated pixels out of the heap and frees them. */
function takePixels(module: EngineModule, answer: EnginePixels | Refusal): SurfaceRenderResult {
  if (!answer.ok) return answer;
  const data = copyOut(module, answer.pixels, answer.width * answer.height * 4);
  module._free(answer.pixels);
  return { ok: true, width: answer.width, height: answer.height, data };
}

export class Engine {
  /** The raw exports, for the wrappers of other engine objects (engine documents). */
  constructor(readonly module: EngineModule) {}

  version(): string {
    return this.take(this.module._zarv_version()) as string;
  }

  libraryVersions(): string {
    return this.take(this.module._zarv_library_versions()) as string;
  }

  /** Number text as the engine writes it into documents (identical to String(x)). */
  formatNumber(value: number): string {
    return this.take(this.module._zarv_format_number(value)) as string;
  }

  shape(font: Uint8Array, text: string, face = 0): ShapeResult {
    const textBytes = encoder.encode(text);
    const fontPtr = this.copyIn(font);
    const textPtr = this.copyIn(textBytes);
    try {
      return this.take(this.module._zarv_shape(fontPtr, font.length, face, textPtr, textBytes.length)) as ShapeResult;
    } finally {
      this.module._free(fontPtr);
      this.module._free(textPtr);
    }
  }

  /** JSON text parsed and written back by the engine, exactly as a save would write it. */
  jsonRoundTrip(text: string): { ok: true; text: string } | Refusal {
    const raw = this.withText(text, (ptr, length) => this.module._zarv_json_round_trip(ptr, length), false) as string;
    const prefix = '{"ok":true,"value":';
    if (raw.startsWith(prefix)) return { ok: true, text: raw.slice(prefix.length, -1) };
    return JSON.parse(raw) as Refusal;
  }

  /** A document record, or a project file's envelope, normalised as loading does. */
  normalizeDocument(text: string): NormalizeResult {
    return this.withText(text, (ptr, length) => this.module._zarv_normalize_document(ptr, length)) as NormalizeResult;
  }

  /** One surface as `zarv-cli render` draws it (the first when `surface` is empty). */
  renderSurface(text: string, surface = "", scale = 1, transparent = false): SurfaceRenderResult {
    const surfaceBytes = encoder.encode(surface);
    const surfacePtr = this.copyIn(surfaceBytes);
    try {
      const answer = this.withText(text, (ptr, length) =>
        this.module._zarv_render_surface(ptr, length, surfacePtr, surfaceBytes.length, scale, transparent ? 1 : 0),
      ) as EnginePixels | Refusal;
      return takePixels(this.module, answer);
    } finally {
      this.module._free(surfacePtr);
    }
  }

  /** A stage renderer that keeps its snapshot and last frame between frames. */
  createStage(): StageRenderer {
    return new StageRenderer(this.module, (ptr, parse) => this.take(ptr, parse), (b) => this.copyIn(b));
  }

  private withText(text: string, call: (ptr: number, length: number) => number, parse = true): unknown {
    const bytes = encoder.encode(text);
    const ptr = this.copyIn(bytes);
    try {
      return this.take(call(ptr, bytes.length), parse);
    } finally {
      this.module._free(ptr);
    }
  }

  private copyIn(bytes: Uint8Array): number {
    return copyIn(this.module, bytes);
  }

  private take(ptr: number, parse = true): unknown {
    return takeResult(this.module, ptr, parse);
  }
}

/** The engine's side of the stage: the document it draws and the frames it paints. */
export class StageRenderer {
  private handle: number;

  constructor(
    private readonly module: EngineModule,
    private readonly take: (ptr: number, parse?: boolean) => unknown,
    private readonly copyIn: (bytes: Uint8Array) => number,
  ) {
    this.handle = module._zarv_stage_create();
  }

  /** A whole document (project file or document record) at a revision. */
  setDocument(text: string, revision: string): { ok: true; surfaces: number } | Refusal {
    return this.call(text, revision, (t, tl, r, rl) => this.module._zarv_stage_set_document(this.handle, t, tl, r, rl)) as
      | { ok: true; surfaces: number }
      | Refusal;
  }

  /** Changed node records ({id: node}, or that record as JSON text) at a new revision: only
   *  they are recompiled. */
  setNodes(nodes: Record<string, unknown> | string, revision: string): { ok: true } | Refusal {
    return this.call(typeof nodes === "string" ? nodes : JSON.stringify(nodes), revision, (t, tl, r, rl) =>
      this.module._zarv_stage_set_nodes(this.handle, t, tl, r, rl),
    ) as { ok: true } | Refusal;
  }

  /**
   * The tools' overlays for every following frame. A refusal (malformed record, wrong types)
   * keeps what was shown.
   */
  setOverlays(overlays: StageOverlays): { ok: true } | Refusal {
    if (!this.handle) return { ok: false, message: "The stage is not open." };
    const bytes = encoder.encode(JSON.stringify(overlays));
    const ptr = this.copyIn(bytes);
    try {
      return this.take(this.module._zarv_stage_set_overlays(this.handle, ptr, bytes.length)) as { ok: true } | Refusal;
    } finally {
      this.module._free(ptr);
    }
  }

  /** The face (TrueType or OpenType bytes) the stage sets surface names and size labels in. */
  setInterfaceFont(font: Uint8Array): { ok: true } | Refusal {
    if (!this.handle) return { ok: false, message: "The stage is not open." };
    const ptr = this.copyIn(font);
    try {
      return this.take(this.module._zarv_stage_set_interface_font(this.handle, ptr, font.length)) as { ok: true } | Refusal;
    } finally {
      this.module._free(ptr);
    }
  }

  render(request: FrameRequest): FrameResult | Refusal {
    if (!this.handle) return { ok: false, message: "The stage is not open." };
    const t = request.transform;
    const flags =
      (request.chrome ?? true ? 1 : 0) | (request.sceneDirty ?? true ? 2 : 0) | (request.refine ? 4 : 0) | (request.outline ? 8 : 0);
    const d = request.dirtyRect ?? { x: 0, y: 0, w: 0, h: 0 };
    return this.take(
      this.module._zarv_stage_render(
        this.handle, request.cssWidth, request.cssHeight, request.dpr,
        t[0] ?? 1, t[1] ?? 0, t[2] ?? 0, t[3] ?? 1, t[4] ?? 0, t[5] ?? 0,
        flags, d.x, d.y, d.w, d.h,
      ),
    ) as FrameResult | Refusal;
  }

  /** A copy of a region of the last frame, or null outside it. */
  /** A region of the last frame as image data over engine memory, not copied: valid until the
   *  next call into the engine, so it is put on the canvas at once. */
  pixelsView(rect: DeviceRect): ImageData | null {
    if (!this.handle || rect.w <= 0 || rect.h <= 0) return null;
    const ptr = this.module._zarv_stage_pixels(this.handle, rect.x, rect.y, rect.w, rect.h) >>> 0;
    if (ptr === 0) return null;
    const view = new Uint8ClampedArray(this.module.HEAPU8.buffer as ArrayBuffer, ptr, rect.w * rect.h * 4);
    return new ImageData(view, rect.w, rect.h);
  }

  pixels(rect: DeviceRect): Pixels | null {
    if (!this.handle || rect.w <= 0 || rect.h <= 0) return null;
    const ptr = this.module._zarv_stage_pixels(this.handle, rect.x, rect.y, rect.w, rect.h);
    if (ptr === 0) return null;
    return { width: rect.w, height: rect.h, data: copyOut(this.module, ptr, rect.w * rect.h * 4) };
  }

  /** A page thumbnail that fits maxW × maxH, kept by the engine while its records are unchanged. */
  thumbnail(surfaceId: string, maxW = 64, maxH = 84): SurfaceRenderResult {
    if (!this.handle) return { ok: false, message: "The stage is not open." };
    const idBytes = encoder.encode(surfaceId);
    const ptr = this.copyIn(idBytes);
    try {
      const answer = this.take(this.module._zarv_stage_thumbnail(this.handle, ptr, idBytes.length, maxW, maxH)) as
        | EnginePixels
        | Refusal;
      return takePixels(this.module, answer);
    } finally {
      this.module._free(ptr);
    }
  }

  dispose(): void {
    if (this.handle) this.module._zarv_stage_destroy(this.handle);
    this.handle = 0;
  }

  private call(text: string, revision: string, fn: (t: number, tl: number, r: number, rl: number) => number): unknown {
    const textBytes = encoder.encode(text);
    const revBytes = encoder.encode(revision);
    const tp = this.copyIn(textBytes);
    const rp = this.copyIn(revBytes);
    try {
      return this.take(fn(tp, textBytes.length, rp, revBytes.length));
    } finally {
      this.module._free(tp);
      this.module._free(rp);
    }
  }
}

export async function loadEngine(factory: EngineFactory, options: EngineFactoryOptions = {}): Promise<Engine> {
  return new Engine(await factory(options));
}
