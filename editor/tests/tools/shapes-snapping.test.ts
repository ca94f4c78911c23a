// The drawing tools' records as the engine reads them back, and snapping a moving box onto
// the lines around it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadWasmEngine } from "../support";
import { EngineDocument } from "../../src/engine/document";
import { shapeNode, nextName, type ShapeTool } from "../../src/tools/shapes";
import { snapMove, targetsFrom } from "../../src/tools/snapping";
import { DEFAULT_TOOL_OPTIONS } from "../../src/tools/tool-state";

const engine = await loadWasmEngine();

test("every drawing tool's node is accepted by the kernel and sits in the box it was drawn in", () => {
  const box = { x0: 40, y0: 30, x1: 240, y1: 130 };
  const cases: { tool: ShapeTool; prefix: string; kind: string }[] = [
    { tool: "rect", prefix: "p", kind: "path" }, { tool: "ellipse", prefix: "p", kind: "path" },
    { tool: "polygon", prefix: "p", kind: "path" }, { tool: "star", prefix: "p", kind: "path" },
    { tool: "line", prefix: "p", kind: "path" }, { tool: "frame", prefix: "g", kind: "group" },
  ];
  for (const c of cases) {
    const doc = EngineDocument.create(engine);
    try {
      doc.do({ type: "addSurface", surface: { id: "s1", name: "Page", frame: { x: 0, y: 0, w: 400, h: 300 }, children: [] }, index: 0 });
      const [id] = doc.newIds(c.prefix, 1);
      const node = shapeNode(c.tool, id!, c.tool, box, { ...DEFAULT_TOOL_OPTIONS, cornerRadius: 8 });
      const done = doc.do({ type: "addNode", node, parentId: "s1", index: 0 });
      assert.ok(done.ok, `${c.tool}: ${JSON.stringify(done)}`);
      assert.equal(doc.readRecord("node", id!)?.kind, c.kind);
      const placed = doc.placements([id!])[id!]!;
      assert.equal(placed.surfaceId, "s1");
      if (c.tool !== "frame") {
        const b = placed.box!;
        for (const [got, want] of [[b.x0, 40], [b.y0, 30], [b.x1, 240], [b.y1, 130]] as const)
          assert.ok(Math.abs(got - want) < 1e-6, `${c.tool}: box ${JSON.stringify(b)}`);
      }
    } finally {
      doc.dispose();
    }
  }
});

test("new names take the smallest free number", () => {
  assert.equal(nextName("Rectangle", {}), "Rectangle 1");
  assert.equal(nextName("Rectangle", { a: { name: "Rectangle 1" }, b: { name: "Rectangle 3" }, c: { name: "Ellipse 2" } }), "Rectangle 2");
});

test("a moving box snaps its edges and centre to the surface and to other objects, within the tolerance", () => {
  const targets = targetsFrom({ w: 800, h: 600 }, [{ x0: 300, y0: 300, x1: 400, y1: 400 }]);
  const box = { x0: 0, y0: 0, x1: 100, y1: 50 };
  const cases = [
    { why: "left edge onto the other's left edge", dx: 297, dy: 100.4, pixels: false, want: [300, 100.4] },
    { why: "centre onto the surface's centre", dx: 351, dy: 277, pixels: false, want: [350, 275] },
    { why: "right edge onto the surface's right edge", dx: 703, dy: 10.5, pixels: true, want: [700, 11] },
    { why: "too far: pixels only", dx: 150.4, dy: 120.6, pixels: true, want: [150, 121] },
    { why: "too far, no pixels: as dragged", dx: 150.4, dy: 120.6, pixels: false, want: [150.4, 120.6] },
  ];
  for (const c of cases) {
    const r = snapMove(box, c.dx, c.dy, targets, 5, c.pixels);
    assert.deepEqual([Math.round(r.dx * 1000) / 1000, Math.round(r.dy * 1000) / 1000], c.want, c.why);
  }
  const snapped = snapMove(box, 297, 100, targets, 5, false);
  assert.ok(snapped.guides.some((g) => g.x0 === 300 && g.x1 === 300), "a vertical guide on x = 300");
});
