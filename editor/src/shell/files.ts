// Where files come from and go to: the host's dialogs and handles inside the desktop
// application; the browser's own file pickers where it has them; otherwise a plain file input
// for opening and a download for saving.
import { desktopHost } from "../native/host";
import * as native from "../native/files";
import type { FileType } from "./names";

export interface WritableLike {
  write(data: unknown): Promise<void>;
  close(): Promise<void>;
  abort?(): Promise<void>;
}
export interface FileHandleLike {
  readonly kind: "file";
  readonly name: string;
  getFile(): Promise<File>;
  createWritable(options?: { keepExistingData?: boolean }): Promise<WritableLike>;
  isSameEntry(other: unknown): Promise<boolean>;
  queryPermission?(options?: { mode?: string }): Promise<string>;
  requestPermission?(options?: { mode?: string }): Promise<string>;
}

interface BrowserPickers {
  showOpenFilePicker?(options: unknown): Promise<FileHandleLike[]>;
  showSaveFilePicker?(options: unknown): Promise<FileHandleLike>;
}
const browser = (): BrowserPickers => globalThis as unknown as BrowserPickers;

export const insideHost = (): boolean => desktopHost() !== null;

/** Whether Save can write a file in place (else it downloads). */
export const canSaveFiles = (): boolean => insideHost() || typeof browser().showSaveFilePicker === "function";

export const isAbort = (error: unknown): boolean => error instanceof DOMException && error.name === "AbortError";

export interface Picked { file: File; handle: FileHandleLike | null }

/** Opens the picker; null when the user cancelled. */
export async function pickOpen(types: readonly FileType[]): Promise<Picked | null> {
  try {
    if (insideHost()) {
      const [handle] = await native.showOpenFilePicker({ types: [...types] });
      return handle ? { file: await handle.getFile(), handle } : null;
    }
    const pick = browser().showOpenFilePicker;
    if (typeof pick === "function") {
      const [handle] = await pick.call(globalThis, { types, multiple: false, excludeAcceptAllOption: false });
      return handle ? { file: await handle.getFile(), handle } : null;
    }
  } catch (error) {
    if (isAbort(error)) return null;
    throw error;
  }
  const file = await pickWithInput(types);
  return file ? { file, handle: null } : null;
}

function pickWithInput(types: readonly FileType[]): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = types.flatMap((t) => Object.values(t.accept).flat()).join(",");
    input.hidden = true;
    input.addEventListener("change", () => {
      resolve(input.files?.[0] ?? null);
      input.remove();
    }, { once: true });
    input.addEventListener("cancel", () => {
      resolve(null);
      input.remove();
    }, { once: true });
    document.body.append(input);
    input.click();
  });
}

/** The save picker; null when cancelled. */
export async function pickSave(suggestedName: string, types: readonly FileType[], startIn?: FileHandleLike | null): Promise<FileHandleLike | null> {
  try {
    if (insideHost()) {
      return await native.showSaveFilePicker({ types: [...types], suggestedName, startIn: startIn ?? undefined });
    }
    const pick = browser().showSaveFilePicker;
    if (typeof pick !== "function") return null;
    return await pick.call(globalThis, { types, suggestedName, ...(startIn ? { startIn } : {}) });
  } catch (error) {
    if (isAbort(error)) return null;
    throw error;
  }
}

/** Offers text as a download; the browser decides what happens next. */
export function download(fileName: string, text: string, type = "application/json"): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/** {lastModified, size} of a file now: the host's stat, or the file object. */
export async function statHandle(handle: FileHandleLike): Promise<{ lastModified: number; size: number }> {
  if (handle instanceof native.NativeFileHandle) return handle.nativeStat();
  const file = await handle.getFile();
  return { lastModified: file.lastModified, size: file.size };
}

export async function hasReadWrite(handle: FileHandleLike, ask: boolean): Promise<boolean> {
  const options = { mode: "readwrite" };
  try {
    if ((await handle.queryPermission?.(options)) === "granted") return true;
    if (!ask || !handle.requestPermission) return handle.queryPermission === undefined;
    return (await handle.requestPermission(options)) === "granted";
  } catch {
    return false;
  }
}
