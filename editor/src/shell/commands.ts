// The shell's own menus and keys, under the action registry's ids so that the registry can
// take them over one by one; each menu lists only what works now, and an empty one is hidden.
import type { Editor } from "./editor";
import { insideHost } from "./files";
import { openPreferences } from "./preferences-dialog";
import { isModalOpen } from "./ui/dialog";
import type { MenuCommand, MenuEntry } from "./ui/menu";

const mac = /Mac|iPhone|iPad/.test(globalThis.navigator?.platform ?? "");
const MOD = mac ? "⌘" : "Ctrl+";

interface Binding { keys: string; id: string }

/** "Mod+Shift+S" matched against a key event. */
function matches(spec: string, e: KeyboardEvent): boolean {
  const parts = spec.split("+");
  const key = parts.pop()!.toLowerCase();
  const want = new Set(parts.map((p) => p.toLowerCase()));
  const mod = mac ? e.metaKey : e.ctrlKey;
  return mod === want.has("mod") && e.shiftKey === want.has("shift") && e.altKey === want.has("alt") &&
    (mac ? e.ctrlKey === false : e.metaKey === false) && (e.key.toLowerCase() === key || e.code.toLowerCase() === `key${key}`);
}

const label = (spec: string) => spec.replace("Mod+", MOD).replace("Shift+", mac ? "⇧" : "Shift+").replace("Alt+", mac ? "⌥" : "Alt+");

export function installShellCommands(editor: Editor): void {
  const noDoc = () => (editor.activeTab ? null : "No document is open");
  const file = (): MenuEntry[] => [
    { id: "file.new", label: "New…", keys: "Mod+N", run: () => void editor.openWelcome("new") },
    { id: "file.open", label: "Open…", keys: "Mod+O", run: () => void editor.openViaPicker() },
    { separator: true },
    { id: "file.save", label: "Save", keys: "Mod+S", run: () => void editor.save(), disabledReason: noDoc },
    { id: "file.saveAs", label: "Save As…", keys: "Mod+Shift+S", run: () => void editor.saveAs(), disabledReason: noDoc },
    { id: "file.saveCopy", label: "Save a Copy…", keys: "Mod+Alt+S", run: () => void editor.saveCopy(), disabledReason: noDoc },
    {
      id: "file.revert", label: "Revert", run: () => void editor.revert(),
      disabledReason: () => noDoc() ?? (editor.activeTab?.session.fileHandle ? null : "Save the document to a file first: there is no saved version to go back to"),
    },
    { separator: true },
    { id: "file.closeTab", label: "Close", keys: "Mod+W", run: () => editor.activeTab && void editor.closeDocumentTab(editor.activeTab.id), disabledReason: noDoc },
    { id: "file.closeAllTabs", label: "Close All", run: () => void editor.closeTabs([...editor.tabs]), disabledReason: noDoc },
    { separator: true },
    { id: "file.welcome", label: "Welcome Screen", run: () => void editor.openWelcome("start") },
    { id: "file.resetDocument", label: "Reset Document (clear autosave)", run: () => void editor.resetDocument() },
    ...(insideHost() ? [{ separator: true } as MenuEntry, { id: "file.exit", label: "Exit Zarv", run: () => void editor.closeProgram() }] : []),
  ];
  const edit = (): MenuEntry[] => [
    { id: "edit.undo", label: "Undo", keys: "Mod+Z", run: () => editor.undo(), disabledReason: () => (editor.activeTab?.history.canUndo() ? null : "Nothing to undo") },
    { id: "edit.redo", label: "Redo", keys: "Mod+Shift+Z", run: () => editor.redo(), disabledReason: () => (editor.activeTab?.history.canRedo() ? null : "Nothing to redo") },
    { separator: true },
    { id: "history.newSnapshot", label: "New Snapshot", run: () => editor.newSnapshot(), disabledReason: noDoc },
    { separator: true },
    { id: "app.preferences", label: "Preferences…", keys: "Mod+,", run: () => void openPreferences(editor) },
  ];
  const view = (): MenuEntry[] => [
    { id: "view.theme.light", label: "Light Theme", run: () => editor.setTheme("light") },
    { id: "view.theme.dark", label: "Dark Theme", run: () => editor.setTheme("dark") },
    { id: "view.theme.system", label: "Theme of the System", run: () => editor.setTheme("system") },
  ];
  const window = (): MenuEntry[] => [
    { id: "file.nextDocument", label: "Next Document", keys: "Mod+Tab", run: () => editor.stepDocumentTab(1), disabledReason: noDoc },
    { id: "file.previousDocument", label: "Previous Document", keys: "Mod+Shift+Tab", run: () => editor.stepDocumentTab(-1), disabledReason: noDoc },
  ];
  const withKeys = (items: () => MenuEntry[]) => () => items().map((e) => ("keys" in e && e.keys ? { ...e, keys: label(e.keys) } : e));
  editor.menubar.register({ id: "file", label: "File", items: withKeys(file) });
  editor.menubar.register({ id: "edit", label: "Edit", items: withKeys(edit) });
  editor.menubar.register({ id: "view", label: "View", items: withKeys(view) });
  editor.menubar.register({ id: "window", label: "Window", items: withKeys(window) });

  const bindings: Binding[] = [...file(), ...edit(), ...window()]
    .filter((e): e is MenuCommand => "keys" in e && !!e.keys)
    .map((e) => ({ keys: e.keys!, id: e.id }));
  bindings.push({ keys: "Mod+Y", id: "edit.redo" });

  document.addEventListener("keydown", (e) => {
    if (e.defaultPrevented || e.repeat || e.isComposing) return;
    const binding = bindings.find((b) => matches(b.keys, e));
    if (!binding) return;
    // With a dialog open only Save answers (with its message); everything else waits.
    if (isModalOpen() && binding.id !== "file.save") return;
    const command = editor.menubar.commands().find((c) => c.id === binding.id);
    if (!command) return;
    e.preventDefault();
    if (command.disabledReason?.()) return;
    command.run();
  });
}
