// The Pen tool: each press places an anchor on the surface under the pointer (Shift: at 45°
// steps from the last one); dragging pulls its handles, the in-handle mirroring the out-handle
// unless Alt holds it still. A press near the first anchor closes the path. Escape keeps an
// open path of two or more anchors, or drops a lone one; a second Escape right after that
// takes the path back, when nothing else changed in between. The path in progress is drawn
// from a preview; the document changes once, when the path is done.
import type { Command } from "../journal/document";
import type { Pt } from "./matrix";
import { nextName, solidPaint } from "./shapes";
import type { StagePoint, StageTool, ToolHost } from "./tool-host";

export interface PenAnchor { point: Pt; inHandle: Pt | null; outHandle: Pt | null }

/** Dragging less than this (screen pixels) is a click: a corner. */
const DRAG_PX = 3;
const DEFAULT_CLOSE_RADIUS = 8;

type State =
  | { kind: "idle" }
  /** Anchors placed so far, on one surface; `pulling` is the anchor whose handles a drag sets. */
  | { kind: "drawing"; surfaceId: string; anchors: PenAnchor[]; pulling: { index: number; from: Pt } | null; id: string };

function constrain(from: Pt, to: Pt): Pt {
  const dx = to.x - from.x, dy = to.y - from.y;
  const angle = Math.round(Math.atan2(dy, dx) / (Math.PI / 4)) * (Math.PI / 4);
  const len = Math.hypot(dx, dy);
  return { x: from.x + Math.cos(angle) * len, y: from.y + Math.sin(angle) * len };
}

export class PenTool implements StageTool {
  private state: State = { kind: "idle" };
  /** The revision a finished path left, for the second Escape. */
  private committedAt: number | null = null;

  constructor(private readonly host: ToolHost) {}

  private closeRadius(): number {
    const r = Number(this.host.editor.prefs.vector?.penCloseRadius);
    return (Number.isFinite(r) && r > 0 ? r : DEFAULT_CLOSE_RADIUS) / this.host.zoom();
  }

  down(p: StagePoint): void {
    const tab = this.host.tab();
    if (!tab) return;
    const s = this.state;
    if (s.kind === "drawing") {
      const first = s.anchors[0]!.point;
      if (s.anchors.length >= 2 && Math.hypot(p.local.x - first.x, p.local.y - first.y) <= this.closeRadius()) {
        this.finish(true);
        return;
      }
      const last = s.anchors[s.anchors.length - 1]!.point;
      const at = p.shift ? constrain(last, p.local) : { ...p.local };
      s.anchors.push({ point: at, inHandle: null, outHandle: null });
      s.pulling = { index: s.anchors.length - 1, from: p.screen };
      this.show();
      return;
    }
    if (!p.surface) return;
    const [id] = tab.document.newIds("p", 1);
    if (!id) return;
    this.committedAt = null;
    this.state = { kind: "drawing", surfaceId: p.surface.id, anchors: [{ point: { ...p.local }, inHandle: null, outHandle: null }], pulling: { index: 0, from: p.screen }, id };
    this.show();
  }

  move(p: StagePoint, e: PointerEvent): void {
    const s = this.state;
    if (s.kind !== "drawing" || !s.pulling) return;
    if (Math.hypot(p.screen.x - s.pulling.from.x, p.screen.y - s.pulling.from.y) < DRAG_PX) return;
    const a = s.anchors[s.pulling.index]!;
    const out = p.shift ? constrain(a.point, p.local) : { ...p.local };
    a.outHandle = out;
    // Alt leaves the opposite handle where it was: a cusp.
    if (!e.altKey) a.inHandle = { x: 2 * a.point.x - out.x, y: 2 * a.point.y - out.y };
    this.show();
  }

  up(): void {
    if (this.state.kind === "drawing") this.state.pulling = null;
  }

  cancel(): boolean {
    if (this.state.kind !== "drawing") return false;
    this.state = { kind: "idle" };
    this.host.preview(null);
    return true;
  }

  key(e: KeyboardEvent): boolean {
    if (e.key !== "Escape") return false;
    const s = this.state;
    if (s.kind === "drawing") {
      if (s.anchors.length >= 2) this.finish(false);
      else this.cancel();
      return true;
    }
    const tab = this.host.tab();
    if (tab && this.committedAt !== null && tab.document.revision === this.committedAt) {
      this.committedAt = null;
      this.host.editor.undo();
      return true;
    }
    return false;
  }

  leave(): void {
    if (this.state.kind === "drawing" && this.state.anchors.length >= 2) this.finish(false);
    else this.cancel();
  }

  /** The path in progress as the node it will be. */
  private node(closed: boolean): Record<string, unknown> | null {
    const s = this.state;
    const tab = this.host.tab();
    if (s.kind !== "drawing" || !tab) return null;
    const o = this.host.editor.tools.options;
    // A new path is named "Path" and takes the tool style; an open one always gets a stroke
    // so that it can be seen.
    const stroke = o.stroke ? { paint: solidPaint(o.stroke), width: Math.max(0, o.strokeWidth) } : { paint: solidPaint("#1e1e1e"), width: Math.max(1, o.strokeWidth) };
    return {
      id: s.id, kind: "path", name: nextName("Path", tab.document.read().nodes ?? {}), transform: [1, 0, 0, 1, 0, 0],
      opacity: 1, visible: true, locked: false, blend: "normal", effects: [],
      fill: closed && o.fill ? solidPaint(o.fill) : null, stroke,
      geometry: { subpaths: [{ closed, anchors: s.anchors.map((a) => ({ point: a.point, inHandle: a.inHandle, outHandle: a.outHandle })) }] },
    };
  }

  private command(closed: boolean): Command | null {
    const s = this.state;
    const tab = this.host.tab();
    const node = this.node(closed);
    if (s.kind !== "drawing" || !tab || !node) return null;
    const surface = tab.document.read().surfaces?.find((x: { id: string }) => x.id === s.surfaceId);
    return { type: "addNode", node, parentId: s.surfaceId, index: surface?.children?.length ?? 0 };
  }

  private show(): void {
    const c = this.command(false);
    if (c) this.host.preview(c);
  }

  private finish(closed: boolean): void {
    const s = this.state;
    const command = this.command(closed);
    this.state = { kind: "idle" };
    this.host.preview(null);
    if (s.kind !== "drawing" || !command) return;
    if (this.host.commit(command)) {
      this.host.editor.select([s.id]);
      this.committedAt = this.host.tab()?.document.revision ?? null;
    }
  }
}
