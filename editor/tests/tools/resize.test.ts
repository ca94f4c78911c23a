// Resizing through engine.wasm: the box of what was resized lands on the asked box, square paths
// keep a plain transform and their live shape records, everything else scales through its transform.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadWasmEngine } from "../support";
import { EngineDocument } from "../../src/engine/document";
import { resizeCommands } from "../../src/tools/resize";
import { ellipseGeometry, rectangleGeometry } from "../../src/shell/newdoc";
import { rotationAbout, multiply, unionBoxes, type Box } from "../../src/tools/matrix";

const engine = await loadWasmEngine();
const fill = { type: "solid", color: { space: "srgb", components: [0, 0, 0], alpha: 1 } };
const path = (id: string, transform: number[], geometry: unknown, extra: object = {}) =>
  ({ id, kind: "path", name: id, transform, geometry, fill, stroke: null, ...extra });

function open(nodes: Record<string, object>, children: string[]): EngineDocument {
  const opened = EngineDocument.open(engine, JSON.stringify({
    version: 12, idCounter: 9,
    doc: { nodes, surfaces: [{ id: "s1", name: "Page", frame: { x: 0, y: 0, w: 800, h: 600 }, children }], flows: [] },
  }));
  if (!opened.ok) assert.fail(opened.message);
  return opened.document;
}

const near = (a: Box | null, b: Box, what: string) => {
  assert.ok(a, what);
  for (const k of ["x0", "y0", "x1", "y1"] as const) assert.ok(Math.abs(a![k] - b[k]) < 1e-6, `${what}: ${k} ${a![k]} ≠ ${b[k]}`);
};

const rotated = multiply(rotationAbout(30, { x: 150, y: 120 }), [1, 0, 0, 1, 100, 100]);

test("a box maps onto another: geometry for square paths, transforms for the rest, one undo step", () => {
  const cases: { name: string; nodes: Record<string, object>; ids: string[]; baked: string[]; check?: (doc: EngineDocument) => void }[] = [
    {
      name: "rectangle path", ids: ["r"], baked: ["r"],
      nodes: { r: path("r", [1, 0, 0, 1, 10, 20], rectangleGeometry(100, 50), { cornerRadius: 6 }) },
      check: (doc) => {
        const r = doc.readRecord("node", "r")!;
        assert.deepEqual(r.transform, [1, 0, 0, 1, 10, 20]);
        assert.equal(r.cornerRadius, 6);
      },
    },
    {
      name: "ellipse path keeps its ellipse record", ids: ["e"], baked: ["e"],
      nodes: { e: path("e", [1, 0, 0, 1, 50, 50], ellipseGeometry(40, 20), { ellipse: { cx: 40, cy: 20, rx: 40, ry: 20 } }) },
      check: (doc) => {
        const placed = doc.placements(["e"]).e!.box!;
        // The ellipse record follows its geometry: same centre and radii as the scaled box.
        const e = doc.readRecord("node", "e")!.ellipse as { cx: number; cy: number; rx: number; ry: number };
        assert.ok(e, "the ellipse record is still there");
        assert.ok(Math.abs(50 + e.cx - e.rx - placed.x0) < 1e-6 && Math.abs(50 + e.cx + e.rx - placed.x1) < 1e-6, JSON.stringify(e));
        assert.ok(Math.abs(50 + e.cy + e.ry - placed.y1) < 1e-6, JSON.stringify(e));
      },
    },
    {
      name: "rotated path scales through its transform", ids: ["t"], baked: [],
      nodes: { t: path("t", rotated, rectangleGeometry(100, 40)) },
      check: (doc) => assert.deepEqual(doc.readRecord("node", "t")!.geometry, rectangleGeometry(100, 40)),
    },
    {
      name: "group with a child selected too", ids: ["g", "c"], baked: [],
      nodes: {
        g: { id: "g", kind: "group", name: "g", transform: [1, 0, 0, 1, 5, 5], children: ["c", "d"] },
        c: path("c", [1, 0, 0, 1, 0, 0], rectangleGeometry(30, 30)),
        d: path("d", [1, 0, 0, 1, 60, 40], rectangleGeometry(20, 20)),
      },
      check: (doc) => assert.deepEqual(doc.readRecord("node", "c")!.transform, [1, 0, 0, 1, 0, 0]),
    },
  ];
  for (const c of cases) {
    const doc = open(c.nodes, Object.keys(c.nodes).filter((id) => !Object.values(c.nodes).some((n: any) => n.children?.includes(id))));
    const before = unionBoxes(c.ids.map((id) => doc.placements(c.ids)[id]?.box))!;
    const to = { x0: before.x0 - 7, y0: before.y0 + 3, x1: before.x0 - 7 + (before.x1 - before.x0) * 1.5, y1: before.y0 + 3 + (before.y1 - before.y0) * 0.5 };
    const commands = resizeCommands(doc, c.ids, before, to);
    assert.deepEqual(commands.filter((k) => k.type === "setGeometry").map((k) => k.nodeId), c.baked, c.name);
    const original = doc.read();
    const result = doc.do({ type: "compound", label: "Resize", commands });
    assert.equal(result.ok, true, `${c.name}: ${JSON.stringify(result)}`);
    near(unionBoxes(c.ids.map((id) => doc.placements(c.ids)[id]?.box)), to, c.name);
    c.check?.(doc);
    doc.undo();
    assert.deepEqual(doc.read(), original, `${c.name}: one undo puts everything back`);
    doc.dispose();
  }
});

test("a side with no length only moves", () => {
  const doc = open({ l: path("l", [1, 0, 0, 1, 0, 0], { subpaths: [{ closed: false, anchors: [
    { point: { x: 0, y: 10 }, inHandle: null, outHandle: null }, { point: { x: 100, y: 10 }, inHandle: null, outHandle: null }] }] }) }, ["l"]);
  const from = doc.placements(["l"]).l!.box!;
  const commands = resizeCommands(doc, ["l"], from, { x0: from.x0, y0: 40, x1: from.x0 + 50, y1: 90 });
  assert.equal(doc.do({ type: "compound", commands }).ok, true);
  const box = doc.placements(["l"]).l!.box!;
  assert.ok(Math.abs(box.x1 - box.x0 - 50) < 1e-6 && Math.abs(box.y0 - 40) < 1e-6 && Math.abs(box.y1 - box.y0) < 1e-6, JSON.stringify(box));
  doc.dispose();
});
