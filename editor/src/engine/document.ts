// One open document in engine.wasm: its record, id counter and journal live in the engine;
// this class holds the handle and turns calls into records. The editor never keeps its own
// copy of the document as truth: it commits command records and reads records back.
import type { Engine } from "./engine";
import { copyIn, takeResult as take, type HeapExports } from "./heap";

/** A command record {type, ...}; "compound" holds {commands, label?}. */
export type Command = { type: string; [field: string]: unknown };

/**
 * The answer to an edit, undo, redo or jump:
 * - ok: the new revision and the ids of the nodes that changed, or "full" (refresh all);
 * - refused: a message for the user (a toast), nothing changed;
 * - a failure with its phase ("invert" or "apply"; "none" when there was nothing to do,
 *   such as undo with an empty history), nothing changed.
 */
export type CommitResult =
  | { ok: true; revision: number; changed: string[] | "full" }
  | { ok: false; refused: string }
  | { ok: false; phase: "invert" | "apply" | "none"; message: string };

/**
 * How an edit may merge with the previous one into one undo step:
 * - "concat": the forward commands are concatenated under the first label (drags);
 * - "typing": consecutive keystrokes of the same edit kind merge when the caret did not move
 *   (caretBefore equals the previous caretAfter), the pending formatting is the same,
 *   nothing else changed the document and at most 1000 ms passed (`at`, in ms, any clock).
 */
export type MergeRequest =
  | { kind: "concat" }
  | {
      kind: "typing";
      edit: "insert" | "backspace" | "delete";
      at: number;
      caretBefore?: string;
      caretAfter?: string;
      format?: string;
    };

/** History labels: applied oldest first, redoable nearest first. */
export type HistoryLabels = { applied: string[]; redoable: string[] };

export type OpenResult =
  | { ok: true; document: EngineDocument; message: string }
  | { ok: false; message: string };

/** Record kinds readRecord knows. */
export type RecordKind =
  | "node" | "surface" | "flow" | "swatch" | "asset" | "brush" | "story" | "characterStyle"
  | "paragraphStyle" | "objectStyle" | "font" | "component" | "componentSet" | "note";

/** How a pick treats groups and how far its tolerance reaches. */
export type PickOptions = {
  /** Screen pixels per document unit: the tolerance is 3 screen pixels. Default 1. */
  zoom?: number;
  /** The group whose children are picked one by one; other groups are picked whole. */
  entered?: string;
};

/** A 2D affine matrix [a, b, c, d, e, f]: x' = a x + c y + e, y' = b x + d y + f. */
export type Matrix6 = [number, number, number, number, number, number];

/** A box by its corners. */
export type Box = { x0: number; y0: number; x1: number; y1: number };

/** Where a node sits: its surface and parent, the matrices from its own units and from its
 *  parent's to the surface's, and its box in surface coordinates (null for an empty group). */
export type Placement = {
  surfaceId: string;
  parentId: string;
  toSurface: Matrix6;
  parentToSurface: Matrix6;
  box: Box | null;
};

/** The exports of engine.wasm this wrapper calls. */
interface DocumentExports extends HeapExports {
  _zarv_document_open(text: number, length: number): number;
  _zarv_document_create(): number;
  _zarv_document_dispose(handle: number): void;
  _zarv_document_do(handle: number, command: number, commandLength: number, merge: number, mergeLength: number): number;
  _zarv_document_undo(handle: number): number;
  _zarv_document_redo(handle: number): number;
  _zarv_document_jump_to(handle: number, index: number): number;
  _zarv_document_can_undo(handle: number): number;
  _zarv_document_can_redo(handle: number): number;
  _zarv_document_set_max_depth(handle: number, depth: number): void;
  _zarv_document_revision(handle: number): number;
  _zarv_document_history(handle: number): number;
  _zarv_document_read(handle: number): number;
  _zarv_document_read_record(handle: number, kind: number, kindLength: number, id: number, idLength: number): number;
  _zarv_document_serialise(handle: number, nowMs: number): number;
  _zarv_document_hit_test(handle: number, surface: number, surfaceLength: number, x: number, y: number, zoom: number,
    entered: number, enteredLength: number): number;
  _zarv_document_band_select(handle: number, surface: number, surfaceLength: number, x0: number, y0: number,
    x1: number, y1: number, contain: number, entered: number, enteredLength: number): number;
  _zarv_document_placements(handle: number, ids: number, idsLength: number): number;
  _zarv_document_new_ids(handle: number, prefix: number, prefixLength: number, count: number): number;
  _zarv_document_preview(handle: number, command: number, commandLength: number): number;
  _zarv_document_operation(handle: number, request: number, requestLength: number): number;
  _zarv_image_import(bytes: number, length: number, name: number, nameLength: number, nowMs: number): number;
  _zarv_document_place_image(handle: number, surface: number, surfaceLength: number, bytes: number, length: number,
    name: number, nameLength: number): number;
  _zarv_document_paint_layer(handle: number, surface: number, surfaceLength: number): number;
}

/** A path operation as the engine plans it: the commands of one undo step, or why not. */
export type OperationPlan =
  | { ok: true; command: Command; label: string; select: string[]; notice: string }
  | { ok: false; refused: string };

/** A command the engine made for the editor to commit, or the refusal to show. */
export type MadeCommand = { ok: true; command: Command } | { ok: false; message: string };

const encoder = new TextEncoder();

export class EngineDocument {
  private handle: number;
  private shared: { revision: number; doc: Record<string, any> } | null = null;

  private constructor(private readonly m: DocumentExports, handle: number) {
    this.handle = handle;
  }

  /** Opens a project file's text (migrated and repaired as loading does). `message` names
   *  the repairs made, or is empty; a refusal carries the message to show. */
  static open(engine: Engine, text: string): OpenResult {
    const m = exportsOf(engine);
    const answer = withBytes(m, [encoder.encode(text)], ([p]) => m._zarv_document_open(p!.ptr, p!.length)) as
      | { ok: true; handle: number; message: string }
      | { ok: false; message: string };
    if (!answer.ok) return answer;
    return { ok: true, document: new EngineDocument(m, answer.handle), message: answer.message };
  }

  /** The project text of a new document made from a PNG, JPEG or WebP file: one surface of
   *  the image's size holding it as a raster layer. A refusal carries the message to show. */
  static importImage(engine: Engine, bytes: Uint8Array, name: string): { ok: true; project: string } | { ok: false; message: string } {
    const m = exportsOf(engine);
    return withBytes(m, [bytes, encoder.encode(name)], ([b, n]) =>
      m._zarv_image_import(b!.ptr, b!.length, n!.ptr, n!.length, Date.now())) as
      { ok: true; project: string } | { ok: false; message: string };
  }

  /** A new empty document. */
  static create(engine: Engine): EngineDocument {
    const m = exportsOf(engine);
    const answer = take(m, m._zarv_document_create()) as { ok: true; handle: number };
    return new EngineDocument(m, answer.handle);
  }

  /** Commits a command through the engine's pipeline and journal as one undo step. */
  do(command: Command, merge?: MergeRequest): CommitResult {
    const h = this.live();
    const parts = [encoder.encode(JSON.stringify(command)), encoder.encode(merge ? JSON.stringify(merge) : "")];
    return withBytes(this.m, parts, ([c, g]) =>
      this.m._zarv_document_do(h, c!.ptr, c!.length, g!.ptr, g!.length)) as CommitResult;
  }

  undo(): CommitResult {
    return take(this.m, this.m._zarv_document_undo(this.live())) as CommitResult;
  }

  redo(): CommitResult {
    return take(this.m, this.m._zarv_document_redo(this.live())) as CommitResult;
  }

  canUndo(): boolean {
    return this.m._zarv_document_can_undo(this.live()) !== 0;
  }

  canRedo(): boolean {
    return this.m._zarv_document_can_redo(this.live()) !== 0;
  }

  /** How many undo steps are kept; the oldest drop first. */
  setMaxDepth(depth: number): void {
    this.m._zarv_document_set_max_depth(this.live(), Math.max(1, Math.floor(depth)));
  }

  /** Grows by one on every commit, follow-up, undo, redo and restore. */
  get revision(): number {
    return this.m._zarv_document_revision(this.live());
  }

  /** Undoes or redoes until `index` steps are applied (clamped to the history). */
  jumpTo(index: number): CommitResult {
    return take(this.m, this.m._zarv_document_jump_to(this.live(), index)) as CommitResult;
  }

  history(): HistoryLabels {
    return take(this.m, this.m._zarv_document_history(this.live())) as HistoryLabels;
  }

  /** The whole document record (a fresh copy: editing it changes nothing). */
  read(): Record<string, unknown> {
    return take(this.m, this.m._zarv_document_read(this.live())) as Record<string, unknown>;
  }

  /** The document record as of this revision, shared by every caller until the next change:
   *  read it, never change it (read() gives a private copy). Views that look at the document on
   *  every pointer move or render take this, so a revision is fetched from the engine once. */
  snapshot(): Record<string, any> {
    const revision = this.revision;
    if (this.shared?.revision !== revision) this.shared = { revision, doc: this.read() };
    return this.shared.doc;
  }

  /** The document record as JSON text, for handing straight to the stage. */
  readText(): string {
    return take(this.m, this.m._zarv_document_read(this.live()), false) as string;
  }

  /** One record by kind and id, or null. */
  readRecord(kind: RecordKind, id: string): Record<string, unknown> | null {
    const h = this.live();
    return withBytes(this.m, [encoder.encode(kind), encoder.encode(id)], ([k, i]) =>
      this.m._zarv_document_read_record(h, k!.ptr, k!.length, i!.ptr, i!.length)) as Record<string, unknown> | null;
  }

  /** The id of the topmost node under (x, y) in the surface's coordinates, or null. Hidden
   *  and locked nodes are passed over; groups answer whole unless entered. */
  hitTest(surfaceId: string, x: number, y: number, options: PickOptions = {}): string | null {
    const h = this.live();
    return withBytes(this.m, [encoder.encode(surfaceId), encoder.encode(options.entered ?? "")], ([s, e]) =>
      this.m._zarv_document_hit_test(h, s!.ptr, s!.length, x, y, options.zoom ?? 1, e!.ptr, e!.length)) as string | null;
  }

  /** The ids, in paint order, of the nodes the rectangle between two corners touches, or with
   *  `mode` "contain" holds whole. */
  bandSelect(surfaceId: string, x0: number, y0: number, x1: number, y1: number,
    mode: "touch" | "contain" = "touch", entered = ""): string[] {
    const h = this.live();
    return withBytes(this.m, [encoder.encode(surfaceId), encoder.encode(entered)], ([s, e]) =>
      this.m._zarv_document_band_select(h, s!.ptr, s!.length, x0, y0, x1, y1, mode === "contain" ? 1 : 0, e!.ptr,
        e!.length)) as string[];
  }

  /** Where each node sits, by id; unknown and orphaned ids are left out. */
  placements(ids: readonly string[]): Record<string, Placement> {
    const h = this.live();
    return withBytes(this.m, [encoder.encode(JSON.stringify(ids))], ([i]) =>
      this.m._zarv_document_placements(h, i!.ptr, i!.length)) as Record<string, Placement>;
  }

  /** What `command` would make of the nodes it changes, without committing it: the changed
   *  node records as JSON text ({id: record}), ready for the stage, or the refusal. */
  preview(command: Command): { ok: true; nodesJson: string } | { ok: false; message: string } {
    const h = this.live();
    const bytes = encoder.encode(JSON.stringify(command));
    const ptr = copyIn(this.m, bytes);
    let text: string;
    try {
      text = take(this.m, this.m._zarv_document_preview(h, ptr, bytes.length), false) as string;
    } finally {
      this.m._free(ptr);
    }
    const head = '{"ok":true,"nodes":';
    if (text.startsWith(head)) return { ok: true, nodesJson: text.slice(head.length, -1) };
    const failed = JSON.parse(text) as { message?: string };
    return { ok: false, message: failed.message ?? "That change cannot be shown." };
  }

  /** Plans a path operation ({operation, nodeIds, ...options}, as zarv-cli op reads it)
   *  without committing it. */
  operation(request: Record<string, unknown>): OperationPlan {
    const h = this.live();
    const bytes = encoder.encode(JSON.stringify(request));
    const ptr = copyIn(this.m, bytes);
    try {
      return take(this.m, this.m._zarv_document_operation(h, ptr, bytes.length)) as OperationPlan;
    } finally {
      this.m._free(ptr);
    }
  }

  /** The command that places an image file on a surface as a new raster layer on top, fitted
   *  inside the surface (never enlarged) and centred; ids come from this document's counter. */
  placeImageCommand(surfaceId: string, bytes: Uint8Array, name: string): MadeCommand {
    const h = this.live();
    return withBytes(this.m, [encoder.encode(surfaceId), bytes, encoder.encode(name)], ([s, b, n]) =>
      this.m._zarv_document_place_image(h, s!.ptr, s!.length, b!.ptr, b!.length, n!.ptr, n!.length)) as MadeCommand;
  }

  /** The compound "New Paint Layer": a transparent raster layer the size of the surface, on top. */
  paintLayerCommand(surfaceId: string): MadeCommand {
    const h = this.live();
    return withBytes(this.m, [encoder.encode(surfaceId)], ([s]) =>
      this.m._zarv_document_paint_layer(h, s!.ptr, s!.length)) as MadeCommand;
  }

  /** `count` fresh ids from the document's own counter: prefix + base 36 ("p1a"). */
  newIds(prefix: string, count = 1): string[] {
    const h = this.live();
    return withBytes(this.m, [encoder.encode(prefix)], ([p]) =>
      this.m._zarv_document_new_ids(h, p!.ptr, p!.length, count)) as string[];
  }

  /** The project file text, as a save writes it. */
  serialise(nowMs: number = Date.now()): string {
    return take(this.m, this.m._zarv_document_serialise(this.live(), nowMs), false) as string;
  }

  /** Frees the engine's document; the object cannot be used afterwards. */
  dispose(): void {
    if (this.handle === 0) return;
    this.m._zarv_document_dispose(this.handle);
    this.handle = 0;
  }

  get disposed(): boolean {
    return this.handle === 0;
  }

  private live(): number {
    if (this.handle === 0) throw new Error("This document was closed.");
    return this.handle;
  }
}

function exportsOf(engine: Engine): DocumentExports {
  return engine.module as unknown as DocumentExports;
}

/** Copies byte strings into engine memory for one call, then frees them. */
function withBytes(
  m: DocumentExports,
  parts: Uint8Array[],
  call: (ptrs: { ptr: number; length: number }[]) => number,
): unknown {
  const ptrs: { ptr: number; length: number }[] = [];
  try {
    for (const bytes of parts) ptrs.push({ ptr: copyIn(m, bytes), length: bytes.length });
    return take(m, call(ptrs));
  } finally {
    for (const p of ptrs) m._free(p.ptr);
  }
}
