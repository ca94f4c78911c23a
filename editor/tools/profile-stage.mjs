// Measures the stage in headless Chromium as a user drives it: the 2,000-node benchmark page
// at 1920 × 1080, Space-drag panning and a one-node move-drag, frame times from the page's
// own animation frames, and (with --profile OUT.cpuprofile) a CPU profile of the pan.
//   node tools/profile-stage.mjs [--profile OUT.cpuprofile] [--profile-drag OUT.cpuprofile]
import { chromium } from "playwright-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serveEditor } from "./serve.mjs";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : null);
const profileOut = option("--profile");
const profileDragOut = option("--profile-drag");
const server = await serveEditor(path.join(top, "build/editor"));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zarv-profile-"));
const context = await chromium.launchPersistentContext(dir, {
  executablePath: process.env.ZARV_CHROMIUM ?? "/usr/bin/chromium", headless: true,
  viewport: { width: 1920, height: 1080 },
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.addInitScript(`localStorage.setItem("zarv:prefs:v1", ${JSON.stringify(JSON.stringify({ general: { showWelcomeOnLaunch: false } }))})`);
  await page.goto(server.url);
  await page.waitForSelector("html[data-engine-ready='true']", { timeout: 30000 });
  // The benchmark page: random rectangles, every fifth stroked, the last 400 in groups at 0.8.
  await page.evaluate(() => {
    let seed = 12345;
    const rnd = () => { seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0; return (seed >>> 8) / 16777216; };
    const rect = (x, y, w, h) => ({ subpaths: [{ closed: true, anchors: [[x, y], [x + w, y], [x + w, y + h], [x, y + h]].map(([px, py]) => ({ point: { x: px, y: py }, inHandle: null, outHandle: null })) }] });
    const nodes = {}, children = [];
    for (let i = 0; i < 2000; i++) {
      const [x, y, w, h] = [rnd() * 1700, rnd() * 900, 10 + rnd() * 90, 10 + rnd() * 90];
      const color = "#" + Math.floor(rnd() * 0xffffff).toString(16).padStart(6, "0");
      const id = "p" + i;
      nodes[id] = { id, kind: "path", name: id, transform: [1, 0, 0, 1, 0, 0], opacity: 1, visible: true, locked: false, blend: "normal", effects: [], geometry: rect(x, y, w, h), fill: { type: "solid", color }, stroke: i % 5 ? null : { paint: { type: "solid", color: "#000000" }, width: 2 } };
      if (i >= 1600) {
        nodes["g" + i] = { id: "g" + i, kind: "group", name: "g" + i, transform: [1, 0, 0, 1, 0, 0], opacity: 0.8, visible: true, locked: false, blend: "normal", effects: [], children: [id] };
        children.push("g" + i);
      } else children.push(id);
    }
    const doc = { nodes, surfaces: [{ id: "s1", name: "Page", frame: { x: 0, y: 0, w: 1800, h: 1000 }, background: "#ffffff", children }], flows: [], swatches: [], assets: {} };
    globalThis.zarvEditor.loadDocument({ doc, idCounter: 99999, name: "Benchmark" });
  });
  await page.waitForTimeout(1500);
  // The stage's own draws: when each started and how long the main thread spent in it
  // (the engine's frame, the hand-over and the canvas upload).
  await page.evaluate(() => {
    const stage = globalThis.zarvStage.stage;
    const draw = stage.draw.bind(stage);
    const render = stage.renderer.render.bind(stage.renderer);
    let last = null;
    stage.renderer.render = (request) => (last = render(request));
    globalThis.stageDraws = [];
    stage.draw = (...args) => {
      const t0 = performance.now();
      const r = draw(...args);
      const area = last?.ok ? (last.shift ? last.strips : [last.changed]).reduce((a, c) => a + c.w * c.h, 0) : 0;
      globalThis.stageDraws.push([t0, performance.now() - t0, last?.durationMs ?? 0, area]);
      return r;
    };
  });
  const frames = () => page.evaluate(() => new Promise((resolve) => {
    globalThis.stageDraws = [];
    globalThis.stopFrames = () => resolve(globalThis.stageDraws);
  }));
  const report = async (label, gesture) => {
    const recorded = frames();
    const t0 = Date.now();
    await gesture();
    const ms = Date.now() - t0;
    await page.evaluate(() => globalThis.stopFrames());
    const draws = await recorded;
    const costs = draws.map(([, d]) => d).sort((a, b) => a - b);
    const engine = draws.map(([, , e]) => e).sort((a, b) => a - b);
    const areas = draws.map(([, , , a]) => a).sort((a, b) => a - b);
    const median = costs[Math.floor(costs.length / 2)] ?? 0;
    const p90 = costs[Math.floor(costs.length * 0.9)] ?? 0;
    const span = draws.length > 1 ? draws[draws.length - 1][0] - draws[0][0] : 0;
    console.log(`${label}: ${draws.length} stage draws over ${span.toFixed(0)} ms (${span ? ((draws.length - 1) / (span / 1000)).toFixed(1) : 0} draws/s while input came in ${ms} ms); main-thread time per draw median ${median.toFixed(1)} ms, 90th percentile ${p90.toFixed(1)} ms; engine's own frame time median ${(engine[Math.floor(engine.length / 2)] ?? 0).toFixed(1)} ms; pixels handed over per draw median ${areas[Math.floor(areas.length / 2)] ?? 0}`);
  };
  const c = (await page.locator(".stage-canvas").boundingBox());
  const cx = c.x + c.width / 2, cy = c.y + c.height / 2;
  const cdp = await context.newCDPSession(page);
  if (profileOut) { await cdp.send("Profiler.enable"); await cdp.send("Profiler.start"); }
  await report("Space-drag pan, 120 moves of 3 px", async () => {
    await page.mouse.move(cx, cy);
    await page.keyboard.down("Space");
    await page.mouse.down();
    for (let i = 1; i <= 120; i++) { await page.mouse.move(cx + i * 3, cy + (i % 7)); await page.evaluate(() => new Promise(requestAnimationFrame)); }
    await page.mouse.up();
    await page.keyboard.up("Space");
  });
  if (profileOut) {
    const { profile } = await cdp.send("Profiler.stop");
    fs.writeFileSync(profileOut, JSON.stringify(profile));
  }
  // A move-drag of one node: press on a node picked at the centre, drag it.
  await page.keyboard.press("v");
  const hit = await page.evaluate(([x, y]) => {
    const tab = globalThis.zarvEditor.activeTab;
    const r = document.querySelector(".stage-canvas").getBoundingClientRect();
    for (let dx = 0; dx < 400; dx += 7) {
      const w = globalThis.zarvStage.view.camera.screenToWorld({ x: x - r.left + dx, y: y - r.top });
      if (tab.document.hitTest("s1", w.x, w.y, { zoom: 1 })) return dx;
    }
    return null;
  }, [cx, cy]);
  if (hit !== null) {
    if (profileDragOut) { await cdp.send("Profiler.enable"); await cdp.send("Profiler.start"); }
    await report("move-drag of one node, 120 moves of 2 px", async () => {
      await page.mouse.move(cx + hit, cy);
      await page.mouse.down();
      for (let i = 1; i <= 120; i++) { await page.mouse.move(cx + hit + i * 2, cy + (i % 5)); await page.evaluate(() => new Promise(requestAnimationFrame)); }
      await page.mouse.up();
    });
    if (profileDragOut) fs.writeFileSync(profileDragOut, JSON.stringify((await cdp.send("Profiler.stop")).profile));
  }
} finally {
  await context.close();
  await server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
