// The page's side of the desktop host. The host installs `__ZARV_HOST__` before any page
// script runs; without it (a plain browser) every native feature degrades and callers check
// `desktopHost()` first. Rejections carry the host's error value unchanged: a
// NativeFileError {name, message} from the file commands, a CommandError {code, message}
// from the AI and credential commands, a plain sentence from the others.

export interface NativeFileError {
  name: string;
  message: string;
}
export interface CommandError {
  code: string;
  message: string;
}
export type HostError = NativeFileError | CommandError | string;

export interface DesktopHost {
  readonly version: string;
  /** Dispatched on window when the user asks to close it; preventDefault() keeps it open. */
  readonly closeRequestedEvent: string;
  /** An argument object travels as JSON; bytes travel raw with their one header. */
  invoke(command: string, payload?: object | ArrayBuffer | ArrayBufferView | Blob, headers?: Record<string, string>): Promise<unknown>;
  /** Opens an http, https, mailto or tel address in the system's handler. */
  openExternal(url: string): Promise<null>;
}

declare global {
  // Installed by the desktop host.
  var __ZARV_HOST__: DesktopHost | undefined;
}

export function desktopHost(): DesktopHost | null {
  return globalThis.__ZARV_HOST__ ?? null;
}

function requireHost(): DesktopHost {
  const host = desktopHost();
  if (!host) throw new Error("This needs the Zarv desktop application.");
  return host;
}

/** A JSON command; resolves with its JSON answer (or an ArrayBuffer for raw answers). */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return requireHost().invoke(command, args) as Promise<T>;
}

/** A raw-body command with its one header, e.g. ["x-zarv-path", encodeURIComponent(path)]. */
export function invokeRaw<T>(command: string, body: ArrayBuffer | ArrayBufferView | Blob, header: [string, string]): Promise<T> {
  return requireHost().invoke(command, body, { [header[0]]: header[1] }) as Promise<T>;
}

/** The error a caller rethrows: TypeError and DOMException for file errors, Error otherwise. */
export function toError(error: unknown): Error {
  if (typeof error === "string") return new Error(error);
  if (error && typeof error === "object" && "name" in error && "message" in error) {
    const { name, message } = error as NativeFileError;
    return name === "TypeError" ? new TypeError(message) : new DOMException(message, name);
  }
  if (error && typeof error === "object" && "code" in error && "message" in error) {
    const { code, message } = error as CommandError;
    return Object.assign(new Error(message), { code });
  }
  return error instanceof Error ? error : new Error(String(error));
}

/**
 * Keeps the window open when the user asks to close it and runs `listener` instead, which
 * ends with exitApplication() once every tab is resolved. Returns the un-install function.
 */
export function onCloseRequested(listener: () => void): () => void {
  const host = desktopHost();
  if (!host) return () => {};
  const handler = (event: Event): void => {
    event.preventDefault();
    listener();
  };
  window.addEventListener(host.closeRequestedEvent, handler);
  return () => window.removeEventListener(host.closeRequestedEvent, handler);
}

/** Ends the application (exit code 0); outside the desktop host it closes the window. */
export async function exitApplication(): Promise<void> {
  const host = desktopHost();
  if (!host) {
    window.close();
    return;
  }
  await host.invoke("exit_application");
}
