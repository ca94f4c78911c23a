// The actions on the selected objects of the active tab: delete, duplicate, group, ungroup,
// paint order, alignment, hiding, locking, selecting all and repeating the last transform.
// Each change is one undo step; an action that cannot run says why, in the menus beforehand
// and as a toast when its chord is pressed anyway.
import { ACTION_CATEGORIES, DEFAULT_CHORDS } from "../actions/catalogue";
import type { ActionContext, ActionDef, RunOutcome } from "../actions/registry";
import type { Command } from "../journal/document";
import { alignPlan, arrangePlan, type AlignKind, type ArrangeKind } from "../tools/arrange";
import type { Matrix6 } from "../tools/matrix";
import { childrenOf, deletePlan, duplicatePlan, groupPlan, NO_GROUP, ungroupPlan, type Plan } from "../tools/structure";
import { transformCommands } from "../tools/transform";
import type { ShellDocument } from "./document-port";
import type { Doc } from "./newdoc";

/** What these actions need of a tab; the editor's tabs are such. */
export interface ObjectTab {
  readonly document: ShellDocument;
  readonly history: { do(command: Command): boolean };
  readonly selection: readonly string[];
  readonly entered: string | null;
  readonly surfaceFocus: string | null;
  lastTransform: Matrix6 | null;
}

/** What these actions need of the editor. */
export interface ObjectEditor {
  readonly activeTab: ObjectTab | null;
  select(ids: readonly string[], entered?: string | null): void;
}

export const NO_DOCUMENT = "No document is open";
export const NOTHING_SELECTED = "Select something first";
export const NOTHING_HIDDEN = "Nothing is hidden";
export const NOTHING_LOCKED = "Nothing is locked";
export const NO_TRANSFORM = "Move, scale or rotate something first";

const ARRANGE: readonly [string, ArrangeKind][] = [
  ["arrange.front", "front"], ["arrange.forward", "forward"], ["arrange.backward", "backward"], ["arrange.back", "back"],
];
const ALIGN: readonly [string, AlignKind][] = [
  ["align.left", "left"], ["align.right", "right"], ["align.top", "top"], ["align.bottom", "bottom"],
  ["align.hcenter", "hcenter"], ["align.vmiddle", "vmiddle"],
];

const nodesOf = (t: ObjectTab): Doc => t.document.snapshot().nodes ?? {};

/** Every node of the document whose flag is set, in the document's order. */
function flagged(t: ObjectTab, flag: "hidden" | "locked"): string[] {
  return Object.entries(nodesOf(t))
    .filter(([, n]) => (flag === "hidden" ? (n as Doc).visible === false : (n as Doc).locked === true))
    .map(([id]) => id);
}

/** Where "Select All" picks from: the entered group, else the focused surface, else the one
 *  holding the selection, else the first. */
function selectableIds(t: ObjectTab): string[] {
  const doc = t.document.snapshot();
  const nodes: Doc = doc.nodes ?? {};
  let parent = t.entered;
  if (!parent) {
    const first = t.selection[0];
    const held = first ? t.document.placements([first])[first]?.surfaceId : undefined;
    parent = t.surfaceFocus ?? held ?? (doc.surfaces as Doc[] | undefined)?.[0]?.id ?? null;
  }
  if (!parent) return [];
  return childrenOf(doc, parent).filter((id) => nodes[id] && nodes[id].visible !== false && nodes[id].locked !== true);
}

function setFlag(ids: readonly string[], type: "setVisible" | "setLocked", value: boolean): Command[] {
  const key = type === "setVisible" ? "visible" : "locked";
  return ids.map((nodeId) => ({ type, nodeId, [key]: value }));
}

export function objectActions(editor: ObjectEditor): ActionDef[] {
  const tab = () => editor.activeTab;
  const selection = () => tab()?.selection ?? [];
  const needsDocument = () => (tab() ? undefined : NO_DOCUMENT);
  const needsSelection = () => needsDocument() ?? (selection().length ? undefined : NOTHING_SELECTED);

  /** Commits a plan as one undo step under `label`; a plan of nothing leaves no step. */
  const commit = (label: string, plan: Plan | null): RunOutcome => {
    const t = tab();
    if (!t) return { ok: false, reason: NO_DOCUMENT };
    if (!plan) return { ok: true };
    if ("refused" in plan) return { ok: false, reason: plan.refused };
    if (!plan.commands.length) return { ok: true };
    // A refusal from the kernel is shown by the history itself: no second toast.
    if (!t.history.do({ type: "compound", commands: plan.commands, label })) return { ok: false, reason: "" };
    editor.select(plan.select);
    return { ok: true };
  };

  const act = (
    id: string,
    why: () => string | undefined,
    run: (t: ObjectTab, title: string) => RunOutcome,
    extra: { title?: string; when?: (c: ActionContext) => boolean } = {},
  ): ActionDef => {
    const known = DEFAULT_CHORDS[id];
    const title = extra.title ?? known?.title ?? id;
    return {
      id, title, category: ACTION_CATEGORIES[id] ?? "Object",
      ...(known ? { defaultKeys: known.keys } : {}),
      ...(extra.when ? { when: extra.when } : {}),
      unavailableWhy: () => why(),
      // A chord runs without asking the menus first, so the reason is checked here too.
      run: () => {
        const reason = why();
        return reason ? { ok: false, reason } : run(tab()!, title);
      },
    };
  };

  const onSelection = (id: string, plan: (t: ObjectTab) => Plan | null, extra: Parameters<typeof act>[3] = {}) =>
    act(id, needsSelection, (t, title) => commit(title, plan(t)), extra);

  const notTyping = (c: ActionContext) => !c.isEditingText;

  return [
    onSelection("edit.delete", (t) => deletePlan(t.document, t.selection), { title: "Delete", when: notTyping }),
    // Mod+D deselects pixels while a pixel region is active.
    onSelection("edit.duplicate", (t) => duplicatePlan(t.document, t.selection), { when: (c) => !c.regionActive }),
    onSelection("object.group", (t) => groupPlan(t.document, t.selection)),
    act("object.ungroup", () => needsSelection() ?? (selection().some((id) => tab()!.document.readRecord("node", id)?.kind === "group") ? undefined : NO_GROUP),
      (t, title) => commit(title, ungroupPlan(t.document, t.selection))),
    ...ARRANGE.map(([id, kind]) => onSelection(id, (t) => arrangePlan(t.document, t.selection, kind))),
    ...ALIGN.map(([id, kind]) => onSelection(id, (t) => alignPlan(t.document, t.selection, kind))),
    onSelection("object.hideSelection", (t) => ({ commands: setFlag(t.selection, "setVisible", false), select: [] })),
    onSelection("object.lockSelection", (t) => {
      const nodes = nodesOf(t);
      const locked = t.selection.filter((id) => nodes[id]?.locked === true);
      // Unlocking keeps the selection; locked nodes cannot stay picked.
      return locked.length === t.selection.length
        ? { commands: setFlag(t.selection, "setLocked", false), select: [...t.selection] }
        : { commands: setFlag(t.selection.filter((id) => !locked.includes(id)), "setLocked", true), select: [] };
    }),
    act("object.showAllHidden", () => needsDocument() ?? (flagged(tab()!, "hidden").length ? undefined : NOTHING_HIDDEN), (t, title) => {
      const ids = flagged(t, "hidden");
      return commit(title, { commands: setFlag(ids, "setVisible", true), select: ids });
    }, { title: "Show All" }),
    act("object.unlockAll", () => needsDocument() ?? (flagged(tab()!, "locked").length ? undefined : NOTHING_LOCKED), (t, title) => {
      const ids = flagged(t, "locked");
      return commit(title, { commands: setFlag(ids, "setLocked", false), select: ids });
    }, { title: "Unlock All" }),
    act("edit.selectAll", needsDocument, (t) => {
      editor.select(selectableIds(t));
      return { ok: true };
    }, { when: notTyping }),
    act("edit.deselectAll", needsSelection, () => {
      editor.select([]);
      return { ok: true };
    }, { when: notTyping }),
    act("edit.transformAgain", () => needsDocument() ?? (tab()!.lastTransform ? needsSelection() : NO_TRANSFORM), (t, title) =>
      commit(title, { commands: transformCommands(t.document, t.selection, t.lastTransform!), select: [...t.selection] })),
  ];
}
