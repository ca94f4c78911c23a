// EngineDocument drives a document in engine.wasm: commits, merges, undo and redo, reads and
// saves, with the answers the editor shell relies on. The saved text is compared with what
// the native zarv-cli writes for the same commands.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { CLI, loadWasmEngine } from "../support";
import { EngineDocument, type Command } from "../../src/engine/document";

const engine = await loadWasmEngine();

const project = JSON.stringify({
  version: 12,
  idCounter: 9,
  doc: {
    nodes: {
      p1: { id: "p1", kind: "path", name: "First", geometry: { subpaths: [] }, fill: null, stroke: null },
      p2: { id: "p2", kind: "path", name: "Second", opacity: 0.5, geometry: { subpaths: [] }, fill: null, stroke: null },
    },
    surfaces: [{ id: "s1", name: "Page", frame: { x: 0, y: 0, w: 100, h: 100 }, children: ["p1", "p2"] }],
    flows: [],
  },
});
const rename = (nodeId: string, name: string): Command => ({ type: "setName", nodeId, name });

function opened(): EngineDocument {
  const result = EngineDocument.open(engine, project);
  if (!result.ok) assert.fail(result.message);
  return result.document;
}

test("edits commit with a revision, undo and redo walk the history, and the original comes back", () => {
  const doc = opened();
  const original = doc.serialise(0);
  assert.equal(doc.revision, 0);
  assert.equal(doc.canUndo(), false);

  const first = doc.do(rename("p1", "Renamed"));
  assert.equal(first.ok, true);
  assert.equal(first.ok && first.revision, 1);
  assert.ok(first.ok && (first.changed === "full" || first.changed.includes("p1")));
  assert.equal(doc.do({ type: "setOpacity", nodeId: "p2", opacity: 7 }).ok, true);
  assert.equal((doc.readRecord("node", "p2") as any).opacity, 1);
  assert.equal((doc.read() as any).nodes.p1.name, "Renamed");
  assert.deepEqual(doc.history(), { applied: ["Rename", "Opacity"], redoable: [] });

  const undone = doc.undo();
  assert.deepEqual(undone.ok && undone.revision, 3);
  assert.deepEqual(doc.history(), { applied: ["Rename"], redoable: ["Opacity"] });
  assert.equal(doc.canRedo(), true);
  assert.equal(doc.redo().ok, true);
  assert.equal(doc.jumpTo(0).ok, true);
  assert.equal(doc.serialise(0), original);
  assert.deepEqual(doc.undo(), { ok: false, phase: "none", message: "Nothing to undo" });
  assert.equal(doc.jumpTo(99).ok, true);
  assert.equal((doc.readRecord("node", "p1") as any).name, "Renamed");
  assert.equal(doc.readRecord("node", "missing"), null);
  assert.equal((doc.readRecord("surface", "s1") as any).name, "Page");
  doc.dispose();
  assert.throws(() => doc.revision, /closed/);
});

test("a failed command changes nothing and says which phase failed", () => {
  const doc = opened();
  const before = doc.serialise(0);
  const missing = doc.do(rename("nope", "x"));
  assert.equal(missing.ok, false);
  assert.equal(!missing.ok && "phase" in missing && missing.phase, "invert");
  const unknown = doc.do({ type: "noSuchCommand" });
  assert.match(!unknown.ok && "message" in unknown ? unknown.message : "", /^Unhandled case in commandKernel\.apply: /);
  assert.equal(doc.revision, 0);
  assert.equal(doc.canUndo(), false);
  assert.equal(doc.serialise(0), before);
  doc.dispose();
});

test("a brush still in use is refused with the message to show", () => {
  const withBrush = JSON.parse(project);
  withBrush.doc.brushes = [{ id: "br_1", kind: "vector", name: "Ink" }];
  withBrush.doc.nodes.p1.appliedBrush = { brushId: "br_1" };
  const result = EngineDocument.open(engine, JSON.stringify(withBrush));
  assert.equal(result.ok, true);
  if (!result.ok) return;
  assert.deepEqual(result.document.do({ type: "removeBrush", brushId: "br_1" }), {
    ok: false,
    refused: "Cannot delete brush: 1 live or saved appearance still uses it. Expand live paths or remove saved uses first.",
  });
  assert.equal(result.document.revision, 0);
  result.document.dispose();
});

test("typing merges keystrokes within a second into one step; a pause starts another", () => {
  const doc = opened();
  const key = (name: string, at: number, n: number) =>
    doc.do(rename("p1", name), { kind: "typing", edit: "insert", at, caretBefore: String(n), caretAfter: String(n + 1) });
  key("a", 1000, 0);
  key("ab", 1500, 1);
  key("abc", 2400, 2);
  assert.deepEqual(doc.history().applied, ["Rename"]);
  key("abcd", 3401, 3); // 1001 ms later
  assert.deepEqual(doc.history().applied, ["Rename", "Rename"]);
  doc.undo();
  assert.equal((doc.readRecord("node", "p1") as any).name, "abc");
  doc.undo();
  assert.equal((doc.readRecord("node", "p1") as any).name, "First");
  doc.dispose();
});

test("a file that is not a project is refused; a new document starts empty", () => {
  const refused = EngineDocument.open(engine, "{not json");
  assert.equal(refused.ok, false);
  assert.ok(!refused.ok && refused.message.length > 0);
  const fresh = EngineDocument.create(engine);
  assert.deepEqual((fresh.read() as any).nodes, {});
  assert.equal(fresh.canUndo(), false);
  fresh.dispose();
});

test("engine.wasm saves what the native CLI saves for the same commands", () => {
  const commands: Command[] = [rename("p1", "One"), { type: "setOpacity", nodeId: "p1", opacity: 0.25 }];
  const doc = opened();
  for (const c of commands) assert.equal(doc.do(c).ok, true);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zarv-doc-"));
  try {
    fs.writeFileSync(path.join(dir, "in.zarv"), project);
    fs.writeFileSync(path.join(dir, "cmds.json"), JSON.stringify(commands));
    const native = execFileSync(CLI, ["apply", path.join(dir, "in.zarv"), path.join(dir, "cmds.json")], { encoding: "utf8" });
    assert.equal(doc.serialise(0), native);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    doc.dispose();
  }
});

test("the History states preference bounds the undo steps: with 50, the 51st edit drops the first", () => {
  const doc = opened();
  doc.setMaxDepth(50);
  for (let i = 1; i <= 51; i++) assert.equal(doc.do(rename("p1", `Name ${i}`)).ok, true);
  let undone = 0;
  while (doc.canUndo()) {
    doc.undo();
    undone++;
  }
  assert.equal(undone, 50);
  assert.equal((doc.readRecord("node", "p1") as { name: string }).name, "Name 1");
  doc.dispose();
});
