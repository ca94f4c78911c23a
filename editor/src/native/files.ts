// File and directory handles over the host's file commands, shaped like the web platform's
// handles so the shell treats both alike. Nothing reaches the disk before a writable closes:
// the whole file then travels in one native_write call.
import { desktopHost, toError } from "./host";

export type Invoke = (command: string, payload?: object | ArrayBuffer | ArrayBufferView | Blob, headers?: Record<string, string>) => Promise<unknown>;

interface PickResult { path: string; name: string }
interface StatRecord { kind: "file" | "directory"; size: number; lastModified: number }

let invokeOverride: Invoke | null = null;
/** Lets tests run the layer over a command table of their own. */
export function setInvoke(invoke: Invoke | null): void {
  invokeOverride = invoke;
}

async function call<T>(command: string, payload?: object | ArrayBuffer | ArrayBufferView | Blob, headers?: Record<string, string>): Promise<T> {
  const invoke = invokeOverride ?? desktopHost()?.invoke.bind(desktopHost());
  if (!invoke) throw new Error("This needs the Zarv desktop application.");
  try {
    return (await invoke(command, payload, headers)) as T;
  } catch (error) {
    throw toError(error);
  }
}

const MIME: Record<string, string> = {
  svg: "image/svg+xml", pdf: "application/pdf", png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg",
  gif: "image/gif", webp: "image/webp", avif: "image/avif", tif: "image/tiff", tiff: "image/tiff",
  json: "application/json", txt: "text/plain", csv: "text/csv", tsv: "text/tab-separated-values",
  md: "text/markdown", html: "text/html",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  ttf: "font/ttf", otf: "font/otf", woff: "font/woff", woff2: "font/woff2",
};
export function mimeFor(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? (MIME[name.slice(dot + 1).toLowerCase()] ?? "") : "";
}

const WINDOWS_PATH = /^([a-zA-Z]:|\\\\)/;

/** Windows paths compare without letter case; trailing separators never count. */
export function normalisePath(path: string): string {
  const windows = WINDOWS_PATH.test(path);
  let p = path;
  while (p.length > 1 && /[\\/]$/.test(p) && !/^[a-zA-Z]:\\$/.test(p)) p = p.slice(0, -1);
  return windows ? p.toLowerCase() : p;
}

export function joinPath(folder: string, name: string): string {
  const sep = WINDOWS_PATH.test(folder) ? "\\" : "/";
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

function lastName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  return trimmed.slice(Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) + 1);
}

/** Names the host would refuse to create or remove are refused here first. */
export function checkChildName(name: string): void {
  if (name === "" || name === "." || name === ".." || /[\\/\0:]/.test(name)) {
    throw new TypeError(`“${name}” is not a valid name`);
  }
}

const STREAM_CLOSED = "The file stream is closed";

export class NativeWritable {
  private buffer = new Uint8Array(0);
  private length = 0;
  private position = 0;
  private closed = false;

  constructor(private readonly path: string, initial?: Uint8Array) {
    if (initial) {
      this.ensure(initial.length);
      this.buffer.set(initial);
      this.length = initial.length;
    }
  }

  private ensure(size: number): void {
    if (size <= this.buffer.length) return;
    const grown = new Uint8Array(Math.max(size, this.buffer.length * 2, 4096));
    grown.set(this.buffer.subarray(0, this.length));
    this.buffer = grown;
  }

  private check(): void {
    if (this.closed) throw new TypeError(STREAM_CLOSED);
  }

  private async bytesOf(data: unknown): Promise<Uint8Array> {
    if (typeof data === "string") return new TextEncoder().encode(data);
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (typeof Blob !== "undefined" && data instanceof Blob) return new Uint8Array(await data.arrayBuffer());
    throw new TypeError("Expected a string, a Blob or bytes to write");
  }

  async write(data: unknown): Promise<void> {
    this.check();
    if (data && typeof data === "object" && "type" in data && !(typeof Blob !== "undefined" && data instanceof Blob)) {
      const command = data as { type: string; data?: unknown; position?: number; size?: number };
      if (command.type === "seek") return this.seek(command.position ?? 0);
      if (command.type === "truncate") return this.truncate(command.size ?? 0);
      if (command.type === "write") {
        if (typeof command.position === "number") this.position = command.position;
        return this.write(command.data);
      }
      throw new TypeError(`Unknown write command “${command.type}”`);
    }
    const bytes = await this.bytesOf(data);
    this.check();
    const end = this.position + bytes.length;
    this.ensure(end);
    // Bytes between the old end and a later position stay zero: the buffer starts zeroed.
    this.buffer.set(bytes, this.position);
    this.position = end;
    this.length = Math.max(this.length, end);
  }

  async seek(position: number): Promise<void> {
    this.check();
    this.position = Math.max(0, Math.floor(position));
  }

  async truncate(size: number): Promise<void> {
    this.check();
    const n = Math.max(0, Math.floor(size));
    this.ensure(n);
    if (n < this.length) this.buffer.fill(0, n, this.length);
    this.length = n;
    this.position = Math.min(this.position, n);
  }

  async close(): Promise<void> {
    this.check();
    this.closed = true;
    const body = this.buffer.slice(0, this.length);
    await call("native_write", body, { "x-zarv-path": encodeURIComponent(this.path) });
  }

  async abort(): Promise<void> {
    this.closed = true;
    this.buffer = new Uint8Array(0);
  }
}

type Permission = "granted" | "denied";

abstract class NativeHandle {
  abstract readonly kind: "file" | "directory";
  constructor(readonly nativePath: string, readonly name: string = lastName(nativePath)) {}

  async queryPermission(): Promise<Permission> {
    try {
      return (await call<boolean>("native_access", { path: this.nativePath })) ? "granted" : "denied";
    } catch {
      return "denied";
    }
  }

  requestPermission(): Promise<Permission> {
    return this.queryPermission();
  }

  async isSameEntry(other: unknown): Promise<boolean> {
    if (!(other instanceof NativeHandle) || other.kind !== this.kind) return false;
    if (normalisePath(this.nativePath) === normalisePath(other.nativePath)) return true;
    try {
      return await call<boolean>("native_same_entry", { a: this.nativePath, b: other.nativePath });
    } catch {
      return false;
    }
  }
}

export class NativeFileHandle extends NativeHandle {
  readonly kind = "file" as const;

  async nativeStat(): Promise<{ lastModified: number; size: number }> {
    const stat = await call<StatRecord>("native_stat", { path: this.nativePath });
    if (stat.kind !== "file") throw new DOMException(`“${this.name}” is the wrong kind of entry`, "TypeMismatchError");
    return { lastModified: stat.lastModified, size: stat.size };
  }

  async getFile(): Promise<File> {
    const stat = await this.nativeStat();
    const bytes = await call<ArrayBuffer>("native_read", { path: this.nativePath });
    return new File([bytes], this.name, { type: mimeFor(this.name), lastModified: stat.lastModified });
  }

  async createWritable(options: { keepExistingData?: boolean } = {}): Promise<NativeWritable> {
    if (!options.keepExistingData) return new NativeWritable(this.nativePath);
    const bytes = await call<ArrayBuffer>("native_read", { path: this.nativePath });
    return new NativeWritable(this.nativePath, new Uint8Array(bytes));
  }
}

export class NativeDirectoryHandle extends NativeHandle {
  readonly kind = "directory" as const;

  private async child(name: string, kind: "file" | "directory", create: boolean): Promise<string> {
    checkChildName(name);
    const path = joinPath(this.nativePath, name);
    try {
      const stat = await call<StatRecord>("native_stat", { path });
      if (stat.kind !== kind) throw new DOMException(`“${name}” is the wrong kind of entry`, "TypeMismatchError");
      return path;
    } catch (error) {
      if (!(error instanceof DOMException && error.name === "NotFoundError")) throw error;
    }
    if (!create) throw new DOMException(`“${name}” was not found`, "NotFoundError");
    await call(kind === "file" ? "native_create_file" : "native_make_dir", { path });
    return path;
  }

  async getFileHandle(name: string, options: { create?: boolean } = {}): Promise<NativeFileHandle> {
    return new NativeFileHandle(await this.child(name, "file", !!options.create), name);
  }

  async getDirectoryHandle(name: string, options: { create?: boolean } = {}): Promise<NativeDirectoryHandle> {
    return new NativeDirectoryHandle(await this.child(name, "directory", !!options.create), name);
  }

  async removeEntry(name: string, options: { recursive?: boolean } = {}): Promise<void> {
    checkChildName(name);
    await call("native_remove", { path: joinPath(this.nativePath, name), recursive: !!options.recursive });
  }

  async *entries(): AsyncGenerator<[string, NativeFileHandle | NativeDirectoryHandle]> {
    const list = await call<{ name: string; kind: string }[]>("native_list", { path: this.nativePath });
    for (const entry of list) {
      const path = joinPath(this.nativePath, entry.name);
      yield [entry.name, entry.kind === "directory" ? new NativeDirectoryHandle(path, entry.name) : new NativeFileHandle(path, entry.name)];
    }
  }

  async *keys(): AsyncGenerator<string> {
    for await (const [name] of this.entries()) yield name;
  }

  async *values(): AsyncGenerator<NativeFileHandle | NativeDirectoryHandle> {
    for await (const [, handle] of this.entries()) yield handle;
  }

  /** The names leading from this folder to `child`, or null when it lies elsewhere. */
  async resolve(child: NativeHandle): Promise<string[] | null> {
    const base = normalisePath(this.nativePath);
    const target = normalisePath(child.nativePath);
    if (target === base) return [];
    if (!target.startsWith(base) || !/[\\/]/.test(target.charAt(base.length))) return null;
    return child.nativePath.slice(this.nativePath.replace(/[\\/]+$/, "").length + 1).split(/[\\/]+/).filter(Boolean);
  }
}

export interface PickerType { description?: string; accept?: Record<string, string | string[]> }
interface DialogFilter { name: string; extensions: string[] }

export function filtersFor(types: readonly PickerType[] = [], forOpen = false): DialogFilter[] {
  const filters: DialogFilter[] = [];
  for (const type of types) {
    const exts = new Set<string>();
    for (const list of Object.values(type.accept ?? {})) {
      for (const ext of Array.isArray(list) ? list : [list]) {
        const clean = ext.replace(/^\.+/, "").toLowerCase();
        if (clean) exts.add(clean);
      }
    }
    if (exts.size) filters.push({ name: type.description || "Files", extensions: [...exts] });
  }
  if (forOpen && filters.length > 1) {
    filters.unshift({ name: "All supported files", extensions: [...new Set(filters.flatMap((f) => f.extensions))] });
  }
  return filters;
}

const aborted = () => new DOMException("The user aborted a request.", "AbortError");
const startPath = (start: unknown) => (start instanceof NativeHandle ? start.nativePath : undefined);

export async function showOpenFilePicker(options: { types?: PickerType[]; multiple?: boolean; startIn?: unknown; title?: string; fileName?: string } = {}): Promise<NativeFileHandle[]> {
  const picked = await call<PickResult[] | null>("native_pick_open", {
    options: {
      filters: filtersFor(options.types, true), multiple: !!options.multiple, startIn: startPath(options.startIn),
      ...(options.title ? { title: options.title } : {}), ...(options.fileName ? { fileName: options.fileName } : {}),
    },
  });
  if (!picked || picked.length === 0) throw aborted();
  return picked.map((p) => new NativeFileHandle(p.path, p.name));
}

export async function showSaveFilePicker(options: { types?: PickerType[]; suggestedName?: string; startIn?: unknown } = {}): Promise<NativeFileHandle> {
  const picked = await call<PickResult | null>("native_pick_save", {
    options: { filters: filtersFor(options.types), fileName: options.suggestedName, startIn: startPath(options.startIn) },
  });
  if (!picked) throw aborted();
  return new NativeFileHandle(picked.path, picked.name);
}

export async function showDirectoryPicker(options: { startIn?: unknown } = {}): Promise<NativeDirectoryHandle> {
  const picked = await call<PickResult | null>("native_pick_folder", { options: { startIn: startPath(options.startIn) } });
  if (!picked) throw aborted();
  return new NativeDirectoryHandle(picked.path, picked.name);
}

export async function downloadsFolder(): Promise<NativeDirectoryHandle | null> {
  try {
    const picked = await call<PickResult>("native_downloads_folder");
    return new NativeDirectoryHandle(picked.path, picked.name);
  } catch {
    return null;
  }
}

/** Asks the user to find a remembered file that no longer answers. */
export async function relocateFile(name: string): Promise<NativeFileHandle | null> {
  try {
    const [handle] = await showOpenFilePicker({
      title: `Find “${name}”`, fileName: name, types: [{ description: "Zarv document", accept: { "application/json": [".zarv"] } }],
    });
    return handle ?? null;
  } catch {
    return null;
  }
}

const MARK = "__zarvNativeHandle";

/** Native handles inside arrays and plain records as storable {"__zarvNativeHandle": kind, path}. */
export function encodeHandles(value: unknown): unknown {
  if (value instanceof NativeHandle) return { [MARK]: value.kind, path: value.nativePath };
  if (Array.isArray(value)) return value.map(encodeHandles);
  if (value && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype) {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, encodeHandles(v)]));
  }
  return value;
}

export function reviveHandles(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(reviveHandles);
  if (value && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype) {
    const record = value as Record<string, unknown>;
    if ((record[MARK] === "file" || record[MARK] === "directory") && typeof record.path === "string") {
      return record[MARK] === "file" ? new NativeFileHandle(record.path) : new NativeDirectoryHandle(record.path);
    }
    return Object.fromEntries(Object.entries(record).map(([k, v]) => [k, reviveHandles(v)]));
  }
  return value;
}

export const isNativeHandle = (value: unknown): value is NativeFileHandle | NativeDirectoryHandle => value instanceof NativeHandle;
