// Documents and their files: Open (the picker, a chosen file, a recent file), Save, Save As (a
// project file or, by the name's extension, an export), Save a Copy and Revert. Every write runs
// on one queue, and a save writes the document as it was when Save was chosen: edits made
// while it runs stay unsaved, and the user is told so.
import { isNativeHandle, relocateFile, reviveHandles } from "../native/files";
import { FileGuard } from "./file-guard";
import { canSaveFiles, download, hasReadWrite, insideHost, pickOpen, pickSave, type FileHandleLike } from "./files";
import { ZARV_TYPE, copyNameFor, docNameFromFile, exportFormatFor, fileNameFor, openTypes, routeFor, saveTypes } from "./names";
import type { Doc } from "./newdoc";
import { readRecents, withRecent, withoutRecent, writeRecents, type RecentEntry } from "./recents";
import type { Tab } from "./tab";
import { confirmDialog, isModalOpen } from "./ui/dialog";
import { WriteQueue } from "./write-queue";

/** A document's text at the moment Save was chosen, and the revision it belongs to. */
export interface WriteSnapshot {
  tabId: string;
  text: string;
  revision: number;
  name: string;
}

/** Makes a new document from a file of its kind ("psd", "svg", "pdf", "raw", …). */
export type Importer = (file: File, handle: FileHandleLike | null) => Promise<boolean>;
/** Writes a copy of a tab's document in its format ("PNG", "PDF", …). */
export type Exporter = (tab: Tab, handle: FileHandleLike) => Promise<boolean>;

export interface LoadOptions { name: string; handle?: FileHandleLike | null; fresh?: boolean; at?: number }

/** What the file service needs of the editor. */
export interface DocumentFilesHost {
  readonly tabs: readonly Tab[];
  readonly activeId: string | null;
  readonly activeTab: Tab | null;
  readonly importers: ReadonlyMap<string, Importer>;
  readonly exporters: ReadonlyMap<string, Exporter>;
  loadText(text: string, options: LoadOptions): Tab | { message: string };
  activateDocumentTab(id: string): void;
  closeDocumentTab(id: string, options?: { prompt?: boolean; keepGuard?: boolean }): Promise<boolean>;
  renderAll(): void;
  toast(message: string): void;
}

const openedMessage = (base: string, repairs: string) => (repairs ? `${base}. ${repairs}` : base);
const CLOSE_DIALOG_FIRST = "Close the dialog first, then save.";

export class DocumentFiles {
  readonly writes = new WriteQueue();
  private readonly guard = new FileGuard();

  constructor(private readonly host: DocumentFilesHost) {}

  // ---------------------------------------------------------------- open

  async openViaPicker(): Promise<boolean> {
    try {
      // Only what something can read: a type offered and then refused would waste the pick.
      const picked = await pickOpen(openTypes(this.host.importers));
      if (!picked) return false;
      return await this.openFile(picked.file, picked.handle);
    } catch (error) {
      console.error("[open] picker failed:", error);
      this.host.toast("Couldn’t open that file");
      return false;
    }
  }

  /** Opens a chosen file: importers by extension, everything else as a project file. */
  async openFile(file: File, handle: FileHandleLike | null = null): Promise<boolean> {
    const route = routeFor(file.name);
    if (route.kind === "import") {
      const importer = this.host.importers.get(route.importer);
      if (importer) return importer(file, handle);
      this.host.toast(`${file.name}: this file type cannot be opened yet`);
      return false;
    }
    if (handle && (await this.showIfOpen(handle, ""))) return true;
    let text: string;
    try {
      text = await file.text();
    } catch {
      this.host.toast("Couldn’t read that file");
      return false;
    }
    const name = docNameFromFile(file.name);
    const result = this.host.loadText(text, { name, handle });
    if ("message" in result) {
      if (result.message) this.host.toast(result.message);
      return false;
    }
    if (handle) await this.adoptOpened(result, handle, file);
    this.host.toast(openedMessage(`Opened ${name}.zarv`, result.repairs));
    return true;
  }

  async openRecent(entry: RecentEntry): Promise<boolean> {
    try {
      const handle = await this.reachRecent(entry);
      if (!handle) return false;
      if (await this.showIfOpen(handle, ".zarv")) return true;
      let file: File;
      try {
        file = await handle.getFile();
      } catch (error) {
        if (error instanceof DOMException && error.name === "NotFoundError") {
          await this.forgetRecent(entry);
          this.host.toast("That file moved or was deleted — removed from recents");
          return false;
        }
        throw error;
      }
      const name = docNameFromFile(file.name);
      const result = this.host.loadText(await file.text(), { name, handle });
      if ("message" in result) {
        if (result.message !== "") this.host.toast("That file is no longer a valid .zarv");
        return false;
      }
      await this.adoptOpened(result, handle, file);
      this.host.toast(openedMessage(`Opened ${name}.zarv`, result.repairs));
      return true;
    } catch (error) {
      console.error("[open] recent file failed:", error);
      this.host.toast("Couldn’t open that file — try again");
      return false;
    }
  }

  /** A recent file's handle with permission to use it, or null with the reason shown. */
  private async reachRecent(entry: RecentEntry): Promise<FileHandleLike | null> {
    // Entries read from storage may still hold their handle in its stored form.
    const handle = reviveHandles(entry.handle) as FileHandleLike | null;
    if (insideHost()) {
      if (handle && isNativeHandle(handle) && (await hasReadWrite(handle, false))) return handle;
      const found = await relocateFile(`${entry.name}.zarv`);
      if (!found) return null;
      if (docNameFromFile(found.name) !== entry.name) await this.forgetRecent(entry);
      return found;
    }
    if (!handle) {
      this.host.toast("That file moved or was deleted — removed from recents");
      await this.forgetRecent(entry);
      return null;
    }
    if (!(await hasReadWrite(handle, true))) {
      this.host.toast("Permission denied for that file");
      return null;
    }
    return handle;
  }

  async forgetRecent(entry: RecentEntry): Promise<void> {
    await writeRecents(await withoutRecent(await readRecents(), entry));
  }

  recentEntryFor(name: string, handle: FileHandleLike | null, doc: Doc): RecentEntry {
    const frame = doc.surfaces?.[0]?.frame;
    return { name, handle, openedAt: Date.now(), width: Math.round(frame?.w ?? 0), height: Math.round(frame?.h ?? 0) };
  }

  /** Brings the tab already open from this file to the front; false when there is none. */
  private async showIfOpen(handle: FileHandleLike, suffix: string): Promise<boolean> {
    const open = await this.tabForHandle(handle);
    if (!open) return false;
    this.host.activateDocumentTab(open.id);
    this.host.toast(`${open.session.name}${suffix} is already open`);
    return true;
  }

  private async tabForHandle(handle: FileHandleLike): Promise<Tab | null> {
    for (const tab of this.host.tabs) {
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

  private async adoptOpened(tab: Tab, handle: FileHandleLike, file: File): Promise<void> {
    this.guard.remember(handle, file);
    this.guard.prepareWritable(handle);
    await this.addRecent(tab, handle);
  }

  private async addRecent(tab: Tab, handle: FileHandleLike): Promise<void> {
    const list = await withRecent(await readRecents(), this.recentEntryFor(tab.session.name, handle, tab.document.read()));
    await writeRecents(list);
  }

  /** The tab of this file closed: nothing more to watch or prepare there. */
  release(handle: FileHandleLike): void {
    this.guard.forget(handle);
  }

  // ---------------------------------------------------------------- save

  captureWriteSnapshot(id = this.host.activeId): WriteSnapshot | null {
    const tab = this.host.tabs.find((t) => t.id === id);
    if (!tab) return null;
    return { tabId: tab.id, text: tab.document.serialise(), revision: tab.history.revision, name: tab.session.name };
  }

  queueWrite<T>(job: () => Promise<T>): Promise<T> {
    return this.writes.run(job);
  }

  async save(snapshot?: WriteSnapshot): Promise<boolean> {
    if (isModalOpen()) {
      this.host.toast(CLOSE_DIALOG_FIRST);
      return false;
    }
    const tab = this.tabOf(snapshot);
    if (!tab) return false;
    try {
      const shot = snapshot ?? this.captureWriteSnapshot(tab.id)!;
      if (!canSaveFiles()) return this.downloadFallback(shot) && !tab.session.dirty;
      const handle = tab.session.fileHandle;
      if (!handle) return await this.saveAs(shot);
      const answer = await this.guard.confirmWrite(handle, handle.name);
      if (answer === "copy") return await this.saveAs(shot);
      if (answer === "cancel") return false;
      const result = await this.queueWrite(() => this.writeDocTo(shot, handle));
      if (result === "failed") {
        if (answer === "rewrite") {
          this.host.toast(`Couldn’t put ${tab.session.name}.zarv back there: choose where to save it`);
          return await this.saveAs(shot);
        }
        this.host.toast("Couldn’t save — try Save As");
        return false;
      }
      await this.guard.refresh(handle);
      this.afterSave(handle);
      this.host.toast(result === "stale" ? "Saved snapshot, but newer edits still need saving" : `Saved ${tab.session.name}.zarv`);
      return !tab.session.dirty;
    } catch (error) {
      console.error("[save] failed:", error);
      this.host.toast("Couldn’t save — try Save As");
      return false;
    }
  }

  async saveAs(snapshot?: WriteSnapshot): Promise<boolean> {
    if (isModalOpen() && !snapshot) {
      this.host.toast(CLOSE_DIALOG_FIRST);
      return false;
    }
    const tab = this.tabOf(snapshot);
    if (!tab) return false;
    try {
      const shot = snapshot ?? this.captureWriteSnapshot(tab.id)!;
      if (!canSaveFiles()) return this.downloadFallback(shot) && !tab.session.dirty;
      const previous = tab.session.fileHandle;
      const handle = await pickSave(fileNameFor(tab.session.name), saveTypes(this.host.exporters), previous);
      if (!handle) return false;
      const format = exportFormatFor(handle.name);
      if (format) return await this.exportTo(format, tab, handle);
      const name = docNameFromFile(handle.name);
      const result = await this.queueWrite(() => this.writeDocTo(shot, handle, { name }));
      if (result === "failed") {
        this.host.toast("Couldn’t write that file");
        return false;
      }
      await this.guard.refresh(handle);
      if (previous && previous !== handle && !(await previous.isSameEntry(handle).catch(() => false))) this.guard.forget(previous);
      await this.addRecent(tab, handle);
      this.afterSave(handle);
      this.host.toast(result === "stale" ? "Saved snapshot, but newer edits still need saving" : `Saved ${name}.zarv`);
      return !tab.session.dirty;
    } catch (error) {
      console.error("[save] save as failed:", error);
      this.host.toast("Couldn’t save that file");
      return false;
    }
  }

  /** An export leaves the document's own file and name as they are. */
  private async exportTo(format: string, tab: Tab, handle: FileHandleLike): Promise<boolean> {
    const exporter = this.host.exporters.get(format);
    if (exporter) return await exporter(tab, handle);
    this.host.toast(`Exporting ${format} isn’t available yet: the document was not saved`);
    return false;
  }

  async saveCopy(): Promise<boolean> {
    const tab = this.host.activeTab;
    if (!tab) return false;
    if (isModalOpen()) {
      this.host.toast(CLOSE_DIALOG_FIRST);
      return false;
    }
    const shot = this.captureWriteSnapshot(tab.id)!;
    const copyName = copyNameFor(tab.session.name);
    if (!canSaveFiles()) {
      download(`${copyName}.zarv`, shot.text);
      this.host.toast(`Saved a copy: ${copyName}.zarv`);
      return true;
    }
    try {
      const handle = await pickSave(`${copyName}.zarv`, [ZARV_TYPE], tab.session.fileHandle);
      if (!handle) return false;
      const own = tab.session.fileHandle;
      if (own && (own === handle || (await own.isSameEntry(handle).catch(() => false)))) {
        this.host.toast("That is this document’s own file: use Save to write it, or pick another name for the copy");
        return false;
      }
      const other = await this.tabForHandle(handle);
      if (other) {
        this.host.toast(`“${other.session.name}” is open from that file: pick another name for the copy`);
        return false;
      }
      const ok = await this.queueWrite(() => this.writeCopyTo(shot, handle));
      this.host.toast(ok ? `Saved a copy: ${handle.name}` : "Couldn’t save the copy");
      return ok;
    } catch (error) {
      console.error("[save] copy failed:", error);
      this.host.toast("Couldn’t save the copy");
      return false;
    }
  }

  downloadFallback(snapshot = this.captureWriteSnapshot()): boolean {
    if (!snapshot) return false;
    const fileName = fileNameFor(snapshot.name);
    download(fileName, snapshot.text);
    // The page cannot know whether the download really happened, so the document stays as
    // it was (a dirty one still asks before closing).
    this.host.renderAll();
    this.host.toast(`Saved ${fileName}`);
    return true;
  }

  async writeDocTo(snapshot: WriteSnapshot, handle: FileHandleLike, adopt?: { name: string }): Promise<true | "stale" | "failed"> {
    try {
      const writable = await this.guard.writableFor(handle);
      await writable.write(snapshot.text);
      await writable.close();
    } catch (error) {
      console.error("[save] write failed:", error);
      return "failed";
    }
    const tab = this.host.tabs.find((t) => t.id === snapshot.tabId);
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

  private tabOf(snapshot: WriteSnapshot | undefined): Tab | undefined {
    return this.host.tabs.find((t) => t.id === (snapshot?.tabId ?? this.host.activeId));
  }

  private afterSave(handle: FileHandleLike): void {
    this.guard.prepareWritable(handle);
    this.host.renderAll();
  }

  // ---------------------------------------------------------------- revert

  async revert(): Promise<boolean> {
    const tab = this.host.activeTab;
    if (!tab) return false;
    const handle = tab.session.fileHandle;
    if (!handle) {
      this.host.toast("Save the document to a file first: there is no saved version to go back to");
      return false;
    }
    if (tab.session.dirty && !(await confirmDialog(`Revert to the saved “${tab.session.name}”?`,
      "Your unsaved changes will be lost. Revert can’t be undone.", "Revert", true))) return false;
    let text: string, file: File;
    try {
      file = await handle.getFile();
      text = await file.text();
    } catch {
      this.host.toast("Couldn’t read the saved file");
      return false;
    }
    // The saved version opens beside the tab first, so a refusal leaves everything as it was.
    const result = this.host.loadText(text, { name: tab.session.name, handle, at: this.host.tabs.indexOf(tab) + 1 });
    if ("message" in result) {
      this.host.toast("The saved file is no longer a valid .zarv");
      return false;
    }
    if (!(await this.host.closeDocumentTab(tab.id, { prompt: false, keepGuard: true }))) {
      await this.host.closeDocumentTab(result.id, { prompt: false, keepGuard: true });
      this.host.activateDocumentTab(tab.id);
      this.host.toast("Couldn’t revert: the document stays as it was");
      return false;
    }
    this.guard.remember(handle, file);
    this.host.activateDocumentTab(result.id);
    this.host.toast(`Reverted to the saved ${tab.session.name}.zarv`);
    return true;
  }
}
