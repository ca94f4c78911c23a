// Images as documents and layers. Opening a PNG, JPEG or WebP makes a new document with one
// surface of the image's size holding it as a raster layer; File › Place adds an image to
// the active surface as a new layer on top, fitted inside it and selected; Layer › New adds
// an empty, transparent layer to paint on. The engine reads the files (the same decoders as
// zarv-cli import-image) and makes the records; this side picks files and commits.
import { ACTION_CATEGORIES, DEFAULT_CHORDS } from "../actions/catalogue";
import type { ActionDef, RunOutcome } from "../actions/registry";
import { EngineDocument, type MadeCommand } from "../engine/document";
import type { Engine } from "../engine/engine";
import type { Command } from "../journal/document";
import type { Importer } from "./document-files";
import { pickOpen } from "./files";
import { IMAGE_TYPE } from "./names";
import type { Doc } from "./newdoc";
import type { ObjectEditor, ObjectTab } from "./object-actions";

export const NO_DOCUMENT = "No document is open";
export const NO_SURFACE = "The document has no surface to add a layer to";

/** A file's name without its extension, as a document or layer name. */
export const imageName = (fileName: string): string => fileName.replace(/\.[^./\\]+$/, "") || "Image";

/** What the image actions need of the editor: the tabs' documents and the toasts. */
export interface ImageEditor extends ObjectEditor {
  readonly activeTab: (ObjectTab & { document: ObjectTab["document"] & Pick<EngineDocument, "placeImageCommand" | "paintLayerCommand"> }) | null;
  loadText(text: string, options: { name: string; fresh?: boolean }): unknown;
  toast(message: string): void;
}

/** Opens an image file as a new document. */
export function imageImporter(engine: Engine, editor: ImageEditor): Importer {
  return async (file) => {
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      editor.toast("Couldn’t read that file");
      return false;
    }
    const name = imageName(file.name);
    const made = EngineDocument.importImage(engine, bytes, name);
    if (!made.ok) {
      editor.toast(`${file.name}: ${made.message}`);
      return false;
    }
    // Not bound to the image file: saving asks where to put the project.
    const tab = editor.loadText(made.project, { name });
    if (tab && typeof tab === "object" && "message" in tab) {
      const message = (tab as { message: string }).message;
      if (message) editor.toast(message);
      return false;
    }
    editor.toast(`Opened ${file.name}`);
    return true;
  };
}

/** The surface new layers go to: the focused one, else the selection's, else the first. */
export function activeSurface(tab: ObjectTab): string | null {
  if (tab.surfaceFocus) return tab.surfaceFocus;
  const first = tab.selection[0];
  const held = first ? tab.document.placements([first])[first]?.surfaceId : undefined;
  return held ?? (tab.document.read().surfaces as Doc[] | undefined)?.[0]?.id ?? null;
}

/** Commits an engine-made command that adds one layer, and selects that layer. */
function commitLayer(editor: ImageEditor, tab: ObjectTab, made: MadeCommand): RunOutcome {
  if (!made.ok) return { ok: false, reason: made.message };
  // A refusal from the kernel is shown by the history itself.
  if (!tab.history.do(made.command)) return { ok: false, reason: "" };
  const added = (made.command.commands as Command[]).find((c) => c.type === "addNode");
  const id = (added?.node as { id?: string } | undefined)?.id;
  if (id) editor.select([id], null);
  return { ok: true };
}

/** Places an image file on the active surface: also what dropping a file on the stage does. */
export function placeImageFile(editor: ImageEditor, name: string, bytes: Uint8Array): RunOutcome {
  const tab = editor.activeTab;
  if (!tab) return { ok: false, reason: NO_DOCUMENT };
  const surface = activeSurface(tab);
  if (!surface) return { ok: false, reason: NO_SURFACE };
  return commitLayer(editor, tab, tab.document.placeImageCommand(surface, bytes, imageName(name)));
}

export function imageActions(editor: ImageEditor): ActionDef[] {
  const needsDocument = () => (editor.activeTab ? undefined : NO_DOCUMENT);
  const act = (id: string, title: string, run: () => RunOutcome | Promise<RunOutcome>): ActionDef => {
    const known = DEFAULT_CHORDS[id];
    return {
      id, title: known?.title ?? title, category: ACTION_CATEGORIES[id] ?? "File",
      ...(known ? { defaultKeys: known.keys } : {}),
      unavailableWhy: needsDocument,
      run: () => {
        const reason = needsDocument();
        return reason ? { ok: false, reason } : run();
      },
    };
  };
  return [
    act("file.place", "Place Image…", async () => {
      const picked = await pickOpen([IMAGE_TYPE]);
      if (!picked) return { ok: true };
      let bytes: Uint8Array;
      try {
        bytes = new Uint8Array(await picked.file.arrayBuffer());
      } catch {
        return { ok: false, reason: "Couldn’t read that file" };
      }
      return placeImageFile(editor, picked.file.name, bytes);
    }),
    act("layer.new", "New Paint Layer", () => {
      const tab = editor.activeTab!;
      const surface = activeSurface(tab);
      if (!surface) return { ok: false, reason: NO_SURFACE };
      return commitLayer(editor, tab, tab.document.paintLayerCommand(surface));
    }),
  ];
}

const IMAGE_FILE = /\.(png|jpe?g|webp)$/i;

/** Image files dropped on the stage are placed, one layer each, the last one selected. */
export function attachImageDrop(stage: HTMLElement, editor: ImageEditor): void {
  const carriesFiles = (e: DragEvent) => !!e.dataTransfer && [...e.dataTransfer.types].includes("Files");
  stage.addEventListener("dragover", (e) => {
    if (!carriesFiles(e) || !editor.activeTab) return;
    e.preventDefault();
    e.dataTransfer!.dropEffect = "copy";
  });
  stage.addEventListener("drop", (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    const files = [...(e.dataTransfer?.files ?? [])].filter((f) => IMAGE_FILE.test(f.name));
    if (!files.length) {
      editor.toast("Only PNG, JPEG and WebP images can be placed");
      return;
    }
    void (async () => {
      for (const file of files) {
        const outcome = placeImageFile(editor, file.name, new Uint8Array(await file.arrayBuffer()));
        if (!outcome.ok && outcome.reason) editor.toast(outcome.reason);
      }
    })();
  });
}
