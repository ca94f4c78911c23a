// The engine's rasterizer against Chromium's canvas: every scene in
// engine/tests/canvas/compare/ is drawn by both and compared pixel by pixel. A failing scene
// leaves chromium.png, engine.png, diff.png and report.json in build/canvas-compare/<scene>/;
// `node editor/tools/compare-canvas.mjs SCENE.json` repeats one comparison.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { compareScene, engineCanDraw, formatResult, launchCanvasBrowser, listScenes } from "../tools/canvas-harness.mjs";

const ROOT = process.env.ZARV_ROOT ?? process.cwd();
const SCENES = listScenes(path.join(ROOT, "engine/tests/canvas/compare"));
const CLI = path.join(ROOT, "build/native/cli/zarv-cli");
const OUT = path.join(ROOT, "build/canvas-compare");
const drawing = engineCanDraw(CLI);

const browser = await launchCanvasBrowser();
after(() => browser.close());

test("every scene replays on Chromium's canvas and draws something", async () => {
  for (const file of SCENES) {
    const scene = JSON.parse(fs.readFileSync(file, "utf8"));
    const image = await browser.render(scene);
    assert.equal(image.rgba.length, scene.width * scene.height * 4);
    assert.ok(image.rgba.some((v, i) => i % 4 === 3 && v !== 0), `${path.basename(file)} drew nothing`);
  }
});

test("a mesh replays in Chromium without seams: two triangles of one quad draw as the image does", async () => {
  const tex = { width: 16, height: 16, rgba: Buffer.from(Array.from({ length: 256 }, (_, i) => [i % 16 * 16, (i >> 4) * 16, 128, 255]).flat()).toString("base64") };
  const quad = (x0: number, y0: number, x1: number, y1: number) =>
    [x0, y0, 2, 2, x1, y0, 14, 2, x1, y1, 14, 14, x0, y1, 2, 14];
  const [mesh, image] = await Promise.all([
    browser.render({ width: 64, height: 64, images: { tex }, ops: [["drawMesh", "tex", quad(10, 10, 58, 58), [0, 1, 2, 0, 2, 3]]] }),
    browser.render({ width: 64, height: 64, images: { tex }, ops: [["drawImage", "tex", 2, 2, 12, 12, 10, 10, 48, 48]] }),
  ]);
  let worst = 0;
  for (let y = 11; y < 57; y++)
    for (let x = 11; x < 57; x++)
      for (let k = 0; k < 4; k++) worst = Math.max(worst, Math.abs(mesh.rgba[(y * 64 + x) * 4 + k]! - image.rgba[(y * 64 + x) * 4 + k]!));
  assert.ok(worst <= 2, `the diagonal shows: a channel differs by ${worst}`);
});

test("the engine draws every scene as Chromium does",
  { skip: drawing ? false : fs.existsSync(CLI)
    ? `${path.relative(ROOT, CLI)} has no draw command yet: the comparison waits for the rasterizer`
    : `${path.relative(ROOT, CLI)} is not built (make native): no engine to compare` },
  async (t) => {
    for (const file of SCENES) {
      await t.test(path.basename(file, ".json"), async () => {
        const record = await compareScene(file, { cli: CLI, outDir: OUT, browser });
        t.diagnostic(formatResult(record));
        assert.ok(record.pass, `${formatResult(record)} (see ${path.relative(ROOT, path.join(OUT, record.scene))})`);
      });
    }
  });
