// The Select / Move tool: click to pick the topmost object (Shift toggles it in the
// selection), drag on empty canvas for a select band, drag a selection to move it (Shift keeps
// 45° steps, Alt leaves the original and moves a copy), the eight handles to resize (Shift
// keeps proportions, Alt works from the centre), just outside a corner to rotate (Shift: 15°
// steps), double-click to enter a group, and arrow keys to nudge. Every gesture is drawn live
// from a preview of its command and commits once when the button comes up.
import type { Command } from "../journal/document";
import { apply, multiply, rotationAbout, scalingAbout, translation, type Box, type Matrix6, type Pt } from "./matrix";
import { snapMove, snapValue, edgeGuides, targetsFrom, SNAP_DISTANCE_PX, type Guide, type SnapTargets } from "./snapping";
import { selectionBounds, sizeText, type StagePoint, type StageTool, type ToolHost } from "./tool-host";
import { transformCommands, topmost } from "./transform";

/** Screen pixels a press may wander before it becomes a drag. */
const DRAG_THRESHOLD_PX = 3;
/** Reach of a handle, and how far outside a corner rotation is offered, in screen pixels. */
const HANDLE_REACH_PX = 7;
const ROTATE_REACH_PX = 24;
/** Arrow presses closer together than this make one undo step. */
const NUDGE_BURST_MS = 1000;

// Handles by which edges they move: -1 the low edge, 1 the high edge, 0 neither.
const HANDLES: { hx: -1 | 0 | 1; hy: -1 | 0 | 1; cursor: string }[] = [
  { hx: -1, hy: -1, cursor: "nwse-resize" }, { hx: 0, hy: -1, cursor: "ns-resize" }, { hx: 1, hy: -1, cursor: "nesw-resize" },
  { hx: 1, hy: 0, cursor: "ew-resize" }, { hx: 1, hy: 1, cursor: "nwse-resize" }, { hx: 0, hy: 1, cursor: "ns-resize" },
  { hx: -1, hy: 1, cursor: "nesw-resize" }, { hx: -1, hy: 0, cursor: "ew-resize" },
];

type Gesture =
  | { kind: "press"; start: StagePoint; hit: string | null; toggled: boolean }
  | { kind: "move"; start: StagePoint; ids: string[]; box: Box; surfaceId: string; targets: SnapTargets; copy: boolean; m: Matrix6 }
  | { kind: "resize"; start: StagePoint; ids: string[]; box: Box; surfaceId: string; hx: number; hy: number; targets: SnapTargets; m: Matrix6 }
  | { kind: "rotate"; start: StagePoint; ids: string[]; centre: Pt; surfaceId: string; from: number; m: Matrix6 }
  | { kind: "band"; start: StagePoint; surfaceId: string; base: string[]; ids: string[] };

export interface SelectToolHooks {
  /** Copies of the nodes for an Alt-drag: the commands that add them moved by `m` and the new
   *  ids, or null when they cannot be copied. */
  duplicate?(ids: string[], m: Matrix6): { command: Command; ids: string[] } | null;
  /** Told after a move, resize or rotation with its matrix (for Transform Again). */
  transformed?(m: Matrix6): void;
  /** The commands that map the selection's box `from` onto `to` (resizing by geometry where
   *  it can); scaling through transforms when absent. */
  resize?(ids: string[], from: Box, to: Box): Command[];
}

export class SelectTool implements StageTool {
  private gesture: Gesture | null = null;
  private hovered: string | null = null;
  private lastNudge: { revision: number; at: number } | null = null;

  constructor(private readonly host: ToolHost, private readonly hooks: SelectToolHooks = {}) {}

  // ---------------------------------------------------------------- pointer

  down(p: StagePoint): void {
    const tab = this.host.tab();
    if (!tab) return;
    this.setHover(null);
    const handle = this.handleAt(p);
    if (handle) {
      this.gesture = handle;
      return;
    }
    const surface = p.surface;
    const hit = surface ? tab.document.hitTest(surface.id, p.local.x, p.local.y, { zoom: this.host.zoom(), entered: tab.entered ?? "" }) : null;
    let toggled = false;
    if (hit && p.shift) {
      const has = tab.selection.includes(hit);
      this.host.editor.select(has ? tab.selection.filter((id) => id !== hit) : [...tab.selection, hit]);
      toggled = true;
    } else if (hit && !tab.selection.includes(hit)) {
      this.host.editor.select([hit]);
    }
    this.gesture = { kind: "press", start: p, hit, toggled };
  }

  move(p: StagePoint): void {
    const g = this.gesture;
    if (!g) return;
    if (g.kind === "press") {
      const far = Math.hypot(p.screen.x - g.start.screen.x, p.screen.y - g.start.screen.y) >= DRAG_THRESHOLD_PX;
      if (!far) return;
      this.gesture = this.startDrag(g) ?? null;
      if (!this.gesture) return;
    }
    this.drag(p);
  }

  up(p: StagePoint): void {
    const g = this.gesture;
    this.gesture = null;
    if (!g) return;
    const tab = this.host.tab();
    if (!tab) return;
    if (g.kind === "press") {
      // A click: on nothing deselects (Shift keeps what there is); on a selected object
      // without Shift narrows the selection to it.
      if (!g.hit && !g.start.shift) this.host.editor.select([]);
      else if (g.hit && !g.toggled && !g.start.shift) this.host.editor.select([g.hit]);
      this.hover(p);
      return;
    }
    this.host.setOverlays({});
    if (g.kind === "band") {
      this.host.editor.select(g.ids);
      return;
    }
    this.host.preview(null);
    if (g.kind === "move" && g.copy && this.hooks.duplicate) {
      const made = this.hooks.duplicate(g.ids, g.m);
      if (made && this.host.commit(made.command)) {
        this.host.editor.select(made.ids);
        this.hooks.transformed?.(g.m);
      }
      return;
    }
    const command = this.commandFor(g);
    if (command && this.host.commit(command)) this.hooks.transformed?.(g.m);
  }

  hover(p: StagePoint): void {
    const tab = this.host.tab();
    if (!tab || this.gesture) return;
    const handle = this.handleAt(p);
    if (handle) {
      this.setHover(null);
      this.host.setCursor(handle.kind === "rotate" ? "crosshair" : HANDLES.find((h) => h.hx === (handle as { hx: number }).hx && h.hy === (handle as { hy: number }).hy)?.cursor ?? "default");
      return;
    }
    this.host.setCursor("default");
    const hit = p.surface ? tab.document.hitTest(p.surface.id, p.local.x, p.local.y, { zoom: this.host.zoom(), entered: tab.entered ?? "" }) : null;
    this.setHover(hit && !tab.selection.includes(hit) ? hit : null);
  }

  doubleClick(p: StagePoint): void {
    const tab = this.host.tab();
    if (!tab || !p.surface) return;
    const hit = tab.document.hitTest(p.surface.id, p.local.x, p.local.y, { zoom: this.host.zoom(), entered: tab.entered ?? "" });
    if (!hit || tab.document.readRecord("node", hit)?.kind !== "group") return;
    const inner = tab.document.hitTest(p.surface.id, p.local.x, p.local.y, { zoom: this.host.zoom(), entered: hit });
    this.host.editor.select(inner ? [inner] : [], hit);
  }

  cancel(): boolean {
    const g = this.gesture;
    this.gesture = null;
    this.host.setOverlays({});
    if (!g) return false;
    if (g.kind !== "press" && g.kind !== "band") this.host.preview(null);
    return g.kind !== "press";
  }

  leave(): void {
    this.cancel();
    this.setHover(null);
  }

  // ---------------------------------------------------------------- keys

  key(e: KeyboardEvent): boolean {
    const tab = this.host.tab();
    if (!tab) return false;
    if (e.key === "Escape") {
      if (this.cancel()) return true;
      if (tab.entered) {
        // Leaving a group selects it, so a second Escape deselects.
        const group = tab.entered;
        const parent = tab.document.placements([group])[group]?.parentId;
        const outer = parent && tab.document.readRecord("node", parent)?.kind === "group" ? parent : null;
        this.host.editor.select([group], outer);
        return true;
      }
      if (tab.selection.length > 0) {
        this.host.editor.select([]);
        return true;
      }
      return false;
    }
    const arrows: Record<string, Pt> = { ArrowLeft: { x: -1, y: 0 }, ArrowRight: { x: 1, y: 0 }, ArrowUp: { x: 0, y: -1 }, ArrowDown: { x: 0, y: 1 } };
    const dir = arrows[e.key];
    if (!dir || e.altKey || e.ctrlKey || e.metaKey) return false;
    if (tab.selection.length === 0) return false;
    this.nudge(dir.x * (e.shiftKey ? 10 : 1), dir.y * (e.shiftKey ? 10 : 1));
    return true;
  }

  /** Moves the selection; presses in a quick burst make one undo step. */
  nudge(dx: number, dy: number): void {
    const tab = this.host.tab();
    if (!tab || this.gesture) return;
    const ids = topmost(tab.document, tab.selection).filter((id) => !tab.document.readRecord("node", id)?.locked);
    const commands = transformCommands(tab.document, ids, translation(dx, dy));
    if (commands.length === 0) return;
    const now = performance.now();
    const burst = this.lastNudge && this.lastNudge.revision === tab.document.revision && now - this.lastNudge.at < NUDGE_BURST_MS;
    const command: Command = { type: "compound", commands, label: "Nudge" };
    const ok = burst ? tab.history.do(command, [], { kind: "concat" }) : this.host.commit(command);
    this.lastNudge = ok ? { revision: tab.document.revision, at: now } : null;
    if (ok) this.hooks.transformed?.(translation(dx, dy));
  }

  // ---------------------------------------------------------------- gestures

  private startDrag(g: Extract<Gesture, { kind: "press" }>): Gesture | undefined {
    const tab = this.host.tab()!;
    if (!g.hit) {
      const surfaceId = g.start.surface?.id ?? this.host.surfaces()[0]?.id;
      if (!surfaceId) return undefined;
      return { kind: "band", start: g.start, surfaceId, base: g.start.shift ? [...tab.selection] : [], ids: [] };
    }
    if (g.toggled && !tab.selection.includes(g.hit)) return undefined;
    const ids = topmost(tab.document, tab.selection).filter((id) => !tab.document.readRecord("node", id)?.locked);
    const bounds = selectionBounds(this.host, ids);
    if (!bounds) return undefined;
    return {
      kind: "move", start: g.start, ids, box: bounds.box, surfaceId: bounds.surfaceId,
      targets: this.targets(bounds.surfaceId, ids), copy: g.start.alt && !!this.hooks.duplicate, m: translation(0, 0),
    };
  }

  private drag(p: StagePoint): void {
    const g = this.gesture;
    if (!g || g.kind === "press") return;
    const tab = this.host.tab();
    if (!tab) return;
    const surface = this.host.surfaceById(g.surfaceId);
    if (!surface) return;
    const local = { x: p.world.x - surface.x, y: p.world.y - surface.y };
    const startLocal = { x: g.start.world.x - surface.x, y: g.start.world.y - surface.y };
    const tolerance = SNAP_DISTANCE_PX / this.host.zoom();
    const pixels = this.host.zoom() >= 1;
    const world = (b: Box): Box => ({ x0: b.x0 + surface.x, y0: b.y0 + surface.y, x1: b.x1 + surface.x, y1: b.y1 + surface.y });
    const worldGuides = (gs: Guide[]): Guide[] => gs.map((q) => world(q));

    if (g.kind === "band") {
      const band: Box = { x0: startLocal.x, y0: startLocal.y, x1: local.x, y1: local.y };
      const picked = tab.document.bandSelect(g.surfaceId, band.x0, band.y0, band.x1, band.y1, "touch", tab.entered ?? "");
      g.ids = [...g.base, ...picked.filter((id) => !g.base.includes(id))];
      this.host.setOverlays({ band: world(band), selection: g.ids });
      return;
    }

    if (g.kind === "move") {
      let dx = local.x - startLocal.x, dy = local.y - startLocal.y;
      let guides: Guide[] = [];
      if (p.shift) {
        // 45° steps: the drag's direction rounded, its length kept along that direction.
        const angle = Math.round(Math.atan2(dy, dx) / (Math.PI / 4)) * (Math.PI / 4);
        const length = dx * Math.cos(angle) + dy * Math.sin(angle);
        dx = length * Math.cos(angle);
        dy = length * Math.sin(angle);
        if (Math.abs(dx) < 1e-9) dx = 0;
        if (Math.abs(dy) < 1e-9) dy = 0;
      } else {
        const snapped = snapMove(g.box, dx, dy, g.targets, tolerance, pixels);
        ({ dx, dy, guides } = snapped);
      }
      g.m = translation(dx, dy);
      this.host.preview(this.compound(transformCommands(tab.document, g.ids, g.m), "Move"));
      this.host.setOverlays({ guides: worldGuides(guides) });
      return;
    }

    if (g.kind === "resize") {
      const b = g.box;
      const next: Box = { ...b };
      const grabX = g.hx < 0 ? b.x0 : b.x1, grabY = g.hy < 0 ? b.y0 : b.y1;
      const snapX = g.hx !== 0 ? snapValue(grabX + local.x - startLocal.x, g.targets.xs, tolerance, pixels).value : grabX;
      const snapY = g.hy !== 0 ? snapValue(grabY + local.y - startLocal.y, g.targets.ys, tolerance, pixels).value : grabY;
      if (g.hx < 0) next.x0 = snapX;
      if (g.hx > 0) next.x1 = snapX;
      if (g.hy < 0) next.y0 = snapY;
      if (g.hy > 0) next.y1 = snapY;
      const w = b.x1 - b.x0, h = b.y1 - b.y0;
      if (p.alt) {
        // From the centre: the opposite edge mirrors the one dragged.
        const cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
        if (g.hx < 0) next.x1 = 2 * cx - next.x0;
        if (g.hx > 0) next.x0 = 2 * cx - next.x1;
        if (g.hy < 0) next.y1 = 2 * cy - next.y0;
        if (g.hy > 0) next.y0 = 2 * cy - next.y1;
      }
      if (p.shift && w > 0 && h > 0) {
        // Proportions kept: the larger change wins; an edge handle drives the other axis.
        const sx = (next.x1 - next.x0) / w, sy = (next.y1 - next.y0) / h;
        const s = g.hx === 0 ? sy : g.hy === 0 ? sx : Math.abs(sx) > Math.abs(sy) ? sx : sy;
        const nw = w * s, nh = h * s;
        const ax = p.alt ? (b.x0 + b.x1) / 2 : g.hx < 0 ? b.x1 : g.hx > 0 ? b.x0 : (b.x0 + b.x1) / 2;
        const ay = p.alt ? (b.y0 + b.y1) / 2 : g.hy < 0 ? b.y1 : g.hy > 0 ? b.y0 : (b.y0 + b.y1) / 2;
        const place = (anchor: number, size: number, side: number, centred: boolean): [number, number] =>
          centred || side === 0 ? [anchor - size / 2, anchor + size / 2] : side < 0 ? [anchor - size, anchor] : [anchor, anchor + size];
        [next.x0, next.x1] = place(ax, nw, g.hx, p.alt);
        [next.y0, next.y1] = place(ay, nh, g.hy, p.alt);
      }
      const sx = w === 0 ? 1 : (next.x1 - next.x0) / w, sy = h === 0 ? 1 : (next.y1 - next.y0) / h;
      g.m = multiply(translation(next.x0, next.y0), multiply(scalingAbout(sx, sy, { x: 0, y: 0 }), translation(-b.x0, -b.y0)));
      this.host.preview(this.compound(this.resizeCommands(g.ids, b, next, g.m), "Resize"));
      const shown = { x0: Math.min(next.x0, next.x1), y0: Math.min(next.y0, next.y1), x1: Math.max(next.x0, next.x1), y1: Math.max(next.y0, next.y1) };
      this.host.setOverlays({
        guides: worldGuides(edgeGuides(shown, g.targets)),
        label: { text: sizeText(shown.x1 - shown.x0, shown.y1 - shown.y0), x: (shown.x0 + shown.x1) / 2 + surface.x, y: shown.y1 + surface.y },
      });
      return;
    }

    // Rotation about the selection's centre.
    let angle = ((Math.atan2(local.y - g.centre.y, local.x - g.centre.x) - g.from) * 180) / Math.PI;
    if (p.shift) angle = Math.round(angle / 15) * 15;
    angle = ((angle + 540) % 360) - 180;
    g.m = rotationAbout(angle, g.centre);
    this.host.preview(this.compound(transformCommands(tab.document, g.ids, g.m), "Rotate"));
    const shownAngle = Math.round(angle * 10) / 10;
    this.host.setOverlays({ label: { text: `${shownAngle}°`, x: g.centre.x + surface.x, y: g.centre.y + surface.y } });
  }

  private commandFor(g: Exclude<Gesture, { kind: "press" } | { kind: "band" }>): Command | null {
    const tab = this.host.tab()!;
    if (g.kind === "move") return this.compound(transformCommands(tab.document, g.ids, g.m), "Move");
    if (g.kind === "rotate") return this.compound(transformCommands(tab.document, g.ids, g.m), "Rotate");
    const to = mapCorners(g.m, g.box);
    return this.compound(this.resizeCommands(g.ids, g.box, to, g.m), "Resize");
  }

  private resizeCommands(ids: string[], from: Box, to: Box, m: Matrix6): Command[] {
    const tab = this.host.tab()!;
    return this.hooks.resize ? this.hooks.resize(ids, from, to) : transformCommands(tab.document, ids, m);
  }

  private compound(commands: Command[], label: string): Command | null {
    return commands.length === 0 ? null : { type: "compound", commands, label };
  }

  /** Lines to snap to on the selection's surface: its frame and the other top-level objects. */
  private targets(surfaceId: string, moving: string[]): SnapTargets {
    const tab = this.host.tab()!;
    const surface = this.host.surfaceById(surfaceId);
    const record = tab.document.snapshot().surfaces?.find((s: { id: string }) => s.id === surfaceId);
    const nodes = tab.document.snapshot().nodes ?? {};
    const skip = new Set(moving);
    const siblings: string[] = tab.entered ? (nodes[tab.entered]?.children ?? []) : (record?.children ?? []);
    // Far-off objects cannot be snapped to within a drag; a cap keeps huge pages quick.
    const others = siblings.filter((id) => !skip.has(id) && nodes[id]?.visible !== false).slice(-2000);
    const placements = tab.document.placements(others);
    return targetsFrom({ w: surface?.w ?? 0, h: surface?.h ?? 0 }, others.map((id) => placements[id]?.box).filter((b): b is Box => !!b));
  }

  /** A handle of the selection under the point, as the gesture it starts. */
  private handleAt(p: StagePoint): Gesture | null {
    const tab = this.host.tab();
    if (!tab || tab.selection.length === 0) return null;
    const ids = topmost(tab.document, tab.selection).filter((id) => !tab.document.readRecord("node", id)?.locked);
    if (ids.length === 0) return null;
    const bounds = selectionBounds(this.host, ids);
    const surface = bounds ? this.host.surfaceById(bounds.surfaceId) : null;
    if (!bounds || !surface) return null;
    const b = bounds.box;
    const toScreen = (x: number, y: number) => this.host.worldToScreen({ x: x + surface.x, y: y + surface.y });
    const at = (hx: number, hy: number) => toScreen(hx < 0 ? b.x0 : hx > 0 ? b.x1 : (b.x0 + b.x1) / 2, hy < 0 ? b.y0 : hy > 0 ? b.y1 : (b.y0 + b.y1) / 2);
    const s = p.screen;
    for (const h of HANDLES) {
      const q = at(h.hx, h.hy);
      if (Math.abs(s.x - q.x) <= HANDLE_REACH_PX && Math.abs(s.y - q.y) <= HANDLE_REACH_PX)
        return { kind: "resize", start: p, ids, box: b, surfaceId: bounds.surfaceId, hx: h.hx, hy: h.hy, targets: this.targets(bounds.surfaceId, ids), m: translation(0, 0) };
    }
    // Rotation just outside a corner.
    const lo = toScreen(b.x0, b.y0), hi = toScreen(b.x1, b.y1);
    const inside = s.x > Math.min(lo.x, hi.x) && s.x < Math.max(lo.x, hi.x) && s.y > Math.min(lo.y, hi.y) && s.y < Math.max(lo.y, hi.y);
    if (!inside) {
      for (const h of HANDLES.filter((q) => q.hx !== 0 && q.hy !== 0)) {
        const q = at(h.hx, h.hy);
        if (Math.hypot(s.x - q.x, s.y - q.y) <= ROTATE_REACH_PX) {
          const centre = { x: (b.x0 + b.x1) / 2, y: (b.y0 + b.y1) / 2 };
          const local = { x: p.world.x - surface.x, y: p.world.y - surface.y };
          return { kind: "rotate", start: p, ids, centre, surfaceId: bounds.surfaceId, from: Math.atan2(local.y - centre.y, local.x - centre.x), m: translation(0, 0) };
        }
      }
    }
    return null;
  }

  private setHover(id: string | null): void {
    if (id === this.hovered) return;
    this.hovered = id;
    this.host.setOverlays({ hover: id });
  }
}

/** A box's corners through a matrix without rotation, kept in order. */
function mapCorners(m: Matrix6, b: Box): Box {
  const a = apply(m, { x: b.x0, y: b.y0 }), c = apply(m, { x: b.x1, y: b.y1 });
  return { x0: a.x, y0: a.y, x1: c.x, y1: c.y };
}
