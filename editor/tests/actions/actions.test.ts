// Registry, chords, menus and palette ranking, on the real action catalogue.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chordOf, displayChord, userChordProblem } from "../../src/actions/chords";
import { ActionRegistry, EMPTY_CONTEXT, recordKind, type ActionDef, type RunOutcome } from "../../src/actions/registry";
import { dispatchKey, type DispatchKeyEvent } from "../../src/actions/dispatch";
import { buildMenuModel, menuPaths, runMenuHandler } from "../../src/actions/menus";
import { loadRecent, rememberRecent, search, suggestions, tokens, type PaletteEntry } from "../../src/actions/palette";

const quiet = () => {};
const def = (id: string, extra: Partial<ActionDef> = {}): ActionDef => ({ id, title: id, category: "Edit", run: () => {}, ...extra });

test("chords are built from physical keys and shown per platform", () => {
  const ev = (code: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) =>
    ({ code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  assert.equal(chordOf(ev("KeyS", { metaKey: true, shiftKey: true })), "Mod+Shift+KeyS");
  assert.equal(chordOf(ev("KeyS", { ctrlKey: true, altKey: true })), "Mod+Alt+KeyS");
  assert.equal(chordOf(ev("ShiftLeft", { shiftKey: true })), null);
  const cases: [string, string, string][] = [
    ["Mod+Shift+KeyS", "Ctrl+Shift+S", "⌘⇧S"],
    ["Mod+Alt+KeyS", "Ctrl+Alt+S", "⌘⌥S"],
    ["Mod+Tab", "Ctrl+Tab", "⌃Tab"],
    ["BracketLeft", "[", "["],
    ["Shift+Digit1", "Shift+1", "⇧1"],
    ["Mod+ArrowUp", "Ctrl+↑", "⌘↑"],
    ["Mod+Slash", "Ctrl+/", "⌘/"],
  ];
  for (const [chord, pc, mac] of cases) {
    assert.equal(displayChord(chord, false), pc);
    assert.equal(displayChord(chord, true), mac);
  }
  for (const [chord, ok] of [["Mod+KeyJ", true], ["Alt+Digit1", true], ["F5", true], ["Shift+F12", true], ["KeyJ", false], ["Shift+KeyJ", false], ["F13", false]] as const)
    assert.equal(userChordProblem(chord) === null, ok, chord);
});

test("a chord runs the first action whose when allows it; duplicates ignore conditional pairs", () => {
  const r = new ActionRegistry(quiet);
  const ran: string[] = [];
  r.register(def("edit.deselectRegion", { defaultKeys: ["Mod+KeyD"], when: (c) => c.regionActive, run: () => void ran.push("deselect") }));
  r.register(def("edit.duplicate", { defaultKeys: ["Mod+KeyD"], run: () => void ran.push("duplicate") }));
  assert.equal(r.resolve("Mod+KeyD", EMPTY_CONTEXT)?.id, "edit.duplicate");
  assert.equal(r.resolve("Mod+KeyD", { ...EMPTY_CONTEXT, regionActive: true })?.id, "edit.deselectRegion");
  assert.deepEqual(r.duplicates(), []);
  r.register(def("other", { defaultKeys: ["Mod+KeyD"] }));
  assert.deepEqual(r.duplicates(), ["Mod+KeyD"]);
  // The first registration owns the id.
  assert.equal(r.register(def("edit.duplicate", { title: "Second" })), false);
  assert.equal(r.get("edit.duplicate")?.title, "edit.duplicate");
  r.alias("dup", "edit.duplicate");
  assert.equal(r.run("dup"), true);
  assert.deepEqual(ran, ["duplicate"]);
  assert.equal(r.run("edit.deselectRegion"), false, "when says no");
});

test("runs are wrapped: observers may refuse, results are normalised, nesting runs directly", async () => {
  const r = new ActionRegistry(quiet);
  const seen: [string, RunOutcome][] = [];
  r.register(def("a", { run: () => false }));
  r.register(def("b", { run: () => undefined }));
  r.register(def("c", { run: async () => ({ ok: false, reason: "No pages" }) }));
  r.register(def("outer", { run: () => void r.invokeTop("b") }));
  r.observe({ before: (call) => (call.action.id === "blocked" ? "Busy" : undefined), after: (call, res) => void seen.push([call.action.id, res]) });
  r.register(def("blocked"));
  assert.deepEqual(r.invokeTop("blocked"), { ok: false, reason: "Busy" });
  assert.deepEqual(r.invokeTop("a"), { ok: false, reason: "It couldn’t run" });
  assert.deepEqual(await r.invokeTop("c"), { ok: false, reason: "No pages" });
  assert.deepEqual(r.invokeTop("nope"), { ok: false, reason: "\"nope\" isn’t a command in this version of Zarv" });
  r.invokeTop("outer");
  assert.deepEqual(seen.map(([id]) => id), ["a", "c", "b", "outer"], "invokeTop makes the inner run top-level");
  assert.equal(r.busy(), false);
});

test("recording follows the declared kind, then category, params and dialog titles", () => {
  const cases: [Partial<ActionDef> & { id: string }, string][] = [
    [{ id: "view.zoomIn", category: "View" }, "skip"],
    [{ id: "tool.brush", category: "Object" }, "skip"],
    [{ id: "x.resize", params: {} }, "step"],
    [{ id: "x.dialog", title: "Resize…" }, "note"],
    [{ id: "file.save", category: "File" }, "note"],
    [{ id: "x.flip" }, "step"],
    [{ id: "view.x", record: "concrete" }, "concrete"],
  ];
  for (const [d, kind] of cases) assert.equal(recordKind(def(d.id, d)), kind, d.id);
});

test("keyboard dispatch: dialogs and text fields keep their keys; Mod+W is swallowed", () => {
  const r = new ActionRegistry(quiet);
  let saves = 0;
  r.register(def("file.save", { defaultKeys: ["Mod+KeyS"], run: () => void saves++ }));
  let modal = false;
  const host = { registry: r, context: () => EMPTY_CONTEXT, modalOpen: () => modal, paletteOpen: () => false };
  const key = (code: string, target: unknown = null): DispatchKeyEvent & { prevented: boolean } => {
    const e = { code, ctrlKey: true, metaKey: false, altKey: false, shiftKey: false, target: target as EventTarget | null, prevented: false, preventDefault() { e.prevented = true; } };
    return e;
  };
  assert.equal(dispatchKey(key("KeyS"), host), true);
  modal = true;
  assert.equal(dispatchKey(key("KeyS"), host), false);
  modal = false;
  assert.equal(dispatchKey(key("KeyS", { tagName: "INPUT", type: "text" }), host), false);
  assert.equal(dispatchKey(key("KeyS", { tagName: "INPUT", type: "file" }), host), true, "a file input takes no typing");
  const w = key("KeyW");
  assert.equal(dispatchKey(w, host), true);
  assert.equal(w.prevented, true);
  assert.equal(saves, 2);
});

test("menus show only built actions, with chords and reasons", () => {
  const r = new ActionRegistry(quiet);
  r.register(def("file.save", { title: "Save", category: "File", defaultKeys: ["Mod+KeyS"] }));
  r.register(def("file.saveAs", { title: "Save As…", category: "File", defaultKeys: ["Mod+Shift+KeyS"] }));
  r.register(def("export", { title: "Export…", category: "File", unavailableWhy: () => "Open a document first" }));
  r.register(def("file.exit", { title: "Exit", category: "File" }));
  const env = { registry: r, context: EMPTY_CONTEXT, mac: false };
  const file = buildMenuModel("file", env);
  assert.deepEqual(file.map((e) => (e.kind === "item" ? e.label : e.kind === "submenu" ? `[${e.label}]` : e.kind)), [
    "Save\tCtrl+S", "Save As…\tCtrl+Shift+S", "sep", "[Export]", "sep", "Exit",
  ]);
  const exportMenu = file[3];
  assert.equal(exportMenu.kind === "submenu" && exportMenu.enabled, false);
  assert.equal(exportMenu.kind === "submenu" && exportMenu.tooltip, "Open a document first");
  assert.equal(buildMenuModel("file", { ...env, mac: true })[1].kind === "item" && (buildMenuModel("file", { ...env, mac: true })[1] as { label: string }).label, "Save As…\t⌘⇧S");
  assert.equal(menuPaths(env).get("export"), "File › Export › Export…");
  assert.deepEqual(buildMenuModel("select", env), []);
  assert.deepEqual(runMenuHandler("mb-nothing", env), { ok: false, reason: "That command isn’t available here" });
});

const entry = (id: string, title: string, extra: Partial<PaletteEntry> = {}, order = 0): PaletteEntry =>
  ({ id, title, aliases: [], category: "File", available: true, order, ...extra });

test("palette ranking: prefix beats partial match, typos are rescued, exact disabled titles don't bury aliases", () => {
  const entries = [
    entry("file.saveCopy", "Save a Copy…", {}, 0),
    entry("file.saveAs", "Save As…", {}, 1),
    entry("export", "Export…", { aliases: ["save as png", "save as pdf"] }, 2),
    entry("file.exportAssets", "Export Assets…", {}, 3),
    entry("layer.new", "New Layer", { category: "Layer", available: false, reason: "Open a document first" }, 4),
    entry("layer.add", "Add Layer", { category: "Layer", aliases: ["new layer"] }, 5),
  ];
  const ids = (q: string) => search(entries, q).map((r) => r.entry.id);
  assert.deepEqual(ids("save as").slice(0, 2), ["file.saveAs", "export"]);
  assert.ok(ids("save as").indexOf("file.saveAs") < ids("save as").indexOf("file.saveCopy"));
  assert.deepEqual(ids("exprot"), ["export", "file.exportAssets"]);
  assert.deepEqual(ids("new layer"), ["layer.add", "layer.new"]);
  assert.deepEqual(tokens("Exporting the files"), ["export", "fil"]);
  assert.deepEqual(ids(""), []);
});

test("palette collapses same-titled entries into the one with a menu path; recent commands", () => {
  const entries = [entry("a", "Duplicate", {}, 0), entry("b", "Duplicate", { path: "Edit › Duplicate" }, 1), entry("t", "Duplicate", { isTool: true }, 2)];
  assert.deepEqual(search(entries, "duplicate").map((r) => r.entry.id), ["b", "t"]);
  const store = new Map<string, string>([["zarv.find.recentCommands", JSON.stringify(["b", "a"])]]);
  const kv = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v), removeItem: (k: string) => void store.delete(k) };
  assert.deepEqual(loadRecent(kv), ["b", "a"]);
  assert.equal(store.has("zarv.find.recentCommands"), false, "the old key is read once");
  assert.deepEqual(rememberRecent(kv, "t"), ["t", "b", "a"]);
  assert.deepEqual(suggestions([...entries, entry("f", "Featured", { featured: true }, 3)], ["t"]).map((s) => s.entry.id), ["t", "f", "a", "b"]);
});

test("built-in actions: catalogue chords, no chord claimed twice in any context", async () => {
  const { builtinActions, sampleContexts } = await import("../../src/actions/builtin");
  const noop = () => {};
  const target = new Proxy({}, { get: (_t, key) => (key === "insideHost" || String(key).startsWith("has") || String(key).startsWith("can") ? () => true : key === "tabCount" ? () => 2 : noop) });
  const r = new ActionRegistry(quiet);
  for (const a of builtinActions(target as never)) assert.ok(r.register(a), a.id);
  assert.deepEqual(r.get("file.saveAs")?.defaultKeys, ["Mod+Shift+KeyS"]);
  assert.equal(r.get("file.saveAs")?.title, "Save As…");
  assert.deepEqual(r.duplicates(), []);
  for (const [chord, ids] of r.chordTable()) {
    if (ids.length < 2) continue;
    for (const ctx of sampleContexts()) {
      const applying = ids.filter((id) => { const w = r.get(id)!.when; return !w || w(ctx); });
      assert.ok(applying.length <= 1, `${chord} runs ${applying.join(" and ")}`);
    }
  }
  const env = { registry: r, context: EMPTY_CONTEXT, mac: false };
  const file = buildMenuModel("file", env).filter((e) => e.kind === "item").map((e) => (e as { label: string }).label);
  assert.ok(file.includes("Save As…\tCtrl+Shift+S"));
});

test("an action is greyed exactly when it says why, and says it once", async () => {
  const { builtinActions } = await import("../../src/actions/builtin");
  type State = { doc: boolean; saved: boolean; undo: boolean; tabs: number };
  const states: State[] = [
    { doc: false, saved: false, undo: false, tabs: 0 },
    { doc: true, saved: false, undo: false, tabs: 1 },
    { doc: true, saved: true, undo: true, tabs: 2 },
  ];
  const NO_DOC = "No document is open";
  const cases: [id: string, reasons: (string | undefined)[]][] = [
    ["file.save", [NO_DOC, undefined, undefined]],
    ["file.revert", [NO_DOC, "Save the document to a file first: there is no saved version to go back to", undefined]],
    ["file.closeOtherTabs", ["No other tabs are open", "No other tabs are open", undefined]],
    ["edit.undo", ["Nothing to undo", "Nothing to undo", undefined]],
    ["file.open", [undefined, undefined, undefined]],
  ];
  const noop = () => {};
  states.forEach((state, i) => {
    const target = new Proxy({}, {
      get: (_t, key) => ({
        hasDocument: () => state.doc, hasSavedFile: () => state.saved, canUndo: () => state.undo, canRedo: () => state.undo,
        tabCount: () => state.tabs, insideHost: () => true,
      } as Record<string | symbol, unknown>)[key] ?? noop,
    });
    const r = new ActionRegistry(quiet);
    for (const a of builtinActions(target as never)) r.register(a);
    r.registerMenuHandlers([{ id: "layer.group", title: "Group", category: "Layer", needs: "multi" }], noop, (id) => id);
    for (const [id, reasons] of cases) assert.equal(r.unavailableReason(r.get(id)!, EMPTY_CONTEXT), reasons[i], `${id} in state ${i}`);
    for (const ctx of [EMPTY_CONTEXT, { ...EMPTY_CONTEXT, hasSelection: true, selectionCount: 2 }]) {
      for (const a of r.all()) assert.equal(r.isAvailable(a, ctx), !r.unavailableReason(a, ctx), `${a.id} in state ${i}`);
    }
    assert.equal(r.unavailableReason(r.get("layer.group")!, EMPTY_CONTEXT), "Select two or more objects first");
  });
});

test("user shortcuts: modifier or function key, never a built-in chord", async () => {
  const { assignUserShortcut } = await import("../../src/actions/registry");
  const r = new ActionRegistry(quiet);
  r.register(def("file.save", { title: "Save", defaultKeys: ["Mod+KeyS"] }));
  const mine = new Map<string, string>();
  const show = (c: string) => displayChord(c, false);
  assert.deepEqual(assignUserShortcut(r, mine, "u1", "Resize", "KeyJ", show), { ok: false, reason: "Use Ctrl or Alt with a key, or a function key" });
  assert.deepEqual(assignUserShortcut(r, mine, "u1", "Resize", "Mod+KeyS", show), { ok: false, reason: "Ctrl+S is already Save" });
  assert.deepEqual(assignUserShortcut(r, mine, "u1", "Resize", "Shift+F5", show), { ok: true, reason: "“Resize” plays with Shift+F5" });
  assert.deepEqual(assignUserShortcut(r, mine, "u2", "Crop", "Shift+F5", show), { ok: true, reason: "“Crop” plays with Shift+F5" });
  assert.deepEqual([...mine], [["u2", "Shift+F5"]], "a chord belongs to one user action");
  assert.deepEqual(assignUserShortcut(r, mine, "u2", "Crop", null, show), { ok: true, reason: "“Crop” has no shortcut now" });
});
