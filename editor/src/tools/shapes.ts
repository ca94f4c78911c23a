// The records the drawing tools add: a rectangle, an ellipse, a line, a polygon, a star and a
// frame, each drawn into a box in surface coordinates. Shapes keep their live parameters
// (`ellipse`, `polygon`, `cornerRadius`) so they stay editable after they are drawn, and their
// geometry is the same outline, so editing the points later starts from what the user saw.
import { ellipseGeometry, rectangleGeometry } from "../shell/newdoc";
import type { Box } from "./matrix";
import type { ToolId, ToolOptions } from "./tool-state";

type Rec = Record<string, unknown>;
type Anchor = { point: { x: number; y: number }; inHandle: { x: number; y: number } | null; outHandle: { x: number; y: number } | null };

export type ShapeTool = Extract<ToolId, "rect" | "ellipse" | "line" | "polygon" | "star" | "frame">;
export const isShapeTool = (id: ToolId): id is ShapeTool => ["rect", "ellipse", "line", "polygon", "star", "frame"].includes(id);

/** The name a new node of the tool starts with, before a number is added. */
export const SHAPE_NAMES: Record<ShapeTool, string> = {
  rect: "Rectangle", ellipse: "Ellipse", line: "Line", polygon: "Polygon", star: "Star", frame: "Frame",
};

const corner = (x: number, y: number): Anchor => ({ point: { x, y }, inHandle: null, outHandle: null });

export function solidPaint(hex: string): Rec {
  const n = parseInt(hex.slice(1, 7), 16);
  return { type: "solid", color: { space: "srgb", components: [(n >> 16) & 255, (n >> 8) & 255, n & 255], alpha: 1 } };
}

/** A regular polygon (or a star with `ratio`), first vertex straight up, stretched over the box. */
export function polygonAnchors(b: Box, sides: number, ratio?: number): Anchor[] {
  const n = Math.max(3, Math.min(100, Math.round(sides)));
  const points: { x: number; y: number }[] = [];
  const count = ratio === undefined ? n : n * 2;
  for (let i = 0; i < count; i++) {
    const r = ratio !== undefined && i % 2 === 1 ? ratio : 1;
    const angle = -Math.PI / 2 + (i * 2 * Math.PI) / count;
    points.push({ x: r * Math.cos(angle), y: r * Math.sin(angle) });
  }
  const xs = points.map((p) => p.x), ys = points.map((p) => p.y);
  const lx = Math.min(...xs), hx = Math.max(...xs), ly = Math.min(...ys), hy = Math.max(...ys);
  const sx = (b.x1 - b.x0) / (hx - lx), sy = (b.y1 - b.y0) / (hy - ly);
  return points.map((p) => corner(b.x0 + (p.x - lx) * sx, b.y0 + (p.y - ly) * sy));
}

function base(id: string, kind: string, name: string, x: number, y: number): Rec {
  return { id, kind, name, transform: [1, 0, 0, 1, x, y], opacity: 1, visible: true, locked: false, blend: "normal", effects: [] };
}

/**
 * The node a tool adds for a box in surface coordinates. A line runs from (x0, y0) to
 * (x1, y1) of the box as given (its corners need not be ordered); every other shape takes
 * the box's extent.
 */
export function shapeNode(tool: ShapeTool, id: string, name: string, box: Box, o: ToolOptions): Rec {
  const x = Math.min(box.x0, box.x1), y = Math.min(box.y0, box.y1);
  const w = Math.abs(box.x1 - box.x0), h = Math.abs(box.y1 - box.y0);
  const local: Box = { x0: 0, y0: 0, x1: w, y1: h };
  const fill = o.fill ? solidPaint(o.fill) : null;
  const stroke = o.stroke ? { paint: solidPaint(o.stroke), width: Math.max(0, o.strokeWidth) } : null;
  const path = (anchors: Anchor[], closed: boolean, extra: Rec = {}): Rec => ({
    ...base(id, "path", name, x, y), geometry: { subpaths: [{ closed, anchors }] }, fill, stroke, ...extra,
  });
  switch (tool) {
    case "rect":
      return path(rectangleGeometry(w, h).subpaths[0]!.anchors, true, o.cornerRadius > 0 ? { cornerRadius: o.cornerRadius } : {});
    case "ellipse":
      return path(ellipseGeometry(w / 2, h / 2).subpaths[0]!.anchors, true, { ellipse: {} });
    case "polygon":
      return path(polygonAnchors(local, o.polygonSides), true, { polygon: { sides: Math.round(o.polygonSides) } });
    case "star":
      return path(polygonAnchors(local, o.starPoints, o.starRatio), true,
        { polygon: { sides: Math.round(o.starPoints), ratio: o.starRatio } });
    case "line": {
      const lineStroke = stroke ?? { paint: solidPaint("#1e1e1e"), width: Math.max(1, o.strokeWidth) };
      return {
        ...base(id, "path", name, box.x0, box.y0), fill: null, stroke: lineStroke,
        geometry: { subpaths: [{ closed: false, anchors: [corner(0, 0), corner(box.x1 - box.x0, box.y1 - box.y0)] }] },
      };
    }
    case "frame":
      return { ...base(id, "group", name, x, y), children: [], frameRole: "frame", layoutSize: { x: w, y: h }, background: "#ffffff" };
  }
}

/** "Rectangle 3": the smallest number not used by a node named that way. */
export function nextName(stem: string, nodes: Record<string, { name?: unknown }>): string {
  const used = new Set<number>();
  const pattern = new RegExp(`^${stem.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} (\\d+)$`);
  for (const node of Object.values(nodes)) {
    const m = typeof node.name === "string" ? pattern.exec(node.name) : null;
    if (m) used.add(Number(m[1]));
  }
  let n = 1;
  while (used.has(n)) n++;
  return `${stem} ${n}`;
}
