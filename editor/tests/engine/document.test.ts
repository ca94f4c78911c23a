// The engine's JSON must be byte-identical to what the web view's own JSON functions give,
// so a document saved by the engine is the document the editor would have written.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fixture, loadWasmEngine } from "../support";

const engine = await loadWasmEngine();

test("parse + serialise in engine.wasm matches JSON.stringify(JSON.parse(text))", () => {
  const { cases, invalid } = fixture("json_roundtrip.json");
  for (const c of cases) {
    if (!c.note) assert.equal(JSON.stringify(JSON.parse(c.input)), c.expected, "fixture is stale");
    assert.deepEqual(engine.jsonRoundTrip(c.input), { ok: true, text: c.expected }, c.input);
  }
  for (const text of invalid) {
    assert.throws(() => JSON.parse(text));
    assert.equal(engine.jsonRoundTrip(text).ok, false, text);
  }
});

test("random documents round-trip to the web view's bytes", () => {
  let seed = 12345;
  const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
  const keys = ["id", "0", "12", "x", "é", "😀", "a\"b", "07", "kind", "4294967294", "4294967295"];
  const make = (depth: number): unknown => {
    const r = rand();
    if (depth > 4 || r < 0.3) {
      const k = Math.floor(rand() * 6);
      if (k === 0) return (rand() - 0.5) * 10 ** Math.floor(rand() * 50 - 25);
      if (k === 1) return Math.floor(rand() * 1e6);
      if (k === 2) return String.fromCharCode(...Array.from({ length: 6 }, () => Math.floor(rand() * 0x3000)));
      if (k === 3) return rand() < 0.5;
      if (k === 4) return null;
      return -0;
    }
    if (r < 0.6) return Array.from({ length: Math.floor(rand() * 4) }, () => make(depth + 1));
    const o: Record<string, unknown> = {};
    for (let i = Math.floor(rand() * 5); i > 0; i--) o[keys[Math.floor(rand() * keys.length)]!] = make(depth + 1);
    return o;
  };
  for (let i = 0; i < 500; i++) {
    const text = JSON.stringify(make(0), null, i % 2 ? 1 : undefined);
    const expected = JSON.stringify(JSON.parse(text));
    const lone = /[\ud800-\udfff]/.test(expected.replace(/[\ud800-\udbff][\udc00-\udfff]/g, ""));
    if (lone) continue; // a document's strings are well-formed Unicode; covered in the fixture
    assert.deepEqual(engine.jsonRoundTrip(text), { ok: true, text: expected });
  }
});

test("normalising in engine.wasm repairs a loaded document as the native engine does", () => {
  const result = engine.normalizeDocument(JSON.stringify({
    version: 12, idCounter: 35,
    doc: { nodes: { p1: { id: "p1", kind: "path", nonprinting: "yes", fill: { type: "solid", color: "abc" } } },
      surfaces: [{ id: "s1", children: ["p1"] }] },
  }));
  assert.equal(result.ok, true);
  if (!result.ok) return;
  assert.deepEqual((result.doc.nodes as any).p1, {
    id: "p1", kind: "path", fill: { type: "solid", color: { space: "srgb", components: [170, 187, 204], alpha: 1 } },
  });
  assert.deepEqual(engine.normalizeDocument("{nope"), { ok: false, message: "The text is not valid JSON: expected a property name at byte 1." });
});
