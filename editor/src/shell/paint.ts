// Reading and writing a path's fill and stroke the way the engine draws them: the `fills` and
// `strokes` lists when the path has them (their first entry is what the panel shows), else the
// single `fill` and `stroke`. Colours are the document's colour records ({space, components,
// alpha}, sRGB components 0-255).
import type { Command } from "../journal/document";
import type { Doc } from "./newdoc";

export type Paint = Record<string, any>;
/** A shown colour: "#rrggbb" and alpha 0-1, or a word for what cannot be shown as one. */
export type ShownColour = { hex: string; alpha: number } | { label: string };

export const effectiveFill = (node: Doc): Paint | null =>
  (Array.isArray(node.fills) ? node.fills[0] : node.fill) ?? null;

export const effectiveStroke = (node: Doc): Paint | null =>
  (Array.isArray(node.strokes) ? node.strokes[0] : node.stroke) ?? null;

const byte = (v: unknown) => Math.max(0, Math.min(255, Math.round(Number(v) || 0)));
const hex2 = (v: number) => v.toString(16).padStart(2, "0");

/** The colour of a paint as the panel shows it. */
export function shownColour(paint: Paint | null, doc: Doc): ShownColour {
  if (!paint || typeof paint !== "object") return { label: "None" };
  if (paint.type === "global") {
    const swatch = (doc.swatches ?? []).find((s: Doc) => s.id === paint.swatchId);
    const c = swatch ? colourHex(swatch.color) : null;
    return c ?? { label: "Swatch" };
  }
  if (paint.type !== "solid") return { label: paint.type === "pattern" ? "Pattern" : "Gradient" };
  return colourHex(paint.color) ?? { label: String(paint.color?.space ?? "Colour").toUpperCase() };
}

/** "#rrggbb" and alpha of an sRGB colour record or hex string; null for other spaces. */
export function colourHex(color: unknown): { hex: string; alpha: number } | null {
  if (typeof color === "string") return /^#[0-9a-f]{6}$/i.test(color) ? { hex: color.toLowerCase(), alpha: 1 } : null;
  const c = color as Doc | null;
  if (!c || c.space !== "srgb" || !Array.isArray(c.components)) return null;
  const alpha = Number.isFinite(c.alpha) ? Number(c.alpha) : 1;
  return { hex: "#" + c.components.slice(0, 3).map((v: unknown) => hex2(byte(v))).join(""), alpha };
}

/** "#rgb", "rrggbb" and the like as "#rrggbb", or null. */
export function parseHex(text: string): string | null {
  const t = text.trim().replace(/^#/, "").toLowerCase();
  if (/^[0-9a-f]{3}$/.test(t)) return "#" + [...t].map((c) => c + c).join("");
  return /^[0-9a-f]{6}$/.test(t) ? "#" + t : null;
}

export function solidPaint(hex: string, alpha: number, old: Paint | null = null): Paint {
  const n = parseInt(hex.slice(1), 16);
  const color = { space: "srgb", components: [(n >> 16) & 255, (n >> 8) & 255, n & 255], alpha: Math.max(0, Math.min(1, alpha)) };
  return old && old.type === "solid" ? { ...old, color } : { type: "solid", color };
}

/** The command that makes `paint` the path's fill (null: no fill). */
export function fillCommand(node: Doc, paint: Paint | null): Command {
  if (Array.isArray(node.fills)) return { type: "setFills", nodeId: node.id, fills: paint ? [paint, ...node.fills.slice(1)] : [] };
  return { type: "setFill", nodeId: node.id, fill: paint };
}

/** The command that makes `stroke` ({paint, width, …}) the path's stroke (null: no stroke). */
export function strokeCommand(node: Doc, stroke: Paint | null): Command {
  if (Array.isArray(node.strokes)) return { type: "setStrokes", nodeId: node.id, strokes: stroke ? [stroke, ...node.strokes.slice(1)] : [] };
  return { type: "setStroke", nodeId: node.id, stroke };
}

/** A stroke with a new paint or width, starting from the node's own or a 1-unit black one. */
export function changedStroke(node: Doc, change: { paint?: Paint; width?: number }): Paint {
  const old = effectiveStroke(node);
  const base = old && typeof old === "object" ? old : { paint: solidPaint("#000000", 1), width: 1 };
  return { ...base, ...change };
}
