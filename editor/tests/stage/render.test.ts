// The editor renders with engine.wasm: the golden documents give the very pixels the native
// engine committed, and the stage renderer repaints only what changed.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { ROOT, loadWasmEngine } from "../support";

const engine = await loadWasmEngine();
const goldens = path.join(ROOT, "engine/tests/render/goldens");

/** RGBA8 pixels of a non-interlaced colour-type-6, 8-bit PNG (what the engine writes). */
function decodePng(bytes: Buffer): { width: number; height: number; data: Uint8Array } {
  let offset = 8;
  let width = 0;
  let height = 0;
  const idat: Buffer[] = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString("latin1", offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8);
      assert.equal(body[9], 6);
    } else if (type === "IDAT") {
      idat.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]!;
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? out[y * stride + x - 4]! : 0;
      const b = y > 0 ? out[(y - 1) * stride + x]! : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4]! : 0;
      let v = line[x]!;
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 255;
    }
  }
  return { width, height, data: out };
}

test("golden documents render in WebAssembly to the native pixels", () => {
  const cases: [string, string, number, boolean, string][] = [
    ["shapes", "", 1, false, "shapes.png"],
    ["shapes", "", 2.5, false, "shapes@2.5x.png"],
    ["compositing", "Compositing", 2, false, "compositing@2x.png"],
    ["raster", "s1", 1.5, true, "raster-transparent@1.5x.png"],
    ["blend-modes", "", 1, false, "blend-modes.png"],
    ["live-shapes", "", 3, false, "live-shapes@3x.png"],
  ];
  for (const [name, surface, scale, transparent, image] of cases) {
    const text = fs.readFileSync(path.join(goldens, name + ".zarv"), "utf8");
    const result = engine.renderSurface(text, surface, scale, transparent);
    assert.ok(result.ok, image);
    const expected = decodePng(fs.readFileSync(path.join(goldens, image)));
    assert.equal(result.width, expected.width, image);
    assert.equal(result.height, expected.height, image);
    let differing = 0;
    for (let i = 0; i < expected.data.length; i++) if (result.data[i] !== expected.data[i]) differing++;
    assert.equal(differing, 0, `${image}: channels differ from the native render`);
  }
  const missing = engine.renderSurface(fs.readFileSync(path.join(goldens, "shapes.zarv"), "utf8"), "nowhere");
  assert.deepEqual(missing, { ok: false, message: "The document has no surface with the id or name “nowhere”." });
});

test("the stage reuses an unchanged frame and repaints only an edited node's region", () => {
  const project = JSON.parse(fs.readFileSync(path.join(goldens, "shapes.zarv"), "utf8"));
  const stage = engine.createStage();
  assert.deepEqual(stage.setDocument(JSON.stringify(project), "1:0"), { ok: true, surfaces: 1 });
  const view = { cssWidth: 80, cssHeight: 60, dpr: 2, transform: [1, 0, 0, 1, 8, 6] };
  const first = stage.render({ ...view });
  assert.ok(first.ok);
  assert.equal(first.width, 160);
  assert.deepEqual(first.changed, { x: 0, y: 0, w: 160, h: 120 });
  const again = stage.render({ ...view, sceneDirty: false });
  assert.ok(again.ok && again.reusedScene);
  assert.deepEqual(again.changed, { x: 0, y: 0, w: 0, h: 0 });

  // Recolour p1 (at 4..28 × 4..20 units, stroke 3): its device box with the stroke.
  const p1 = { ...project.doc.nodes.p1, fill: { type: "solid", color: "#00ff00" } };
  assert.deepEqual(stage.setNodes({ p1 }, "2:0"), { ok: true });
  const dirty = { x: 2 * (8 + 4 - 2), y: 2 * (6 + 4 - 2), w: 2 * 28, h: 2 * 20 };
  const edit = stage.render({ ...view, dirtyRect: dirty });
  assert.ok(edit.ok && edit.usedDirtyRect && !edit.dirtyFallback);
  assert.deepEqual(edit.changed, dirty);
  const region = stage.pixels(dirty)!;

  // Without a rectangle the stage works one out from the edited node.
  const moved = { ...p1, transform: [1, 0, 0, 1, 2, 0] };
  stage.setNodes({ p1: moved }, "3:0");
  const auto = stage.render({ ...view });
  assert.ok(auto.ok && auto.usedDirtyRect);
  assert.ok(auto.changed.w > 0 && auto.changed.w < 100, `a small region: ${JSON.stringify(auto.changed)}`);

  const fresh = engine.createStage();
  project.doc.nodes.p1 = moved;
  fresh.setDocument(JSON.stringify(project), "3:0");
  fresh.render({ ...view });
  assert.deepEqual(fresh.pixels({ x: 0, y: 0, w: 160, h: 120 })!.data, stage.pixels({ x: 0, y: 0, w: 160, h: 120 })!.data);
  assert.ok(region.data.length > 0);
  stage.dispose();
  fresh.dispose();
});

test("page thumbnails fit their box, match the export render and are kept until a record changes", () => {
  const project = JSON.parse(fs.readFileSync(path.join(goldens, "shapes.zarv"), "utf8"));
  const surface = project.doc.surfaces[0];
  const stage = engine.createStage();
  stage.setDocument(JSON.stringify(project), "1:0");
  const thumb = stage.thumbnail(surface.id, 64, 84);
  assert.ok(thumb.ok);
  const scale = Math.min(64 / surface.frame.w, 84 / surface.frame.h);
  assert.deepEqual([thumb.width, thumb.height], [Math.max(1, Math.round(surface.frame.w * scale)), Math.max(1, Math.round(surface.frame.h * scale))]);
  const exported = engine.renderSurface(JSON.stringify(project), surface.id, scale);
  assert.ok(exported.ok);
  assert.deepEqual(thumb.data, exported.data);

  // A recoloured node draws a new thumbnail; the old one is not handed out again.
  const p1 = { ...project.doc.nodes.p1, fill: { type: "solid", color: "#00ff00" } };
  stage.setNodes({ p1 }, "2:0");
  const after = stage.thumbnail(surface.id, 64, 84);
  assert.ok(after.ok);
  assert.notDeepEqual(after.data, thumb.data);
  assert.deepEqual(stage.thumbnail("no-such-surface"), { ok: false, message: "There is no thumbnail for this surface." });
  stage.dispose();
});

test("pixels and answers handed over from above 2 GiB of engine memory arrive intact", async () => {
  // An engine of its own, whose heap is filled to past 2 GiB so that what it allocates next
  // lies above: engine.wasm may grow to 4 GiB, and its exports answer such addresses as
  // negative numbers. The filler is never written, so it costs address space, not memory.
  const high = await loadWasmEngine();
  const m = high.module;
  const fillers: number[] = [];
  const probe = (): number => {
    const p = m._malloc(16) >>> 0;
    m._free(p);
    return p;
  };
  while (probe() < 2 ** 31 && fillers.length < 6) fillers.push(m._malloc(512 * 2 ** 20));
  assert.ok(probe() >= 2 ** 31, "the heap reaches past 2 GiB");
  const answered: number[] = [];
  const watch = <K extends "_zarv_render_surface" | "_zarv_stage_pixels" | "_zarv_stage_render">(name: K) => {
    const call = m[name] as (...args: number[]) => number;
    (m as unknown as Record<K, (...args: number[]) => number>)[name] = (...args) => {
      const ptr = call(...args);
      answered.push(ptr >>> 0);
      return ptr;
    };
  };
  watch("_zarv_render_surface");
  watch("_zarv_stage_render");
  watch("_zarv_stage_pixels");

  const text = fs.readFileSync(path.join(goldens, "shapes.zarv"), "utf8");
  const rendered = high.renderSurface(text, "", 2.5);
  const expected = decodePng(fs.readFileSync(path.join(goldens, "shapes@2.5x.png")));
  assert.ok(rendered.ok);
  assert.deepEqual([rendered.width, rendered.height], [expected.width, expected.height]);
  assert.ok(Buffer.from(rendered.data).equals(Buffer.from(expected.data)), "the export render");

  const view = { cssWidth: 80, cssHeight: 60, dpr: 2, transform: [1, 0, 0, 1, 8, 6] };
  const frame = { x: 0, y: 0, w: 160, h: 120 };
  const [above, below] = [high.createStage(), engine.createStage()];
  for (const stage of [above, below]) {
    stage.setDocument(text, "1:0");
    assert.ok(stage.render(view).ok);
  }
  assert.ok(Buffer.from(above.pixels(frame)!.data).equals(Buffer.from(below.pixels(frame)!.data)), "the stage frame");
  assert.ok(answered.length === 3 && answered.every((p) => p >= 2 ** 31), `answers above 2 GiB: ${answered}`);
  above.dispose();
  below.dispose();
  for (const p of fillers) m._free(p);
});
