// Which tool the stage's pointer works with, and each tool's settings that the options bar
// shows. One instance per editor: a tool stays chosen across tabs, as its settings do.

/** The tools on the rail. A shape cycle (Shift+M) steps through the shape tools. */
export type ToolId = "select" | "directSelect" | "pen" | "rect" | "ellipse" | "line" | "polygon" | "star" | "frame" | "hand" | "zoom";

export interface ToolInfo {
  id: ToolId;
  /** The name on the tooltip and in the palette. */
  label: string;
  /** The action that picks it (its chord is the tool's key). */
  action: string;
}

export const TOOLS: readonly ToolInfo[] = [
  { id: "select", label: "Select / Move", action: "tool.select" },
  { id: "directSelect", label: "Direct Select", action: "tool.directselect" },
  { id: "pen", label: "Pen", action: "tool.pen" },
  { id: "rect", label: "Rectangle", action: "tool.rect" },
  { id: "ellipse", label: "Ellipse", action: "tool.ellipse" },
  { id: "line", label: "Line", action: "tool.line" },
  { id: "polygon", label: "Polygon", action: "tool.polygon" },
  { id: "star", label: "Star", action: "tool.star" },
  { id: "frame", label: "Frame", action: "tool.frame" },
  { id: "hand", label: "Hand", action: "tool.hand" },
  { id: "zoom", label: "Zoom", action: "tool.zoom" },
];

/** The order Shift+M steps through. */
export const SHAPE_CYCLE: readonly ToolId[] = ["rect", "ellipse", "polygon", "star", "line"];

/** Settings of the drawing tools, shown in the options bar. */
export interface ToolOptions {
  /** Corners of a new polygon, points of a new star (3–100). */
  polygonSides: number;
  starPoints: number;
  /** A star's inner radius over its outer one (0.01–1). */
  starRatio: number;
  /** The corner radius a new rectangle gets. */
  cornerRadius: number;
  /** Fill and stroke of new shapes: a hex colour, or null for none. */
  fill: string | null;
  stroke: string | null;
  strokeWidth: number;
}

export const DEFAULT_TOOL_OPTIONS: ToolOptions = {
  polygonSides: 6, starPoints: 5, starRatio: 0.5, cornerRadius: 0, fill: "#d9d9d9", stroke: null, strokeWidth: 1,
};

export class ToolState {
  private current: ToolId = "select";
  private settings: ToolOptions = { ...DEFAULT_TOOL_OPTIONS };
  private readonly listeners = new Set<() => void>();

  get active(): ToolId {
    return this.current;
  }

  get options(): Readonly<ToolOptions> {
    return this.settings;
  }

  set(id: ToolId): void {
    if (id === this.current) return;
    this.current = id;
    this.changed();
  }

  setOption<K extends keyof ToolOptions>(key: K, value: ToolOptions[K]): void {
    if (this.settings[key] === value) return;
    this.settings = { ...this.settings, [key]: value };
    this.changed();
  }

  /** Told when the tool or a setting changes; answers the unsubscribe. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
