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
