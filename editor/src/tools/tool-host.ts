// What a stage tool is given: the editor, coordinates between the screen and the surfaces,
// the overlays it shows, a live preview of an edit, and the commit that ends a gesture.
import type { Command } from "../journal/document";
import type { Editor, Tab } from "../shell/editor";
import type { Box, Pt } from "./matrix";
import type { Guide } from "./snapping";

/** What the stage draws over the document for the tools (world coordinates). */
export interface ToolOverlays {
  hover?: string | null;
  band?: Box | null;
  guides?: Guide[];
  label?: { text: string; x: number; y: number } | null;
  preview?: { surfaceId: string; node: Record<string, unknown> } | null;
  /** While a band is being drawn, the nodes it would select. */
  selection?: string[] | null;
}

export interface SurfaceInfo { id: string; x: number; y: number; w: number; h: number }

/** A pointer position on the stage: CSS pixels, world units, and the surface under it. */
export interface StagePoint {
  screen: Pt;
  world: Pt;
  /** The surface under the point, or the one the gesture belongs to. */
  surface: SurfaceInfo | null;
  /** `world` in that surface's coordinates. */
  local: Pt;
  shift: boolean;
  alt: boolean;
  mod: boolean;
}

export interface ToolHost {
  readonly editor: Editor;
  tab(): Tab | null;
  /** Screen pixels per document unit. */
  zoom(): number;
  worldToScreen(p: Pt): Pt;
  surfaces(): SurfaceInfo[];
  surfaceById(id: string): SurfaceInfo | null;
  /** Replaces the tool overlays (fields left out are cleared). */
  setOverlays(o: ToolOverlays): void;
  /** Draws the document as if `command` were applied; null puts the document back. */
  preview(command: Command | null): void;
  /** Commits one undo step; answers whether it took. */
  commit(command: Command): boolean;
  requestRender(): void;
  setCursor(cursor: string): void;
}

/** One tool's handling of the stage's pointer and keys. */
export interface StageTool {
  down(p: StagePoint, e: PointerEvent): void;
  move(p: StagePoint, e: PointerEvent): void;
  up(p: StagePoint, e: PointerEvent): void;
  /** Hover without a button held. */
  hover?(p: StagePoint): void;
  doubleClick?(p: StagePoint): void;
  /** Escape or a lost pointer: the gesture under way goes back to where it started. Answers
   *  whether there was one. */
  cancel(): boolean;
  /** Keys while the stage has the focus; answers whether the key was used. */
  key?(e: KeyboardEvent): boolean;
  /** The tool was put down for another one. */
  leave?(): void;
}

/** The selection's bounds in surface coordinates, with the surface it is on. */
export function selectionBounds(host: ToolHost, ids: readonly string[]): { box: Box; surfaceId: string } | null {
  const tab = host.tab();
  if (!tab || ids.length === 0) return null;
  const placements = tab.document.placements(ids);
  let box: Box | null = null;
  let surfaceId = "";
  for (const id of ids) {
    const p = placements[id];
    if (!p?.box) continue;
    if (surfaceId && p.surfaceId !== surfaceId) continue;
    surfaceId = p.surfaceId;
    box = box
      ? { x0: Math.min(box.x0, p.box.x0), y0: Math.min(box.y0, p.box.y0), x1: Math.max(box.x1, p.box.x1), y1: Math.max(box.y1, p.box.y1) }
      : { ...p.box };
  }
  return box ? { box, surfaceId } : null;
}

/** A "W × H" size label in whole units (tenths below 10). */
export function sizeText(w: number, h: number): string {
  const f = (v: number) => {
    const a = Math.abs(v);
    return a < 10 ? String(Math.round(a * 10) / 10) : String(Math.round(a));
  };
  return `${f(w)} × ${f(h)}`;
}
