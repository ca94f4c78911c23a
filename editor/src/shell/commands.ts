// Wires the action registry into the shell: the built-in actions over the editor, the menu
// bar built from the menu model, one keyboard handler, "Find Anything" and the shortcuts list.
import { builtinActions, type ActionTarget } from "../actions/builtin";
import { displayChord, isMacPlatform } from "../actions/chords";
import { dispatchKey } from "../actions/dispatch";
import { buildMenuModel, MENU_IDS, MENU_LABELS, menuPaths, runMenuHandler, type MenuEntry as ModelEntry, type MenuEnvironment } from "../actions/menus";
import { loadRecent, rememberRecent, type KeyValueStore } from "../actions/palette";
import { isPaletteOpen, openPalette, type PaletteItem } from "../actions/palette-view";
import { ActionRegistry, type ActionContext, type RunOutcome } from "../actions/registry";
import type { Editor } from "./editor";
import { insideHost } from "./files";
import { imageActions } from "./image-files";
import { objectActions } from "./object-actions";
import { pathActions } from "./path-actions";
import { attachOptionsBar } from "./options-bar-view";
import { openPreferences } from "./preferences-dialog";
import { registerToolActions } from "./tool-actions";
import { attachToolRail } from "./tool-rail-view";
import { openDialog, isModalOpen } from "./ui/dialog";
import { h } from "./ui/dom";
import type { MenuEntry } from "./ui/menu";

const mac = isMacPlatform(globalThis.navigator);

function memoryStore(): KeyValueStore {
  const m = new Map<string, string>();
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v), removeItem: (k) => void m.delete(k) };
}

function storage(): KeyValueStore {
  try {
    return globalThis.localStorage ?? memoryStore();
  } catch {
    return memoryStore();
  }
}

export function actionContext(editor: Editor): ActionContext {
  const tab = editor.activeTab;
  const count = tab?.selection.length ?? 0;
  return {
    hasSelection: count > 0, selectionCount: count, regionActive: false, isEditingText: false,
    textTargetActive: false, activeTool: editor.tools.active, surfaceFocused: !!tab?.surfaceFocus,
  };
}

export function installShellCommands(editor: Editor): ActionRegistry {
  const registry = new ActionRegistry();
  const store = storage();
  const closeTabs = (pick: (all: typeof editor.tabs, i: number) => typeof editor.tabs) => {
    const tab = editor.activeTab;
    if (!tab) return;
    void editor.closeTabs(pick(editor.tabs, editor.tabs.indexOf(tab)));
  };
  const target: ActionTarget = {
    hasDocument: () => !!editor.activeTab,
    canUndo: () => !!editor.activeTab?.history.canUndo(),
    canRedo: () => !!editor.activeTab?.history.canRedo(),
    hasSavedFile: () => !!editor.activeTab?.session.fileHandle,
    tabCount: () => editor.tabs.length,
    insideHost,
    newDocument: () => void editor.openWelcome("new"),
    open: () => void editor.files.openViaPicker(),
    save: () => void editor.files.save(),
    saveAs: () => void editor.files.saveAs(),
    saveCopy: () => void editor.files.saveCopy(),
    revert: () => void editor.files.revert(),
    closeTab: () => editor.activeTab && void editor.closeDocumentTab(editor.activeTab.id),
    closeOtherTabs: () => closeTabs((all) => all.filter((t) => t !== editor.activeTab)),
    closeTabsToRight: () => closeTabs((all, i) => all.slice(i + 1)),
    closeAllTabs: () => void editor.closeTabs([...editor.tabs]),
    stepTab: (d) => editor.stepDocumentTab(d),
    exit: () => void editor.closeProgram(),
    welcome: () => void editor.openWelcome("start"),
    resetDocument: () => void editor.resetDocument(),
    undo: () => editor.undo(),
    redo: () => editor.redo(),
    newSnapshot: () => editor.newSnapshot(),
    preferences: () => void openPreferences(editor),
    setTheme: (theme) => editor.setTheme(theme),
    palette: () => showPalette(),
    shortcuts: () => void showShortcuts(registry),
  };
  for (const action of builtinActions(target)) registry.register(action);
  for (const action of objectActions(editor)) registry.register(action);
  for (const action of pathActions(editor)) registry.register(action);
  for (const action of imageActions(editor)) registry.register(action);

  const env = (): MenuEnvironment => ({ registry, context: actionContext(editor), mac });
  const tell = (result: RunOutcome | Promise<RunOutcome>) =>
    void Promise.resolve(result).then((r) => { if (!r.ok && r.reason) editor.toast(r.reason); });
  const runAction = (id: string) => tell(registry.invokeTop(id, undefined, actionContext(editor)));

  registerToolActions(registry, editor.tools);
  attachToolRail(editor, registry, runAction);
  attachOptionsBar(editor, registry, runAction, () => actionContext(editor));

  // The shell's menu bar shows flat lists: a submenu becomes its own section.
  const toShell = (entries: readonly ModelEntry[]): MenuEntry[] =>
    entries.flatMap((e): MenuEntry[] => {
      if (e.kind === "sep") return [{ separator: true }];
      if (e.kind === "header") return [];
      if (e.kind === "submenu") return [{ separator: true }, ...toShell(e.items), { separator: true }];
      const [label, keys] = e.label.split("\t");
      return [{
        id: e.id.replace(/^action:/, ""), label: label!, ...(keys ? { keys } : {}),
        run: () => tell(runMenuHandler(e.id, env())),
        disabledReason: () => (e.enabled ? null : e.tooltip ?? "Not available here"),
      }];
    });
  for (const id of MENU_IDS) editor.menubar.register({ id, label: MENU_LABELS[id], items: () => toShell(buildMenuModel(id, env())) });

  function showPalette(): void {
    const paths = menuPaths(env());
    const ctx = actionContext(editor);
    const items: PaletteItem[] = registry.all().filter((a) => a.id !== "app.palette").map((a) => {
      const available = registry.isAvailable(a, ctx);
      const reason = available ? undefined : registry.unavailableReason(a, ctx);
      const chord = a.defaultKeys?.[0] ?? a.displayKeys?.[0];
      return {
        id: a.id, title: a.title, aliases: a.aliases ?? [], category: a.category, order: a.order, available,
        ...(reason ? { reason } : {}), ...(paths.has(a.id) ? { path: paths.get(a.id)! } : {}),
        ...(chord ? { chord } : {}), ...(a.destructive ? { destructive: true } : {}), ...(a.featured ? { featured: true } : {}),
        run: () => {
          if (!a.destructive) rememberRecent(store, a.id);
          tell(registry.invokeTop(a.id, undefined, actionContext(editor)));
        },
      };
    });
    openPalette({ entries: () => items, recent: () => loadRecent(store), mac });
  }

  document.addEventListener("keydown", (e) => {
    if (e.defaultPrevented || e.isComposing) return;
    // Holding a key down must not save or close again and again.
    if (e.repeat && !e.code.startsWith("Arrow")) return;
    dispatchKey(e, {
      registry,
      context: () => actionContext(editor),
      modalOpen: isModalOpen,
      paletteOpen: isPaletteOpen,
      told: tell,
    });
  });
  return registry;
}

/** "Keyboard Shortcuts": every action with a chord, by category, searchable. */
async function showShortcuts(registry: ActionRegistry): Promise<void> {
  const search = h("input", { type: "search", class: "shortcuts-search", "aria-label": "Search shortcuts", placeholder: "Search" });
  const list = h("div", { class: "shortcuts-list" });
  const rows = registry.all()
    .filter((a) => a.defaultKeys?.length)
    .map((a) => ({ title: a.title, category: a.category, chord: displayChord(a.defaultKeys![0]!, mac) }));
  const render = () => {
    const q = search.value.trim().toLowerCase();
    const shown = rows.filter((r) => !q || `${r.title} ${r.category} ${r.chord}`.toLowerCase().includes(q));
    const categories = [...new Set(shown.map((r) => r.category))].sort();
    list.replaceChildren(...categories.map((c) => h("section", {},
      h("h3", {}, c),
      ...shown.filter((r) => r.category === c).map((r) => h("div", { class: "shortcut-row" }, h("span", {}, r.title), h("kbd", {}, r.chord))))));
  };
  search.addEventListener("input", render);
  render();
  await openDialog({
    title: "Keyboard Shortcuts", body: h("div", { class: "shortcuts" }, search, list), cancelValue: "close",
    buttons: [{ label: "Close", value: "close", kind: "primary" }], className: "shortcuts-dialog",
    onOpen: () => search.focus(),
  });
}
