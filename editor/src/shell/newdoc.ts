// Documents the shell makes itself: the sample shown on first start and new documents from a
// request (a preset or a custom size, pages, print settings, colour mode and depth). Each
// document draws its ids from its own generator, so making one never moves another's counter.
import { presetById, presetSize } from "./presets";

export type Doc = Record<string, any>;
export interface Point { x: number; y: number }
interface Anchor { point: Point; inHandle: Point | null; outHandle: Point | null }

/** The id generator of one document: prefix + counter in base 36, counter saved as idCounter. */
export class IdGenerator {
  constructor(public counter = 1) {}
  next(prefix = "n"): string {
    this.counter += 1;
    return prefix + this.counter.toString(36);
  }
}

export function emptyDocument(): Doc {
  return {
    nodes: {}, surfaces: [], flows: [], swatches: [], assets: {}, brushes: [], stories: {},
    characterStyles: [], paragraphStyles: [], objectStyles: [], fonts: [], components: [], componentSets: [],
    brandKits: [], outputProfiles: [], listStyles: [], conditions: [], hyperlinks: [], bookmarks: [], notes: {},
    references: [], proofing: { dictionary: [], ignoredRules: [] }, tableStyles: [], lineBreaks: 2,
  };
}

const KAPPA = 0.5522847498307936;
const corner = (x: number, y: number): Anchor => ({ point: { x, y }, inHandle: null, outHandle: null });

export function rectangleGeometry(w: number, h: number) {
  return { subpaths: [{ closed: true, anchors: [corner(0, 0), corner(w, 0), corner(w, h), corner(0, h)] }] };
}

export function ellipseGeometry(rx: number, ry: number) {
  const cx = rx, cy = ry, kx = rx * KAPPA, ky = ry * KAPPA;
  const a = (x: number, y: number, ix: number, iy: number, ox: number, oy: number): Anchor =>
    ({ point: { x, y }, inHandle: { x: ix, y: iy }, outHandle: { x: ox, y: oy } });
  return {
    subpaths: [{
      closed: true,
      anchors: [
        a(cx, 0, cx - kx, 0, cx + kx, 0),
        a(2 * rx, cy, 2 * rx, cy - ky, 2 * rx, cy + ky),
        a(cx, 2 * ry, cx + kx, 2 * ry, cx - kx, 2 * ry),
        a(0, cy, 0, cy + ky, 0, cy - ky),
      ],
    }],
  };
}

/** A regular polygon around (r, r), first vertex straight up. */
export function polygonGeometry(sides: number, r: number) {
  const anchors: Anchor[] = [];
  for (let i = 0; i < sides; i++) {
    const angle = -Math.PI / 2 + (i * 2 * Math.PI) / sides;
    anchors.push(corner(r + r * Math.cos(angle), r + r * Math.sin(angle)));
  }
  return { subpaths: [{ closed: true, anchors }] };
}

function solid(hex: string) {
  const n = parseInt(hex.slice(1), 16);
  return { type: "solid", color: { space: "srgb", components: [(n >> 16) & 255, (n >> 8) & 255, n & 255], alpha: 1 } };
}

function pathNode(id: string, name: string, x: number, y: number, geometry: unknown, fill: string): Doc {
  return {
    id, kind: "path", name, transform: [1, 0, 0, 1, x, y], opacity: 1, visible: true, locked: false,
    blend: "normal", effects: [], geometry, fill: solid(fill), stroke: null,
  };
}

export interface MadeDocument { doc: Doc; idCounter: number; name: string }

/** What the first start shows when nothing was restored. */
export function sampleDocument(name = "Untitled"): MadeDocument {
  const ids = new IdGenerator(1);
  const doc = emptyDocument();
  const surfaceId = ids.next("s");
  const rect = pathNode(ids.next("p"), "Rectangle", 80, 80, rectangleGeometry(220, 150), "#5b8cff");
  const ellipse = pathNode(ids.next("p"), "Ellipse", 500 - 150, 190 - 105, ellipseGeometry(150, 105), "#37c6a0");
  const hexagon = pathNode(ids.next("p"), "Hexagon", 320 - 120, 430 - 120, polygonGeometry(6, 120), "#ff8a5b");
  for (const node of [rect, ellipse, hexagon]) doc.nodes[node.id] = node;
  doc.surfaces.push({
    id: surfaceId, name: "Surface 1", frame: { x: 0, y: 0, w: 800, h: 600 }, background: "#fbfbfd",
    children: [rect.id, ellipse.id, hexagon.id],
  });
  return { doc, idCounter: ids.counter, name };
}

export interface NewDocumentRequest {
  presetId?: string;
  custom?: { w: number; h: number };
  print?: { unit: "mm" | "in" | "px"; dpi: number; bleed: number; safe: number };
  bg?: string;
  colorMode?: "rgb" | "cmyk";
  depth?: 8 | 16 | 32;
  pages?: number;
  name?: string;
}

const HEX = /^#[0-9a-f]{6}$/;

export function newDocumentFromRequest(request: NewDocumentRequest): MadeDocument {
  const ids = new IdGenerator(1);
  const doc = emptyDocument();
  let w = 800, h = 600;
  let print = request.print;
  const preset = request.presetId ? presetById(request.presetId) : undefined;
  if (preset) {
    ({ w, h } = presetSize(preset));
    print = { unit: preset.unit, dpi: preset.dpi, bleed: preset.bleed, safe: preset.safe };
  } else if (request.custom) {
    const side = (v: number) => (Number.isFinite(v) ? Math.max(1, Math.round(v)) : 1);
    w = side(request.custom.w);
    h = side(request.custom.h);
  }
  const background = typeof request.bg === "string" && HEX.test(request.bg.toLowerCase()) ? request.bg.toLowerCase() : "#fbfbfd";
  const cmyk = request.colorMode === "cmyk";
  if (cmyk) doc.color = { intent: "print", blackOverprints: true };
  if (request.depth === 16 || request.depth === 32) doc.depth = request.depth;
  const pages = Math.max(1, Math.floor(Number.isFinite(request.pages) ? (request.pages as number) : 1));
  const surface = (name: string, y: number): Doc => {
    const s: Doc = { id: ids.next("s"), name, frame: { x: 0, y, w, h }, background, children: [] };
    if (cmyk) s.colorMode = "cmyk";
    if (print) s.print = { ...print };
    return s;
  };
  const name = request.name?.trim();
  if (pages > 1) {
    const flowId = ids.next("flow");
    const surfaceIds: string[] = [];
    for (let i = 0; i < pages; i++) {
      const page = surface(`Page ${i + 1}`, i * (h + 40));
      page.flowId = flowId;
      surfaceIds.push(page.id);
      doc.surfaces.push(page);
    }
    doc.flows.push({ id: flowId, name: name || "Document", surfaceIds, pageLayout: "vertical", followText: true });
  } else {
    doc.surfaces.push(surface(name || "Surface 1", 0));
  }
  return { doc, idCounter: ids.counter, name: name || "Untitled" };
}
