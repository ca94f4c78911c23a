// One colour row of the Properties panel (fill or stroke): a swatch that opens the colour
// picker, the hex code, one number beside them (alpha or width), a None button and the
// document's swatches as chips. Changes commit when the picker closes or the hex is entered.
import type { Doc } from "./newdoc";
import { colourHex, parseHex, type ShownColour } from "./paint";
import { h } from "./ui/dom";
import type { NumberField } from "./ui/number-field";

export interface PaintRowOptions {
  label: string;
  number: NumberField;
  onColour(hex: string): void;
  onNone(): void;
  onSwatch(swatch: Doc): void;
}

export class PaintRow {
  readonly root: HTMLElement;
  private readonly picker = h("input", { type: "color", class: "paint-picker" });
  private readonly hex = h("input", { type: "text", class: "paint-hex", spellcheck: "false", maxlength: "7" });
  private readonly none = h("button", { type: "button", class: "paint-none", title: "No paint" }, "None");
  private readonly chips = h("div", { class: "paint-chips" });
  private chipsKey = "";
  private editing = false;
  private shown = "";

  constructor(private readonly options: PaintRowOptions) {
    this.picker.setAttribute("aria-label", `${options.label} colour`);
    this.hex.setAttribute("aria-label", `${options.label} hex`);
    this.root = h("div", { class: "paint-row" },
      h("span", { class: "prop-label" }, options.label),
      h("div", { class: "paint-controls" }, this.picker, this.hex, options.number.root, this.none), this.chips);
    this.picker.addEventListener("change", () => options.onColour(this.picker.value));
    this.hex.addEventListener("input", () => { this.editing = true; });
    this.hex.addEventListener("keydown", (e) => {
      if (e.key === "Enter") { e.preventDefault(); this.commitHex(); this.hex.blur(); }
      else if (e.key === "Escape") { e.preventDefault(); this.editing = false; this.hex.value = this.shown; this.hex.blur(); }
    });
    this.hex.addEventListener("blur", () => { if (this.editing) this.commitHex(); });
    this.none.addEventListener("click", () => options.onNone());
  }

  /** What the selection's paint is: one colour, a word, "mixed"; null hides the row. */
  set(colour: ShownColour | "mixed" | null, swatches: Doc[]): void {
    this.root.hidden = colour === null;
    if (colour === null) return;
    const solid = colour !== "mixed" && "hex" in colour;
    this.shown = colour === "mixed" ? "" : solid ? colour.hex : "";
    this.hex.placeholder = colour === "mixed" ? "Mixed" : solid ? "" : colour.label;
    if (!this.editing) this.hex.value = this.shown;
    this.picker.value = solid ? colour.hex : "#000000";
    this.picker.classList.toggle("empty", !solid);
    this.none.setAttribute("aria-pressed", String(colour !== "mixed" && !solid && colour.label === "None"));
    this.renderChips(swatches);
  }

  private commitHex(): void {
    this.editing = false;
    const hex = parseHex(this.hex.value);
    if (!hex) {
      this.hex.value = this.shown;
      return;
    }
    if (hex !== this.shown) this.options.onColour(hex);
  }

  private renderChips(swatches: Doc[]): void {
    const key = JSON.stringify(swatches.map((s) => [s.id, s.name, s.color]));
    if (key === this.chipsKey) return;
    this.chipsKey = key;
    this.chips.replaceChildren(...swatches.map((s) => {
      const c = colourHex(s.color);
      const chip = h("button", { type: "button", class: "paint-chip", title: String(s.name ?? s.id), "aria-label": `Swatch ${s.name ?? s.id}` });
      chip.style.background = c?.hex ?? "transparent";
      chip.addEventListener("click", () => this.options.onSwatch(s));
      return chip;
    }));
  }
}
