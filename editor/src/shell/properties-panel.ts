// The Properties panel: where the selection sits and how it looks. X, Y, W and H are the
// selection's box on its surface, rotation is a single node's own; opacity, blend mode, fill,
// stroke and corner radius apply to every selected layer they make sense for. With nothing
// selected it shows the active surface's size and resolution. The fields are built once and
// updated in place, so typing survives re-renders.
import type { Command } from "../journal/document";
import { IDENTITY, rotationAbout, rotationOf, translation, unionBoxes, type Box, type Matrix6 } from "../tools/matrix";
import { resizeCommands } from "../tools/resize";
import { topmost, transformCommands } from "../tools/transform";
import type { Doc } from "./newdoc";
import { changedStroke, effectiveFill, effectiveStroke, fillCommand, shownColour, solidPaint, strokeCommand, type Paint } from "./paint";
import { PaintRow } from "./paint-row";
import { BLEND_MODES, activeSurfaceId, commitAll, common, type PanelHost } from "./panel-support";
import type { Tab } from "./tab";
import { h } from "./ui/dom";
import { NumberField } from "./ui/number-field";

type Selected = { tab: Tab; doc: Doc; ids: string[]; nodes: Doc[]; box: Box | null };

export class PropertiesPanel {
  readonly root: HTMLElement;
  private readonly surfaceInfo = h("dl", { class: "props" });
  private readonly fields = h("div", { class: "props-fields" });
  private readonly blend = h("select", { class: "prop-blend", "aria-label": "Blend mode" });
  private readonly x = this.number("X", (v, s) => this.move(s, v - s.box!.x0, 0));
  private readonly y = this.number("Y", (v, s) => this.move(s, 0, v - s.box!.y0));
  private readonly w = this.number("W", (v, s) => this.resize(s, v, "x"), { title: "Width" });
  private readonly hgt = this.number("H", (v, s) => this.resize(s, v, "y"), { title: "Height" });
  private readonly rotation = this.number("↻", (v, s) => this.rotate(s, v), { suffix: "°", title: "Rotation" });
  private readonly radius = this.number("◜", (v, s) => this.perPath(s, "Corner Radius", (n) =>
    ({ type: "setCornerRadius", nodeId: n.id, cornerRadius: Math.max(0, v) })), { title: "Corner radius", min: 0 });
  private readonly opacity = this.number("Opacity", (v, s) => commitAll(s.tab, s.ids.map((nodeId) =>
    ({ type: "setOpacity", nodeId, opacity: v / 100 })), "Opacity"), { suffix: "%", min: 0, max: 100, decimals: 0 });
  private readonly fillAlpha = this.number("α", (v, s) => this.perPath(s, "Set Fill", (n) => {
    const old = effectiveFill(n), c = shownColour(old, s.doc);
    return "hex" in c ? fillCommand(n, solidPaint(c.hex, v / 100, old)) : null;
  }), { suffix: "%", min: 0, max: 100, decimals: 0, title: "Fill alpha" });
  private readonly strokeWidth = this.number("W", (v, s) => this.perPath(s, "Set Stroke", (n) =>
    strokeCommand(n, changedStroke(n, { width: Math.max(0, v) }))), { min: 0, title: "Stroke width" });
  private readonly fill: PaintRow;
  private readonly stroke: PaintRow;
  private readonly radiusRow: HTMLElement;

  constructor(private readonly host: PanelHost) {
    this.blend.append(h("option", { value: "", disabled: true }, "Mixed"), ...BLEND_MODES.map(([id, title]) => h("option", { value: id }, title)));
    this.blend.addEventListener("change", () => {
      const s = this.selected();
      if (s && this.blend.value) commitAll(s.tab, s.ids.map((nodeId) => ({ type: "setBlend", nodeId, blend: this.blend.value })), "Blend Mode");
    });
    this.fill = new PaintRow({
      label: "Fill", number: this.fillAlpha,
      onColour: (hex) => this.withSelection((s) => this.perPath(s, "Set Fill", (n) => {
        const old = effectiveFill(n), c = shownColour(old, s.doc);
        return fillCommand(n, solidPaint(hex, "hex" in c ? c.alpha : 1, old));
      })),
      onNone: () => this.withSelection((s) => this.perPath(s, "Set Fill", (n) => (effectiveFill(n) ? fillCommand(n, null) : null))),
      onSwatch: (sw) => this.withSelection((s) => this.perPath(s, "Set Fill", (n) => fillCommand(n, swatchPaint(sw)))),
    });
    this.stroke = new PaintRow({
      label: "Stroke", number: this.strokeWidth,
      onColour: (hex) => this.withSelection((s) => this.perPath(s, "Set Stroke", (n) => {
        const old = effectiveStroke(n), c = shownColour(old?.paint ?? null, s.doc);
        return strokeCommand(n, changedStroke(n, { paint: solidPaint(hex, "hex" in c ? c.alpha : 1, old?.paint ?? null) }));
      })),
      onNone: () => this.withSelection((s) => this.perPath(s, "Set Stroke", (n) => (effectiveStroke(n) ? strokeCommand(n, null) : null))),
      onSwatch: (sw) => this.withSelection((s) => this.perPath(s, "Set Stroke", (n) => strokeCommand(n, changedStroke(n, { paint: swatchPaint(sw) })))),
    });
    const pair = (...els: HTMLElement[]) => h("div", { class: "prop-pair" }, ...els);
    this.radiusRow = this.radius.root;
    this.fields.append(
      pair(this.x.root, this.y.root), pair(this.w.root, this.hgt.root), pair(this.rotation.root, this.radiusRow),
      pair(this.opacity.root, this.blend), this.fill.root, this.stroke.root);
    this.root = h("div", { class: "properties-panel" }, this.surfaceInfo, this.fields);
  }

  render(tab: Tab | null): void {
    const s = tab ? this.selected() : null;
    this.fields.hidden = !s;
    this.surfaceInfo.hidden = !!s;
    if (!tab) {
      this.surfaceInfo.replaceChildren();
      return;
    }
    if (!s) return this.renderSurface(tab);
    const { box, nodes, doc } = s;
    this.x.set(box ? box.x0 : null);
    this.y.set(box ? box.y0 : null);
    this.w.set(box ? box.x1 - box.x0 : null);
    this.hgt.set(box ? box.y1 - box.y0 : null);
    const angle = common(nodes.map((n) => rotationOf((n.transform as Matrix6 | undefined) ?? IDENTITY)), (a, b) => Math.abs(a - b) < 1e-6);
    this.rotation.set(angle === "mixed" ? null : angle, angle === "mixed");
    const opacity = common(nodes.map((n) => (Number.isFinite(n.opacity) ? Number(n.opacity) : 1)));
    this.opacity.set(opacity === "mixed" ? null : opacity === null ? null : opacity * 100, opacity === "mixed");
    const blend = common(nodes.map((n) => String(n.blend ?? "normal")));
    this.blend.value = blend === "mixed" || blend === null ? "" : blend;
    const paths = nodes.filter((n) => n.kind === "path");
    this.radiusRow.hidden = paths.length === 0;
    setMixed(this.radius, paths.map((n) => (Number.isFinite(n.cornerRadius) ? Number(n.cornerRadius) : 0)));
    const swatches: Doc[] = Array.isArray(doc.swatches) ? doc.swatches : [];
    const sameColour = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
    const fills = paths.map((n) => shownColour(effectiveFill(n), doc));
    const fill = common(fills, sameColour);
    this.fill.set(paths.length ? fill : null, swatches);
    setMixed(this.fillAlpha, fills.map((c) => ("hex" in c ? c.alpha * 100 : NaN)));
    const strokes = paths.map((n) => effectiveStroke(n));
    this.stroke.set(paths.length ? common(strokes.map((st) => shownColour(st?.paint ?? null, doc)), sameColour) : null, swatches);
    setMixed(this.strokeWidth, strokes.map((st) => (st ? (Number.isFinite(st.width) ? Number(st.width) : 1) : NaN)));
  }

  private renderSurface(tab: Tab): void {
    const doc = tab.document.snapshot();
    const id = activeSurfaceId(tab, doc);
    const surface = (doc.surfaces ?? []).find((x: Doc) => x.id === id);
    if (!surface) {
      this.surfaceInfo.replaceChildren(h("dt", {}, "Surface"), h("dd", { class: "muted" }, "None"));
      return;
    }
    this.surfaceInfo.replaceChildren(h("dt", {}, "Surface"), h("dd", {}, String(surface.name ?? "")),
      h("dt", {}, "Size"), h("dd", {}, `${surface.frame.w} × ${surface.frame.h}`),
      ...(surface.print ? [h("dt", {}, "Resolution"), h("dd", {}, `${surface.print.dpi} dpi`)] : []),
      h("dt", {}, "Surfaces"), h("dd", {}, String(doc.surfaces.length)));
  }

  // ---------------------------------------------------------------- the selection and commits

  private selected(): Selected | null {
    const tab = this.host.activeTab;
    if (!tab || tab.selection.length === 0) return null;
    const doc = tab.document.snapshot();
    const ids = tab.selection.filter((id) => doc.nodes?.[id]);
    if (ids.length === 0) return null;
    const placed = tab.document.placements(ids);
    return { tab, doc, ids, nodes: ids.map((id) => doc.nodes[id]), box: unionBoxes(ids.map((id) => placed[id]?.box)) };
  }

  private withSelection(fn: (s: Selected) => boolean): boolean {
    const s = this.selected();
    return s ? fn(s) : false;
  }

  private number(label: string, commit: (v: number, s: Selected) => boolean,
    extra: Partial<ConstructorParameters<typeof NumberField>[0]> = {}): NumberField {
    return new NumberField({ label, ...extra, commit: (v) => this.withSelection((s) => commit(v, s)) });
  }

  private perPath(s: Selected, label: string, make: (node: Doc) => Command | null): boolean {
    const commands = s.nodes.filter((n) => n.kind === "path").map(make).filter((c): c is Command => !!c);
    return commitAll(s.tab, commands, label);
  }

  private move(s: Selected, dx: number, dy: number): boolean {
    if (!s.box) return false;
    return commitAll(s.tab, transformCommands(s.tab.document, s.ids, translation(dx, dy)), "Move");
  }

  private resize(s: Selected, size: number, axis: "x" | "y"): boolean {
    const box = s.box;
    if (!box) return false;
    if (!(size > 0)) {
      this.host.toast(axis === "x" ? "The width must be more than 0" : "The height must be more than 0");
      return false;
    }
    const extent = axis === "x" ? box.x1 - box.x0 : box.y1 - box.y0;
    if (extent < 1e-9) {
      this.host.toast(axis === "x" ? "That selection has no width to scale" : "That selection has no height to scale");
      return false;
    }
    const to = axis === "x" ? { ...box, x1: box.x0 + size } : { ...box, y1: box.y0 + size };
    return commitAll(s.tab, resizeCommands(s.tab.document, s.ids, box, to), "Resize");
  }

  /** Each node turns about its own centre to the typed angle (with one node, the selection's). */
  private rotate(s: Selected, degrees: number): boolean {
    const placed = s.tab.document.placements(s.ids);
    const commands = topmost(s.tab.document, s.ids).flatMap((id) => {
      const box = placed[id]?.box;
      if (!box) return [];
      const own = rotationOf((s.doc.nodes[id].transform as Matrix6 | undefined) ?? IDENTITY);
      const centre = { x: (box.x0 + box.x1) / 2, y: (box.y0 + box.y1) / 2 };
      return transformCommands(s.tab.document, [id], rotationAbout(degrees - own, centre));
    });
    return commitAll(s.tab, commands, "Rotate");
  }
}

/** Shows the one value of all, "Mixed", or a blank field when none applies (NaN entries). */
function setMixed(field: NumberField, values: number[]): void {
  const known = values.filter(Number.isFinite);
  const one = common(known, (a, b) => Math.abs(a - b) < 1e-9);
  field.set(one === "mixed" ? null : one, one === "mixed");
}

function swatchPaint(swatch: Doc): Paint {
  return swatch.paint && typeof swatch.paint === "object" ? swatch.paint : { type: "global", swatchId: swatch.id };
}
