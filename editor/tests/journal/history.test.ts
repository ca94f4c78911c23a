// The history timeline over a tab's document journal in engine.wasm.
import { test } from "node:test";
import assert from "node:assert/strict";
import { EditSessions, History, SKIPPED, Snapshots, beginAtRevision, categoryOf, journalErrorReporter, type StateAdapter } from "../../src/journal/history";
import { engineDocumentFactory, wrapProject, type Command } from "../../src/shell/document-port";
import { sampleDocument } from "../../src/shell/newdoc";
import { loadWasmEngine } from "../support";

const factory = engineDocumentFactory(await loadWasmEngine());

function setup(depth = 200, state: StateAdapter | null = null) {
  const { doc, idCounter } = sampleDocument();
  const toasts: string[] = [];
  const errors: unknown[] = [];
  const original = console.error;
  console.error = (...args: unknown[]) => errors.push(args);
  const opened = factory.open(wrapProject(doc, idCounter));
  if (!opened.ok) throw new Error(opened.message);
  const history = new History(opened.document, depth, journalErrorReporter((m) => toasts.push(m)), state);
  const rename = (name: string): Command => ({ type: "setName", nodeId: Object.keys(doc.nodes)[0]!, name, label: `Rename ${name}` });
  const name = () => (Object.values(history.document.read().nodes)[0] as { name: string }).name;
  return { history, toasts, errors, rename, name, restore: () => { console.error = original; } };
}

test("do, undo, redo and jump keep the timeline and the document together", () => {
  const { history, rename, name, restore } = setup();
  const seen: unknown[] = [];
  history.subscribe((n) => seen.push(n));
  for (const n of ["a", "b", "c"]) assert.equal(history.do(rename(n)), true);
  assert.equal(name(), "c");
  assert.equal(history.undo(), true);
  assert.equal(name(), "b");
  assert.deepEqual(history.rows().map((r) => [r.label, r.undone]), [["Open", false], ["Rename a", false], ["Rename b", false], ["Rename c", true]]);
  history.jumpTo(0);
  assert.equal(name(), "Rectangle");
  history.jumpTo(99);
  assert.equal(name(), "c");
  assert.equal(history.canRedo(), false);
  history.jumpTo(1);
  history.do(rename("d"));
  assert.equal(history.canRedo(), false, "a new edit clears redo");
  // A jump notifies once, however many steps it takes.
  assert.equal(seen.length, 3 + 1 + 1 + 1 + 1 + 1);
  assert.deepEqual((seen[4] as any).commands.map((c: Command) => c.label), ["Rename b", "Rename a"]);
  restore();
});

test("a command that fails leaves document, revision and stacks alone; the user hears once", () => {
  const { history, toasts, errors, rename, name, restore } = setup();
  history.do(rename("a"));
  const revision = history.revision;
  assert.equal(history.do({ type: "noSuchCommand" }), false);
  assert.equal(history.do({ type: "noSuchCommandEither" }), false);
  assert.deepEqual([history.revision, history.appliedCount(), history.canRedo(), name()], [revision, 1, false, "a"]);
  assert.deepEqual(toasts, [SKIPPED]);
  assert.equal(errors.length, 2);
  restore();
});

test("unexpected failures are logged and toasted once per run", () => {
  const toasts: string[] = [];
  const errors: unknown[][] = [];
  const original = console.error;
  console.error = (...args: unknown[]) => errors.push(args);
  const report = journalErrorReporter((m) => toasts.push(m));
  report("apply", { message: "boom" });
  report("invert", { message: "bang" });
  console.error = original;
  assert.deepEqual(toasts, [SKIPPED]);
  assert.deepEqual(errors.map((e) => e[0]), ["[journal] command apply threw:", "[journal] command invert threw:"]);
});

test("with a depth of 50 the 51st edit drops the first", () => {
  const { history, rename, name, restore } = setup(50);
  for (let i = 1; i <= 51; i++) history.do(rename(`n${i}`));
  let undone = 0;
  while (history.undo()) undone++;
  assert.equal(undone, 50);
  assert.equal(name(), "n1");
  restore();
});

test("state entries live in the timeline beside document entries; side effects follow undo", () => {
  let selection = "none";
  const state: StateAdapter<string> = { read: () => selection, apply: (s) => { selection = s; }, equal: (a, b) => a === b };
  const { history, rename, name, restore } = setup(200, state as StateAdapter);
  const effects: string[] = [];
  history.do(rename("a"), [{ undo: () => effects.push("undo"), redo: () => effects.push("redo") }]);
  history.beginStateChange();
  selection = "all";
  history.commitStateChange();
  history.recordStateChange("all"); // unchanged: no entry
  assert.deepEqual(history.rows().map((r) => [r.label, r.category]), [["Open", "other"], ["Rename a", "layer"], ["Pixel Selection", "selection"]]);
  assert.equal(history.peekUndo(), null);
  history.undo();
  assert.deepEqual([selection, name()], ["none", "a"]);
  history.undo();
  assert.deepEqual([selection, name(), effects], ["none", "Rectangle", ["undo"]]);
  history.redo();
  history.redo();
  assert.deepEqual([selection, name(), effects], ["all", "a", ["undo", "redo"]]);
  restore();
});

test("named snapshots: names, ids, messages, and restoring one as one undoable step", () => {
  const { history, rename, name, toasts, restore } = setup();
  const snapshots = new Snapshots();
  const { snapshot, message } = snapshots.take(history);
  assert.equal(snapshot.name, "Snapshot 1");
  assert.match(snapshot.id, /^snap-1-[0-9a-z]+$/);
  assert.equal(message, "Snapshot 1 taken: click it in History to come back to this state");
  assert.equal(snapshots.take(history, "  before   crop ").snapshot.name, "before crop");
  assert.equal((snapshot.doc as any).nodes[Object.keys((snapshot.doc as any).nodes)[0]].name, "Rectangle");
  history.do(rename("changed"));
  assert.equal(snapshots.restore(history, snapshot.id), null);
  assert.equal(name(), "Rectangle");
  assert.deepEqual(toasts, []);
  history.undo();
  assert.equal(name(), "changed");
  restore();
});

test("edit sessions go stale when the revision moves or they are cancelled", () => {
  const { history, rename, restore } = setup();
  const sessions = new EditSessions();
  const a = beginAtRevision(sessions, history, "filter");
  const b = sessions.begin("stroke");
  assert.deepEqual([a.isCurrent(), b.isCurrent(), sessions.hasPending], [true, true, true]);
  history.do(rename("x"));
  assert.equal(a.isCurrent(), false);
  a.finish();
  assert.equal(sessions.cancelAll(), true);
  assert.deepEqual([b.isCurrent(), b.signal.aborted, sessions.hasPending, sessions.cancelAll()], [false, true, false, false]);
  restore();
});

test("history categories", () => {
  const cases: [Command, string][] = [
    [{ type: "setFill" }, "appearance"], [{ type: "setOpacity" }, "adjust"], [{ type: "setTransform" }, "transform"],
    [{ type: "spliceText" }, "text"], [{ type: "addNode" }, "layer"], [{ type: "setSurfaceFrame" }, "transform"],
    [{ type: "addSurface" }, "surface"], [{ type: "rasterPaint" }, "paint"], [{ type: "mystery" }, "other"],
    [{ type: "compound", commands: [] }, "selection"],
    [{ type: "compound", commands: [{ type: "setTransform" }, { type: "setFill" }] }, "appearance"],
    [{ type: "compound", commands: [{ type: "setName" }, { type: "setName" }] }, "layer"],
  ];
  for (const [command, expected] of cases) assert.equal(categoryOf(command), expected, command.type);
});

test("listeners that keep editing stop after 8 passes", () => {
  const { history, rename, restore, errors } = setup();
  let passes = 0;
  history.subscribe(() => { passes++; history.do(rename(`loop${passes}`)); });
  history.do(rename("start"));
  assert.equal(passes, 8);
  assert.ok(errors.some((e: any) => e[0] === "History listener did not converge after 8 notifications"));
  restore();
});
