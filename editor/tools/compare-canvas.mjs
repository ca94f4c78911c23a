#!/usr/bin/env node
// Draws canvas scenes with Chromium and with the engine (`zarv-cli draw`) and compares them.
//   node editor/tools/compare-canvas.mjs [--cli PATH] [--out DIR] SCENE.json...
// With no scene, every scene in engine/tests/canvas/compare/. A failing scene leaves
// chromium.png, engine.png, diff.png and report.json in DIR/<scene>/ (default
// build/canvas-compare). Exits 1 when any scene differs, 2 when it cannot run.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { compareScenes, engineCanDraw, formatResult, listScenes } from "./canvas-harness.mjs";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const args = process.argv.slice(2);
let cli = path.join(top, "build/native/cli/zarv-cli");
let outDir = path.join(top, "build/canvas-compare");
const scenes = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--cli") cli = path.resolve(args[++i] ?? "");
  else if (args[i] === "--out") outDir = path.resolve(args[++i] ?? "");
  else if (args[i] === "--help" || args[i] === "-h") {
    console.log("usage: compare-canvas.mjs [--cli PATH] [--out DIR] SCENE.json...");
    process.exit(0);
  } else scenes.push(path.resolve(args[i]));
}
if (!engineCanDraw(cli)) {
  console.error(`${cli} has no draw command: build the engine's rasterizer first (make native).`);
  process.exit(2);
}
const records = await compareScenes(scenes.length ? scenes : listScenes(path.join(top, "engine/tests/canvas/compare")), { cli, outDir });
for (const r of records) console.log(formatResult(r));
const failed = records.filter((r) => !r.pass).length;
console.log(failed ? `${failed} of ${records.length} scenes differ; reports in ${outDir}` : `all ${records.length} scenes match`);
process.exit(failed ? 1 : 0);
