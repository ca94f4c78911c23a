// The Direct Select tool: a press on an anchor or a handle of a selected path (within
// `vector.anchorHitRadius` screen pixels) drags it: an anchor carries its handles along, a
// handle moves alone. The drag is drawn from a preview and committed once as `setGeometry`.
// A press elsewhere picks the path under the pointer, so the tool can choose what it edits.
import type { Command } from "../journal/document";
import { apply, invert, type Matrix6, type Pt } from "./matrix";
import type { StagePoint, StageTool, ToolHost } from "./tool-host";

const DEFAULT_HIT_RADIUS = 7;

type Geometry = { subpaths: { closed: boolean; anchors: { point: Pt; inHandle: Pt | null; outHandle: Pt | null }[] }[] };
type Part = "point" | "inHandle" | "outHandle";
interface Grip { nodeId: string; subpath: number; anchor: number; part: Part; toSurface: Matrix6; geometry: Geometry }

const copy = (g: Geometry): Geometry => JSON.parse(JSON.stringify(g)) as Geometry;

export class DirectSelectTool implements StageTool {
  private drag: (Grip & { moved: Geometry | null }) | null = null;

  constructor(private readonly host: ToolHost) {}

  private hitRadius(): number {
    const r = Number(this.host.editor.prefs.vector?.anchorHitRadius);
    return (Number.isFinite(r) && r > 0 ? r : DEFAULT_HIT_RADIUS) / this.host.zoom();
  }

  /** The anchor or handle of a selected path nearest the point, handles first. */
  private grip(p: StagePoint): Grip | null {
    const tab = this.host.tab();
    if (!tab || !p.surface) return null;
    const placements = tab.document.placements([...this.host.editor.selection]);
    let best: Grip | null = null;
    let bestDistance = this.hitRadius();
    for (const nodeId of this.host.editor.selection) {
      const node = tab.document.readRecord("node", nodeId) as { kind?: string; geometry?: Geometry } | null;
      const place = placements[nodeId];
      if (node?.kind !== "path" || !node.geometry?.subpaths || !place || place.surfaceId !== p.surface.id) continue;
      node.geometry.subpaths.forEach((s, si) =>
        s.anchors.forEach((a, ai) => {
          for (const part of ["inHandle", "outHandle", "point"] as const) {
            const at = a[part];
            if (!at) continue;
            const q = apply(place.toSurface, at);
            const d = Math.hypot(q.x - p.local.x, q.y - p.local.y);
            if (d < bestDistance || (part === "point" && d <= bestDistance && best?.part !== "point")) {
              bestDistance = d;
              best = { nodeId, subpath: si, anchor: ai, part, toSurface: place.toSurface, geometry: node.geometry! };
            }
          }
        }),
      );
    }
    return best;
  }

  down(p: StagePoint): void {
    const tab = this.host.tab();
    if (!tab) return;
    const grip = this.grip(p);
    if (grip) {
      this.drag = { ...grip, moved: null };
      return;
    }
    const hit = p.surface ? tab.document.hitTest(p.surface.id, p.local.x, p.local.y, { zoom: this.host.zoom(), entered: tab.entered ?? "" }) : null;
    this.host.editor.select(hit ? [hit] : []);
  }

  move(p: StagePoint): void {
    const d = this.drag;
    if (!d) return;
    const inverse = invert(d.toSurface);
    if (!inverse) return;
    const at = apply(inverse, p.local);
    const g = copy(d.geometry);
    const a = g.subpaths[d.subpath]!.anchors[d.anchor]!;
    if (d.part === "point") {
      const dx = at.x - a.point.x, dy = at.y - a.point.y;
      a.point = at;
      if (a.inHandle) a.inHandle = { x: a.inHandle.x + dx, y: a.inHandle.y + dy };
      if (a.outHandle) a.outHandle = { x: a.outHandle.x + dx, y: a.outHandle.y + dy };
    } else {
      a[d.part] = at;
    }
    d.moved = g;
    this.host.preview(this.command());
  }

  up(): void {
    const command = this.command();
    this.drag = null;
    this.host.preview(null);
    if (command) this.host.commit(command);
  }

  cancel(): boolean {
    const had = !!this.drag;
    this.drag = null;
    this.host.preview(null);
    return had;
  }

  leave(): void {
    this.cancel();
  }

  private command(): Command | null {
    const d = this.drag;
    return d?.moved ? { type: "setGeometry", nodeId: d.nodeId, geometry: d.moved } : null;
  }
}
