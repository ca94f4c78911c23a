// The action registry: every user command (menu item, shortcut, palette entry, macro step)
// is registered once under a dotted id. The registry resolves chords, says whether an
// action can run now and why not, and wraps every run so observers see it.
import { userChordProblem } from "./chords";

export interface ActionContext {
  readonly hasSelection: boolean;
  readonly selectionCount: number;
  readonly regionActive: boolean;
  readonly isEditingText: boolean;
  readonly textTargetActive: boolean;
  readonly activeTool: string;
  /** A focused surface and a page of a flow, for the menu-handler actions that need them. */
  readonly surfaceFocused?: boolean;
  readonly flowPageFocused?: boolean;
}

export const EMPTY_CONTEXT: ActionContext = {
  hasSelection: false, selectionCount: 0, regionActive: false, isEditingText: false,
  textTargetActive: false, activeTool: "select",
};

export interface RunOutcome {
  readonly ok: boolean;
  readonly reason?: string;
}

export type RunValue = void | boolean | RunOutcome;
export type RecordKind = "step" | "note" | "skip" | "concrete";

export interface ActionDef {
  readonly id: string;
  readonly title: string;
  readonly menuTitle?: string;
  readonly category: string;
  readonly aliases?: readonly string[];
  readonly defaultKeys?: readonly string[];
  readonly displayKeys?: readonly string[];
  /** Whether the action applies here at all: a chord falls through to the next action when not. */
  readonly when?: (ctx: ActionContext) => boolean;
  /**
   * Why the action cannot run now, or undefined when it can: the one statement of its
   * availability, so a greyed item always has its reason and an enabled one never has one.
   */
  readonly unavailableWhy?: (ctx: ActionContext) => string | undefined;
  readonly run: (params?: unknown, ctx?: ActionContext) => RunValue | Promise<RunValue>;
  readonly params?: unknown;
  readonly record?: RecordKind;
  readonly destructive?: boolean;
  readonly featured?: boolean;
  readonly unplayable?: () => string | undefined;
  /** A palette entry's alternate run (Alt+Enter) and the hint the footer shows for it. */
  readonly alternate?: { readonly hint: string; readonly run: () => RunValue | Promise<RunValue> };
}

export interface Action extends ActionDef {
  readonly order: number;
}

export interface ActionCall {
  readonly action: Action;
  readonly params: unknown;
  readonly playback: boolean;
}

export interface ActionObserver {
  before?(call: ActionCall): string | void | undefined;
  after?(call: ActionCall, result: RunOutcome): void;
}

export function normaliseResult(value: RunValue): RunOutcome {
  if (value === undefined || value === true) return { ok: true };
  if (value === false) return { ok: false, reason: "It couldn’t run" };
  return value.ok ? { ok: true, ...(value.reason ? { reason: value.reason } : {}) } : { ok: false, reason: value.reason ?? "It couldn’t run" };
}

function isPromise(v: unknown): v is Promise<RunValue> {
  return typeof (v as { then?: unknown } | null)?.then === "function";
}

const SKIPPED_CATEGORIES = new Set(["Tools", "View", "Help", "Window", "Panels", "Workspace", "Application", "Start", "Brush", "Color"]);
const SKIPPED_PREFIXES = ["tool.", "view.", "help.", "panel.", "workspace.", "actions."];

/** How the macro recorder treats an action. */
export function recordKind(a: ActionDef): RecordKind {
  if (a.record) return a.record;
  if (SKIPPED_CATEGORIES.has(a.category) || SKIPPED_PREFIXES.some((p) => a.id.startsWith(p))) return "skip";
  if (a.params !== undefined) return "step";
  if (a.title.endsWith("…") || a.category === "File") return "note";
  return "step";
}

export type Need = "selection" | "selectionOrRegion" | "multi" | "text" | "surface" | "flow";

/** A reason that holds unless `ok` does. */
export const unless = <A extends unknown[]>(ok: (...args: A) => boolean, why: string) =>
  (...args: A): string | undefined => (ok(...args) ? undefined : why);

const NEEDS: Readonly<Record<Need, (c: ActionContext) => string | undefined>> = {
  selection: unless((c: ActionContext) => c.hasSelection, "Select something first"),
  selectionOrRegion: unless((c: ActionContext) => c.hasSelection || c.regionActive || c.isEditingText, "Select something first"),
  multi: unless((c: ActionContext) => c.selectionCount >= 2, "Select two or more objects first"),
  text: unless((c: ActionContext) => c.isEditingText || c.textTargetActive, "Click into text, or select a text frame, first"),
  surface: unless((c: ActionContext) => !!c.surfaceFocused, "Select or focus a Surface first"),
  flow: unless((c: ActionContext) => !!c.flowPageFocused, "Select a page in a Flow first"),
};

export class ActionRegistry {
  private readonly actions = new Map<string, Action>();
  private readonly aliases = new Map<string, string>();
  private readonly chords = new Map<string, string[]>();
  private readonly observers = new Set<ActionObserver>();
  private depth = 0;
  private pending = 0;
  private playing = 0;
  private counter = 0;

  constructor(private readonly log: (message: string, error?: unknown) => void = (m, e) => console.error(m, e)) {}

  /** The first action registered under an id owns it; later ones are ignored (false). */
  register(def: ActionDef): boolean {
    if (this.actions.has(def.id)) return false;
    const action: Action = { ...def, order: this.counter++ };
    this.actions.set(def.id, action);
    for (const chord of def.defaultKeys ?? []) {
      const list = this.chords.get(chord) ?? [];
      list.push(def.id);
      this.chords.set(chord, list);
    }
    return true;
  }

  /** Actions that run a menu handler, available when what they need is there. */
  registerMenuHandlers(
    entries: readonly { id: string; title: string; category: string; needs?: Need; defaultKeys?: readonly string[] }[],
    runHandler: (handlerId: string) => RunValue | Promise<RunValue>,
    handlerOf: (id: string) => string,
  ): void {
    for (const e of entries) {
      this.register({
        id: e.id, title: e.title, category: e.category,
        ...(e.defaultKeys ? { defaultKeys: e.defaultKeys } : {}),
        ...(e.needs ? { unavailableWhy: NEEDS[e.needs] } : {}),
        run: () => runHandler(handlerOf(e.id)),
      });
    }
  }

  unregister(id: string): void {
    const a = this.actions.get(id);
    if (!a) return;
    this.actions.delete(id);
    for (const chord of a.defaultKeys ?? []) {
      const list = (this.chords.get(chord) ?? []).filter((x) => x !== id);
      if (list.length) this.chords.set(chord, list);
      else this.chords.delete(chord);
    }
  }

  extend(id: string, ext: { params?: unknown; record?: RecordKind; run: ActionDef["run"] }): boolean {
    const a = this.get(id);
    if (!a) return false;
    this.actions.set(a.id, { ...a, run: ext.run, params: ext.params, ...(ext.record ? { record: ext.record } : {}) });
    return true;
  }

  alias(from: string, to: string): void {
    if (from !== to) this.aliases.set(from, to);
  }

  get(id: string): Action | undefined {
    return this.actions.get(id) ?? (this.aliases.has(id) ? this.actions.get(this.aliases.get(id)!) : undefined);
  }

  all(): Action[] {
    return [...this.actions.values()];
  }

  has(chord: string): boolean {
    return (this.chords.get(chord)?.length ?? 0) > 0;
  }

  /** The first action on the chord that applies now. */
  resolve(chord: string, ctx: ActionContext): Action | undefined {
    for (const id of this.chords.get(chord) ?? []) {
      const a = this.actions.get(id);
      if (a && (!a.when || a.when(ctx))) return a;
    }
    return undefined;
  }

  /** Runnable now: it applies here and has no reason not to run. */
  isAvailable(a: Action, ctx: ActionContext): boolean {
    return (!a.when || a.when(ctx)) && !this.unavailableReason(a, ctx);
  }

  unavailableReason(a: Action, ctx: ActionContext): string | undefined {
    return a.unavailableWhy?.(ctx);
  }

  /** Runs an action when it applies now; false when it is missing or does not apply. */
  run(id: string, ctx: ActionContext = EMPTY_CONTEXT, params?: unknown): boolean {
    const a = this.get(id);
    if (!a || (a.when && !a.when(ctx))) return false;
    void this.invoke(a, params, ctx);
    return true;
  }

  /** Runs an action as a top-level command, even from inside another action's run. */
  invokeTop(id: string, params?: unknown, ctx: ActionContext = EMPTY_CONTEXT): RunOutcome | Promise<RunOutcome> {
    const a = this.get(id);
    if (!a) return { ok: false, reason: `"${id}" isn’t a command in this version of Zarv` };
    const saved = this.depth;
    this.depth = 0;
    try {
      return this.invoke(a, params, ctx);
    } finally {
      this.depth = saved;
    }
  }

  /** The run wrapper: observers see top-level runs, results are normalised. */
  invoke(a: Action, params: unknown, ctx: ActionContext): RunOutcome | Promise<RunOutcome> {
    if (this.depth > 0) {
      const v = a.run(params, ctx);
      return isPromise(v) ? v.then(normaliseResult) : normaliseResult(v);
    }
    const call: ActionCall = { action: a, params, playback: this.playing > 0 };
    for (const o of [...this.observers]) {
      let reason: string | void | undefined;
      try {
        reason = o.before?.(call);
      } catch (e) {
        this.log("Action observer failed", e);
      }
      if (typeof reason === "string") return { ok: false, reason };
    }
    let value: RunValue | Promise<RunValue>;
    this.depth++;
    try {
      value = a.run(params, ctx);
    } catch (e) {
      this.notifyAfter(call, { ok: false, reason: e instanceof Error ? e.message : String(e) });
      throw e;
    } finally {
      this.depth--;
    }
    if (isPromise(value)) {
      this.pending++;
      return value.then(
        (v) => {
          this.pending--;
          const r = normaliseResult(v);
          this.notifyAfter(call, r);
          return r;
        },
        (e: unknown) => {
          this.pending--;
          this.log(`${a.title} failed`, e);
          const r = { ok: false, reason: e instanceof Error ? e.message : String(e) };
          this.notifyAfter(call, r);
          return r;
        },
      );
    }
    const r = normaliseResult(value);
    this.notifyAfter(call, r);
    return r;
  }

  private notifyAfter(call: ActionCall, result: RunOutcome): void {
    for (const o of [...this.observers]) {
      try {
        o.after?.(call, result);
      } catch (e) {
        this.log("Action observer failed", e);
      }
    }
  }

  observe(o: ActionObserver): () => void {
    this.observers.add(o);
    return () => this.observers.delete(o);
  }

  busy(): boolean {
    return this.depth > 0 || this.pending > 0;
  }

  within<T>(fn: () => T): T {
    this.depth++;
    try {
      return fn();
    } finally {
      this.depth--;
    }
  }

  async playback<T>(fn: () => Promise<T> | T): Promise<T> {
    this.playing++;
    try {
      return await fn();
    } finally {
      this.playing--;
    }
  }

  isPlaying(): boolean {
    return this.playing > 0;
  }

  /** Chords bound to more than one action that has no `when`. */
  duplicates(): string[] {
    const out: string[] = [];
    for (const [chord, ids] of this.chords) {
      const unconditional = ids.filter((id) => !this.actions.get(id)?.when);
      if (unconditional.length > 1) out.push(chord);
    }
    return out;
  }

  /** Every chord with the actions bound to it, for checks that `when` conditions exclude each other. */
  chordTable(): ReadonlyMap<string, readonly string[]> {
    return this.chords;
  }
}

/**
 * Gives one of the user's own actions a chord, or takes it away (chord null). Answers the
 * message to show; `ok` false leaves the shortcut as it was.
 */
export function assignUserShortcut(
  registry: ActionRegistry,
  shortcuts: Map<string, string>,
  userActionId: string,
  name: string,
  chord: string | null,
  display: (chord: string) => string,
): RunOutcome {
  if (chord === null) {
    shortcuts.delete(userActionId);
    return { ok: true, reason: `“${name}” has no shortcut now` };
  }
  const problem = userChordProblem(chord);
  if (problem) return { ok: false, reason: problem };
  const builtIn = registry.all().find((a) => a.defaultKeys?.includes(chord));
  if (builtIn) return { ok: false, reason: `${display(chord)} is already ${builtIn.title}` };
  for (const [id, c] of shortcuts) if (c === chord && id !== userActionId) shortcuts.delete(id);
  shortcuts.set(userActionId, chord);
  return { ok: true, reason: `“${name}” plays with ${display(chord)}` };
}

