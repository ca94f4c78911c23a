// The options bar's number box: it commits on Enter, on leaving it and on each arrow step,
// clamps to its range and puts the last good value back when what was typed is not a number.
// (The panels' fields, with arithmetic and scrubbing, are number-field.ts.)
import { h } from "./dom";

export interface NumberRange {
  min: number;
  max: number;
  /** The arrow keys' step; Shift steps ten times as far. */
  step: number;
  integer?: boolean;
}

/** What the typed text commits to: a number in range, or null when it is not a number at all. */
export function readNumber(text: string, range: NumberRange): number | null {
  const t = text.trim();
  if (t === "") return null;
  const v = Number(t);
  if (!Number.isFinite(v)) return null;
  return clampTo(v, range);
}

export function clampTo(v: number, range: NumberRange): number {
  const r = range.integer ? Math.round(v) : Math.round(v * 1000) / 1000;
  return Math.min(range.max, Math.max(range.min, r));
}

export interface NumberField {
  element: HTMLElement;
  input: HTMLInputElement;
  /** Shows the value now held, unless the user is typing in the box. */
  show(value: number): void;
}

export function numberField(
  label: string, range: NumberRange, commit: (value: number) => void, refuse: (message: string) => void, unit = "",
): NumberField {
  // A text box rather than type=number: the browser's number box reads "1e" as empty and
  // leaves no way to tell "not a number" from "cleared".
  const input = h("input", {
    type: "text", inputmode: "decimal", class: "opt-number", "aria-label": label, autocomplete: "off", spellcheck: "false",
    role: "spinbutton", "aria-valuemin": range.min, "aria-valuemax": range.max,
  });
  let held = range.min;
  const show = (value: number): void => {
    held = value;
    input.setAttribute("aria-valuenow", String(value));
    if (document.activeElement !== input) input.value = String(value);
  };
  const apply = (value: number): void => {
    held = value;
    input.value = String(value);
    input.setAttribute("aria-valuenow", String(value));
    commit(value);
  };
  const commitTyped = (): void => {
    const v = readNumber(input.value, range);
    if (v === null) {
      input.value = String(held);
      refuse(`${label} takes a number from ${range.min} to ${range.max}${unit}`);
      return;
    }
    apply(v);
  };
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      commitTyped();
      input.blur();
    } else if (e.key === "Escape") {
      e.preventDefault();
      input.value = String(held);
      input.blur();
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      const from = readNumber(input.value, range) ?? held;
      apply(clampTo(from + (e.key === "ArrowUp" ? 1 : -1) * range.step * (e.shiftKey ? 10 : 1), range));
    }
  });
  input.addEventListener("change", commitTyped);
  const element = h("label", { class: "opt-field" }, h("span", { class: "opt-label" }, label), input,
    unit ? h("span", { class: "opt-unit", "aria-hidden": "true" }, unit) : null);
  return { element, input, show };
}
