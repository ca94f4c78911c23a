// Images through engine.wasm: opening one makes the same project zarv-cli import-image makes;
// Place and New Paint Layer are one undo step each and select what they add; refusals say why.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { CLI, ROOT, loadWasmEngine } from "../support";
import { EngineDocument } from "../../src/engine/document";
import { History } from "../../src/journal/history";
import { ActionRegistry, EMPTY_CONTEXT, type RunOutcome } from "../../src/actions/registry";
import { imageActions, imageName, placeImageFile, type ImageEditor } from "../../src/shell/image-files";
import type { ShellDocument } from "../../src/shell/document-port";

const engine = await loadWasmEngine();
const FIXTURES = path.join(ROOT, "cli/tests/fixtures");
const read = (name: string) => new Uint8Array(fs.readFileSync(path.join(FIXTURES, name)));

function harness(project: string) {
  const opened = EngineDocument.open(engine, project);
  if (!opened.ok) assert.fail(opened.message);
  const doc = opened.document as unknown as ShellDocument;
  const toasts: string[] = [];
  const history = new History(doc, 100, (_phase, e) => void toasts.push(e.message));
  const tab = { document: doc, history, selection: [] as string[], entered: null as string | null, surfaceFocus: null, lastTransform: null };
  const editor: ImageEditor = {
    activeTab: tab,
    select(ids) { tab.selection = [...ids]; },
    loadText: () => ({}),
    toast: (m) => void toasts.push(m),
  };
  const registry = new ActionRegistry(() => {});
  for (const a of imageActions(editor)) assert.ok(registry.register(a), a.id);
  const run = (id: string) => registry.invokeTop(id, undefined, EMPTY_CONTEXT) as RunOutcome;
  return { doc, tab, history, editor, run, toasts };
}

test("opening an image makes the project zarv-cli import-image makes", () => {
  const made = EngineDocument.importImage(engine, read("rotated-6.jpg"), "rotated-6");
  assert.ok(made.ok);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zarv-import-"));
  execFileSync(CLI, ["import-image", path.join(FIXTURES, "rotated-6.jpg"), "-o", path.join(dir, "cli.zarv")]);
  const cli = JSON.parse(fs.readFileSync(path.join(dir, "cli.zarv"), "utf8"));
  const wasm = JSON.parse(made.project);
  // The same document; only the time of saving may differ.
  assert.deepEqual(wasm.doc, cli.doc);
  const surface = wasm.doc.surfaces[0];
  assert.deepEqual(surface.frame, { x: 0, y: 0, w: 16, h: 32 });  // upright
  const refused = EngineDocument.importImage(engine, new TextEncoder().encode("not an image"), "x");
  assert.deepEqual(refused, { ok: false, message: "Raster asset a2 could not be decoded" });
  assert.deepEqual(["photo.png", "a.b.JPG", ".webp"].map(imageName), ["photo", "a.b", "Image"]);
});

test("Place and New Paint Layer add one selected layer each, undone in one step", () => {
  const made = EngineDocument.importImage(engine, read("photo.png"), "photo");
  assert.ok(made.ok);
  const h = harness(made.project);
  const surface = h.doc.read().surfaces[0].id as string;
  const before = h.doc.read().surfaces[0].children as string[];

  assert.deepEqual(placeImageFile(h.editor, "second.webp", read("second.webp")), { ok: true });
  const placed = h.tab.selection[0]!;
  const node = h.doc.readRecord("node", placed) as { kind: string; name: string; size: { x: number; y: number }; assetId: string };
  assert.deepEqual([node.kind, node.name, node.size], ["raster", "second", { x: 12, y: 8 }]);
  assert.equal((h.doc.readRecord("asset", node.assetId) as { src: string }).src.slice(0, 23), "data:image/webp;base64,");
  assert.deepEqual(h.doc.history().applied.slice(-1), ["Place Image"]);

  assert.deepEqual(h.run("layer.new"), { ok: true });
  const layer = h.doc.readRecord("node", h.tab.selection[0]!) as { name: string; size: { x: number; y: number } };
  assert.deepEqual([layer.name, layer.size], ["Paint Layer", { x: 24, y: 16 }]);
  assert.deepEqual(h.doc.read().surfaces[0].children, [...before, placed, h.tab.selection[0]]);
  assert.deepEqual(h.doc.history().applied.slice(-1), ["New Paint Layer"]);

  h.history.undo();
  h.history.undo();
  assert.deepEqual(h.doc.read().surfaces[0].children, before);
  assert.equal(Object.keys(h.doc.read().assets).length, 1);

  const junk = placeImageFile(h.editor, "junk.png", new Uint8Array([1, 2, 3]));
  assert.equal(junk.ok, false);
  assert.match((junk as { reason: string }).reason, /^Raster asset a\w+ could not be decoded$/);
  assert.equal(surface.length > 0, true);
});
