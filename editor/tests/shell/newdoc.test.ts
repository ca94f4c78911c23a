// New documents and the sample, checked against the engine's own loader: what the shell
// makes must load unchanged.
import { test } from "node:test";
import assert from "node:assert/strict";
import { PRESETS, presetById, presetSize } from "../../src/shell/presets";
import { IdGenerator, newDocumentFromRequest, sampleDocument } from "../../src/shell/newdoc";
import { wrapProject } from "../../src/shell/document-port";
import { loadWasmEngine } from "../support";

const engine = await loadWasmEngine();

test("78 presets in five categories, unique ids, sizes in units", () => {
  assert.equal(PRESETS.length, 78);
  const count = (c: string) => PRESETS.filter((p) => p.category === c).length;
  assert.deepEqual(["print", "book", "board-game", "web", "mobile"].map(count), [16, 19, 28, 7, 8]);
  assert.equal(new Set(PRESETS.map((p) => p.id)).size, 78);
  for (const p of PRESETS) {
    assert.ok(p.w > 0 && p.h > 0 && p.dpi > 0 && p.bleed >= 0 && p.safe >= 0, p.id);
    assert.equal(p.dpi, p.unit === "px" ? 96 : 300, p.id);
  }
  const cases: [string, number, number][] = [
    ["print-a4", 2480, 3508], ["print-us-letter", 2550, 3300], ["web-1920x1080", 1920, 1080],
    ["book-pocketbook", 1275, 2063], ["book-a4-landscape", 3508, 2480],
  ];
  for (const [id, w, h] of cases) assert.deepEqual(presetSize(presetById(id)!), { w, h }, id);
  assert.deepEqual(presetById("print-a4")!.bleed, 3);
  assert.deepEqual([presetById("book-us-trade")!.bleed, presetById("book-us-trade")!.safe], [0.125, 0.5]);
  assert.deepEqual([presetById("book-a5")!.bleed, presetById("book-a5")!.safe], [3, 12.7]);
});

test("new documents follow the request", () => {
  const a4 = newDocumentFromRequest({ presetId: "print-a4" });
  assert.equal(a4.name, "Untitled");
  assert.deepEqual(a4.doc.surfaces[0].frame, { x: 0, y: 0, w: 2480, h: 3508 });
  assert.deepEqual(a4.doc.surfaces[0].print, { unit: "mm", dpi: 300, bleed: 3, safe: 0 });
  assert.equal(a4.doc.surfaces[0].name, "Surface 1");

  const book = newDocumentFromRequest({ custom: { w: 0.2, h: 300.4 }, pages: 3.9, name: "Zine", colorMode: "cmyk", depth: 16 });
  assert.equal(book.doc.surfaces.length, 3);
  assert.deepEqual(book.doc.surfaces.map((s: any) => [s.name, s.frame.y, s.frame.w, s.colorMode]),
    [["Page 1", 0, 1, "cmyk"], ["Page 2", 340, 1, "cmyk"], ["Page 3", 680, 1, "cmyk"]]);
  assert.deepEqual(book.doc.flows, [{
    id: book.doc.surfaces[0].flowId, name: "Zine", surfaceIds: book.doc.surfaces.map((s: any) => s.id), pageLayout: "vertical", followText: true,
  }]);
  assert.deepEqual(book.doc.color, { intent: "print", blackOverprints: true });
  assert.equal(book.doc.depth, 16);
  assert.equal(newDocumentFromRequest({ pages: -4 }).doc.surfaces.length, 1);
  assert.deepEqual(newDocumentFromRequest({}).doc.surfaces[0].frame, { x: 0, y: 0, w: 800, h: 600 });
});

test("the sample and new documents load through the engine unchanged, ids below their counter", () => {
  const made = [sampleDocument(), newDocumentFromRequest({ presetId: "print-a4" }),
    newDocumentFromRequest({ presetId: "book-a5", pages: 4, colorMode: "cmyk", depth: 32 })];
  for (const m of made) {
    const loaded = engine.normalizeDocument(wrapProject(m.doc, m.idCounter));
    assert.ok(loaded.ok, JSON.stringify(loaded));
    if (loaded.ok) assert.deepEqual(loaded.doc, m.doc);
    const ids = [...Object.keys(m.doc.nodes), ...m.doc.surfaces.map((s: any) => s.id), ...m.doc.flows.map((f: any) => f.id)];
    for (const id of ids) assert.ok(parseInt(id.replace(/^[a-z]+/, ""), 36) <= m.idCounter, id);
  }
  const sample = made[0]!.doc;
  assert.deepEqual(sample.surfaces[0].frame, { x: 0, y: 0, w: 800, h: 600 });
  assert.deepEqual(Object.values(sample.nodes).map((n: any) => n.fill.color.components),
    [[0x5b, 0x8c, 0xff], [0x37, 0xc6, 0xa0], [0xff, 0x8a, 0x5b]]);
});

test("each document counts its own ids", () => {
  const a = new IdGenerator(1), b = new IdGenerator(1);
  a.next("p"); a.next("p");
  assert.equal(b.next("s"), "s2");
  const gen = new IdGenerator(34);
  assert.equal(gen.next("s"), "sz");
});
