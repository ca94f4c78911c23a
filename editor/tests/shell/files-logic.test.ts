import { test } from "node:test";
import assert from "node:assert/strict";
import { cleanSnapshotName } from "../../src/journal/history";
import { copyNameFor, docNameFromFile, exportFormatFor, fileNameFor, openTypes, routeFor, saveTypes } from "../../src/shell/names";
import { FileSession } from "../../src/shell/session";
import { WriteQueue } from "../../src/shell/write-queue";
import { engineDocumentFactory, openErrorMessage } from "../../src/shell/document-port";
import { loadWasmEngine } from "../support";

test("opened files go to their importer by extension, everything else is read as a project", () => {
  const cases: [string, string][] = [
    ["poster.zarv", "project"], ["POSTER.ZARV", "project"], ["notes.json", "project"], ["noextension", "project"],
    ["art.psd", "psd"], ["big.PSB", "psd"], ["paint.xcf", "xcf"], ["scan.tif", "tiff"], ["scan.TIFF", "tiff"],
    ["logo.svg", "svg"], ["flyer.ai", "pdf"], ["doc.pdf", "pdf"], ["book.idml", "idml"], ["IMG_1.CR2", "raw"],
    ["x.dng", "raw"], ["x.3fr", "raw"], ["archive.tar.psd", "psd"], [".psd", "project"],
    ["photo.png", "image"], ["IMG_2.JPG", "image"], ["a.jpeg", "image"], ["b.webp", "image"],
  ];
  for (const [name, expected] of cases) {
    const route = routeFor(name);
    assert.equal(route.kind === "import" ? route.importer : route.kind, expected, name);
  }
});

test("Open and Save As offer project files and only the types a registered handler takes", () => {
  const names = (types: { description: string }[]) => types.map((t) => t.description);
  const cases: [registered: string[], open: string[], save: string[]][] = [
    [[], ["Zarv document"], ["Zarv document"]],
    [["pdf", "PNG"], ["Zarv document", "Illustrator artwork with PDF compatibility", "PDF document"], ["Zarv document", "PNG"]],
    [["image"], ["Zarv document", "Image (PNG, JPEG, WebP)"], ["Zarv document"]],
    [["svg", "raw", "SVG", "GIF", "psd"], ["Zarv document", "Layered artwork (PSD, PSB)", "SVG artwork", "Camera RAW (DNG, CR2, NEF, ARW, …)"], ["Zarv document", "SVG", "GIF"]],
  ];
  for (const [registered, open, save] of cases) {
    const handlers = new Set(registered);
    assert.deepEqual(names(openTypes(handlers)), open, registered.join());
    assert.deepEqual(names(saveTypes(handlers)), save, registered.join());
  }
});

test("names of documents, downloads, copies, exports and snapshots", () => {
  assert.deepEqual(["Poster.zarv", "Poster.ZARV", "a.zarv.zarv", "plain", ".zarv"].map(docNameFromFile), ["Poster", "Poster", "a.zarv", "plain", "Untitled"]);
  assert.deepEqual(["Untitled", "", "Poster"].map(fileNameFor), ["design.zarv", "design.zarv", "Poster.zarv"]);
  assert.deepEqual(["Untitled", "Poster"].map(copyNameFor), ["design copy", "Poster copy"]);
  assert.deepEqual(["a.png", "a.JPEG", "a.pdf", "a.zarv", "a", "a.psd"].map(exportFormatFor), ["PNG", "JPEG", "PDF", null, null, "Photoshop (PSD)"]);
  assert.equal(cleanSnapshotName("  before \n\t  the   crop "), "before the crop");
  assert.equal(cleanSnapshotName("x".repeat(70)).length, 64);
});

test("file session status and title", () => {
  const fresh = new FileSession("Poster");
  assert.deepEqual([fresh.status(), fresh.title()], ["Not yet saved", "Poster"]);
  fresh.markDirty();
  assert.deepEqual([fresh.status(), fresh.title()], ["Unsaved changes", "Poster •"]);
  const handle = { name: "Final.zarv" };
  fresh.markSaved({ handle, name: "Final" });
  assert.deepEqual([fresh.status(), fresh.title(), fresh.fileHandle], ["Saved", "Final", handle]);
  assert.equal(typeof fresh.lastSavedAt, "number");
  const opened = new FileSession("Opened", handle);
  assert.equal(opened.status(), "Saved");
});

test("the write queue runs one job at a time, in order, past failures", async () => {
  const queue = new WriteQueue();
  const log: string[] = [];
  const job = (name: string, ms: number, fail = false) => () => new Promise<string>((resolve, reject) => {
    log.push(`start ${name}`);
    setTimeout(() => { log.push(`end ${name}`); fail ? reject(new Error(name)) : resolve(name); }, ms);
  });
  const a = queue.run(job("a", 30));
  const b = queue.run(job("b", 5, true));
  const c = queue.run(job("c", 1));
  assert.equal(queue.busy, true);
  assert.equal(await a, "a");
  await assert.rejects(b, /b/);
  assert.equal(await c, "c");
  await queue.idle();
  assert.equal(queue.busy, false);
  assert.deepEqual(log, ["start a", "end a", "start b", "end b", "start c", "end c"]);
});

test("project texts the engine refuses, and with which message", async () => {
  const factory = engineDocumentFactory(await loadWasmEngine());
  const doc = '{"nodes":{},"surfaces":[],"flows":[]}';
  assert.equal(factory.open(`{"version":5,"idCounter":3,"doc":${doc}}`).ok, true);
  const refused: [string, string][] = [
    ["not json", "That isn’t a supported Zarv or design file"],
    [`{"version":13,"idCounter":1,"doc":${doc}}`, "That file was made by a newer Zarv: update Zarv to open it"],
    [`{"version":2.5,"idCounter":1,"doc":${doc}}`, "That isn’t a supported Zarv or design file"],
    ['{"version":5,"idCounter":1,"doc":{"nodes":[],"surfaces":[],"flows":[]}}', "That isn’t a supported Zarv or design file"],
  ];
  for (const [text, message] of refused) assert.deepEqual(factory.open(text), { ok: false, message }, text);
  assert.equal(openErrorMessage(' { "version" : 13, "doc":{}}'), "That file was made by a newer Zarv: update Zarv to open it");
  assert.equal(openErrorMessage("garbage"), "That isn’t a supported Zarv or design file");
});
