// The tool actions through the real registry and key dispatch, the shape cycle, and the
// options bar's number boxes' reading of what was typed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { builtinActions, sampleContexts } from "../../src/actions/builtin";
import { dispatchKey } from "../../src/actions/dispatch";
import { ActionRegistry, EMPTY_CONTEXT, type ActionContext } from "../../src/actions/registry";
import { nextShapeTool, registerToolActions } from "../../src/shell/tool-actions";
import { readNumber, type NumberRange } from "../../src/shell/ui/option-number";
import { viewActions } from "../../src/stage/view";
import { SHAPE_CYCLE, TOOLS, ToolState, type ToolId } from "../../src/tools/tool-state";

const quiet = () => {};

/** The registry the editor has: built-in, view and tool actions over one tool state. */
function editorRegistry() {
  const tools = new ToolState();
  const registry = new ActionRegistry(quiet);
  const everything = new Proxy({}, { get: () => () => true });
  for (const a of builtinActions(everything as never)) registry.register(a);
  for (const a of viewActions({} as never, {} as never, { armTemporaryZoom: () => {} })) registry.register(a);
  registerToolActions(registry, tools);
  return { tools, registry };
}

/** Presses a key as the window's handler sees it; answers whether an action took it. */
function press(registry: ActionRegistry, code: string, opts: { shift?: boolean; target?: unknown; context?: ActionContext } = {}): boolean {
  return dispatchKey({
    code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: !!opts.shift,
    target: (opts.target ?? null) as EventTarget | null, preventDefault() {},
  }, { registry, context: () => opts.context ?? EMPTY_CONTEXT, modalOpen: () => false, paletteOpen: () => false });
}

test("each tool's key picks it, and Shift+M steps through the shape tools", () => {
  const { tools, registry } = editorRegistry();
  const keys: [code: string, shift: boolean, tool: ToolId][] = [
    ["KeyM", false, "rect"], ["KeyL", false, "ellipse"], ["Backslash", false, "line"], ["KeyF", false, "frame"],
    ["KeyH", false, "hand"], ["KeyV", false, "select"],
    // From a tool that is not a shape tool the cycle starts at the rectangle…
    ["KeyM", true, "rect"], ["KeyM", true, "ellipse"], ["KeyM", true, "polygon"], ["KeyM", true, "star"], ["KeyM", true, "line"],
    // …and wraps round.
    ["KeyM", true, "rect"],
    ["KeyL", false, "ellipse"], ["KeyM", true, "polygon"],
  ];
  for (const [code, shift, tool] of keys) {
    assert.equal(press(registry, code, { shift }), true, `${shift ? "Shift+" : ""}${code} is taken`);
    assert.equal(tools.active, tool, `${shift ? "Shift+" : ""}${code}`);
  }
  // The zoom key stays the temporary zoom's.
  assert.equal(registry.resolve("KeyZ", EMPTY_CONTEXT)?.id, "view.temporaryZoom");
});

test("the shape cycle: from each tool to the next shape tool", () => {
  const expected: Record<ToolId, ToolId> = {
    select: "rect", directSelect: "rect", pen: "rect", frame: "rect", hand: "rect", zoom: "rect",
    rect: "ellipse", ellipse: "polygon", polygon: "star", star: "line", line: "rect",
  };
  for (const t of TOOLS) assert.equal(nextShapeTool(t.id), expected[t.id], t.id);
  assert.ok(SHAPE_CYCLE.every((id) => TOOLS.some((t) => t.id === id)));
});

test("tool keys are typing in a text field or in text being edited", () => {
  const { tools, registry } = editorRegistry();
  assert.equal(press(registry, "KeyM", { target: { tagName: "INPUT", type: "text" } }), false);
  assert.equal(press(registry, "KeyM", { target: { tagName: "DIV", isContentEditable: true } }), false);
  assert.equal(press(registry, "KeyM", { context: { ...EMPTY_CONTEXT, isEditingText: true } }), false);
  assert.equal(tools.active, "select");
  // A colour swatch or a button takes no typing, so the key still picks the tool.
  assert.equal(press(registry, "KeyM", { target: { tagName: "INPUT", type: "color" } }), true);
  assert.equal(tools.active, "rect");
});

test("every tool has an action under the Tools category, and no chord is claimed twice", () => {
  const { tools, registry } = editorRegistry();
  for (const t of TOOLS) {
    const a = registry.get(t.action);
    assert.ok(a, t.action);
    assert.equal(a.category, "Tools", t.action);
    assert.deepEqual(registry.invokeTop(t.action), { ok: true });
    assert.equal(tools.active, t.id);
  }
  assert.equal(registry.get("tool.polygon")?.title, "Polygon");
  assert.equal(registry.get("tool.star")?.title, "Star");
  assert.deepEqual(registry.get("tool.polygon")?.defaultKeys, undefined);
  assert.deepEqual(registry.get("tool.cycleShape")?.defaultKeys, ["Shift+KeyM"]);
  assert.deepEqual(registry.duplicates(), []);
  for (const [chord, ids] of registry.chordTable()) {
    for (const ctx of sampleContexts()) {
      const applying = ids.filter((id) => { const w = registry.get(id)!.when; return !w || w(ctx); });
      assert.ok(applying.length <= 1, `${chord} runs ${applying.join(" and ")}`);
    }
  }
});

test("a number box commits a clamped number and refuses what is not one", () => {
  const sides: NumberRange = { min: 3, max: 100, step: 1, integer: true };
  const width: NumberRange = { min: 0, max: 1000, step: 1 };
  const cases: [text: string, range: NumberRange, value: number | null][] = [
    ["7", sides, 7], [" 12 ", sides, 12], ["250", sides, 100], ["2", sides, 3], ["4.6", sides, 5], ["1e3", sides, 100],
    ["", sides, null], ["   ", sides, null], ["abc", sides, null], ["NaN", sides, null], ["Infinity", sides, null], ["5px", sides, null],
    ["0.5", width, 0.5], ["-4", width, 0], ["2.00001", width, 2],
  ];
  for (const [text, range, value] of cases) assert.equal(readNumber(text, range), value, JSON.stringify(text));
});
