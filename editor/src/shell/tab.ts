// A document tab: its own engine document and history timeline, its file session, and the
// view state the stage hands back when the tab comes to the front again.
import type { History, Snapshots } from "../journal/history";
import type { Matrix6 } from "../tools/matrix";
import type { ShellDocument } from "./document-port";
import type { FileHandleLike } from "./files";
import type { FileSession } from "./session";

export interface Tab {
  id: string;
  document: ShellDocument;
  history: History;
  snapshots: Snapshots;
  session: FileSession<FileHandleLike>;
  /** The selected node ids, in the order they were picked. */
  selection: string[];
  /** The group the user entered (double-click) to pick its children one by one, or null. */
  entered: string | null;
  surfaceFocus: string | null;
  /** The last move, scale or rotate the user made, in surface coordinates, for "Transform Again". */
  lastTransform: Matrix6 | null;
  canvasId: string | null;
  canvasViews: Record<string, unknown>;
  unsubscribe: () => void;
  /** What loading repaired in the file, or "". */
  repairs: string;
}

export function newTabId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  return "doc-tab-" + (uuid ?? `${Date.now().toString(36)}-${Math.floor(Math.random() * 1e12).toString(36)}`);
}
