// The editor object: the open documents as tabs, each with its own engine document, journal
// and id counter; creating, switching and closing them; the frame they show in, with its tab
// strip and panels; and program exit. Files (open, save, revert) go through `files`.
import { EditSessions, History, Snapshots, journalErrorReporter, type Notification } from "../journal/history";
import { exitApplication, onCloseRequested } from "../native/host";
import { DocumentFiles, type Exporter, type Importer, type LoadOptions } from "./document-files";
import { wrapProject, type DocumentFactory } from "./document-port";
import type { FileHandleLike } from "./files";
import { newDocumentFromRequest, type MadeDocument, type NewDocumentRequest } from "./newdoc";
import { attachPanels, type PanelsView } from "./panels-view";
import type { PresetCategory } from "./presets";
import { readPrefs, updatePrefs, type Prefs } from "./prefs";
import { FileSession } from "./session";
import { newTabId, type Tab } from "./tab";
import { attachTabStrip, type TabStripView } from "./tab-strip-view";
import { confirmDialog, isModalOpen, openDialog } from "./ui/dialog";
import { buildFrame, type Frame } from "./ui/frame";
import { MenuBar, closeMenus } from "./ui/menu";
import { Toasts } from "./ui/toast";
import { openWelcome, type WelcomeStage } from "./welcome";
import { ToolState } from "../tools/tool-state";

export type { Tab } from "./tab";

export const DOCNAME_KEY = "zarv:docname:v1";

export type TabGuard = (action: "open" | "switch" | "close", tab: Tab | null) => boolean;

function localName(): string {
  try {
    return localStorage.getItem(DOCNAME_KEY) || "Untitled";
  } catch {
    return "Untitled";
  }
}

const yieldOnce = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const isMac = /Mac|iPhone|iPad/.test(globalThis.navigator?.platform ?? "");

export class Editor {
  readonly tabs: Tab[] = [];
  activeId: string | null = null;
  prefs: Prefs = readPrefs();
  readonly toasts = new Toasts();
  readonly menubar = new MenuBar();
  readonly sessions = new EditSessions();
  readonly frame: Frame;
  /** Importers by kind ("psd", "svg", "pdf", "raw", …): each makes a new document from a file. */
  readonly importers = new Map<string, Importer>();
  /** Exporters by Save As format name ("PNG", "PDF", …): each writes a copy of the tab's document. */
  readonly exporters = new Map<string, Exporter>();
  /** Consulted before a tab opens, switches or closes (books lock chapters this way). */
  readonly tabGuards: TabGuard[] = [];
  /** The last document change of any tab, for views that update only what it touched. */
  lastChange: { tabId: string; notification: Notification; revision: number } | null = null;
  /** The active tool and the drawing tools' settings. */
  readonly tools = new ToolState();
  /** Told whenever the active tab's selection (or entered group) changes. */
  readonly selectionListeners = new Set<() => void>();
  /** Told whenever the active document or its content may have changed (the stage redraws). */
  readonly viewListeners = new Set<() => void>();
  /** A page thumbnail of the active document as a PNG data URL (null until the stage is up). */
  surfaceThumbnail: (surfaceId: string, maxW?: number, maxH?: number) => string | null = () => null;
  /** Open, save, save as, save a copy and revert. */
  readonly files: DocumentFiles;
  private readonly tabStrip: TabStripView;
  private readonly panels: PanelsView;
  private exiting = false;
  private exitApproved = false;
  private reportError = journalErrorReporter((m) => this.toast(m));

  constructor(readonly factory: DocumentFactory, readonly mount: HTMLElement) {
    this.frame = buildFrame(this.menubar, this.toasts);
    mount.replaceChildren(this.frame.root);
    mount.classList.remove("boot");
    this.tabStrip = attachTabStrip(this.frame.tabs, this);
    this.panels = attachPanels(this.frame, this);
    this.files = new DocumentFiles(this);
    this.frame.newTabButton.addEventListener("click", () => void this.openWelcome("new"));
    this.frame.emptyNew.addEventListener("click", () => void this.openWelcome("new"));
    this.frame.emptyOpen.addEventListener("click", () => void this.files.openViaPicker());
    this.applyTheme();
  }

  // ---------------------------------------------------------------- tabs

  get activeTab(): Tab | null {
    return this.tabs.find((t) => t.id === this.activeId) ?? null;
  }

  private guard(action: "open" | "switch" | "close", tab: Tab | null): boolean {
    return this.tabGuards.every((g) => g(action, tab));
  }

  /** The active tab's selected node ids ([] without a document). */
  get selection(): readonly string[] {
    return this.activeTab?.selection ?? [];
  }

  /** Selects these nodes of the active tab (unknown ids are dropped, order kept, no repeats)
   *  and tells the stage and the panels. With `entered`, the entered group changes too. */
  select(ids: readonly string[], entered?: string | null): void {
    const tab = this.activeTab;
    if (!tab) return;
    const nodes = tab.document.snapshot().nodes ?? {};
    const next = [...new Set(ids)].filter((id) => !!nodes[id]);
    const enteredNext = entered === undefined ? tab.entered : entered && nodes[entered] ? entered : null;
    if (enteredNext === tab.entered && next.length === tab.selection.length && next.every((id, i) => id === tab.selection[i])) return;
    tab.selection = next;
    tab.entered = enteredNext;
    this.selectionChanged();
  }

  /** Tells every selection listener (the panels, the stage, the menus). */
  selectionChanged(): void {
    for (const listener of [...this.selectionListeners]) listener();
  }

  toast(message: string): void {
    this.toasts.show(message);
  }

  /** Opens a project text as a new tab. Answers the tab, or null with the refusal shown. */
  loadText(text: string, options: LoadOptions): Tab | { message: string } {
    if (!this.guard("open", null)) return { message: "" };
    const opened = this.factory.open(text);
    if (!opened.ok) return { message: opened.message };
    const document = opened.document;
    const history = new History(document, this.prefs.general.historyStates, this.reportError);
    const session = new FileSession<FileHandleLike>(options.name, options.handle ?? null, !options.fresh && !!options.handle);
    const tab: Tab = {
      id: newTabId(), document, history, snapshots: new Snapshots(), session,
      selection: [], entered: null, surfaceFocus: null, lastTransform: null, canvasId: null, canvasViews: {}, unsubscribe: () => {},
      repairs: opened.repairs ?? "",
    };
    tab.unsubscribe = history.subscribe((n) => this.onChange(tab, n));
    this.captureActiveDocumentTab();
    if (options.at !== undefined) this.tabs.splice(options.at, 0, tab);
    else this.tabs.push(tab);
    this.activateDocumentTab(tab.id, false);
    return tab;
  }

  loadDocument(made: MadeDocument, options: { handle?: FileHandleLike | null; fresh?: boolean } = {}): Tab | null {
    const result = this.loadText(wrapProject(made.doc, made.idCounter), { name: made.name, ...options });
    if ("message" in result) {
      if (result.message) this.toast(result.message);
      return null;
    }
    return result;
  }

  private onChange(tab: Tab, n: Notification): void {
    if (n.documentChanged) this.lastChange = { tabId: tab.id, notification: n, revision: tab.document.revision };
    if (n.documentChanged) tab.session.markDirty();
    if (n.documentChanged && (tab.selection.length > 0 || tab.entered)) {
      // An undo or a delete can take selected nodes away.
      const nodes = tab.document.snapshot().nodes ?? {};
      const kept = tab.selection.filter((id) => !!nodes[id]);
      const entered = tab.entered && nodes[tab.entered] ? tab.entered : null;
      if (kept.length !== tab.selection.length || entered !== tab.entered) {
        tab.selection = kept;
        tab.entered = entered;
        if (tab.id === this.activeId) this.selectionChanged();
      }
    }
    if (tab.id === this.activeId) {
      this.panels.render();
      this.renderStatus();
    }
    this.tabStrip.render();
  }

  captureActiveDocumentTab(): void {
    // Each tab keeps its own engine document and journal, so only view state is stored here.
    const tab = this.activeTab;
    if (!tab) return;
    tab.canvasViews = { ...tab.canvasViews };
  }

  activateDocumentTab(id: string, capture = true): void {
    const tab = this.tabs.find((t) => t.id === id);
    if (!tab || (id === this.activeId && capture)) return;
    if (!this.guard("switch", tab)) return;
    closeMenus();
    this.sessions.cancelAll();
    if (capture) this.captureActiveDocumentTab();
    this.activeId = id;
    try {
      localStorage.setItem(DOCNAME_KEY, tab.session.name);
    } catch {
      // A private window may refuse storage; the name is only a start-up hint.
    }
    tab.history.setMaxDepth(this.prefs.general.historyStates);
    const doc = tab.document.snapshot();
    const ids = new Set(Object.keys(doc.nodes ?? {}));
    tab.selection = tab.selection.filter((s) => ids.has(s));
    if (tab.entered && !ids.has(tab.entered)) tab.entered = null;
    this.renderAll();
    this.selectionChanged();
  }

  stepDocumentTab(delta: 1 | -1): void {
    if (this.tabs.length < 2) {
      this.toast("Only one document is open");
      return;
    }
    const i = this.tabs.findIndex((t) => t.id === this.activeId);
    this.activateDocumentTab(this.tabs[(i + delta + this.tabs.length) % this.tabs.length]!.id);
  }

  renderAll(): void {
    this.tabStrip.render();
    this.panels.render();
    this.renderStatus();
    this.menubar.render();
    const empty = this.tabs.length === 0;
    this.frame.emptyState.hidden = !empty;
    this.frame.canvas.hidden = empty;
  }

  renderStatus(): void {
    for (const listener of this.viewListeners) listener();
    const tab = this.activeTab;
    this.frame.docStatus.textContent = tab ? tab.session.status() : "";
    if (!tab) {
      this.frame.docInfo.textContent = "";
      document.title = "Zarv";
      return;
    }
    const doc = tab.document.snapshot();
    const surface = doc.surfaces?.[0];
    this.frame.docInfo.textContent = surface ? `${surface.name} · ${surface.frame.w} × ${surface.frame.h}` : "";
    document.title = `${tab.session.title()} — Zarv`;
  }

  applyTheme(): void {
    const theme = this.prefs.general.theme;
    const dark = theme === "dark" || (theme === "system" && matchMedia?.("(prefers-color-scheme: dark)").matches);
    document.documentElement.dataset.theme = dark ? "dark" : "light";
    document.documentElement.dataset.uiSize = this.prefs.general.uiSize;
  }

  setTheme(theme: "light" | "dark" | "system"): void {
    this.applyPrefs(updatePrefs("general", { theme }));
  }

  /** Takes changed preferences into use: theme, sizes and every tab's history depth. */
  applyPrefs(prefs: Prefs): void {
    this.prefs = prefs;
    this.applyTheme();
    for (const tab of this.tabs) tab.history.setMaxDepth(prefs.general.historyStates);
    this.renderAll();
  }

  // ---------------------------------------------------------------- undo, redo, snapshots

  undo(): void { this.step("undo"); }
  redo(): void { this.step("redo"); }

  private step(direction: "undo" | "redo"): void {
    const tab = this.activeTab;
    if (!tab || isModalOpen()) return;
    // Pending asynchronous edits are cancelled instead; the key press does nothing else.
    if (this.sessions.cancelAll()) return;
    if (direction === "undo") tab.history.undo();
    else tab.history.redo();
  }

  newSnapshot(): void {
    const tab = this.activeTab;
    if (!tab) return;
    const { message } = tab.snapshots.take(tab.history);
    this.panels.render();
    this.toast(message);
  }

  // ---------------------------------------------------------------- welcome and new documents

  openWelcome(stage: WelcomeStage = "start", category?: PresetCategory): Promise<void> {
    return openWelcome(this, stage, category);
  }

  welcomeNew(request: NewDocumentRequest): Tab | null {
    return this.loadDocument(newDocumentFromRequest(request), { fresh: true });
  }

  async welcomeEmptyWorkspace(): Promise<void> {
    if (await this.closeTabs([...this.tabs])) this.toast("Empty workspace - choose New or Open when you are ready");
  }

  welcomeNewFromTemplate(id: string): void {
    const templates: Record<string, () => MadeDocument> = {
      "poster-event": () => newDocumentFromRequest({ presetId: "print-a3", name: "Event Poster" }),
      "publication-report": () => newDocumentFromRequest({ presetId: "print-a4", pages: 4, name: "Publication" }),
      tabletop: () => newDocumentFromRequest({ presetId: "board-game-poker-card", pages: 3, name: "Tabletop Components" }),
    };
    const make = templates[id] ?? (id ? templates.tabletop : undefined);
    if (!make) {
      this.toast("That template is unavailable");
      return;
    }
    const made = make();
    if (this.loadDocument(made, { fresh: true })) this.toast(`New ${made.name} from template — everything is editable`);
  }

  async welcomeNewFromClipboard(): Promise<boolean> {
    const clipboard = navigator.clipboard as Clipboard | undefined;
    if (!clipboard?.read) {
      this.toast("Clipboard images aren’t available here");
      return false;
    }
    let blob: Blob | null = null;
    try {
      for (const item of await clipboard.read()) {
        const type = item.types.find((t) => t.startsWith("image/"));
        if (type) { blob = await item.getType(type); break; }
      }
    } catch {
      this.toast("Couldn’t read the clipboard (permission?)");
      return false;
    }
    if (!blob) {
      this.toast("No image on the clipboard");
      return false;
    }
    let w = 0, hgt = 0, src = "";
    try {
      const bitmap = await createImageBitmap(blob);
      w = bitmap.width;
      hgt = bitmap.height;
      bitmap.close();
      src = await new Promise<string>((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result));
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(blob!);
      });
    } catch {
      this.toast("Couldn’t read that clipboard image");
      return false;
    }
    if (!w || !hgt) {
      this.toast("Clipboard image has no size");
      return false;
    }
    const made = newDocumentFromRequest({ custom: { w, h: hgt }, name: "Clipboard" });
    const counter = made.idCounter + 2;
    const assetId = `img${(made.idCounter + 1).toString(36)}`;
    const nodeId = `r${counter.toString(36)}`;
    made.doc.assets[assetId] = { id: assetId, src, w, h: hgt };
    made.doc.nodes[nodeId] = {
      id: nodeId, kind: "raster", name: "Image", transform: [1, 0, 0, 1, 0, 0], opacity: 1, visible: true, locked: false,
      blend: "normal", effects: [], assetId, size: { x: w, y: hgt },
    };
    made.doc.surfaces[0].children.push(nodeId);
    made.idCounter = counter;
    if (!this.loadDocument(made, { fresh: true })) return false;
    this.toast(`New ${w} × ${hgt} document from clipboard`);
    return true;
  }

  // ---------------------------------------------------------------- close and exit

  /** The save prompt of a dirty tab: "save", "discard" or "cancel". */
  private async askToSave(tab: Tab): Promise<"save" | "discard" | "cancel"> {
    const answer = await openDialog({
      title: `Save changes to ${tab.session.name}?`,
      message: "Your changes will be lost if you don’t save them.",
      cancelValue: "cancel",
      className: "save-prompt",
      armDelayMs: 150,
      buttons: [
        { label: "Don’t Save", value: "discard", kind: "destructive" },
        { label: "Cancel", value: "cancel" },
        { label: "Save", value: "save", kind: "primary" },
      ],
      keys: (e) => {
        const k = e.key.toLowerCase();
        if (isMac) return e.metaKey && (k === "d" || k === "backspace") ? "discard" : null;
        if (k === "n" && !e.ctrlKey && !e.metaKey) return "discard";
        if (k === "d" && e.ctrlKey && !e.altKey && !e.metaKey) return "discard";
        return null;
      },
    });
    return answer as "save" | "discard" | "cancel";
  }

  async confirmTabCanClose(tab: Tab): Promise<boolean> {
    if (!tab.session.dirty) return true;
    const answer = await this.askToSave(tab);
    if (answer === "cancel") return false;
    if (answer === "discard") return true;
    if (tab.id !== this.activeId) this.activateDocumentTab(tab.id);
    return this.files.save();
  }

  async closeDocumentTab(id: string, options: { prompt?: boolean; keepGuard?: boolean } = {}): Promise<boolean> {
    const tab = this.tabs.find((t) => t.id === id);
    if (!tab) return true;
    if (!this.guard("close", tab)) return false;
    if (tab.id === this.activeId) this.captureActiveDocumentTab();
    if (options.prompt !== false && !(await this.confirmTabCanClose(tab))) return false;
    const handle = tab.session.fileHandle;
    if (handle && !options.keepGuard) this.files.release(handle);
    const at = this.tabs.indexOf(tab);
    if (at < 0) return true;
    this.tabs.splice(at, 1);
    tab.unsubscribe();
    tab.document.dispose();
    if (this.tabs.length === 0) {
      this.activeId = null;
      this.sessions.cancelAll();
      this.renderAll();
    } else if (tab.id === this.activeId) {
      this.activateDocumentTab(this.tabs[Math.min(at, this.tabs.length - 1)]!.id, false);
    } else {
      this.renderAll();
    }
    return true;
  }

  /** Closes tabs in order, the active one last; stops at the first that refuses. */
  async closeTabs(list: Tab[]): Promise<boolean> {
    const previous = this.activeId;
    const ordered = [...list.filter((t) => t.id !== previous), ...list.filter((t) => t.id === previous)];
    for (const tab of ordered) {
      if (!this.tabs.includes(tab)) continue;
      if (tab.session.dirty && tab.id !== this.activeId && !this.sessions.hasPending) this.activateDocumentTab(tab.id);
      if (!(await this.closeDocumentTab(tab.id))) {
        if (previous && this.tabs.some((t) => t.id === previous)) this.activateDocumentTab(previous);
        return false;
      }
      await yieldOnce();
    }
    if (previous && this.tabs.some((t) => t.id === previous)) this.activateDocumentTab(previous);
    return true;
  }

  async closeAllTabsForProgramExit(): Promise<boolean> {
    const active = this.activeTab;
    for (const tab of [...(active ? [active] : []), ...this.tabs.filter((t) => t !== active)]) {
      if (!this.tabs.includes(tab)) continue;
      if (tab.id !== this.activeId) this.activateDocumentTab(tab.id);
      if (!(await this.closeDocumentTab(tab.id))) return false;
      await yieldOnce();
    }
    return true;
  }

  async closeProgram(): Promise<void> {
    if (this.exiting) return;
    this.exiting = true;
    try {
      if (!(await this.closeAllTabsForProgramExit())) return;
      this.exitApproved = true;
      await exitApplication();
    } catch (error) {
      console.error("[window] close failed", error);
      this.exitApproved = false;
      this.toast("Couldn’t close Zarv");
    } finally {
      this.exiting = false;
    }
  }

  bindNativeCloseRequest(): void {
    onCloseRequested(() => {
      if (!this.exitApproved) void this.closeProgram();
    });
  }

  async resetDocument(): Promise<void> {
    const ok = await confirmDialog("Reset document?",
      "This clears the autosaved copy and reloads Zarv with a fresh document. Work not saved to a .zarv file is lost and cannot be undone.",
      "Reset Document", true);
    if (!ok) return;
    try {
      localStorage.removeItem(DOCNAME_KEY);
    } catch {
      // nothing stored, nothing to clear
    }
    location.reload();
  }

  /** The name the first document takes at start-up. */
  static startName(): string {
    return localName();
  }
}
