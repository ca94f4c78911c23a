// The object actions on a real engine document and history: what each does to the document,
// that it is one undo step which undo takes back exactly, and why it refuses when it does.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadWasmEngine } from "../support";
import { EngineDocument } from "../../src/engine/document";
import { History } from "../../src/journal/history";
import { ActionRegistry, EMPTY_CONTEXT, type RunOutcome } from "../../src/actions/registry";
import { builtinActions, sampleContexts } from "../../src/actions/builtin";
import { buildMenuModel, type MenuEntry } from "../../src/actions/menus";
import { objectActions, NO_TRANSFORM, NOTHING_HIDDEN, NOTHING_LOCKED, NOTHING_SELECTED, type ObjectTab } from "../../src/shell/object-actions";
import { NO_GROUP, SHARED_PARENT } from "../../src/tools/structure";
import { ONE_SURFACE } from "../../src/tools/arrange";
import { rememberTransform } from "../../src/tools/transform";
import { rectangleGeometry, type Doc } from "../../src/shell/newdoc";
import type { ShellDocument } from "../../src/shell/document-port";
import type { Box } from "../../src/tools/matrix";

const engine = await loadWasmEngine();

const rect = (id: string, x: number, y: number, w: number, h: number, extra: Doc = {}): Doc => ({
  id, kind: "path", name: id, transform: [1, 0, 0, 1, x, y], opacity: 1, visible: true, locked: false, blend: "normal",
  effects: [], geometry: rectangleGeometry(w, h), fill: null, stroke: null, ...extra,
});

// s1 holds, bottom first: p1, p2, g1 (rotated a quarter turn and moved, clipping to p3), p5
// (hidden). s2 holds p6 (locked) and the text frame t1.
function project(): string {
  const c = Math.cos(Math.PI / 2), s = Math.sin(Math.PI / 2);
  const nodes = [
    rect("p1", 10, 20, 100, 50), rect("p2", 200, 100, 50, 40),
    rect("p3", 0, 0, 30, 20), rect("p4", 40, 10, 20, 20),
    { id: "g1", kind: "group", name: "Group 1", transform: [c, s, -s, c, 300, 40], opacity: 1, visible: true, locked: false,
      blend: "normal", effects: [], children: ["p3", "p4"], clipChildId: "p3" },
    rect("p5", 5, 5, 10, 10, { visible: false }), rect("p6", 1, 1, 10, 10, { locked: true }),
    { id: "t1", kind: "text", name: "Note", transform: [1, 0, 0, 1, 20, 120], opacity: 1, visible: true, locked: false,
      blend: "normal", effects: [], frame: { x: 0, y: 0, w: 80, h: 30 }, storyRef: "st1" },
  ];
  return JSON.stringify({
    version: 12, idCounter: 40,
    doc: {
      nodes: Object.fromEntries(nodes.map((n) => [n.id, n])),
      surfaces: [
        { id: "s1", name: "One", frame: { x: 0, y: 0, w: 400, h: 300 }, children: ["p1", "p2", "g1", "p5"] },
        { id: "s2", name: "Two", frame: { x: 500, y: 0, w: 200, h: 200 }, children: ["p6", "t1"] },
      ],
      stories: { st1: { id: "st1", paragraphs: [{ overrides: {}, runs: [{ text: "Hello", overrides: {} }] }] } },
      flows: [],
    },
  });
}

interface Harness {
  doc: ShellDocument;
  tab: ObjectTab & { selection: string[]; entered: string | null };
  history: History;
  toasts: string[];
  run(id: string): RunOutcome;
  registry: ActionRegistry;
}

/** The actions over a real engine document and history; select() keeps what the editor's does. */
function harness(selection: string[] = []): Harness {
  const opened = EngineDocument.open(engine, project());
  if (!opened.ok) assert.fail(opened.message);
  const doc = opened.document as unknown as ShellDocument;
  const toasts: string[] = [];
  const history = new History(doc, 100, (_phase, e) => void toasts.push(e.message));
  const tab = { document: doc, history, selection, entered: null as string | null, surfaceFocus: null, lastTransform: null };
  const editor = {
    activeTab: tab,
    select(ids: readonly string[], entered?: string | null) {
      const nodes = doc.read().nodes;
      tab.selection = [...new Set(ids)].filter((id) => !!nodes[id]);
      if (entered !== undefined) tab.entered = entered;
    },
  };
  const registry = new ActionRegistry(() => {});
  for (const a of objectActions(editor)) assert.ok(registry.register(a), a.id);
  const run = (id: string) => registry.invokeTop(id, undefined, EMPTY_CONTEXT) as RunOutcome;
  return { doc, tab, history, toasts, run, registry };
}

const boxes = (h: Harness, ids: string[]): (Box | null)[] => {
  const p = h.doc.placements(ids);
  return ids.map((id) => p[id]?.box ?? null);
};
const kids = (h: Harness, parent: string): string[] => {
  const d = h.doc.read();
  return (d.surfaces.find((s: Doc) => s.id === parent) ?? d.nodes[parent]).children;
};
const near = (a: (Box | null)[], b: (Box | null)[], what: string) => {
  assert.equal(a.length, b.length, what);
  a.forEach((x, i) => {
    for (const k of ["x0", "y0", "x1", "y1"] as const) assert.ok(Math.abs(x![k] - b[i]![k]) < 1e-6, `${what}: ${JSON.stringify(x)} vs ${JSON.stringify(b[i])}`);
  });
};
const shifted = (b: Box | null, dx: number, dy: number): Box => ({ x0: b!.x0 + dx, y0: b!.y0 + dy, x1: b!.x1 + dx, y1: b!.y1 + dy });

type Case = {
  name: string;
  action: string;
  selection: string[];
  label: string;
  check(h: Harness, before: { boxes(ids: string[]): (Box | null)[]; ids: Set<string> }): void;
  setup?(h: Harness): void;
};

const cases: Case[] = [
  { name: "delete takes whole subtrees of the topmost selected", action: "edit.delete", selection: ["p3", "g1", "p1"], label: "Delete",
    check(h) {
      assert.deepEqual(kids(h, "s1"), ["p2", "p5"]);
      assert.deepEqual(Object.keys(h.doc.read().nodes).sort(), ["p2", "p5", "p6", "t1"]);
      assert.deepEqual(h.tab.selection, []);
    } },
  { name: "duplicate puts fresh copies above their originals, 12 units off, inner references rewritten", action: "edit.duplicate",
    selection: ["g1", "p1"], label: "Duplicate",
    check(h, before) {
      const [gc, pc] = h.tab.selection as [string, string];
      assert.ok(!before.ids.has(gc) && !before.ids.has(pc), "fresh ids");
      assert.match(gc, /^g/);
      assert.match(pc, /^p/);
      assert.deepEqual(kids(h, "s1"), ["p1", pc, "p2", "g1", gc, "p5"]);
      near(boxes(h, [gc, pc]), before.boxes(["g1", "p1"]).map((b) => shifted(b, 12, 12)), "copies offset");
      const g = h.doc.read().nodes[gc];
      assert.equal(g.children.length, 2);
      assert.ok(g.children.every((id: string) => !before.ids.has(id)), "children copied with fresh ids");
      assert.equal(g.clipChildId, g.children[0]);
      near(boxes(h, g.children), before.boxes(["p3", "p4"]).map((b) => shifted(b, 12, 12)), "children follow");
      near(boxes(h, ["g1", "p1"]), before.boxes(["g1", "p1"]), "originals stay");
    } },
  { name: "a duplicated text frame gets its own copy of the story", action: "edit.duplicate", selection: ["t1"], label: "Duplicate",
    check(h, before) {
      const [tc] = h.tab.selection as [string];
      assert.match(tc, /^t/);
      assert.deepEqual(kids(h, "s2"), ["p6", "t1", tc]);
      const d = h.doc.read();
      const story = d.nodes[tc].storyRef;
      assert.ok(story !== "st1" && !before.ids.has(story), story);
      assert.deepEqual({ ...d.stories[story], id: "st1" }, d.stories.st1);
      assert.deepEqual(d.nodes[tc].transform, [1, 0, 0, 1, 32, 132]);
    } },
  { name: "group gathers siblings in paint order where the topmost was, nothing moves", action: "object.group",
    selection: ["p2", "p1"], label: "Group",
    check(h, before) {
      const [g] = h.tab.selection as [string];
      assert.match(g, /^g/);
      assert.deepEqual(kids(h, "s1"), [g, "g1", "p5"]);
      assert.deepEqual(kids(h, g), ["p1", "p2"]);
      assert.equal(h.doc.read().nodes[g].name, "Group 2");
      near(boxes(h, ["p1", "p2"]), before.boxes(["p1", "p2"]), "kept in place");
    } },
  { name: "group inside a rotated group stays inside it", action: "object.group", selection: ["p4", "p3"], label: "Group",
    check(h, before) {
      const [g] = h.tab.selection as [string];
      assert.deepEqual(kids(h, "g1"), [g]);
      assert.deepEqual(kids(h, g), ["p3", "p4"]);
      near(boxes(h, ["p3", "p4"]), before.boxes(["p3", "p4"]), "kept in place");
    } },
  { name: "ungroup hands the children the group's place and transform", action: "object.ungroup", selection: ["g1", "p1"], label: "Ungroup",
    check(h, before) {
      assert.deepEqual(kids(h, "s1"), ["p1", "p2", "p3", "p4", "p5"]);
      assert.equal(h.doc.read().nodes.g1, undefined);
      assert.deepEqual(h.tab.selection, ["p3", "p4"]);
      near(boxes(h, ["p3", "p4"]), before.boxes(["p3", "p4"]), "kept in place");
    } },
  ...([
    ["arrange.front", ["p1"], ["p2", "g1", "p5", "p1"], "Bring to Front"],
    ["arrange.front", ["p2", "p1"], ["g1", "p5", "p1", "p2"], "Bring to Front"],
    ["arrange.forward", ["p1", "p2"], ["g1", "p1", "p2", "p5"], "Bring Forward"],
    ["arrange.forward", ["p1", "p5"], ["p2", "p1", "g1", "p5"], "Bring Forward"],
    ["arrange.backward", ["g1", "p5"], ["p1", "g1", "p5", "p2"], "Send Backward"],
    ["arrange.back", ["p5", "g1"], ["g1", "p5", "p1", "p2"], "Send to Back"],
  ] as const).map(([action, selection, order, label]): Case => ({
    name: `${action} of ${selection.join(", ")}`, action, selection: [...selection], label,
    check: (h) => assert.deepEqual(kids(h, "s1"), order),
  })),
  ...([
    ["align.left", ["p1", "p2"], (b: Box) => b.x0, [10, 10]],
    ["align.right", ["p1", "p2"], (b: Box) => b.x1, [250, 250]],
    ["align.top", ["p1", "p2"], (b: Box) => b.y0, [20, 20]],
    ["align.bottom", ["p1", "p2"], (b: Box) => b.y1, [140, 140]],
    ["align.hcenter", ["p1", "p2"], (b: Box) => (b.x0 + b.x1) / 2, [130, 130]],
    ["align.vmiddle", ["p1", "p2"], (b: Box) => (b.y0 + b.y1) / 2, [80, 80]],
    ["align.right", ["p1"], (b: Box) => b.x1, [400]],
    ["align.vmiddle", ["p2"], (b: Box) => (b.y0 + b.y1) / 2, [150]],
  ] as const).map(([action, selection, edge, expected]): Case => ({
    name: `${action} of ${selection.join(", ")}`, action, selection: [...selection],
    label: action === "align.hcenter" ? "Align Centers H" : action === "align.vmiddle" ? "Align Middles V" : `Align ${action[6]!.toUpperCase()}${action.slice(7)}`,
    check(h, before) {
      const now = boxes(h, [...selection]);
      assert.deepEqual(now.map((b) => Math.round(edge(b!) * 1e6) / 1e6), expected);
      now.forEach((b, i) => {
        const was = before.boxes([selection[i]!])[0]!;
        assert.ok(Math.abs(b!.x1 - b!.x0 - (was.x1 - was.x0)) < 1e-9 && Math.abs(b!.y1 - b!.y0 - (was.y1 - was.y0)) < 1e-9, "size kept");
      });
    },
  })),
  { name: "hide selection hides each and clears the selection", action: "object.hideSelection", selection: ["p1", "g1"], label: "Hide Selection",
    check(h) {
      const n = h.doc.read().nodes;
      assert.deepEqual([n.p1.visible, n.g1.visible, n.p2.visible], [false, false, true]);
      assert.deepEqual(h.tab.selection, []);
    } },
  { name: "lock locks the unlocked and clears the selection", action: "object.lockSelection", selection: ["p1", "p6"], label: "Lock/Unlock Selection",
    check(h) {
      const n = h.doc.read().nodes;
      assert.deepEqual([n.p1.locked, n.p6.locked], [true, true]);
      assert.deepEqual(h.tab.selection, []);
    } },
  { name: "lock of all-locked unlocks and keeps them selected", action: "object.lockSelection", selection: ["p6"], label: "Lock/Unlock Selection",
    check(h) {
      assert.equal(h.doc.read().nodes.p6.locked, false);
      assert.deepEqual(h.tab.selection, ["p6"]);
    } },
  { name: "show all reveals and selects the hidden", action: "object.showAllHidden", selection: ["p1"], label: "Show All",
    check(h) {
      assert.equal(h.doc.read().nodes.p5.visible, true);
      assert.deepEqual(h.tab.selection, ["p5"]);
    } },
  { name: "unlock all frees and selects the locked", action: "object.unlockAll", selection: [], label: "Unlock All",
    check(h) {
      assert.equal(h.doc.read().nodes.p6.locked, false);
      assert.deepEqual(h.tab.selection, ["p6"]);
    } },
  { name: "transform again repeats the remembered matrix", action: "edit.transformAgain", selection: ["p1", "p3"], label: "Transform Again",
    setup: (h) => rememberTransform(h.tab, [1, 0, 0, 1, 5, -7]),
    check(h, before) {
      near(boxes(h, ["p1", "p3"]), before.boxes(["p1", "p3"]).map((b) => shifted(b, 5, -7)), "moved again");
      near(boxes(h, ["p4"]), before.boxes(["p4"]), "the rest stays");
    } },
];

test("each object action changes the document as one undo step that undo takes back exactly", () => {
  for (const c of cases) {
    const h = harness([...c.selection]);
    c.setup?.(h);
    const original = JSON.stringify(h.doc.read());
    const ids = new Set(Object.keys(h.doc.read().nodes));
    const snapshot = new Map(Object.keys(h.doc.read().nodes).map((id) => [id, boxes(h, [id])[0]!]));
    const outcome = h.run(c.action);
    assert.deepEqual(outcome, { ok: true }, c.name);
    assert.deepEqual(h.doc.history().applied, [c.label], c.name);
    assert.deepEqual(h.toasts, [], c.name);
    c.check(h, { ids, boxes: (list) => list.map((id) => snapshot.get(id) ?? null) });
    assert.equal(h.history.undo(), true, c.name);
    assert.equal(JSON.stringify(h.doc.read()), original, `${c.name}: undo restores the document`);
    assert.equal(h.history.redo(), true, c.name);
    c.check(h, { ids, boxes: (list) => list.map((id) => snapshot.get(id) ?? null) });
  }
});

test("refusals say why and leave no step; nothing to do leaves no step and no error", () => {
  const refusals: [action: string, selection: string[], reason: string, setup?: (h: Harness) => void][] = [
    ["object.group", [], NOTHING_SELECTED],
    ["edit.delete", [], NOTHING_SELECTED],
    ["align.left", [], NOTHING_SELECTED],
    ["object.group", ["p1", "p3"], SHARED_PARENT],
    ["object.ungroup", ["p1"], NO_GROUP],
    ["align.left", ["p1", "p6"], ONE_SURFACE],
    ["edit.transformAgain", ["p1"], NO_TRANSFORM],
    ["edit.transformAgain", [], NOTHING_SELECTED, (h) => rememberTransform(h.tab, [1, 0, 0, 1, 3, 3])],
    ["object.showAllHidden", [], NOTHING_HIDDEN, (h) => void h.history.do({ type: "setVisible", nodeId: "p5", visible: true })],
    ["object.unlockAll", [], NOTHING_LOCKED, (h) => void h.history.do({ type: "setLocked", nodeId: "p6", locked: false })],
  ];
  for (const [action, selection, reason, setup] of refusals) {
    const h = harness([...selection]);
    setup?.(h);
    const steps = h.doc.history().applied.length;
    const original = JSON.stringify(h.doc.read());
    const a = h.registry.get(action)!;
    const known = a.unavailableWhy?.(EMPTY_CONTEXT);
    // A refusal found only by running (mixed parents, several surfaces) leaves the item enabled.
    if (reason !== SHARED_PARENT && reason !== ONE_SURFACE) assert.equal(known, reason, `${action} greyed`);
    assert.deepEqual(h.run(action), { ok: false, reason }, action);
    assert.equal(h.doc.history().applied.length, steps, `${action}: no step`);
    assert.equal(JSON.stringify(h.doc.read()), original, `${action}: nothing changed`);
  }
  for (const [action, selection] of [["arrange.front", ["p5"]], ["arrange.forward", ["g1", "p5"]], ["arrange.back", ["p1", "p2"]]] as const) {
    const h = harness([...selection]);
    assert.deepEqual(h.run(action), { ok: true }, action);
    assert.deepEqual(h.doc.history().applied, [], `${action}: nothing to move`);
  }
});

test("select all picks the visible unlocked nodes of the surface in use, or of the entered group", () => {
  const cases: [selection: string[], focus: string | null, entered: string | null, expected: string[]][] = [
    [[], null, null, ["p1", "p2", "g1"]],
    [["p6"], null, null, ["t1"]],
    [["p6"], "s1", null, ["p1", "p2", "g1"]],
    [[], null, "g1", ["p3", "p4"]],
  ];
  for (const [selection, focus, entered, expected] of cases) {
    const h = harness([...selection]);
    Object.assign(h.tab, { surfaceFocus: focus, entered });
    assert.deepEqual(h.run("edit.selectAll"), { ok: true });
    assert.deepEqual(h.tab.selection, expected, JSON.stringify({ selection, focus, entered }));
    assert.deepEqual(h.doc.history().applied, [], "selecting is not an undo step");
  }
  const h = harness(["p1", "p2"]);
  assert.deepEqual(h.run("edit.deselectAll"), { ok: true });
  assert.deepEqual(h.tab.selection, []);
  assert.equal(h.registry.get("edit.deselectAll")!.unavailableWhy?.(EMPTY_CONTEXT), NOTHING_SELECTED);
});

test("object actions share no chord with the built-in actions in any context, and each chord finds its action", () => {
  const h = harness();
  const noop = () => {};
  const target = new Proxy({}, { get: (_t, key) => (String(key).startsWith("has") || String(key).startsWith("can") || key === "insideHost" ? () => true : key === "tabCount" ? () => 2 : noop) });
  const r = new ActionRegistry(() => {});
  for (const a of builtinActions(target as never)) r.register(a);
  for (const a of h.registry.all()) assert.ok(r.register(a), a.id);
  assert.deepEqual(r.duplicates(), []);
  for (const [chord, ids] of r.chordTable()) {
    for (const ctx of sampleContexts()) {
      const applying = ids.filter((id) => { const w = r.get(id)!.when; return !w || w(ctx); });
      assert.ok(applying.length <= 1, `${chord} runs ${applying.join(" and ")}`);
    }
  }
  const chords: [string, string][] = [
    ["Mod+KeyG", "object.group"], ["Mod+Shift+KeyG", "object.ungroup"], ["Mod+KeyD", "edit.duplicate"],
    ["Delete", "edit.delete"], ["Backspace", "edit.delete"], ["Mod+Alt+KeyD", "edit.transformAgain"],
    ["Mod+Shift+BracketRight", "arrange.front"], ["Alt+KeyA", "align.left"], ["Mod+KeyA", "edit.selectAll"],
  ];
  for (const [chord, id] of chords) assert.equal(r.resolve(chord, EMPTY_CONTEXT)?.id, id, chord);
  assert.equal(r.resolve("Backspace", { ...EMPTY_CONTEXT, isEditingText: true }), undefined, "typing keeps Backspace");
  // The menus list them, greyed with the reason while nothing is selected.
  const items = (menu: "edit" | "object") => new Map(buildMenuModel(menu, { registry: r, context: EMPTY_CONTEXT, mac: false })
    .flatMap((e: MenuEntry) => (e.kind === "item" ? [[e.label.split("\t")[0]!, e.tooltip ?? "enabled"] as const] : [])));
  const edit = items("edit"), object = items("object");
  assert.equal(edit.get("Select All"), "enabled");
  assert.equal(edit.get("Duplicate"), NOTHING_SELECTED);
  assert.equal(edit.get("Transform Again"), NO_TRANSFORM);
  assert.equal(object.get("Group"), NOTHING_SELECTED);
  assert.equal(object.get("Bring to Front"), NOTHING_SELECTED);
  assert.equal(object.get("Show All"), "enabled");
});
