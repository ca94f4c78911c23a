// The stage shows the active document as the engine renders it, and follows edits and tabs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import type { Page } from "playwright-core";
import { nextZoomStepDown, nextZoomStepUp } from "../src/stage/camera";
import { decodePng } from "../tools/canvas-harness.mjs";
import { openEditor } from "./browser";

const ROOT = process.env.ZARV_ROOT ?? process.cwd();

const NO_WELCOME = { general: { showWelcomeOnLaunch: false } };

/** How many distinct colours the stage canvas shows: one for an empty pasteboard. */
const colours = (page: Page) => page.evaluate(() => {
  const c = document.querySelector<HTMLCanvasElement>(".stage-canvas")!;
  const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
  const seen = new Set<number>();
  for (let i = 0; i < data.length; i += 4 * 7) seen.add((data[i]! << 16) | (data[i + 1]! << 8) | data[i + 2]!);
  return { size: seen.size, width: c.width, height: c.height };
});

test("the stage draws the sample document and redraws after an edit", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME });
  try {
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
    await page.waitForFunction(() => {
      const c = document.querySelector<HTMLCanvasElement>(".stage-canvas");
      return !!c && c.width > 0;
    });
    await page.waitForTimeout(300);
    const before = await colours(page);
    assert.ok(before.size > 3, `the stage shows shapes (${before.size} colours on ${before.width}×${before.height})`);
    // Hide every layer: only the pasteboard and the page remain.
    await page.evaluate(() => {
      const tab = globalThis.zarvEditor!.activeTab!;
      const ids = Object.keys((tab.document.read() as { nodes: object }).nodes);
      tab.history.do({ type: "compound", commands: ids.map((nodeId) => ({ type: "setVisible", nodeId, visible: false })) });
    });
    await page.waitForTimeout(300);
    const after = await colours(page);
    assert.ok(after.size < before.size, `hiding the layers leaves fewer colours (${after.size} < ${before.size})`);
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});

test("inside the page the stage shows the pixels zarv-cli render draws at the same scale", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME });
  try {
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
    await page.waitForFunction(() => (document.querySelector<HTMLCanvasElement>(".stage-canvas")?.width ?? 0) > 0);
    // Scale 1 with the page's corner on a whole pixel, as the export draws it.
    const shown = await page.evaluate(async () => {
      const tab = globalThis.zarvEditor!.activeTab!;
      const doc = tab.document.read() as { surfaces: Array<{ frame: { x: number; y: number; w: number; h: number } }> };
      const f = doc.surfaces[0]!.frame;
      const stage = (globalThis as any).zarvStage;
      stage.view.camera.restore({ scale: 1, tx: 20 - f.x, ty: 30 - f.y });
      stage.stage.requestRender();
      // The first frame may stretch the page's bitmap from the last zoom; the idle refresh a
      // quarter of a second later draws it at the exact scale.
      await new Promise((r) => setTimeout(r, 800));
      const c = document.querySelector<HTMLCanvasElement>(".stage-canvas")!;
      const w = Math.min(f.w, c.width - 20), h = Math.min(f.h, c.height - 30);
      return { file: tab.document.serialise(), w, h, data: Array.from(c.getContext("2d")!.getImageData(20, 30, w, h).data) };
    });
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zarv-stage-"));
    fs.writeFileSync(path.join(dir, "sample.zarv"), shown.file);
    execFileSync(path.join(ROOT, "build/native/cli/zarv-cli"), ["render", path.join(dir, "sample.zarv"), "--scale", "1", "-o", path.join(dir, "out.png")]);
    const exported = decodePng(fs.readFileSync(path.join(dir, "out.png")));
    // The outermost pixels carry the page's hairline border.
    let differing = 0;
    for (let y = 1; y < shown.h - 1; y++)
      for (let x = 1; x < shown.w - 1; x++)
        for (let k = 0; k < 4; k++)
          if (shown.data[(y * shown.w + x) * 4 + k] !== exported.rgba[(y * exported.width + x) * 4 + k]) differing++;
    if (differing) {
      const { encodePng } = await import("../tools/canvas-harness.mjs");
      fs.writeFileSync(path.join(dir, "stage.png"), encodePng({ width: shown.w, height: shown.h, rgba: Uint8Array.from(shown.data) }));
    }
    assert.equal(differing, 0, `${differing} channel values differ inside the page (${dir})`);
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});

// ---- moving around the stage ---------------------------------------------------------------

interface Snapshot { scale: number; tx: number; ty: number; rotationDegrees?: number }
const COUNT_INTERACTIVE = `window.__interactiveEvents = 0; addEventListener("zarv:interactive", () => { window.__interactiveEvents++; });`;

const camera = (page: Page): Promise<Snapshot> => page.evaluate(() => globalThis.zarvStage!.view.camera.snapshot());
const worldAt = (page: Page, p: { x: number; y: number }) =>
  page.evaluate((q) => globalThis.zarvStage!.view.camera.screenToWorld(q), p);
const viewSize = (page: Page) => page.evaluate(() => ({ w: globalThis.zarvStage!.view.cssW, h: globalThis.zarvStage!.view.cssH }));
/** A fingerprint of what the stage canvas shows. */
const pixels = (page: Page) => page.evaluate(() => {
  const c = document.querySelector<HTMLCanvasElement>("#canvas")!;
  const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
  let hash = 2166136261;
  for (let i = 0; i < data.length; i += 4 * 3) hash = Math.imul(hash ^ (data[i]! | (data[i + 1]! << 8) | (data[i + 2]! << 16)), 16777619);
  return hash >>> 0;
});
const zoomLabelIs = (page: Page, text: string) =>
  page.waitForFunction((t) => document.querySelector("#sb-zoom")?.textContent === t, text, { timeout: 5000 });
const cameraChanged = (page: Page, from: Snapshot) => page.waitForFunction((s) => {
  const now = globalThis.zarvStage!.view.camera.snapshot();
  return now.scale !== s.scale || now.tx !== s.tx || now.ty !== s.ty;
}, from, { timeout: 5000 });
const close6 = (a: number, b: number, what: string) => assert.ok(Math.abs(a - b) < 1e-6, `${what}: ${a} vs ${b}`);
const percent = (s: Snapshot) => `${Math.round(s.scale * 100)}%`;

async function interactive(page: Page): Promise<void> {
  await page.waitForSelector("html[data-zarv-interactive='true']", { timeout: 20000 });
  await page.waitForTimeout(200);
}

async function canvasBox(page: Page) {
  const box = await page.locator("#canvas").boundingBox();
  assert.ok(box && box.width > 100 && box.height > 100, "the stage has room");
  return box!;
}

test("view commands zoom the real stage from a shortcut, the View menu and the palette; the status bar follows", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME, initScript: COUNT_INTERACTIVE });
  try {
    await interactive(page);
    const start = await camera(page);
    assert.equal(await page.textContent("#sb-zoom"), percent(start), "the label shows the fitted zoom");
    const shown = await pixels(page);

    await page.keyboard.press("Control+Equal");
    await zoomLabelIs(page, `${nextZoomStepUp(start.scale * 100)}%`);
    await page.waitForTimeout(100);
    assert.notEqual(await pixels(page), shown, "the canvas shows the zoomed view");

    await page.click("[data-menu=view]");
    assert.equal(await page.textContent(".menu-popup [data-id='view.zoomIn'] .menu-keys"), "Ctrl+=");
    assert.equal(await page.$(".menu-popup [data-id='view.zoomToSelection']"), null, "nothing unbuilt in the menu");
    await page.click(".menu-popup [data-id='view.zoomOut']");
    const stepped = await camera(page);
    await zoomLabelIs(page, percent(stepped));
    assert.equal(stepped.scale * 100, nextZoomStepDown(nextZoomStepUp(start.scale * 100)));

    await page.keyboard.press("Control+k");
    await page.keyboard.type("zoom in");
    assert.equal(await page.textContent(".palette-row .palette-title"), "Zoom In");
    await page.keyboard.press("Enter");
    await zoomLabelIs(page, `${nextZoomStepUp(stepped.scale * 100)}%`);

    await page.keyboard.press("Control+1");
    await zoomLabelIs(page, "100%");
    await page.keyboard.press("Control+0");
    const { w, h } = await viewSize(page);
    await zoomLabelIs(page, `${Math.round(Math.min(w / 800, h / 600) * 0.9 * 100)}%`);

    // The view turns; the artwork does not.
    const level = await pixels(page);
    await page.keyboard.press("Control+k");
    await page.keyboard.type("rotate view right");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".toast")?.getAttribute("data-last") === "Canvas view: 15°");
    await page.waitForTimeout(100);
    assert.notEqual(await pixels(page), level);
    // An angle typed into the prompt: a word is refused in place, a number applies.
    await page.keyboard.press("Control+k");
    await page.keyboard.type("set canvas view angle");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".dialog .prompt-input");
    assert.equal(await page.inputValue(".dialog .prompt-input"), "15");
    await page.fill(".dialog .prompt-input", "steep");
    await page.keyboard.press("Enter");
    assert.equal(await page.textContent(".dialog .prompt-error"), "Enter a finite angle in degrees");
    await page.fill(".dialog .prompt-input", "-200");
    await page.click(".dialog [data-value=ok]");
    await page.waitForFunction(() => document.querySelector(".toast")?.getAttribute("data-last") === "Canvas view: 160°");
    assert.equal(await page.$(".dialog"), null);

    await page.keyboard.press("Control+Alt+0");
    await page.waitForFunction(() => globalThis.zarvStage!.view.camera.angle === 0);

    await page.waitForFunction(() => /^\d+ fps · \d+\.\d ms · 3 nodes$/.test(document.querySelector("#sb-hud")?.textContent ?? ""));
    assert.deepEqual(await page.evaluate(() => [
      (window as unknown as { __interactiveEvents: number }).__interactiveEvents, performance.getEntriesByName("zarv-ready").length,
    ]), [1, 1], "the stage became interactive once");

    // Leaving the page ends the stage once and gives its memory back.
    assert.equal(await page.evaluate(() => {
      for (let i = 0; i < 2; i++) window.dispatchEvent(new PageTransitionEvent("pagehide"));
      return document.querySelector<HTMLCanvasElement>("#canvas")!.width;
    }), 0);
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});

test("the wheel pans and Ctrl+wheel zooms about the pointer; middle-drag and Space pan, a flick coasts until a key", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: { ...NO_WELCOME, canvas: { wheelZoom: false } } });
  try {
    await interactive(page);
    const box = await canvasBox(page);
    const at = { x: 220, y: 160 };
    await page.mouse.move(box.x + at.x, box.y + at.y);

    let s = await camera(page);
    await page.mouse.wheel(0, 120);
    await cameraChanged(page, s);
    let now = await camera(page);
    assert.deepEqual([now.scale, now.tx, now.ty], [s.scale, s.tx, s.ty - 120], "the wheel pans");

    s = now;
    await page.keyboard.down("Shift");
    await page.mouse.wheel(0, 50);
    await page.keyboard.up("Shift");
    await cameraChanged(page, s);
    now = await camera(page);
    assert.deepEqual([now.scale, now.tx, now.ty], [s.scale, s.tx - 50, s.ty], "Shift+wheel pans sideways");

    s = now;
    const under = await worldAt(page, at);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    await cameraChanged(page, s);
    now = await camera(page);
    close6(now.scale, s.scale * Math.exp(100 * 0.0015), "Ctrl+wheel zooms in");
    const still = await worldAt(page, at);
    close6(still.x, under.x, "the point under the pointer stays (x)");
    close6(still.y, under.y, "the point under the pointer stays (y)");
    await zoomLabelIs(page, percent(now));

    // A slow middle-button drag pans by exactly the distance and does not coast.
    s = now;
    await page.mouse.down({ button: "middle" });
    await page.mouse.move(box.x + at.x + 60, box.y + at.y + 40, { steps: 4 });
    await page.waitForTimeout(200);
    await page.mouse.up({ button: "middle" });
    now = await camera(page);
    assert.deepEqual([now.scale, now.tx, now.ty], [s.scale, s.tx + 60, s.ty + 40]);

    // A quick Space-drag is a flick: the view keeps moving after the release until a key stops
    // it. The driven mouse takes far longer than a flick between moves, so the drag itself is
    // played inside the page, a move every 4 ms.
    await page.keyboard.down("Space");
    const released = await page.evaluate(() => {
      const c = document.querySelector<HTMLCanvasElement>("#canvas")!;
      const r = c.getBoundingClientRect();
      const fire = (type: string, x: number, buttons: number) => c.dispatchEvent(new PointerEvent(type, {
        pointerId: 1, isPrimary: true, pointerType: "mouse", button: type === "pointermove" ? -1 : 0, buttons,
        clientX: r.left + x, clientY: r.top + 200, bubbles: true, cancelable: true,
      }));
      const pause = (ms: number) => { const end = performance.now() + ms; while (performance.now() < end) { /* a flick is quick */ } };
      fire("pointerdown", 300, 1);
      for (let i = 1; i <= 8; i++) { pause(4); fire("pointermove", 300 + 10 * i, 1); }
      pause(4);
      fire("pointerup", 380, 0);
      return globalThis.zarvStage!.view.camera.snapshot();
    });
    await page.keyboard.up("Space");
    await page.waitForTimeout(150);
    assert.ok((await camera(page)).tx > released.tx + 1, "a flick coasts");
    await page.keyboard.press("Shift");
    const stopped = await camera(page);
    await page.waitForTimeout(150);
    assert.equal((await camera(page)).tx, stopped.tx, "a key stops the glide");
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});

test("the zoom key zooms one click about the pointer; a long Space press opens the bird's-eye view and aims", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME });
  try {
    await interactive(page);
    const box = await canvasBox(page);
    const press = { x: 250, y: 190 };
    const s = await camera(page);
    const under = await worldAt(page, press);
    await page.keyboard.press("z");
    await page.mouse.click(box.x + press.x, box.y + press.y);
    await cameraChanged(page, s);
    const zoomed = await camera(page);
    assert.equal(zoomed.scale * 100, nextZoomStepUp(s.scale * 100));
    const still = await worldAt(page, press);
    close6(still.x, under.x, "the click point stays (x)");
    close6(still.y, under.y, "the click point stays (y)");
    await page.mouse.click(box.x + press.x, box.y + press.y);
    await page.waitForTimeout(100);
    assert.equal((await camera(page)).scale, zoomed.scale, "armed for one click only");

    const { w, h } = await viewSize(page);
    await page.mouse.move(box.x + w / 2, box.y + h / 2);
    await page.keyboard.down("Space");
    await page.mouse.down();
    await page.waitForSelector(".stage-aim:not([hidden])", { timeout: 3000 });
    assert.ok((await camera(page)).scale <= zoomed.scale / 2, "the overview zooms out");
    const aim = { x: w / 2 + 40, y: h / 2 - 30 };
    await page.mouse.move(box.x + aim.x, box.y + aim.y, { steps: 3 });
    const aimed = await worldAt(page, aim);
    await page.mouse.up();
    await page.keyboard.up("Space");
    const back = await camera(page);
    assert.equal(back.scale, zoomed.scale, "the previous zoom comes back");
    const centre = await worldAt(page, { x: w / 2, y: h / 2 });
    close6(centre.x, aimed.x, "the aimed point is at the centre (x)");
    close6(centre.y, aimed.y, "the aimed point is at the centre (y)");
    assert.equal(await page.isHidden(".stage-aim"), true);
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});

test("the zoom field takes a typed percentage, offers the zoom menu and scrubs", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME });
  try {
    await interactive(page);
    await page.dblclick("#sb-zoom");
    await page.waitForSelector("#sb-zoom-input");
    await page.fill("#sb-zoom-input", "250");
    await page.keyboard.press("Enter");
    await zoomLabelIs(page, "250%");
    assert.equal(await page.$("#sb-zoom-input"), null);

    await page.click("#sb-zoom");
    const items = await page.$$eval(".menu-popup .menu-item", (els) => els.map((e) => e.textContent));
    assert.match(items[1] ?? "", /^Fit all surfaces \(\d+%\)$/, items.join(", "));
    await page.click(".menu-popup [data-id='zoom.400']");
    await zoomLabelIs(page, "400%");

    const field = (await page.locator("#sb-zoom").boundingBox())!;
    await page.mouse.move(field.x + field.width / 2, field.y + field.height / 2);
    await page.mouse.down();
    await page.mouse.move(field.x + field.width / 2 + 30, field.y + field.height / 2, { steps: 5 });
    await page.mouse.up();
    await zoomLabelIs(page, "430%");
    assert.equal(await page.$(".menu-popup"), null, "a scrub is not a click");
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});

test("each tab keeps its own view; the menu bar's zoom buttons zoom by fixed factors", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME });
  try {
    await interactive(page);
    const fitted = await camera(page);
    await page.click("#mb-zoom-in");
    const first = await camera(page);
    close6(first.scale, fitted.scale * 1.25, "zoom in by a quarter");
    await zoomLabelIs(page, percent(first));

    await page.evaluate(() => globalThis.zarvEditor!.welcomeNew({ custom: { w: 400, h: 1600 } }));
    const { w, h } = await viewSize(page);
    await zoomLabelIs(page, `${Math.round(Math.min(w / 400, h / 1600) * 0.85 * 100)}%`);
    await page.click("#mb-zoom-out");
    const second = await camera(page);
    close6(second.scale, Math.min(w / 400, h / 1600) * 0.85 * 0.8, "zoom out by a fifth");

    const show = (i: number) => page.evaluate((n) => {
      const editor = globalThis.zarvEditor!;
      editor.activateDocumentTab(editor.tabs[n]!.id);
    }, i);
    await show(0);
    assert.deepEqual(await camera(page), first, "the first tab's view comes back");
    await zoomLabelIs(page, percent(first));
    await show(1);
    assert.deepEqual(await camera(page), second, "and the second's");

    // Fit Surface in Window: the surface under the view centre fills the view again.
    await page.keyboard.press("Shift+Digit3");
    await zoomLabelIs(page, `${Math.round(Math.min(w / 400, h / 1600) * 0.85 * 100)}%`);
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});
