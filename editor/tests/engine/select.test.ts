// Picking through engine.wasm: what the Select tool will ask of a document.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadWasmEngine } from "../support";
import { EngineDocument } from "../../src/engine/document";

const engine = await loadWasmEngine();

const square = (x: number, y: number, w: number) => ({
  subpaths: [{ closed: true, anchors: [[x, y], [x + w, y], [x + w, y + w], [x, y + w]].map(([px, py]) =>
    ({ point: { x: px, y: py }, inHandle: null, outHandle: null })) }],
});
const fill = { type: "solid", color: "#000000" };

test("hit-test and band select answer ids in surface coordinates, groups whole unless entered", () => {
  const opened = EngineDocument.open(engine, JSON.stringify({
    version: 12, idCounter: 9,
    doc: {
      nodes: {
        a: { id: "a", kind: "path", geometry: square(0, 0, 100), fill, stroke: null },
        b: { id: "b", kind: "path", geometry: square(50, 50, 100), fill, stroke: null },
        c: { id: "c", kind: "path", geometry: square(300, 0, 50), fill, stroke: null },
        g: { id: "g", kind: "group", children: ["c"] },
      },
      surfaces: [{ id: "s1", name: "Page", frame: { x: 900, y: 900, w: 500, h: 500 }, children: ["a", "b", "g"] }],
      flows: [],
    },
  }));
  if (!opened.ok) assert.fail(opened.message);
  const doc = opened.document;
  assert.equal(doc.hitTest("s1", 75, 75), "b");
  assert.equal(doc.hitTest("s1", 25, 25), "a");
  assert.equal(doc.hitTest("s1", 102, 25), "a");
  assert.equal(doc.hitTest("s1", 102, 25, { zoom: 8 }), null);
  assert.equal(doc.hitTest("s1", 320, 20), "g");
  assert.equal(doc.hitTest("s1", 320, 20, { entered: "g" }), "c");
  assert.equal(doc.hitTest("nope", 25, 25), null);
  assert.equal(doc.hitTest("s1", NaN, 25), null);
  assert.deepEqual(doc.bandSelect("s1", 90, 90, 95, 95), ["a", "b"]);
  assert.deepEqual(doc.bandSelect("s1", -10, -10, 120, 120, "contain"), ["a"]);
  assert.deepEqual(doc.bandSelect("s1", 290, -10, 360, 60, "touch", "g"), ["c"]);
  doc.dispose();
});
