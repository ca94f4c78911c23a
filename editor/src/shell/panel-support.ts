// What the Layers and Properties panels share: what they ask of the editor, which surface is
// the active one, committing a change as one undo step, the blend modes and small icons.
import type { Command } from "../journal/document";
import type { Doc } from "./newdoc";
import type { Tab } from "./tab";

/** What the panels need of the editor. */
export interface PanelHost {
  readonly activeTab: Tab | null;
  readonly selection: readonly string[];
  select(ids: readonly string[], entered?: string | null): void;
  toast(message: string): void;
}

/** The blend modes the document accepts, in the engine's stepping order. */
export const BLEND_MODES: readonly [id: string, title: string][] = [
  ["normal", "Normal"], ["darken", "Darken"], ["multiply", "Multiply"], ["color-burn", "Color Burn"],
  ["lighten", "Lighten"], ["screen", "Screen"], ["color-dodge", "Color Dodge"], ["overlay", "Overlay"],
  ["soft-light", "Soft Light"], ["hard-light", "Hard Light"], ["difference", "Difference"], ["exclusion", "Exclusion"],
  ["hue", "Hue"], ["saturation", "Saturation"], ["color", "Color"], ["luminosity", "Luminosity"],
];

/** The surface that holds the selection, else the focused one, else the first; null without surfaces. */
export function activeSurfaceId(tab: Tab, doc: Doc): string | null {
  const surfaces: Doc[] = doc.surfaces ?? [];
  const first = tab.selection[0];
  if (first) {
    const held = tab.document.placements([first])[first]?.surfaceId;
    if (held && surfaces.some((s) => s.id === held)) return held;
  }
  if (tab.surfaceFocus && surfaces.some((s) => s.id === tab.surfaceFocus)) return tab.surfaceFocus;
  return surfaces[0]?.id ?? null;
}

/** Commits the commands as one undo step under `label`. False when there was nothing to do or
 *  the kernel refused (its message is already on screen). */
export function commitAll(tab: Tab, commands: Command[], label: string): boolean {
  if (commands.length === 0) return false;
  return tab.history.do({ type: "compound", commands, label });
}

/** One value for all, or "mixed" when they differ; null when there is none. */
export function common<T>(values: T[], same: (a: T, b: T) => boolean = (a, b) => a === b): T | null | "mixed" {
  if (values.length === 0) return null;
  return values.every((v) => same(v, values[0]!)) ? values[0]! : "mixed";
}

const SVG = "http://www.w3.org/2000/svg";

/** A 14-unit icon drawn with `d` (stroked, in the text colour). */
export function icon(d: string, className = "icon"): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 14 14");
  svg.setAttribute("class", className);
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("d", d);
  svg.append(path);
  return svg;
}

export const ICONS = {
  path: "M2 11 C4 3 10 3 12 11 M2 11 h0.1 M12 11 h0.1",
  group: "M1.5 3.5 h4 l1.5 1.5 h5.5 v6.5 h-11 z",
  text: "M3 3 h8 M7 3 v8.5 M5.5 11.5 h3",
  raster: "M1.5 2.5 h11 v9 h-11 z M1.5 10 l3.5 -3.5 l3 3 l2 -2 l2.5 2.5",
  reference: "M7 1.5 l5.5 5.5 l-5.5 5.5 l-5.5 -5.5 z",
  surface: "M2 2 h10 v10 h-10 z",
  eye: "M1 7 C3 3 11 3 13 7 C11 11 3 11 1 7 z M7 5.3 a1.7 1.7 0 1 0 0.01 0 z",
  eyeOff: "M1 7 C3 3 11 3 13 7 C11 11 3 11 1 7 z M2 12 L12 2",
  lock: "M3.5 6.5 h7 v5.5 h-7 z M5 6.5 v-2 a2 2 0 0 1 4 0 v2",
  unlock: "M3.5 6.5 h7 v5.5 h-7 z M5 6.5 v-2 a2 2 0 0 1 4 -0.5",
} as const;
