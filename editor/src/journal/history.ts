// The history timeline of one document tab over its engine journal: document entries (one per
// journal entry, with side effects outside the document), state entries (the pixel
// selection), the rows the history panel shows, named snapshots, edit sessions for work that
// commits later, and how failures reach the user.
import type { Command, DoResult, JournalDocument, MergeRequest } from "./document";

export interface Effect { undo(): void; redo(): void }
export type TimelineEntry =
  | { kind: "document"; command: Command; effects: Effect[] }
  | { kind: "state"; before: unknown; after: unknown; label: string };

export interface StateAdapter<S = unknown> {
  read(): S;
  apply(state: S): void;
  equal(a: S, b: S): boolean;
  settle?(): void;
}

/** What changed: the commands (null when not describable), whether the document did, and the
 *  document's revision before the first of them (so a view showing exactly that revision can
 *  update only the nodes the commands name). */
export interface Notification { commands: Command[] | null; documentChanged: boolean; fromRevision?: number }
export type Listener = (n: Notification) => void;
export type ErrorReporter = (phase: "invert" | "apply", error: { refused?: string; message: string }) => void;

export const SKIPPED = "That change couldn’t be applied and was skipped.";
export const DEFAULT_STATE_LABEL = "Pixel Selection";
const MAX_PASSES = 8;
/** The depth of a journal that cannot be told another. */
export const JOURNAL_DEPTH = 200;

/**
 * Turns journal failures into what the user sees: a refusal shows its own message; anything
 * else is logged and shown once per run of the editor as a generic toast.
 */
export function journalErrorReporter(toast: (message: string) => void): ErrorReporter {
  let shown = false;
  return (phase, error) => {
    if (error.refused) {
      toast(error.refused);
      return;
    }
    console.error(`[journal] command ${phase} threw:`, error.message);
    if (!shown) {
      shown = true;
      toast(SKIPPED);
    }
  };
}

export class History {
  private undoEntries: TimelineEntry[] = [];
  private redoEntries: TimelineEntry[] = [];
  private listeners = new Set<Listener>();
  private beforeEdit = new Set<() => void>();
  private pendingState: { before: unknown; label: string } | null = null;
  private queue: Notification[] = [];
  private delivering = false;
  private batching = 0;

  constructor(
    readonly document: JournalDocument,
    private maxDepth: number,
    private readonly report: ErrorReporter,
    private readonly state: StateAdapter | null = null,
  ) {
    this.setMaxDepth(maxDepth);
  }

  get revision(): number { return this.document.revision; }
  canUndo(): boolean { return this.undoEntries.length > 0; }
  canRedo(): boolean { return this.redoEntries.length > 0; }
  appliedCount(): number { return this.undoEntries.length; }

  /** The timeline never holds more document steps than the journal below it can undo. */
  setMaxDepth(depth: number): void {
    if (this.document.setMaxDepth) this.document.setMaxDepth(depth);
    this.maxDepth = this.document.setMaxDepth ? depth : Math.min(depth, JOURNAL_DEPTH);
    this.trim();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onBeforeEdit(fn: () => void): () => void {
    this.beforeEdit.add(fn);
    return () => this.beforeEdit.delete(fn);
  }

  private trim(): void {
    while (this.undoEntries.length > this.maxDepth) this.undoEntries.shift();
  }

  private failed(result: DoResult, phase: "invert" | "apply"): void {
    if (result.ok) return;
    if ("refused" in result) this.report("invert", { refused: result.refused, message: result.refused });
    else this.report(result.phase === "apply" ? "apply" : phase, { message: result.message });
  }

  private notify(n: Notification): void {
    this.queue.push(n);
    if (this.delivering || this.batching > 0) return;
    this.delivering = true;
    try {
      for (let pass = 0; this.queue.length > 0; pass++) {
        if (pass >= MAX_PASSES) {
          this.queue = [];
          console.error("History listener did not converge after 8 notifications");
          break;
        }
        const batch = this.queue;
        this.queue = [];
        const merged: Notification = {
          commands: batch.some((b) => b.commands === null) ? null : batch.flatMap((b) => b.commands ?? []),
          documentChanged: batch.some((b) => b.documentChanged),
          fromRevision: batch.find((b) => b.fromRevision !== undefined)?.fromRevision,
        };
        for (const listener of [...this.listeners]) {
          try {
            listener(merged);
          } catch (error) {
            console.error("History listener failed after commit", error);
          }
        }
      }
    } finally {
      this.delivering = false;
    }
  }

  /** Runs `fn` with notifications held back, then delivers them as one. */
  batch(fn: () => void): void {
    this.batching += 1;
    try {
      fn();
    } finally {
      this.batching -= 1;
    }
    if (this.batching === 0 && this.queue.length > 0) this.notify(this.queue.pop()!);
  }

  /** Commits a command (and its side effects) as one undo step. With `merge`, the journal may
   *  fold it into the step before (a burst of nudges, a drag): the timeline's top entry then
   *  grows instead of a new one being added. */
  do(command: Command, effects: Effect[] = [], merge?: MergeRequest): boolean {
    this.commitStateChange();
    const fromRevision = this.document.revision;
    const before = merge ? this.document.history().applied.length : 0;
    const result = merge ? this.document.do(command, merge) : this.document.do(command);
    if (!result.ok) {
      this.failed(result, "invert");
      return false;
    }
    const top = this.undoEntries[this.undoEntries.length - 1];
    if (merge && top?.kind === "document" && this.document.history().applied.length === before && before > 0) {
      const commands = top.command.type === "compound" && !top.command.label
        ? [...(top.command.commands as Command[]), command] : [top.command, command];
      top.command = { type: "compound", commands, label: commandLabel(top.command) };
      top.effects.push(...effects);
      this.redoEntries = [];
      this.notify({ commands: [command], documentChanged: true, fromRevision });
      return true;
    }
    this.undoEntries.push({ kind: "document", command, effects });
    this.redoEntries = [];
    this.trim();
    this.notify({ commands: [command], documentChanged: true, fromRevision });
    return true;
  }

  private step(direction: "undo" | "redo"): boolean {
    for (const fn of this.beforeEdit) fn();
    this.state?.settle?.();
    this.commitStateChange();
    const from = direction === "undo" ? this.undoEntries : this.redoEntries;
    const to = direction === "undo" ? this.redoEntries : this.undoEntries;
    const entry = from[from.length - 1];
    if (!entry) return false;
    if (entry.kind === "state") {
      this.state?.apply(direction === "undo" ? entry.before : entry.after);
      to.push(from.pop()!);
      this.notify({ commands: [this.entryCommand(entry)], documentChanged: false });
      return true;
    }
    const ran: Effect[] = [];
    const fromRevision = this.document.revision;
    try {
      const effects = direction === "undo" ? [...entry.effects].reverse() : entry.effects;
      for (const effect of effects) {
        direction === "undo" ? effect.undo() : effect.redo();
        ran.push(effect);
      }
    } catch (error) {
      this.revert(ran, direction);
      this.report("apply", { message: String(error) });
      return false;
    }
    const result = direction === "undo" ? this.document.undo() : this.document.redo();
    if (!result.ok) {
      this.revert(ran, direction);
      this.failed(result, "apply");
      return false;
    }
    to.push(from.pop()!);
    this.notify({ commands: [entry.command], documentChanged: true, fromRevision });
    return true;
  }

  private revert(ran: Effect[], direction: "undo" | "redo"): void {
    for (const effect of ran.reverse()) {
      try {
        direction === "undo" ? effect.redo() : effect.undo();
      } catch (error) {
        console.error("[journal] reverting a side effect failed:", error);
      }
    }
  }

  undo(): boolean { return this.step("undo"); }
  redo(): boolean { return this.step("redo"); }

  /** Steps until `index` entries are applied (clamped to the timeline). */
  jumpTo(index: number): void {
    const target = Math.max(0, Math.min(index, this.undoEntries.length + this.redoEntries.length));
    this.batch(() => {
      while (this.undoEntries.length > target && this.undo());
      while (this.undoEntries.length < target && this.redo());
    });
  }

  peekUndo(): Command | null {
    const top = this.undoEntries[this.undoEntries.length - 1];
    return top?.kind === "document" ? top.command : null;
  }
  peekRedo(): Command | null {
    const top = this.redoEntries[this.redoEntries.length - 1];
    return top?.kind === "document" ? top.command : null;
  }
  topCommand(): Command | null {
    const top = this.undoEntries[this.undoEntries.length - 1];
    return top ? this.entryCommand(top) : null;
  }

  /** A state entry reads as an empty compound carrying its label, so lists can show it. */
  entryCommand(entry: TimelineEntry): Command {
    return entry.kind === "document" ? entry.command : { type: "compound", commands: [], label: entry.label };
  }

  beginStateChange(label = DEFAULT_STATE_LABEL): void {
    if (!this.state) return;
    this.commitStateChange();
    this.pendingState = { before: this.state.read(), label };
  }

  commitStateChange(): void {
    const pending = this.pendingState;
    if (!pending || !this.state) return;
    this.pendingState = null;
    this.recordStateChange(pending.before, pending.label);
  }

  cancelStateChange(): void {
    this.pendingState = null;
  }

  recordStateChange(before: unknown, label = DEFAULT_STATE_LABEL): void {
    if (!this.state) return;
    const after = this.state.read();
    if (this.state.equal(before, after)) return;
    const entry: TimelineEntry = { kind: "state", before, after, label };
    this.undoEntries.push(entry);
    this.redoEntries = [];
    this.trim();
    this.notify({ commands: [this.entryCommand(entry)], documentChanged: false });
  }

  /** Rows of the history panel: "Open", the applied entries, then the undone ones. */
  rows(): { label: string; category: HistoryCategory; undone: boolean }[] {
    const row = (entry: TimelineEntry, undone: boolean) => {
      const command = this.entryCommand(entry);
      return { label: commandLabel(command), category: categoryOf(command), undone };
    };
    return [
      { label: "Open", category: "other" as HistoryCategory, undone: false },
      ...this.undoEntries.map((e) => row(e, false)),
      ...[...this.redoEntries].reverse().map((e) => row(e, true)),
    ];
  }
}

export type HistoryCategory = "paint" | "adjust" | "appearance" | "layer" | "transform" | "text" | "surface" | "selection" | "other";
const CATEGORY_ORDER: HistoryCategory[] = ["paint", "adjust", "appearance", "layer", "transform", "text", "surface"];
const CATEGORY_PATTERNS: [HistoryCategory, RegExp][] = [
  ["paint", /pixel|paint|brush(stroke)?s?$|raster|erase|fill(bucket)?region|heal|clone|stamp/i],
  ["adjust", /effect|blend|opacity|mask|develop|crop|adjust|filter/i],
  ["appearance", /fill|stroke|brush|style|solid3d|extrude|appearance/i],
  ["layer", /addnode|removenode|movenode|reorder|visible|lock|name|label|clip|asset|group|duplicate/i],
  ["transform", /transform|geometry|frame|corner|layoutsize|resize|rotate|flip|align/i],
  ["text", /text|story|splice|paragraph|character/i],
  ["surface", /surface|page|flow|canvas/i],
];

function baseCategory(type: string): HistoryCategory {
  for (const [category, pattern] of CATEGORY_PATTERNS) if (pattern.test(type)) return category;
  return "other";
}

/** The icon category of a history row, from its command's type. */
export function categoryOf(command: Command): HistoryCategory {
  if (command.type !== "compound") return baseCategory(command.type);
  const parts = (command.commands as Command[] | undefined) ?? [];
  if (parts.length === 0) return "selection";
  const found = new Set(parts.map(categoryOf));
  if (found.size === 1) return [...found][0]!;
  return CATEGORY_ORDER.find((c) => found.has(c)) ?? "other";
}

export function commandLabel(command: Command): string {
  if (typeof command.label === "string" && command.label) return command.label;
  const words = command.type.replace(/([a-z0-9])([A-Z])/g, "$1 $2").toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** Snapshot names: trimmed, white-space runs collapsed, at most 64 characters. */
export function cleanSnapshotName(name: string): string {
  return name.trim().replace(/\s+/g, " ").slice(0, 64);
}

export interface NamedSnapshot { id: string; name: string; doc: unknown; takenAt: number }

export const SNAPSHOTS_SESSION_ONLY = "Snapshots last for this session only: they are not saved with the file";

/** Named snapshots of one tab, kept only while the editor runs. */
export class Snapshots {
  readonly list: NamedSnapshot[] = [];
  private counter = 0;

  take(history: History, name?: string): { snapshot: NamedSnapshot; message: string } {
    this.counter += 1;
    const clean = cleanSnapshotName(name ?? "") || `Snapshot ${this.counter}`;
    const snapshot: NamedSnapshot = {
      id: `snap-${this.counter}-${Date.now().toString(36)}`, name: clean, doc: history.document.read(), takenAt: Date.now(),
    };
    this.list.push(snapshot);
    return { snapshot, message: `${clean} taken: click it in History to come back to this state` };
  }

  rename(id: string, name: string): boolean {
    const snapshot = this.list.find((s) => s.id === id);
    const clean = cleanSnapshotName(name);
    if (!snapshot || !clean) return false;
    snapshot.name = clean;
    return true;
  }

  /** Restores through the journal, so it can be undone; answers the message to show on failure. */
  restore(history: History, id: string): string | null {
    const snapshot = this.list.find((s) => s.id === id);
    if (!snapshot) return "That snapshot is gone";
    const ok = history.do({ type: "restoreSnapshot", doc: structuredClone(snapshot.doc), label: `Restore ${snapshot.name}` });
    return ok ? null : `${snapshot.name} could not be restored`;
  }
}

export interface EditSession {
  readonly label: string;
  readonly signal: AbortSignal;
  isCurrent(): boolean;
  finish(): void;
}

/** Tokens for asynchronous work that commits later: stale work checks isCurrent() and drops. */
export class EditSessions {
  private live = new Set<{ controller: AbortController }>();

  begin(label: string, isCurrent: () => boolean = () => true): EditSession {
    const entry = { controller: new AbortController() };
    this.live.add(entry);
    const live = this.live;
    return {
      label,
      signal: entry.controller.signal,
      isCurrent: () => live.has(entry) && !entry.controller.signal.aborted && isCurrent(),
      finish: () => { live.delete(entry); },
    };
  }

  get hasPending(): boolean {
    return this.live.size > 0;
  }

  /** Aborts every token; answers whether there was any. */
  cancelAll(): boolean {
    const any = this.live.size > 0;
    for (const entry of this.live) entry.controller.abort();
    this.live.clear();
    return any;
  }
}

/** A session that is current only while the document's revision has not moved. */
export function beginAtRevision(sessions: EditSessions, history: History, label: string): EditSession {
  const revision = history.revision;
  return sessions.begin(label, () => history.revision === revision);
}
