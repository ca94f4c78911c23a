// The tools' overlays go to engine.wasm with setOverlays and show on the following frames,
// repainted alone where they were and where they are.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { ROOT, SYSTEM_FONT, loadWasmEngine } from "../support";
import type { Pixels, StageOverlays } from "../../src/engine/engine";

const engine = await loadWasmEngine();
const shapes = fs.readFileSync(path.join(ROOT, "engine/tests/render/goldens/shapes.zarv"), "utf8");
const view = { cssWidth: 80, cssHeight: 60, dpr: 2, transform: [1, 0, 0, 1, 8, 6] };
const whole = { x: 0, y: 0, w: 160, h: 120 };

function count(p: Pixels, rgb: [number, number, number], tolerance = 0, row?: number): number {
  let n = 0;
  for (let y = row ?? 0; y < (row === undefined ? p.height : row + 1); y++)
    for (let x = 0; x < p.width; x++) {
      const i = (y * p.width + x) * 4;
      if (rgb.every((c, k) => Math.abs(p.data[i + k]! - c) <= tolerance)) n++;
    }
  return n;
}

/** The one pixel at (x, y). */
function cropped(p: Pixels, x: number, y: number): Pixels {
  const i = (y * p.width + x) * 4;
  return { width: 1, height: 1, data: p.data.slice(i, i + 4) };
}

const MAGENTA: [number, number, number] = [0xff, 0x3d, 0x9a];
const ACCENT: [number, number, number] = [0x2f, 0x6b, 0xff];

function stageWith(overlays: StageOverlays) {
  const stage = engine.createStage();
  stage.setDocument(shapes, "1:0");
  assert.deepEqual(stage.setOverlays(overlays), { ok: true });
  stage.render({ ...view });
  return stage;
}

test("overlays show on the next frame, repainted alone, and a malformed record keeps them", () => {
  const stage = stageWith({});
  const bare = stage.pixels(whole)!;
  assert.equal(count(bare, MAGENTA), 0);

  const overlays: StageOverlays = { hover: "p1", guides: [{ x0: 60, y0: 0, x1: 60, y1: 48 }] };
  assert.deepEqual(stage.setOverlays(overlays), { ok: true });
  const shown = stage.render({ ...view });
  assert.ok(shown.ok && shown.overlaysOnly && !shown.reusedScene);
  assert.ok(shown.changed.w * shown.changed.h < 160 * 120, `a region: ${JSON.stringify(shown.changed)}`);
  const frame = stage.pixels(whole)!;
  // A 1 CSS px guide at dpr 2: two device columns down the page's height.
  assert.equal(count(frame, MAGENTA), 2 * 2 * 48);
  assert.ok(count(frame, ACCENT, 40) > count(bare, ACCENT, 40), "the hover outline in the accent colour");
  // The same pixels as a stage that drew them in its first frame.
  const fresh = stageWith(overlays);
  assert.deepEqual(fresh.pixels(whole)!.data, frame.data);

  const refused = stage.setOverlays({ guides: "down the middle" } as unknown as StageOverlays);
  assert.deepEqual(refused, { ok: false, message: "The snap guides must be a list." });
  const malformed = stage.setOverlays({ band: { x0: 0, y0: 0, x1: 4 } } as unknown as StageOverlays);
  assert.equal(malformed.ok, false);
  const kept = stage.render({ ...view, sceneDirty: false });
  assert.ok(kept.ok && kept.reusedScene, "the overlays shown are kept");

  assert.deepEqual(stage.setOverlays({ hover: null, guides: [] }), { ok: true });
  const cleared = stage.render({ ...view });
  assert.ok(cleared.ok && cleared.overlaysOnly);
  assert.deepEqual(stage.pixels(whole)!.data, bare.data);
  for (const s of [stage, fresh]) s.dispose();
});

test("the size label is an accent pill with white text under its point", () => {
  const stage = engine.createStage();
  stage.setDocument(shapes, "1:0");
  assert.deepEqual(stage.setInterfaceFont(new Uint8Array(fs.readFileSync(SYSTEM_FONT))), { ok: true });
  assert.equal(stage.setInterfaceFont(new Uint8Array([1, 2, 3])).ok, false);
  stage.setOverlays({ label: { text: "24 × 16", x: 32, y: 20 } });
  stage.render({ ...view });
  const frame = stage.pixels(whole)!;
  // The point is at device (80, 52); the pill's top 20 device px below it, 36 tall.
  const middle = 52 + 20 + 18;
  const pill: number[] = [];
  for (let x = 0; x < frame.width; x++) if (count(cropped(frame, x, middle), ACCENT) === 1) pill.push(x);
  assert.ok(pill.length > 40, "the pill");
  assert.ok(Math.abs((pill[0]! + pill.at(-1)!) / 2 - 80) <= 2, `centred on the point: ${pill[0]}..${pill.at(-1)}`);
  let text = 0;
  for (let x = pill[0]!; x <= pill.at(-1)!; x++) text += count(cropped(frame, x, middle), [255, 255, 255], 40);
  assert.ok(text > 0, "its text");
  assert.equal(count(frame, ACCENT, 0, 52 + 18), 0, "nothing above its top");
  stage.dispose();
});
