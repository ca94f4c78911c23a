// The file session of a document tab: its name, its file and whether it has unsaved changes.

export interface SessionFile {
  name: string;
  kind: "file" | "directory";
}

export class FileSession<H = unknown> {
  dirty = false;
  lastSavedAt: number | null = null;
  constructor(public name = "Untitled", public fileHandle: H | null = null, saved = false) {
    if (saved) this.lastSavedAt = Date.now();
  }

  markDirty(): void {
    this.dirty = true;
  }

  markSaved(change: { handle?: H | null; name?: string } = {}): void {
    this.adopt(change);
    this.dirty = false;
    this.lastSavedAt = Date.now();
  }

  adopt(change: { handle?: H | null; name?: string }): void {
    if (change.handle !== undefined) this.fileHandle = change.handle;
    if (change.name !== undefined) this.name = change.name;
  }

  status(): "Unsaved changes" | "Not yet saved" | "Saved" {
    if (this.dirty) return "Unsaved changes";
    return this.lastSavedAt === null && this.fileHandle === null ? "Not yet saved" : "Saved";
  }

  title(): string {
    return this.dirty ? `${this.name} •` : this.name;
  }
}
