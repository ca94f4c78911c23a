// What the shell needs of an open document: commands in, revisions and records out, and the
// project-file text for saving. One such document per tab, each with its own journal and id
// counter, all living in the engine.
import { EngineDocument } from "../engine/document";
import type { Engine } from "../engine/engine";
import type { JournalDocument } from "../journal/document";
import type { Doc } from "./newdoc";

export type { Command, DoResult } from "../journal/document";

/** What tools and panels ask of an open document beyond the journal. */
export type ShellDocument = JournalDocument & Pick<EngineDocument,
  "hitTest" | "bandSelect" | "placements" | "newIds" | "readRecord" | "preview" | "snapshot" | "readText" | "operation" |
  "placeImageCommand" | "paintLayerCommand"> & {
  read(): Doc;
  serialise(): string;
  dispose(): void;
};

/** `repairs` names what loading mended, or is empty. */
export type OpenResult = { ok: true; document: ShellDocument; repairs?: string } | { ok: false; message: string };

export interface DocumentFactory {
  /** A project file's text (the envelope around a document record). */
  open(text: string): OpenResult;
}

export const NEWER_VERSION = "That file was made by a newer Zarv: update Zarv to open it";
export const NOT_SUPPORTED = "That isn’t a supported Zarv or design file";

/** The message for a project text that loading refused. */
export function openErrorMessage(text: string): string {
  const match = /^\s*\{\s*"version"\s*:\s*(\d+)/.exec(text);
  return match && Number(match[1]) > 12 ? NEWER_VERSION : NOT_SUPPORTED;
}

/** The envelope around a document record, keys in their fixed order. */
export function wrapProject(doc: Doc, idCounter: number, version = 5): string {
  return `{"version":${version},"idCounter":${idCounter},"doc":${JSON.stringify(doc)}}`;
}

/** Opens project texts as engine documents, each with its own journal and id counter. */
export function engineDocumentFactory(engine: Engine): DocumentFactory {
  return {
    open(text: string): OpenResult {
      const opened = EngineDocument.open(engine, text);
      if (!opened.ok) return { ok: false, message: opened.message || openErrorMessage(text) };
      return { ok: true, document: opened.document, repairs: opened.message };
    },
  };
}
