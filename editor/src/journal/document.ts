// What the history timeline needs of a tab's document: commands in, revisions and records
// out. The engine document of each tab is one; the shell adds saving and disposal on top, so
// the journal never depends on the shell that shows it.

export type Command = { type: string; label?: string; [key: string]: unknown };
export type DoResult =
  | { ok: true; revision: number; changed?: unknown }
  | { ok: false; refused: string }
  | { ok: false; phase: string; message: string };

/** How a commit may fold into the step before it (see the engine document's merge rules). */
export type MergeRequest =
  | { kind: "concat" }
  | { kind: "typing"; edit: "insert" | "backspace" | "delete"; at: number; caretBefore?: string; caretAfter?: string; format?: string };

export interface JournalDocument {
  readonly revision: number;
  do(command: Command, merge?: MergeRequest): DoResult;
  undo(): DoResult;
  redo(): DoResult;
  canUndo(): boolean;
  canRedo(): boolean;
  jumpTo(index: number): DoResult;
  /** Labels of the applied entries (oldest first) and the redoable ones (nearest first). */
  history(): { applied: string[]; redoable: string[] };
  /** The document record (a JSON object), as snapshots keep it. */
  read(): Record<string, any>;
  /** Journals that cannot change their depth keep their own (200 steps). */
  setMaxDepth?(depth: number): void;
}
