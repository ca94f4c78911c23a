// The path operations on the selection (booleans, offset, compound paths): the engine plans
// each one from the document and the selected ids, and the plan is committed here as one undo
// step. The engine's refusal is the reason shown, in the menus' toast as from zarv-cli.
import { ACTION_CATEGORIES, DEFAULT_CHORDS } from "../actions/catalogue";
import type { ActionDef, RunOutcome } from "../actions/registry";
import { NO_DOCUMENT, NOTHING_SELECTED, type ObjectEditor, type ObjectTab } from "./object-actions";

/** Action id → the engine operation it runs (the fields zarv-cli op takes, less nodeIds). */
export const PATH_OPERATIONS: readonly [string, string, Record<string, unknown>][] = [
  ["path.unite", "Unite", { operation: "applyBoolean", op: "union" }],
  ["path.minusFront", "Minus Front", { operation: "applyBoolean", op: "subtract" }],
  ["path.intersect", "Intersect", { operation: "applyBoolean", op: "intersect" }],
  ["path.exclude", "Exclude", { operation: "applyBoolean", op: "exclude" }],
  ["path.offsetPathCopy", "Offset Path", { operation: "offsetPath", distance: 10, join: "round" }],
  ["path.makeCompound", "Make Compound Path", { operation: "makeCompoundPath" }],
  ["path.releaseCompound", "Release Compound Path", { operation: "releaseCompoundPath" }],
];

/** Runs one operation on the tab's selection; the plan's command is one history step. */
export function runPathOperation(editor: ObjectEditor, t: ObjectTab, request: Record<string, unknown>): RunOutcome {
  const plan = t.document.operation({ ...request, nodeIds: [...t.selection] });
  if (!plan.ok) return { ok: false, reason: plan.refused };
  if (!t.history.do(plan.command)) return { ok: false, reason: "" };
  editor.select(plan.select);
  return { ok: true };
}

export function pathActions(editor: ObjectEditor): ActionDef[] {
  return PATH_OPERATIONS.map(([id, title, request]): ActionDef => {
    const known = DEFAULT_CHORDS[id];
    const why = () => (!editor.activeTab ? NO_DOCUMENT : editor.activeTab.selection.length ? undefined : NOTHING_SELECTED);
    return {
      id, title: known?.title ?? title, category: ACTION_CATEGORIES[id] ?? "Path",
      ...(known ? { defaultKeys: known.keys } : {}),
      unavailableWhy: () => why(),
      run: () => {
        const reason = why();
        return reason ? { ok: false, reason } : runPathOperation(editor, editor.activeTab!, request);
      },
    };
  });
}
