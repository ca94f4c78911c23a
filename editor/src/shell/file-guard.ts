// What each open file looked like when Zarv last read or wrote it, so that Save can tell when
// someone else changed or removed it in between and ask before replacing their version; and,
// inside the desktop host, a writable made ahead of time, so Save does not wait for one.
import { NativeFileHandle } from "../native/files";
import { statHandle, type FileHandleLike, type WritableLike } from "./files";
import { openDialog } from "./ui/dialog";

/** Go ahead; write again where the file vanished; save a copy instead; or do nothing. */
export type GuardAnswer = "write" | "rewrite" | "copy" | "cancel";

interface Seen { lastModified: number; size: number }

export class FileGuard {
  private seen = new WeakMap<object, Seen>();
  private prepared = new WeakMap<object, Promise<WritableLike | null>>();

  /** The file as it was just read. */
  remember(handle: FileHandleLike, file: Seen): void {
    this.seen.set(handle, { lastModified: file.lastModified, size: file.size });
  }

  /** The file as it is on disk now (after a write of ours); nothing when it cannot be read. */
  async refresh(handle: FileHandleLike): Promise<void> {
    try {
      this.seen.set(handle, await statHandle(handle));
    } catch {
      this.seen.delete(handle);
    }
  }

  /** The document no longer lives in this file. */
  forget(handle: FileHandleLike): void {
    this.seen.delete(handle);
    this.dropPrepared(handle);
  }

  prepareWritable(handle: FileHandleLike): void {
    // Only the host's writables are free to make: a browser writable holds a swap file.
    if (!(handle instanceof NativeFileHandle)) return;
    const ready = handle.createWritable({ keepExistingData: false }).catch(() => null);
    this.prepared.set(handle, ready);
  }

  /** The prepared writable, or a new one. */
  async writableFor(handle: FileHandleLike): Promise<WritableLike> {
    const ready = this.prepared.get(handle);
    this.prepared.delete(handle);
    return (ready && (await ready)) || handle.createWritable({ keepExistingData: false });
  }

  /** Asks first when the file changed or vanished since Zarv last saw it. */
  async confirmWrite(handle: FileHandleLike, name: string): Promise<GuardAnswer> {
    const stored = this.seen.get(handle);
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
    this.dropPrepared(handle);
    return missing ? "rewrite" : "write";
  }

  private dropPrepared(handle: FileHandleLike): void {
    void this.prepared.get(handle)?.then((w) => w?.abort?.());
    this.prepared.delete(handle);
  }
}
