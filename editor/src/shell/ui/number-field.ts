// A number field of the panels: a label that scrubs the value when dragged, and an input that
// takes a number or a little arithmetic. A value commits once (Enter, leaving the field, an
// arrow key, the end of a scrub); Escape or anything that is not a number puts the shown
// value back. While the user is typing, new values from the document wait, so a re-render
// never takes their text away.
import { h } from "./dom";
import { evaluateExpression } from "./expression";

export interface NumberFieldOptions {
  label: string;
  /** Shown after the number ("%", "°"); also accepted when typed. */
  suffix?: string;
  title?: string;
  min?: number;
  max?: number;
  /** Units per screen pixel when scrubbing (Shift: ten times as much). */
  scrub?: number;
  /** Decimals shown. */
  decimals?: number;
  /** False when the value was refused: the field shows the value it had. */
  commit(value: number): boolean | void;
}

export class NumberField {
  readonly root: HTMLElement;
  readonly input: HTMLInputElement;
  private readonly label: HTMLElement;
  private value: number | null = null;
  private mixed = false;
  /** The text differs from the value because the user typed. */
  private editing = false;

  constructor(private readonly options: NumberFieldOptions) {
    this.label = h("span", { class: "num-label", title: options.title ?? `Drag to change ${options.label}` }, options.label);
    this.input = h("input", { class: "num-input", type: "text", inputmode: "decimal", spellcheck: "false", "aria-label": options.title ?? options.label });
    this.root = h("label", { class: "num-field" }, this.label, this.input, options.suffix ? h("span", { class: "num-suffix" }, options.suffix) : null);
    this.input.addEventListener("input", () => { this.editing = true; });
    this.input.addEventListener("keydown", (e) => this.onKey(e));
    this.input.addEventListener("blur", () => { if (this.editing) this.commitText(); });
    this.input.addEventListener("focus", () => this.input.select());
    this.bindScrub();
  }

  /** Shows a value; null leaves the field blank and disabled, `mixed` says the selection differs. */
  set(value: number | null, mixed = false): void {
    this.value = value;
    this.mixed = mixed;
    this.input.disabled = value === null && !mixed;
    this.root.classList.toggle("disabled", this.input.disabled);
    if (!this.editing) this.show();
  }

  private show(): void {
    this.input.placeholder = this.mixed ? "Mixed" : "";
    this.input.value = this.mixed || this.value === null ? "" : this.format(this.value);
    this.input.removeAttribute("aria-invalid");
  }

  private format(v: number): string {
    const d = this.options.decimals ?? 2;
    return String(Number(v.toFixed(d)));
  }

  private clamp(v: number): number {
    const { min = -Infinity, max = Infinity } = this.options;
    return Math.min(max, Math.max(min, v));
  }

  private onKey(e: KeyboardEvent): void {
    if (e.key === "Enter") {
      // Committed, the keyboard goes back to the stage, so tool keys work at once.
      e.preventDefault();
      this.commitText();
      this.input.blur();
    } else if (e.key === "Escape") {
      e.preventDefault();
      this.editing = false;
      this.show();
      this.input.blur();
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      const base = this.editing ? this.parse(this.input.value) : this.value;
      if (base === null || (this.mixed && !this.editing)) return;
      const step = (e.shiftKey ? 10 : 1) * (e.key === "ArrowUp" ? 1 : -1);
      this.editing = false;
      this.send(base + step);
      this.input.select();
    }
  }

  private parse(text: string): number | null {
    const suffix = this.options.suffix;
    const trimmed = text.trim();
    const bare = suffix && trimmed.endsWith(suffix) ? trimmed.slice(0, -suffix.length) : trimmed;
    return bare === "" ? null : evaluateExpression(bare);
  }

  private commitText(): void {
    const typed = this.parse(this.input.value);
    this.editing = false;
    if (typed === null) {
      this.show();
      return;
    }
    this.send(typed);
  }

  /** Commits when the value changes (a mixed selection takes any value). */
  private send(v: number): void {
    const next = this.clamp(v);
    const changed = this.mixed || this.value === null || Math.abs(next - this.value) > 1e-9;
    if (!changed) {
      this.show();
      return;
    }
    const before = { value: this.value, mixed: this.mixed };
    this.value = next;
    this.mixed = false;
    this.show();
    if (this.options.commit(next) === false) this.set(before.value, before.mixed);
  }

  private bindScrub(): void {
    let start: { x: number; value: number; pointer: number } | null = null;
    let moved = false;
    this.label.addEventListener("pointerdown", (e) => {
      if (e.button !== 0 || this.value === null || this.mixed || this.input.disabled) return;
      e.preventDefault();
      start = { x: e.clientX, value: this.value, pointer: e.pointerId };
      moved = false;
      this.label.setPointerCapture(e.pointerId);
    });
    const scrubbed = (e: PointerEvent): number => {
      const per = (this.options.scrub ?? 1) * (e.shiftKey ? 10 : 1);
      return this.clamp(start!.value + Math.round(e.clientX - start!.x) * per);
    };
    this.label.addEventListener("pointermove", (e) => {
      if (!start || e.pointerId !== start.pointer) return;
      if (Math.abs(e.clientX - start.x) >= 2) moved = true;
      if (moved) this.input.value = this.format(scrubbed(e));
    });
    this.label.addEventListener("pointerup", (e) => {
      if (!start || e.pointerId !== start.pointer) return;
      const v = moved ? scrubbed(e) : null;
      start = null;
      if (v === null) return;
      this.send(v);
    });
    this.label.addEventListener("pointercancel", () => {
      start = null;
      this.show();
    });
    // The label wraps the input: a click on it would only focus the input, which a scrub must not.
    this.label.addEventListener("click", (e) => e.preventDefault());
  }
}
