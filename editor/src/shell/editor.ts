// The editor object: the open documents as tabs, each with its own engine document, journal
// and id counter; creating, opening, switching, saving, reverting and closing them; the
// frame they show in; and program exit.
import { EditSessions, History, Snapshots, journalErrorReporter, type Notification } from "../journal/history";
import { exitApplication, onCloseRequested } from "../native/host";
import { NativeFileHandle, isNativeHandle, relocateFile, reviveHandles } from "../native/files";
import { wrapProject, type DocumentFactory, type ShellDocument } from "./document-port";
import {
  canSaveFiles, download, hasReadWrite, insideHost, pickOpen, pickSave, statHandle,
  type FileHandleLike, type WritableLike,
} from "./files";
import {
  OPEN_TYPES, SAVE_TYPES, ZARV_TYPE, copyNameFor, docNameFromFile, exportFormatFor, fileNameFor, routeFor,
} from "./names";
import { newDocumentFromRequest, type Doc, type MadeDocument, type NewDocumentRequest } from "./newdoc";
import type { PresetCategory } from "./presets";
import { readPrefs, updatePrefs, type Prefs } from "./prefs";
import { readRecents, withRecent, withoutRecent, writeRecents, type RecentEntry } from "./recents";
import { FileSession } from "./session";
import { WriteQueue } from "./write-queue";
import { confirmDialog, isModalOpen, openDialog } from "./ui/dialog";
import { h } from "./ui/dom";
import { buildFrame, type Frame } from "./ui/frame";
import { MenuBar, closeMenus, showContextMenu, type MenuEntry } from "./ui/menu";
import { Toasts } from "./ui/toast";
import { openWelcome, type WelcomeStage } from "./welcome";

export const DOCNAME_KEY = "zarv:docname:v1";

export interface Tab {
  id: string;
  document: ShellDocument;
  history: History;
  snapshots: Snapshots;
  session: FileSession<FileHandleLike>;
  selection: string[];
  surfaceFocus: string | null;
  canvasId: string | null;
  canvasViews: Record<string, unknown>;
  unsubscribe: () => void;
  /** What loading repaired in the file, or "". */
  repairs: string;
}

export interface WriteSnapshot {
  tabId: string;
  text: string;
  revision: number;
  name: string;
}

export type GuardAnswer = "write" | "rewrite" | "copy" | "cancel";
export type TabGuard = (action: "open" | "switch" | "close", tab: Tab | null) => boolean;

function tabId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  return "doc-tab-" + (uuid ?? `${Date.now().toString(36)}-${Math.floor(Math.random() * 1e12).toString(36)}`);
}

function localName(): string {
  try {
    return localStorage.getItem(DOCNAME_KEY) || "Untitled";
  } catch {
    return "Untitled";
  }
}

const openedMessage = (base: string, repairs: string) => (repairs ? `${base}. ${repairs}` : base);
const yieldOnce = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const isMac = /Mac|iPhone|iPad/.test(globalThis.navigator?.platform ?? "");

export class Editor {
  readonly tabs: Tab[] = [];
  activeId: string | null = null;
  prefs: Prefs = readPrefs();
  readonly toasts = new Toasts();
  readonly menubar = new MenuBar();
  readonly writes = new WriteQueue();
  readonly sessions = new EditSessions();
  readonly frame: Frame;
  /** Importers by kind ("psd", "svg", "pdf", "raw", …): each makes a new document from a file. */
  readonly importers = new Map<string, (file: File, handle: FileHandleLike | null) => Promise<boolean>>();
  /** Exporters by Save As format name ("PNG", "PDF", …): each writes a copy of the tab's document. */
  readonly exporters = new Map<string, (tab: Tab, handle: FileHandleLike) => Promise<boolean>>();
  /** Consulted before a tab opens, switches or closes (books lock chapters this way). */
  readonly tabGuards: TabGuard[] = [];
  /** Told whenever the active document or its content may have changed (the stage redraws). */
  readonly viewListeners = new Set<() => void>();
  /** A page thumbnail of the active document as a PNG data URL (null until the stage is up). */
  surfaceThumbnail: (surfaceId: string, maxW?: number, maxH?: number) => string | null = () => null;
  private guards = new WeakMap<object, { lastModified: number; size: number }>();
  private prepared = new WeakMap<object, Promise<WritableLike | null>>();
  private exiting = false;
  private exitApproved = false;
  private reportError = journalErrorReporter((m) => this.toast(m));

  constructor(readonly factory: DocumentFactory, readonly mount: HTMLElement) {
    this.frame = buildFrame(this.menubar, this.toasts);
    mount.replaceChildren(this.frame.root);
    mount.classList.remove("boot");
    this.frame.newTabButton.addEventListener("click", () => void this.openWelcome("new"));
    this.frame.emptyNew.addEventListener("click", () => void this.openWelcome("new"));
    this.frame.emptyOpen.addEventListener("click", () => void this.openViaPicker());
    this.applyTheme();
  }

  // ---------------------------------------------------------------- tabs

  get activeTab(): Tab | null {
    return this.tabs.find((t) => t.id === this.activeId) ?? null;
  }

  private guard(action: "open" | "switch" | "close", tab: Tab | null): boolean {
    return this.tabGuards.every((g) => g(action, tab));
  }

  toast(message: string): void {
    this.toasts.show(message);
  }

  /** Opens a project text as a new tab. Answers the tab, or null with the refusal shown. */
  loadText(text: string, options: { name: string; handle?: FileHandleLike | null; fresh?: boolean; at?: number }): Tab | { message: string } {
    if (!this.guard("open", null)) return { message: "" };
    const opened = this.factory.open(text);
    if (!opened.ok) return { message: opened.message };
    const document = opened.document;
    const history = new History(document, this.prefs.general.historyStates, this.reportError);
    const session = new FileSession<FileHandleLike>(options.name, options.handle ?? null, !options.fresh && !!options.handle);
    const tab: Tab = {
      id: tabId(), document, history, snapshots: new Snapshots(), session,
      selection: [], surfaceFocus: null, canvasId: null, canvasViews: {}, unsubscribe: () => {},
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
    if (n.documentChanged) tab.session.markDirty();
    if (tab.id === this.activeId) {
      this.renderPanels();
      this.renderStatus();
    }
    this.renderDocumentTabs();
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
    const doc = tab.document.read();
    const ids = new Set(Object.keys(doc.nodes ?? {}));
    tab.selection = tab.selection.filter((s) => ids.has(s));
    this.renderAll();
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
    this.renderDocumentTabs();
    this.renderPanels();
    this.renderStatus();
    this.menubar.render();
    const empty = this.tabs.length === 0;
    this.frame.emptyState.hidden = !empty;
    this.frame.canvas.hidden = empty;
  }

  renderDocumentTabs(): void {
    const strip = this.frame.tabs;
    const focusedId = (document.activeElement as HTMLElement | null)?.closest?.<HTMLElement>("[role=tab]")?.dataset.tabId;
    strip.replaceChildren(...this.tabs.map((tab) => {
      const active = tab.id === this.activeId;
      const close = h("button", { type: "button", class: "tab-close", title: `Close ${tab.session.name}`, "aria-label": `Close ${tab.session.name}`, tabindex: "-1" }, "x");
      const el = h("div", {
        class: `tab${active ? " active" : ""}`, role: "tab", "aria-selected": String(active), tabindex: active ? "0" : "-1",
        "data-tab-id": tab.id, title: tab.session.fileHandle?.name ?? tab.session.name,
      },
      h("span", { class: "tab-name" }, tab.session.name),
      tab.session.dirty ? h("span", { class: "tab-dirty", "aria-label": "Unsaved changes", role: "img" }, "*") : null,
      close);
      close.addEventListener("click", (e) => { e.stopPropagation(); void this.closeDocumentTab(tab.id); });
      el.addEventListener("click", () => this.activateDocumentTab(tab.id));
      el.addEventListener("auxclick", (e) => { if (e.button === 1) { e.preventDefault(); void this.closeDocumentTab(tab.id); } });
      el.addEventListener("mousedown", (e) => { if (e.button === 1) e.preventDefault(); });
      el.addEventListener("keydown", (e) => this.onTabKey(e, tab));
      el.addEventListener("contextmenu", (e) => {
        e.preventDefault();
        showContextMenu(this.tabMenu(tab), e.clientX, e.clientY, `${tab.session.name} tab`);
      });
      return el;
    }));
    if (focusedId) strip.querySelector<HTMLElement>(`[data-tab-id="${focusedId}"]`)?.focus();
  }

  private onTabKey(e: KeyboardEvent, tab: Tab): void {
    const els = [...this.frame.tabs.querySelectorAll<HTMLElement>("[role=tab]")];
    const i = els.indexOf(e.currentTarget as HTMLElement);
    const move = (to: number) => {
      e.preventDefault();
      for (const el of els) el.tabIndex = -1;
      const target = els[(to + els.length) % els.length]!;
      target.tabIndex = 0;
      target.focus();
    };
    switch (e.key) {
      case "ArrowRight": return move(i + 1);
      case "ArrowLeft": return move(i - 1);
      case "Home": return move(0);
      case "End": return move(els.length - 1);
      case "Enter":
      case " ":
        e.preventDefault();
        this.activateDocumentTab(tab.id);
        this.frame.tabs.querySelector<HTMLElement>(`[data-tab-id="${tab.id}"]`)?.focus();
        return;
      case "Delete":
      case "Backspace":
        e.preventDefault();
        void this.closeDocumentTab(tab.id).then(() => this.frame.tabs.querySelector<HTMLElement>("[role=tab][tabindex='0']")?.focus());
        return;
      case "ContextMenu":
      case "F10":
        if (e.key === "F10" && !e.shiftKey) return;
        e.preventDefault();
        {
          const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
          showContextMenu(this.tabMenu(tab), r.left, r.bottom, `${tab.session.name} tab`);
        }
    }
  }

  private tabMenu(tab: Tab): MenuEntry[] {
    const i = this.tabs.indexOf(tab);
    const entries: MenuEntry[] = [
      { id: "file.closeTab", label: "Close", run: () => void this.closeDocumentTab(tab.id) },
      {
        id: "file.closeOtherTabs", label: "Close Others", run: () => void this.closeTabs(this.tabs.filter((t) => t !== tab)),
        disabledReason: () => (this.tabs.length > 1 ? null : "No other documents are open"),
      },
      {
        id: "file.closeTabsToRight", label: "Close Tabs to the Right", run: () => void this.closeTabs(this.tabs.slice(i + 1)),
        disabledReason: () => (i < this.tabs.length - 1 ? null : "No tabs to the right"),
      },
      { id: "file.closeAllTabs", label: "Close All", run: () => void this.closeTabs([...this.tabs]) },
    ];
    if (insideHost()) {
      const unsaved = () => (tab.session.fileHandle ? null : "Save the document first");
      entries.push({ separator: true },
        { id: "file.copyFilePath", label: "Copy File Path", run: () => void this.copyFilePath(tab), disabledReason: unsaved });
    }
    return entries;
  }

  private async copyFilePath(tab: Tab): Promise<void> {
    const handle = tab.session.fileHandle;
    if (!handle || !isNativeHandle(handle)) {
      this.toast(`Save ${tab.session.name} first: it isn’t a file on disk yet`);
      return;
    }
    try {
      await navigator.clipboard.writeText(handle.nativePath);
      this.toast("Copied the file path");
    } catch {
      this.toast("Couldn’t copy the file path");
    }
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
    const doc = tab.document.read();
    const surface = doc.surfaces?.[0];
    this.frame.docInfo.textContent = surface ? `${surface.name} · ${surface.frame.w} × ${surface.frame.h}` : "";
    document.title = `${tab.session.title()} — Zarv`;
  }

  renderPanels(): void {
    const tab = this.activeTab;
    const { layers, properties, history } = this.frame;
    if (!tab) {
      layers.replaceChildren();
      properties.replaceChildren();
      history.replaceChildren();
      return;
    }
    const doc = tab.document.read();
    layers.replaceChildren(h("ul", { class: "layer-list" }, (doc.surfaces ?? []).map((s: Doc) =>
      h("li", {}, h("span", { class: "layer-surface" }, s.name),
        h("ul", {}, [...(s.children ?? [])].reverse().map((id: string) => h("li", { class: "layer-node" }, doc.nodes?.[id]?.name ?? id)))))));
    const surface = doc.surfaces?.[0];
    properties.replaceChildren(surface
      ? h("dl", { class: "props" }, h("dt", {}, "Size"), h("dd", {}, `${surface.frame.w} × ${surface.frame.h}`),
        surface.print ? [h("dt", {}, "Resolution"), h("dd", {}, `${surface.print.dpi} dpi`)] : [],
        h("dt", {}, "Surfaces"), h("dd", {}, String(doc.surfaces.length)))
      : h("p", { class: "muted" }, "No surface"));
    const rows = tab.history.rows();
    const applied = tab.history.appliedCount();
    history.replaceChildren(...rows.map((row, index) => h("li", {
      class: `history-row${row.undone ? " undone" : ""}${index === applied ? " current" : ""}`, "data-category": row.category,
    }, h("button", { type: "button", onclick: () => { this.sessions.cancelAll(); tab.history.jumpTo(index); } }, row.label))),
    ...tab.snapshots.list.map((snap) => h("li", { class: "history-row snapshot" },
      h("button", { type: "button", onclick: () => { const m = tab.snapshots.restore(tab.history, snap.id); if (m) this.toast(m); } }, snap.name))));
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
    this.renderPanels();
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

  // ---------------------------------------------------------------- open

  async openViaPicker(): Promise<boolean> {
    try {
      const picked = await pickOpen(OPEN_TYPES);
      if (!picked) return false;
      return await this.welcomeOpenFile(picked.file, picked.handle);
    } catch (error) {
      console.error("[open] picker failed:", error);
      this.toast("Couldn’t open that file");
      return false;
    }
  }

  private async tabForHandle(handle: FileHandleLike): Promise<Tab | null> {
    for (const tab of this.tabs) {
      const other = tab.session.fileHandle;
      if (!other) continue;
      try {
        if (other === handle || (await other.isSameEntry(handle))) return tab;
      } catch {
        // A handle that cannot compare is not the same file.
      }
    }
    return null;
  }

  /** Opens a chosen file: importers by extension, everything else as a project file. */
  async welcomeOpenFile(file: File, handle: FileHandleLike | null = null): Promise<boolean> {
    const route = routeFor(file.name);
    if (route.kind === "import") {
      const importer = this.importers.get(route.importer);
      if (importer) return importer(file, handle);
      this.toast(`${file.name}: this file type cannot be opened yet`);
      return false;
    }
    if (handle) {
      const open = await this.tabForHandle(handle);
      if (open) {
        this.activateDocumentTab(open.id);
        this.toast(`${open.session.name} is already open`);
        return true;
      }
    }
    let text: string;
    try {
      text = await file.text();
    } catch {
      this.toast("Couldn’t read that file");
      return false;
    }
    const name = docNameFromFile(file.name);
    const result = this.loadText(text, { name, handle });
    if ("message" in result) {
      if (result.message) this.toast(result.message);
      return false;
    }
    if (handle) {
      this.guards.set(handle, { lastModified: file.lastModified, size: file.size });
      this.prepareWritable(handle);
      await this.addRecent(result, handle);
    }
    this.toast(openedMessage(`Opened ${name}.zarv`, result.repairs));
    return true;
  }

  recentEntryFor(name: string, handle: FileHandleLike | null, doc: Doc): RecentEntry {
    const frame = doc.surfaces?.[0]?.frame;
    return { name, handle, openedAt: Date.now(), width: Math.round(frame?.w ?? 0), height: Math.round(frame?.h ?? 0) };
  }

  private async addRecent(tab: Tab, handle: FileHandleLike): Promise<void> {
    const list = await withRecent(await readRecents(), this.recentEntryFor(tab.session.name, handle, tab.document.read()));
    await writeRecents(list);
  }

  async forgetRecent(entry: RecentEntry): Promise<void> {
    await writeRecents(await withoutRecent(await readRecents(), entry));
  }

  async openRecent(entry: RecentEntry): Promise<boolean> {
    // Entries read from storage may still hold their handle in its stored form.
    let handle = reviveHandles(entry.handle) as FileHandleLike | null;
    try {
      if (insideHost()) {
        if (!handle || !isNativeHandle(handle) || !(await hasReadWrite(handle, false))) {
          const found = await relocateFile(`${entry.name}.zarv`);
          if (!found) return false;
          if (docNameFromFile(found.name) !== entry.name) await this.forgetRecent(entry);
          handle = found;
        }
      } else {
        if (!handle) {
          this.toast("That file moved or was deleted — removed from recents");
          await this.forgetRecent(entry);
          return false;
        }
        if (!(await hasReadWrite(handle, true))) {
          this.toast("Permission denied for that file");
          return false;
        }
      }
      const open = await this.tabForHandle(handle);
      if (open) {
        this.activateDocumentTab(open.id);
        this.toast(`${open.session.name}.zarv is already open`);
        return true;
      }
      let file: File;
      try {
        file = await handle.getFile();
      } catch (error) {
        if (error instanceof DOMException && error.name === "NotFoundError") {
          await this.forgetRecent(entry);
          this.toast("That file moved or was deleted — removed from recents");
          return false;
        }
        throw error;
      }
      const name = docNameFromFile(file.name);
      const result = this.loadText(await file.text(), { name, handle });
      if ("message" in result) {
        if (result.message !== "") this.toast("That file is no longer a valid .zarv");
        return false;
      }
      this.guards.set(handle, { lastModified: file.lastModified, size: file.size });
      this.prepareWritable(handle);
      await this.addRecent(result, handle);
      this.toast(openedMessage(`Opened ${name}.zarv`, result.repairs));
      return true;
    } catch (error) {
      console.error("[open] recent file failed:", error);
      this.toast("Couldn’t open that file — try again");
      return false;
    }
  }

  // ---------------------------------------------------------------- save

  captureDocumentWriteSnapshot(id = this.activeId): WriteSnapshot | null {
    const tab = this.tabs.find((t) => t.id === id);
    if (!tab) return null;
    return { tabId: tab.id, text: tab.document.serialise(), revision: tab.history.revision, name: tab.session.name };
  }

  queueWrite<T>(job: () => Promise<T>): Promise<T> {
    return this.writes.run(job);
  }

  private prepareWritable(handle: FileHandleLike): void {
    // Only the host's writables are free to make: a browser writable holds a swap file.
    if (!(handle instanceof NativeFileHandle)) return;
    const ready = handle.createWritable({ keepExistingData: false }).catch(() => null);
    this.prepared.set(handle, ready);
  }

  private async writableFor(handle: FileHandleLike): Promise<WritableLike> {
    const ready = this.prepared.get(handle);
    this.prepared.delete(handle);
    return (ready && (await ready)) || handle.createWritable({ keepExistingData: false });
  }

  private async refreshGuard(handle: FileHandleLike): Promise<void> {
    try {
      this.guards.set(handle, await statHandle(handle));
    } catch {
      this.guards.delete(handle);
    }
  }

  async writeDocTo(snapshot: WriteSnapshot, handle: FileHandleLike, adopt?: { name: string }): Promise<true | "stale" | "failed"> {
    try {
      const writable = await this.writableFor(handle);
      await writable.write(snapshot.text);
      await writable.close();
    } catch (error) {
      console.error("[save] write failed:", error);
      return "failed";
    }
    const tab = this.tabs.find((t) => t.id === snapshot.tabId);
    if (!tab) return true;
    const change = adopt ? { handle, name: adopt.name } : { handle };
    if (tab.history.revision === snapshot.revision) {
      tab.session.markSaved(change);
      return true;
    }
    tab.session.adopt(change);
    tab.session.lastSavedAt = Date.now();
    return "stale";
  }

  async writeCopyTo(snapshot: WriteSnapshot, handle: FileHandleLike): Promise<boolean> {
    try {
      const writable = await handle.createWritable({ keepExistingData: false });
      await writable.write(snapshot.text);
      await writable.close();
      return true;
    } catch (error) {
      console.error("[save] copy failed:", error);
      return false;
    }
  }

  async confirmGuardedWrite(handle: FileHandleLike, name: string): Promise<GuardAnswer> {
    const stored = this.guards.get(handle);
    if (!stored) return "write";
    let state: "unchanged" | "changed" | "missing";
    try {
      const now = await statHandle(handle);
      state = now.lastModified === stored.lastModified && now.size === stored.size ? "unchanged" : "changed";
    } catch {
      state = "missing";
    }
    if (state === "unchanged") return "write";
    const missing = state === "missing";
    const answer = await openDialog({
      title: `“${name}” changed on disk`,
      message: missing ? "The file was moved or deleted after you opened it." : "Someone else saved this file after you opened it. Saving now would replace their changes.",
      cancelValue: "cancel",
      className: "guard-dialog",
      buttons: [
        { label: "Save as a copy…", value: "copy", kind: "primary", hint: "Keep their version and save yours under a new name." },
        { label: missing ? "Save it again here" : "Replace their version", value: "replace", kind: "destructive", hint: "Your version overwrites the file on disk." },
        { label: "Continue", value: "cancel" },
      ],
    });
    if (answer === "copy") return "copy";
    if (answer !== "replace") return "cancel";
    const prepared = this.prepared.get(handle);
    this.prepared.delete(handle);
    void prepared?.then((w) => w?.abort?.());
    return missing ? "rewrite" : "write";
  }

  downloadFallback(snapshot = this.captureDocumentWriteSnapshot()): boolean {
    if (!snapshot) return false;
    const fileName = fileNameFor(snapshot.name);
    download(fileName, snapshot.text);
    // The page cannot know whether the download really happened, so the document stays as
    // it was (a dirty one still asks before closing).
    this.renderAll();
    this.toast(`Saved ${fileName}`);
    return true;
  }

  private afterSave(handle: FileHandleLike): void {
    this.prepareWritable(handle);
    this.renderAll();
  }

  async save(snapshot?: WriteSnapshot): Promise<boolean> {
    if (isModalOpen()) {
      this.toast("Close the dialog first, then save.");
      return false;
    }
    const tab = this.tabs.find((t) => t.id === (snapshot?.tabId ?? this.activeId));
    if (!tab) return false;
    try {
      const shot = snapshot ?? this.captureDocumentWriteSnapshot(tab.id)!;
      if (!canSaveFiles()) return this.downloadFallback(shot) && !tab.session.dirty;
      const handle = tab.session.fileHandle;
      if (!handle) return await this.saveAs(shot);
      const answer = await this.confirmGuardedWrite(handle, handle.name);
      if (answer === "copy") return await this.saveAs(shot);
      if (answer === "cancel") return false;
      const result = await this.queueWrite(() => this.writeDocTo(shot, handle));
      if (result === "failed") {
        if (answer === "rewrite") {
          this.toast(`Couldn’t put ${tab.session.name}.zarv back there: choose where to save it`);
          return await this.saveAs(shot);
        }
        this.toast("Couldn’t save — try Save As");
        return false;
      }
      await this.refreshGuard(handle);
      this.afterSave(handle);
      this.toast(result === "stale" ? "Saved snapshot, but newer edits still need saving" : `Saved ${tab.session.name}.zarv`);
      return !tab.session.dirty;
    } catch (error) {
      console.error("[save] failed:", error);
      this.toast("Couldn’t save — try Save As");
      return false;
    }
  }

  async saveAs(snapshot?: WriteSnapshot): Promise<boolean> {
    if (isModalOpen() && !snapshot) {
      this.toast("Close the dialog first, then save.");
      return false;
    }
    const tab = this.tabs.find((t) => t.id === (snapshot?.tabId ?? this.activeId));
    if (!tab) return false;
    try {
      const shot = snapshot ?? this.captureDocumentWriteSnapshot(tab.id)!;
      if (!canSaveFiles()) return this.downloadFallback(shot) && !tab.session.dirty;
      const previous = tab.session.fileHandle;
      const handle = await pickSave(fileNameFor(tab.session.name), SAVE_TYPES, previous);
      if (!handle) return false;
      const format = exportFormatFor(handle.name);
      if (format) {
        // An export leaves the document's own file and name as they are.
        const exporter = this.exporters.get(format);
        if (exporter) return await exporter(tab, handle);
        this.toast(`Exporting ${format} isn’t available yet: the document was not saved`);
        return false;
      }
      const name = docNameFromFile(handle.name);
      const result = await this.queueWrite(() => this.writeDocTo(shot, handle, { name }));
      if (result === "failed") {
        this.toast("Couldn’t write that file");
        return false;
      }
      await this.refreshGuard(handle);
      if (previous && previous !== handle && !(await previous.isSameEntry(handle).catch(() => false))) {
        this.guards.delete(previous);
        this.prepared.delete(previous);
      }
      await this.addRecent(tab, handle);
      this.afterSave(handle);
      this.toast(result === "stale" ? "Saved snapshot, but newer edits still need saving" : `Saved ${name}.zarv`);
      return !tab.session.dirty;
    } catch (error) {
      console.error("[save] save as failed:", error);
      this.toast("Couldn’t save that file");
      return false;
    }
  }

  async saveCopy(): Promise<boolean> {
    const tab = this.activeTab;
    if (!tab) return false;
    if (isModalOpen()) {
      this.toast("Close the dialog first, then save.");
      return false;
    }
    const shot = this.captureDocumentWriteSnapshot(tab.id)!;
    const copyName = copyNameFor(tab.session.name);
    if (!canSaveFiles()) {
      download(`${copyName}.zarv`, shot.text);
      this.toast(`Saved a copy: ${copyName}.zarv`);
      return true;
    }
    try {
      const handle = await pickSave(`${copyName}.zarv`, [ZARV_TYPE], tab.session.fileHandle);
      if (!handle) return false;
      const own = tab.session.fileHandle;
      if (own && (own === handle || (await own.isSameEntry(handle).catch(() => false)))) {
        this.toast("That is this document’s own file: use Save to write it, or pick another name for the copy");
        return false;
      }
      const other = await this.tabForHandle(handle);
      if (other) {
        this.toast(`“${other.session.name}” is open from that file: pick another name for the copy`);
        return false;
      }
      const ok = await this.queueWrite(() => this.writeCopyTo(shot, handle));
      this.toast(ok ? `Saved a copy: ${handle.name}` : "Couldn’t save the copy");
      return ok;
    } catch (error) {
      console.error("[save] copy failed:", error);
      this.toast("Couldn’t save the copy");
      return false;
    }
  }

  async revert(): Promise<boolean> {
    const tab = this.activeTab;
    if (!tab) return false;
    const handle = tab.session.fileHandle;
    if (!handle) {
      this.toast("Save the document to a file first: there is no saved version to go back to");
      return false;
    }
    if (tab.session.dirty && !(await confirmDialog(`Revert to the saved “${tab.session.name}”?`,
      "Your unsaved changes will be lost. Revert can’t be undone.", "Revert", true))) return false;
    let text: string, file: File;
    try {
      file = await handle.getFile();
      text = await file.text();
    } catch {
      this.toast("Couldn’t read the saved file");
      return false;
    }
    const at = this.tabs.indexOf(tab);
    const result = this.loadText(text, { name: tab.session.name, handle, at: at + 1 });
    if ("message" in result) {
      this.toast("The saved file is no longer a valid .zarv");
      return false;
    }
    if (!(await this.closeDocumentTab(tab.id, { prompt: false, keepGuard: true }))) {
      await this.closeDocumentTab(result.id, { prompt: false, keepGuard: true });
      this.activateDocumentTab(tab.id);
      this.toast("Couldn’t revert: the document stays as it was");
      return false;
    }
    this.guards.set(handle, { lastModified: file.lastModified, size: file.size });
    this.activateDocumentTab(result.id);
    this.toast(`Reverted to the saved ${tab.session.name}.zarv`);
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
    return this.save();
  }

  async closeDocumentTab(id: string, options: { prompt?: boolean; keepGuard?: boolean } = {}): Promise<boolean> {
    const tab = this.tabs.find((t) => t.id === id);
    if (!tab) return true;
    if (!this.guard("close", tab)) return false;
    if (tab.id === this.activeId) this.captureActiveDocumentTab();
    if (options.prompt !== false && !(await this.confirmTabCanClose(tab))) return false;
    const handle = tab.session.fileHandle;
    if (handle && !options.keepGuard) {
      this.guards.delete(handle);
      void this.prepared.get(handle)?.then((w) => w?.abort?.());
      this.prepared.delete(handle);
    }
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
