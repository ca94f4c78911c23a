// The editor's built-in actions: what exists now, under the catalogue's ids, titles and
// chords. Each feature adds its actions here as it lands; nothing unbuilt is registered, so
// no menu shows a dead item.
import { ACTION_CATEGORIES, DEFAULT_CHORDS } from "./catalogue";
import { unless, type ActionContext, type ActionDef, type RunValue } from "./registry";

/** What the built-in actions call: the shell's operations, as narrow as they need. */
export interface ActionTarget {
  hasDocument(): boolean;
  canUndo(): boolean;
  canRedo(): boolean;
  hasSavedFile(): boolean;
  tabCount(): number;
  insideHost(): boolean;
  newDocument(): void;
  open(): void;
  save(): void;
  saveAs(): void;
  saveCopy(): void;
  revert(): void;
  closeTab(): void;
  closeOtherTabs(): void;
  closeTabsToRight(): void;
  closeAllTabs(): void;
  stepTab(delta: 1 | -1): void;
  exit(): void;
  welcome(): void;
  resetDocument(): void;
  undo(): void;
  redo(): void;
  newSnapshot(): void;
  preferences(): void;
  setTheme(theme: "light" | "dark" | "system"): void;
  palette(): void;
  shortcuts(): void;
}

const NO_DOCUMENT = "No document is open";
const NO_SAVED_FILE = "Save the document to a file first: there is no saved version to go back to";

export function builtinActions(t: ActionTarget): ActionDef[] {
  const noDocument = unless(() => t.hasDocument(), NO_DOCUMENT);
  const noSavedFile = unless(() => t.hasSavedFile(), NO_SAVED_FILE);
  const needsDoc = { unavailableWhy: noDocument };
  const act = (id: string, run: () => RunValue, extra: Partial<ActionDef> = {}, title?: string): ActionDef => {
    const known = DEFAULT_CHORDS[id];
    return {
      id,
      title: title ?? known?.title ?? id,
      category: ACTION_CATEGORIES[id] ?? "Command",
      ...(known ? { defaultKeys: known.keys } : {}),
      run: () => run(),
      ...extra,
    };
  };
  return [
    act("file.new", () => t.newDocument(), { featured: true }),
    act("file.open", () => t.open(), { featured: true }),
    act("file.save", () => t.save(), needsDoc),
    act("file.saveAs", () => t.saveAs(), needsDoc),
    act("file.saveCopy", () => t.saveCopy(), needsDoc),
    act("file.revert", () => t.revert(), {
      unavailableWhy: () => noDocument() ?? noSavedFile(),
      destructive: true,
    }, "Revert"),
    act("file.closeTab", () => t.closeTab(), { ...needsDoc, menuTitle: "Close" }),
    act("file.closeOtherTabs", () => t.closeOtherTabs(), { unavailableWhy: unless(() => t.tabCount() > 1, "No other tabs are open") }, "Close Other Tabs"),
    act("file.closeTabsToRight", () => t.closeTabsToRight(), needsDoc, "Close Tabs to the Right"),
    act("file.closeAllTabs", () => t.closeAllTabs(), needsDoc, "Close All"),
    act("file.nextDocument", () => t.stepTab(1), needsDoc),
    act("file.previousDocument", () => t.stepTab(-1), needsDoc),
    act("file.exit", () => t.exit(), { when: () => t.insideHost() }, "Exit Zarv"),
    act("file.welcome", () => t.welcome(), { category: "File" }, "Welcome Screen"),
    act("file.resetDocument", () => t.resetDocument(), { category: "File", destructive: true }, "Reset Document (clear autosave)"),
    act("edit.undo", () => t.undo(), { unavailableWhy: unless(() => t.canUndo(), "Nothing to undo") }),
    act("edit.redo", () => t.redo(), { unavailableWhy: unless(() => t.canRedo(), "Nothing to redo") }),
    act("history.newSnapshot", () => t.newSnapshot(), needsDoc, "New Snapshot"),
    act("app.preferences", () => t.preferences()),
    act("app.palette", () => t.palette()),
    act("help.shortcuts", () => t.shortcuts()),
    act("view.theme.light", () => t.setTheme("light"), { category: "View" }, "Light Theme"),
    act("view.theme.dark", () => t.setTheme("dark"), { category: "View" }, "Dark Theme"),
    act("view.theme.system", () => t.setTheme("system"), { category: "View" }, "Theme of the System"),
  ];
}

/** The contexts a `when` can see, for checking that actions sharing a chord exclude each other. */
export function sampleContexts(): ActionContext[] {
  const out: ActionContext[] = [];
  for (const hasSelection of [false, true])
    for (const regionActive of [false, true])
      for (const isEditingText of [false, true])
        for (const textTargetActive of [false, true])
          out.push({ hasSelection, selectionCount: hasSelection ? 2 : 0, regionActive, isEditingText, textTargetActive, activeTool: "select" });
  return out;
}
