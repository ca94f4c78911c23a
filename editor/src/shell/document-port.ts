// What the shell needs of an open document: commands in, revisions and records out, and the
// project-file text for saving. One such document per tab, each with its own journal and id
// counter. The engine's document implements it; `RecordDocument` below is a small stand-in
// over plain records that keeps the shell usable where that is not available.
import type { Doc } from "./newdoc";

export type Command = { type: string; label?: string; [key: string]: unknown };
export type DoResult =
  | { ok: true; revision: number; changed?: unknown }
  | { ok: false; refused: string }
  | { ok: false; phase: string; message: string };

export interface ShellDocument {
  readonly revision: number;
  do(command: Command): DoResult;
  undo(): DoResult;
  redo(): DoResult;
  canUndo(): boolean;
  canRedo(): boolean;
  jumpTo(index: number): DoResult;
  /** Labels of the applied entries (oldest first) and the redoable ones (nearest first). */
  history(): { applied: string[]; redoable: string[] };
  read(): Doc;
  serialise(): string;
  setMaxDepth(depth: number): void;
  dispose(): void;
}

export type OpenResult = { ok: true; document: ShellDocument; repairs?: string } | { ok: false; message: string };

export interface DocumentFactory {
  /** A project file's text (the envelope around a document record). */
  open(text: string): OpenResult;
}

export const NEWER_VERSION = "That file was made by a newer Zarv: update Zarv to open it";
export const NOT_SUPPORTED = "That isn't a supported Zarv or design file";

/** The message for a project text that loading refused. */
export function openErrorMessage(text: string): string {
  const match = /^\s*\{\s*"version"\s*:\s*(\d+)/.exec(text);
  return match && Number(match[1]) > 12 ? NEWER_VERSION : NOT_SUPPORTED;
}

/** The envelope around a document record, keys in their fixed order. */
export function wrapProject(doc: Doc, idCounter: number, version = 5): string {
  return `{"version":${version},"idCounter":${idCounter},"doc":${JSON.stringify(doc)}}`;
}

const isRecord = (v: unknown): v is Record<string, any> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The envelope checks every reader makes before migrating: null when the text is refused. */
export function readEnvelope(text: string): { version: number; idCounter: number; doc: Doc } | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value)) return null;
  const { version, idCounter, doc } = value;
  if (!Number.isInteger(version) || version < 1 || version > 12) return null;
  if (typeof idCounter !== "number" || !Number.isFinite(idCounter)) return null;
  if (!isRecord(doc) || !Array.isArray(doc.surfaces) || !Array.isArray(doc.flows) || !isRecord(doc.nodes)) return null;
  return { version, idCounter, doc };
}

const clone = <T>(v: T): T => structuredClone(v);

/**
 * Plain-record document with whole-document undo steps. It knows the commands the shell
 * itself issues ("restoreSnapshot", "setName", "setOpacity", "compound"); anything else is refused.
 */
export class RecordDocument implements ShellDocument {
  private undoStack: { doc: Doc; label: string }[] = [];
  private redoStack: { doc: Doc; label: string }[] = [];
  private maxDepth = 200;
  revision = 0;

  constructor(private doc: Doc, private idCounter: number, private readonly version = 5) {}

  private apply(doc: Doc, command: Command): string | null {
    switch (command.type) {
      case "compound": {
        for (const part of (command.commands as Command[]) ?? []) {
          const refused = this.apply(doc, part);
          if (refused) return refused;
        }
        return null;
      }
      case "restoreSnapshot":
        if (!isRecord(command.doc)) return "That snapshot can’t be restored";
        for (const key of Object.keys(doc)) delete doc[key];
        Object.assign(doc, clone(command.doc));
        return null;
      case "setName":
      case "setOpacity": {
        const field = command.type === "setName" ? "name" : "opacity";
        const node = doc.nodes[command.nodeId as string];
        if (node && command[field] !== undefined) node[field] = command[field];
        return null;
      }
      default:
        return `“${command.type}” isn’t available yet`;
    }
  }

  do(command: Command): DoResult {
    const next = clone(this.doc);
    const refused = this.apply(next, command);
    if (refused) return { ok: false, refused };
    this.undoStack.push({ doc: this.doc, label: command.label ?? command.type });
    if (this.undoStack.length > this.maxDepth) this.undoStack.shift();
    this.redoStack = [];
    this.doc = next;
    return { ok: true, revision: ++this.revision };
  }

  undo(): DoResult {
    const entry = this.undoStack.pop();
    if (!entry) return { ok: false, refused: "Nothing to undo" };
    this.redoStack.push({ doc: this.doc, label: entry.label });
    this.doc = entry.doc;
    return { ok: true, revision: ++this.revision };
  }

  redo(): DoResult {
    const entry = this.redoStack.pop();
    if (!entry) return { ok: false, refused: "Nothing to redo" };
    this.undoStack.push({ doc: this.doc, label: entry.label });
    this.doc = entry.doc;
    return { ok: true, revision: ++this.revision };
  }

  canUndo(): boolean { return this.undoStack.length > 0; }
  canRedo(): boolean { return this.redoStack.length > 0; }

  jumpTo(index: number): DoResult {
    const target = Math.max(0, Math.min(index, this.undoStack.length + this.redoStack.length));
    while (this.undoStack.length > target) this.undo();
    while (this.undoStack.length < target) this.redo();
    return { ok: true, revision: this.revision };
  }

  history() {
    return { applied: this.undoStack.map((e) => e.label), redoable: [...this.redoStack].reverse().map((e) => e.label) };
  }

  read(): Doc { return clone(this.doc); }
  serialise(): string { return wrapProject(this.doc, this.idCounter, this.version); }
  setMaxDepth(depth: number): void {
    this.maxDepth = depth;
    while (this.undoStack.length > depth) this.undoStack.shift();
  }
  dispose(): void {
    this.undoStack = [];
    this.redoStack = [];
  }
}

/** Opens project texts as RecordDocuments, normalising through `normalise` when given. */
export function recordDocumentFactory(normalise?: (text: string) => { ok: true; doc: Doc } | { ok: false; message: string }): DocumentFactory {
  return {
    open(text: string): OpenResult {
      const envelope = readEnvelope(text);
      if (!envelope) return { ok: false, message: openErrorMessage(text) };
      let doc = envelope.doc;
      if (normalise) {
        const normalised = normalise(text);
        if (!normalised.ok) return { ok: false, message: openErrorMessage(text) };
        doc = normalised.doc;
      }
      return { ok: true, document: new RecordDocument(doc, envelope.idCounter, Math.max(5, envelope.version)) };
    },
  };
}
