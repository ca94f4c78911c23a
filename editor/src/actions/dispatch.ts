// One handler for key presses on the window: dialogs and text fields keep their keys,
// the current context gets first say, then the chord runs the first action that applies.
import { chordOf, type ChordKeyEvent } from "./chords";
import type { ActionContext, ActionRegistry, RunOutcome } from "./registry";

export interface DispatchKeyEvent extends ChordKeyEvent {
  readonly target: EventTarget | null;
  readonly repeat?: boolean;
  getModifierState?(key: string): boolean;
  preventDefault(): void;
}

export interface DispatchHost {
  readonly registry: ActionRegistry;
  context(): ActionContext;
  modalOpen(): boolean;
  paletteOpen(): boolean;
  /** Keys owned by the current context (gestures, text editing, nudges): true when consumed. */
  contextKeys?(e: DispatchKeyEvent): boolean;
  /** Hears how a chord's action went, to tell the user why it could not run. */
  told?(outcome: RunOutcome | Promise<RunOutcome>): void;
  /** The editor's own text input, which still takes shortcuts while focused. */
  isOwnTextInput?(el: Element): boolean;
}

// Chords for type sizes and tracking, which AltGraph layouts produce for ordinary characters.
const TYPOGRAPHY_NUDGES = /^Mod\+Alt(\+Shift)?\+(Comma|Period|ArrowLeft|ArrowRight|ArrowUp|ArrowDown)$/;

const NON_TEXT_INPUTS = new Set(["button", "checkbox", "radio", "range", "color", "file", "submit", "reset", "image", "hidden"]);

export function isEditableTarget(t: EventTarget | null, own?: (el: Element) => boolean): boolean {
  const el = t as (Element & { isContentEditable?: boolean }) | null;
  if (!el || typeof el.tagName !== "string") return false;
  if (own?.(el)) return false;
  const tag = el.tagName.toLowerCase();
  // Buttons, boxes and the file input take no typing, so shortcuts still work from them.
  if (tag === "input") return !NON_TEXT_INPUTS.has(((el as HTMLInputElement).type ?? "text").toLowerCase());
  return tag === "textarea" || tag === "select" || !!el.isContentEditable;
}

/** Handles one key press; true when it was taken. */
export function dispatchKey(e: DispatchKeyEvent, host: DispatchHost): boolean {
  if (host.modalOpen()) return false;
  if (host.paletteOpen() || isEditableTarget(e.target, host.isOwnTextInput)) return false;
  if (host.contextKeys?.(e)) return true;
  const chord = chordOf(e);
  if (!chord) return false;
  if (TYPOGRAPHY_NUDGES.test(chord) && e.getModifierState?.("AltGraph")) return false;
  const action = host.registry.resolve(chord, host.context());
  if (action) {
    e.preventDefault();
    const outcome = host.registry.invoke(action, undefined, host.context());
    host.told?.(outcome);
    return true;
  }
  // Closing the browser tab by habit would lose the whole session.
  if (chord === "Mod+KeyW") {
    e.preventDefault();
    return true;
  }
  return false;
}
