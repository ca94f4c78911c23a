// The drawing tools: drag out a rectangle, ellipse, polygon, star, line or frame with the
// outline drawn as it grows (Shift: square, circle or 45° line; Alt: from the centre), or
// click for a dialog that asks for the size. The new node takes the tool's fill and stroke,
// is named after its kind, added on top of the surface (or inside the entered group) and
// selected, as one undo step.
import type { Command } from "../journal/document";
import type { Box } from "./matrix";
import { SHAPE_NAMES, nextName, shapeNode, type ShapeTool } from "./shapes";
import { edgeGuides, snapValue, targetsFrom, SNAP_DISTANCE_PX, type SnapTargets } from "./snapping";
import { sizeText, type StagePoint, type StageTool, type ToolHost } from "./tool-host";

const DRAG_THRESHOLD_PX = 3;

export interface ShapeToolHooks {
  /** Asks for a size after a click: answers {w, h} or null when cancelled. */
  askSize(tool: ShapeTool): Promise<{ w: number; h: number } | null>;
}

export class ShapeToolHandler implements StageTool {
  private drag: { start: StagePoint; surfaceId: string; targets: SnapTargets; box: Box | null } | null = null;

  constructor(private readonly host: ToolHost, private readonly tool: () => ShapeTool, private readonly hooks: ShapeToolHooks) {}

  down(p: StagePoint): void {
    const surface = p.surface ?? this.host.surfaces()[0];
    if (!surface || !this.host.tab()) return;
    const targets = targetsFrom({ w: surface.w, h: surface.h }, this.siblingBoxes(surface.id));
    this.drag = { start: p, surfaceId: surface.id, targets, box: null };
  }

  move(p: StagePoint): void {
    const d = this.drag;
    if (!d) return;
    if (!d.box && Math.hypot(p.screen.x - d.start.screen.x, p.screen.y - d.start.screen.y) < DRAG_THRESHOLD_PX) return;
    const surface = this.host.surfaceById(d.surfaceId);
    if (!surface) return;
    d.box = this.boxFor(d, p);
    const node = shapeNode(this.tool(), "preview", SHAPE_NAMES[this.tool()], d.box, this.host.editor.tools.options);
    const b = ordered(d.box);
    this.host.setOverlays({
      preview: { surfaceId: d.surfaceId, node },
      guides: edgeGuides(b, d.targets).map((g) => ({ x0: g.x0 + surface.x, y0: g.y0 + surface.y, x1: g.x1 + surface.x, y1: g.y1 + surface.y })),
      label: {
        text: this.tool() === "line" ? lineText(d.box) : sizeText(b.x1 - b.x0, b.y1 - b.y0),
        x: (b.x0 + b.x1) / 2 + surface.x, y: b.y1 + surface.y,
      },
    });
  }

  up(p: StagePoint): void {
    const d = this.drag;
    this.drag = null;
    this.host.setOverlays({});
    if (!d) return;
    if (!d.box) {
      void this.clickToSize(d.surfaceId, d.start);
      return;
    }
    const box = this.boxFor(d, p);
    const b = ordered(box);
    // A drag too small to see is a slip, not a shape.
    if (this.tool() === "line" ? Math.hypot(box.x1 - box.x0, box.y1 - box.y0) < 0.5 : b.x1 - b.x0 < 0.5 || b.y1 - b.y0 < 0.5) return;
    this.add(d.surfaceId, box);
  }

  cancel(): boolean {
    const had = !!this.drag;
    this.drag = null;
    this.host.setOverlays({});
    return had;
  }

  leave(): void {
    this.cancel();
  }

  /** Adds the tool's shape for a box in the surface's coordinates and selects it. */
  add(surfaceId: string, box: Box): string | null {
    const tab = this.host.tab();
    if (!tab) return null;
    const tool = this.tool();
    const kind = tool === "frame" ? "group" : "path";
    const [id] = tab.document.newIds(kind === "group" ? "g" : "p", 1);
    if (!id) return null;
    const doc = tab.document.snapshot();
    const name = nextName(SHAPE_NAMES[tool], doc.nodes ?? {});
    // Inside an entered group the shape goes into that group, in its own coordinates.
    const parentId = tab.entered ?? surfaceId;
    let local = box;
    if (tab.entered) {
      const p = tab.document.placements([tab.entered])[tab.entered];
      const m = p?.toSurface;
      if (m && Math.abs(m[1]) < 1e-9 && Math.abs(m[2]) < 1e-9 && m[0] !== 0 && m[3] !== 0) {
        local = { x0: (box.x0 - m[4]) / m[0], y0: (box.y0 - m[5]) / m[3], x1: (box.x1 - m[4]) / m[0], y1: (box.y1 - m[5]) / m[3] };
      }
    }
    const node = shapeNode(tool, id, name, local, this.host.editor.tools.options);
    const index = tab.entered ? (doc.nodes?.[tab.entered]?.children?.length ?? 0) : (doc.surfaces?.find((s: { id: string }) => s.id === surfaceId)?.children?.length ?? 0);
    const command: Command = { type: "addNode", node, parentId, index };
    if (!this.host.commit(command)) return null;
    this.host.editor.select([id]);
    return id;
  }

  private async clickToSize(surfaceId: string, at: StagePoint): Promise<void> {
    const tool = this.tool();
    const size = await this.hooks.askSize(tool);
    if (!size || !this.host.surfaceById(surfaceId)) return;
    const x = at.local.x, y = at.local.y;
    if (at.alt) this.add(surfaceId, { x0: x - size.w / 2, y0: y - size.h / 2, x1: x + size.w / 2, y1: y + size.h / 2 });
    else this.add(surfaceId, { x0: x, y0: y, x1: x + size.w, y1: y + size.h });
  }

  private boxFor(d: { start: StagePoint; surfaceId: string; targets: SnapTargets }, p: StagePoint): Box {
    const surface = this.host.surfaceById(d.surfaceId)!;
    const sx = d.start.world.x - surface.x, sy = d.start.world.y - surface.y;
    const tolerance = SNAP_DISTANCE_PX / this.host.zoom();
    const pixels = this.host.zoom() >= 1;
    const start = {
      x: snapValue(sx, d.targets.xs, tolerance, pixels).value,
      y: snapValue(sy, d.targets.ys, tolerance, pixels).value,
    };
    let ex = snapValue(p.world.x - surface.x, d.targets.xs, tolerance, pixels).value;
    let ey = snapValue(p.world.y - surface.y, d.targets.ys, tolerance, pixels).value;
    let dx = ex - start.x, dy = ey - start.y;
    if (p.shift) {
      if (this.tool() === "line") {
        const angle = Math.round(Math.atan2(dy, dx) / (Math.PI / 4)) * (Math.PI / 4);
        const length = Math.hypot(dx, dy);
        dx = Math.abs(Math.cos(angle)) < 1e-9 ? 0 : length * Math.cos(angle);
        dy = Math.abs(Math.sin(angle)) < 1e-9 ? 0 : length * Math.sin(angle);
      } else {
        const side = Math.max(Math.abs(dx), Math.abs(dy));
        dx = Math.sign(dx || 1) * side;
        dy = Math.sign(dy || 1) * side;
      }
    }
    ex = start.x + dx;
    ey = start.y + dy;
    if (p.alt && this.tool() !== "line") return { x0: start.x - dx, y0: start.y - dy, x1: ex, y1: ey };
    if (p.alt) return { x0: start.x - dx, y0: start.y - dy, x1: ex, y1: ey };
    return { x0: start.x, y0: start.y, x1: ex, y1: ey };
  }

  private siblingBoxes(surfaceId: string): Box[] {
    const tab = this.host.tab();
    if (!tab) return [];
    const doc = tab.document.snapshot();
    const siblings: string[] = tab.entered ? (doc.nodes?.[tab.entered]?.children ?? []) : (doc.surfaces?.find((s: { id: string }) => s.id === surfaceId)?.children ?? []);
    const ids = siblings.filter((id) => doc.nodes?.[id]?.visible !== false).slice(-2000);
    const placements = tab.document.placements(ids);
    return ids.map((id) => placements[id]?.box).filter((b): b is Box => !!b);
  }
}

function ordered(b: Box): Box {
  return { x0: Math.min(b.x0, b.x1), y0: Math.min(b.y0, b.y1), x1: Math.max(b.x0, b.x1), y1: Math.max(b.y0, b.y1) };
}

function lineText(b: Box): string {
  const length = Math.hypot(b.x1 - b.x0, b.y1 - b.y0);
  const angle = (-Math.atan2(b.y1 - b.y0, b.x1 - b.x0) * 180) / Math.PI;
  return `${Math.round(length)} · ${Math.round(angle)}°`;
}
