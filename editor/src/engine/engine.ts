// The editor's door to engine.wasm. The engine answers with result blocks (a uint32 byte
// length, then UTF-8 JSON) that are read and freed here, so callers deal only in records.

/** What Emscripten's factory hands back: the exports this file uses. */
interface EngineModule {
  HEAPU8: Uint8Array;
  _malloc(size: number): number;
  _free(ptr: number): void;
  _zarv_result_free(ptr: number): void;
  _zarv_version(): number;
  _zarv_library_versions(): number;
  _zarv_format_number(value: number): number;
  _zarv_shape(font: number, fontLength: number, face: number, text: number, textLength: number): number;
  _zarv_json_round_trip(text: number, textLength: number): number;
  _zarv_normalize_document(text: number, textLength: number): number;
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

const encoder = new TextEncoder();
const decoder = new TextDecoder();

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
    const ptr = this.module._malloc(Math.max(bytes.length, 1));
    if (ptr === 0) throw new Error("The engine is out of memory.");
    this.module.HEAPU8.set(bytes, ptr);
    return ptr;
  }

  /** Reads a result block and frees it. HEAPU8 is re-read: memory may have grown. */
  private take(ptr: number, parse = true): unknown {
    if (ptr === 0) throw new Error("The engine is out of memory.");
    const heap = this.module.HEAPU8;
    const length = new DataView(heap.buffer, heap.byteOffset + ptr, 4).getUint32(0, true);
    const json = decoder.decode(heap.subarray(ptr + 4, ptr + 4 + length));
    this.module._zarv_result_free(ptr);
    return parse ? JSON.parse(json) : json;
  }
}

export async function loadEngine(factory: EngineFactory, options: EngineFactoryOptions = {}): Promise<Engine> {
  return new Engine(await factory(options));
}
