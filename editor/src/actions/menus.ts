// The menu bar's model. Menus are declared as lists of action ids; what a menu shows is
// built from the registry, so an action whose feature is not built yet is not there at all.
import { displayChord } from "./chords";
import type { ActionContext, ActionRegistry, RunOutcome } from "./registry";

export type MenuEntry =
  | { kind: "item"; id: string; label: string; enabled: boolean; tooltip?: string; checked?: boolean }
  | { kind: "sep" }
  | { kind: "header"; label: string }
  | { kind: "submenu"; label: string; items: MenuEntry[]; enabled: boolean; tooltip?: string };

/** A menu declaration: action ids, "|" between sections, and submenus. */
export type MenuLayout = readonly (string | { readonly submenu: string; readonly items: MenuLayout })[];

export const MENU_IDS = ["file", "edit", "select", "layer", "surface", "type", "image", "object", "effect", "view", "mode", "window", "help"] as const;
export type MenuId = (typeof MENU_IDS)[number];

export const MENU_LABELS: Readonly<Record<MenuId, string>> = {
  file: "File", edit: "Edit", select: "Select", layer: "Layer", surface: "Document", type: "Type", image: "Image",
  object: "Object", effect: "Effect", view: "View", mode: "Mode", window: "Window", help: "Help",
};

const FILE_MENU: MenuLayout = [
  "file.new", "file.newFromTemplate", "file.open", { submenu: "Open Recent", items: ["mb-recent"] }, "|",
  "file.place", "file.import", "links",
  { submenu: "Libraries", items: ["library.browse", "library.linked", "library.export", "library.import"] }, "|",
  "file.closeTab", "file.closeAllTabs", "file.save", "file.saveAs", "file.saveCopy", "file.revert", "|",
  { submenu: "Export", items: ["export", "file.exportTiledPdf", "bulk.exportEach", "file.exportAssets", "file.exportPreset", "outputProfile.run", "|",
    "book.exportPdf", "file.epub", "file.export3d", "file.export3dSelection"] },
  "file.package", "|", "file.documentSetup", "preflight", "|", "file.printProof", "|",
  { submenu: "Automate", items: ["actions.runOnFiles", "data.merge"] }, "|", "file.welcome", "|", "file.exit",
];

const EDIT_MENU: MenuLayout = [
  "edit.undo", "edit.redo", "|", "edit.cut", "edit.copy",
  { submenu: "Copy as", items: ["edit.copyMerged", "|", "edit.copySvg", "edit.copyCss", "edit.copyVariablesCss", "|", "edit.copyCssIncludeChildren"] },
  "edit.paste", "edit.pasteInPlace", "edit.pasteInto",
  { submenu: "Paste Special", items: ["edit.pasteFront", "edit.pasteBack", "edit.pasteWithoutFormatting", "edit.pasteLast"] },
  "edit.duplicate", "edit.delete", "edit.transformAgain", "|", "edit.selectAll", "edit.deselectAll", "|", "edit.findChange", "|",
  "history.newSnapshot", "|", "app.preferences",
];

const HELP_MENU: MenuLayout = [
  "app.palette", "help.open", "help.shortcuts", "|", "help.whatsNew", "help.tour", "help.iconLibrary", "|",
  "help.feedback", "help.checkForUpdates", "help.about",
];

// The other menus list the actions of their categories, in registration order.
const MENU_CATEGORIES: Partial<Readonly<Record<MenuId, readonly string[]>>> = {
  select: ["Select"], layer: ["Layer"], surface: ["Document", "Layout"], type: ["Type"], image: ["Image"],
  object: ["Object", "Path", "Align", "Arrange"], effect: ["Effect"], view: ["View"], mode: ["Tools"], window: ["Window"],
};

export interface MenuEnvironment {
  readonly registry: ActionRegistry;
  readonly context: ActionContext;
  readonly mac: boolean;
  /** Entries for dynamic placeholders such as "mb-recent" (recent files). */
  readonly dynamic?: (placeholder: string) => MenuEntry[];
}

function layoutOf(menuId: MenuId, registry: ActionRegistry): MenuLayout {
  if (menuId === "file") return FILE_MENU;
  if (menuId === "edit") return EDIT_MENU;
  if (menuId === "help") return HELP_MENU;
  const categories = MENU_CATEGORIES[menuId] ?? [];
  const ids = registry.all().filter((a) => categories.includes(a.category)).map((a) => a.id);
  if (menuId === "window") ids.push("|", "file.nextDocument", "file.previousDocument");
  return ids;
}

function actionItem(id: string, env: MenuEnvironment): MenuEntry | null {
  const a = env.registry.get(id);
  if (!a) return null;
  const chord = a.defaultKeys?.[0] ?? a.displayKeys?.[0];
  const label = (a.menuTitle ?? a.title) + (chord ? `\t${displayChord(chord, env.mac)}` : "");
  const enabled = env.registry.isAvailable(a, env.context);
  if (enabled) return { kind: "item", id: `action:${a.id}`, label, enabled };
  const tooltip = env.registry.unavailableReason(a, env.context) ?? (env.context.hasSelection ? "Not available for this selection" : "Select something first");
  return { kind: "item", id: `action:${a.id}`, label, enabled, tooltip };
}

function build(layout: MenuLayout, env: MenuEnvironment): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const s of layout) {
    if (s === "|") {
      out.push({ kind: "sep" });
    } else if (typeof s === "string") {
      if (s.startsWith("mb-")) out.push(...(env.dynamic?.(s) ?? []));
      else {
        const item = actionItem(s, env);
        if (item) out.push(item);
      }
    } else {
      const items = build(s.items, env);
      if (!items.some((e) => e.kind !== "sep")) continue;
      const enabled = items.some((e) => (e.kind === "item" || e.kind === "submenu") && e.enabled);
      const tip = enabled ? undefined : items.find((e): e is Extract<MenuEntry, { tooltip?: string }> => "tooltip" in e && !!e.tooltip)?.tooltip;
      out.push({ kind: "submenu", label: s.submenu, items, enabled, ...(tip ? { tooltip: tip } : {}) });
    }
  }
  // Separators only between sections that have something in them.
  return out.filter((e, i, all) => e.kind !== "sep" || (i > 0 && all[i - 1].kind !== "sep" && i < all.length - 1));
}

export function buildMenuModel(menuId: MenuId, env: MenuEnvironment): MenuEntry[] {
  const entries = build(layoutOf(menuId, env.registry), env);
  while (entries.length && entries[entries.length - 1].kind === "sep") entries.pop();
  return entries;
}

/** Every action reachable from the menu bar with its path ("File › Export › PDF…"); the first occurrence wins. */
export function menuPaths(env: MenuEnvironment): Map<string, string> {
  const paths = new Map<string, string>();
  const walk = (entries: readonly MenuEntry[], prefix: string) => {
    for (const e of entries) {
      if (e.kind === "item" && e.id.startsWith("action:")) {
        const id = e.id.slice(7);
        if (!paths.has(id)) paths.set(id, `${prefix} › ${e.label.split("\t")[0]}`);
      } else if (e.kind === "submenu") walk(e.items, `${prefix} › ${e.label}`);
    }
  };
  for (const id of MENU_IDS) walk(buildMenuModel(id, env), MENU_LABELS[id]);
  return paths;
}

/** Runs a chosen menu item; answers what to tell the user when it cannot. */
export function runMenuHandler(
  id: string,
  env: MenuEnvironment,
  handlers: Readonly<Record<string, () => void>> = {},
): RunOutcome | Promise<RunOutcome> {
  if (id.startsWith("action:")) {
    const a = env.registry.get(id.slice(7));
    if (!a) return { ok: false, reason: "That command isn’t available here" };
    if (a.when && !a.when(env.context)) return { ok: false, reason: `${a.title} is not available here` };
    return env.registry.invoke(a, undefined, env.context);
  }
  const handler = handlers[id];
  if (!handler) return { ok: false, reason: "That command isn’t available here" };
  handler();
  return { ok: true };
}
