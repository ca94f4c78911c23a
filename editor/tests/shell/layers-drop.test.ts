// Dropping a layer row: reorders within a parent, moves into another keeping the node where it
// is on the surface, and a group dropped into its own layers reaches the kernel's refusal.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadWasmEngine } from "../support";
import { EngineDocument } from "../../src/engine/document";
import { dropCommand, dropTarget } from "../../src/shell/layers-drop";
import { layerRows, parentIndex } from "../../src/shell/layers-tree";
import { rectangleGeometry } from "../../src/shell/newdoc";
import { rotationAbout } from "../../src/tools/matrix";

const engine = await loadWasmEngine();
const rect = (id: string, x: number) => ({ id, kind: "path", name: id, transform: [1, 0, 0, 1, x, 10], geometry: rectangleGeometry(20, 20), fill: null, stroke: null });

function open(): EngineDocument {
  const opened = EngineDocument.open(engine, JSON.stringify({
    version: 12, idCounter: 9,
    doc: {
      nodes: {
        a: rect("a", 0), b: rect("b", 40), c: rect("c", 80),
        g: { id: "g", kind: "group", name: "g", transform: rotationAbout(90, { x: 200, y: 200 }), children: ["k"] },
        k: rect("k", 0),
      },
      surfaces: [{ id: "s1", name: "Page", frame: { x: 0, y: 0, w: 500, h: 500 }, children: ["a", "b", "c", "g"] }], flows: [],
    },
  }));
  if (!opened.ok) assert.fail(opened.message);
  return opened.document;
}

test("drops reorder within a parent and move into another, as the rows read topmost first", () => {
  const doc = open();
  const rows = layerRows(doc.read(), "s1", [], { open: new Set(["g"]), closed: new Set() });
  assert.deepEqual(rows.map((r) => r.id), ["s1", "g", "k", "c", "b", "a"]);
  const row = (id: string) => rows.find((r) => r.id === id)!;
  const cases: [string, string, "above" | "below" | "inside", string[]][] = [
    ["a", "c", "above", ["b", "c", "a", "g"]],
    ["c", "a", "below", ["c", "a", "b", "g"]],
    ["b", "b", "above", ["a", "b", "c", "g"]],
    ["c", "s1", "inside", ["a", "b", "g", "c"]],
  ];
  for (const [id, onto, place, order] of cases) {
    const command = dropCommand(doc, id, row(id), dropTarget(doc.read(), row(onto), place));
    if (command) assert.equal(doc.do(command).ok, true, `${id} ${place} ${onto}`);
    assert.deepEqual((doc.read() as any).surfaces[0].children, order, `${id} ${place} ${onto}`);
    if (command) doc.undo();
  }
  doc.dispose();
});

test("a node moved into a rotated group stays where it was; a group dropped into itself is refused", () => {
  const doc = open();
  const rows = layerRows(doc.read(), "s1", [], { open: new Set(["g"]), closed: new Set() });
  const row = (id: string) => rows.find((r) => r.id === id)!;
  const before = doc.placements(["b"]).b!.box!;
  const move = dropCommand(doc, "b", row("b"), dropTarget(doc.read(), row("g"), "inside"))!;
  assert.equal(move.type, "compound");
  assert.equal(doc.do(move).ok, true);
  assert.deepEqual((doc.read() as any).nodes.g.children, ["k", "b"]);
  const after = doc.placements(["b"]).b!;
  assert.equal(after.parentId, "g");
  for (const k of ["x0", "y0", "x1", "y1"] as const) assert.ok(Math.abs(after.box![k] - before[k]) < 1e-6, `${k}: ${after.box![k]} ≠ ${before[k]}`);
  assert.equal(doc.history().applied.length, 1);

  const into = dropCommand(doc, "g", row("g"), dropTarget(doc.read(), row("k"), "below"));
  assert.ok(into, "the move is sent, not dropped on the way");
  const refused = doc.do(into!);
  assert.equal(refused.ok, false);
  assert.match((refused as { refused: string }).refused, /moved into itself/);
  assert.equal(parentIndex(doc.read()).get("g")!.parentId, "s1");
  doc.dispose();
});
