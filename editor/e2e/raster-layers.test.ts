// Images in headless Chromium: open a PNG as a document, place a WebP on it, add an empty
// paint layer from the Layer menu, save, open the saved file again: the surface renders to
// the same pixels, and those are the image's own.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import type { FileChooser, Page } from "playwright-core";
import { openEditor } from "./browser";

const NO_PICKERS = "delete window.showOpenFilePicker; delete window.showSaveFilePicker; delete window.showDirectoryPicker;";
const NO_WELCOME = { general: { showWelcomeOnLaunch: false } };
const FIXTURES = path.resolve(process.env.ZARV_ROOT ?? process.cwd(), "cli/tests/fixtures");

const lastToast = (page: Page) => page.$eval(".toast", (e) => (e as HTMLElement).dataset.last ?? "");
async function waitToast(page: Page, text: string): Promise<void> {
  await page.waitForFunction((t) => (document.querySelector(".toast") as HTMLElement).dataset.last === t, text, { timeout: 5000 })
    .catch(async () => assert.fail(`expected toast “${text}”, last was “${await lastToast(page)}”`));
}
const layerNames = (page: Page) => page.$$eval(".layer-row:not(.layer-surface) .layer-name", (els) => els.map((e) => e.textContent));

/** The active surface as the engine renders it at one pixel per unit, as RGBA bytes. */
const surfacePixels = (page: Page) => page.evaluate(async () => {
  const editor = globalThis.zarvEditor!;
  const surface = (editor.activeTab!.document.read() as { surfaces: { id: string; frame: { w: number; h: number } }[] }).surfaces[0]!;
  const url = editor.surfaceThumbnail(surface.id, surface.frame.w, surface.frame.h)!;
  const image = new Image();
  image.src = url;
  await image.decode();
  const canvas = new OffscreenCanvas(image.width, image.height);
  const ctx = canvas.getContext("2d")!;
  ctx.drawImage(image, 0, 0);
  return { w: image.width, h: image.height, rgba: [...ctx.getImageData(0, 0, image.width, image.height).data] };
});

test("open a PNG, place a WebP, add a paint layer, save and reopen: the same pixels", async () => {
  const session = await openEditor({ initScript: NO_PICKERS, prefs: NO_WELCOME });
  const { page } = session;
  try {
    const waiting: Array<(c: FileChooser) => void> = [];
    page.on("filechooser", (c) => waiting.shift()?.(c));
    const chooseAfter = async (keys: string, file: string) => {
      const shown = new Promise<FileChooser>((resolve) => waiting.push(resolve));
      await page.keyboard.press(keys);
      await (await shown).setFiles(file);
    };
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });

    await chooseAfter("Control+o", path.join(FIXTURES, "photo.png"));
    await waitToast(page, "Opened photo.png");
    assert.equal(await page.textContent(".doc-info"), "photo · 24 × 16");
    assert.deepEqual(await layerNames(page), ["photo"]);
    const opened = await surfacePixels(page);
    assert.deepEqual([opened.w, opened.h], [24, 16]);
    // The PNG's own pixels: red rises along x, green down y (see the fixture's maker).
    assert.deepEqual(opened.rgba.slice(0, 4), [0, 0, 255, 255]);
    const at = (p: typeof opened, x: number, y: number) => p.rgba.slice((y * p.w + x) * 4, (y * p.w + x) * 4 + 4);
    assert.deepEqual(at(opened, 23, 15), [230, 225, 255 - 115 - 45, 255]);

    // Place: a 12 x 8 WebP fits as it is, centred, and is selected.
    await chooseAfter("Control+Shift+KeyP", path.join(FIXTURES, "second.webp"));
    await page.waitForFunction(() => globalThis.zarvEditor!.selection.length === 1);
    assert.deepEqual(await layerNames(page), ["second", "photo"]);
    const placed = await page.evaluate(() => {
      const editor = globalThis.zarvEditor!;
      return editor.activeTab!.document.readRecord("node", editor.selection[0]!) as { kind: string; size: { x: number; y: number }; transform: number[] };
    });
    assert.equal(placed.kind, "raster");
    assert.deepEqual([placed.size, placed.transform], [{ x: 12, y: 8 }, [1, 0, 0, 1, 6, 4]]);

    // Layer › New: an empty paint layer on top, selected.
    await page.click("[data-menu=layer]");
    await page.click(".menu-popup [data-id='layer.new']");
    assert.deepEqual(await layerNames(page), ["Paint Layer", "second", "photo"]);
    const before = await surfacePixels(page);
    assert.deepEqual(at(before, 10, 6), [20, 160, 90, 255]);  // the WebP, under the clear paint layer
    assert.deepEqual(at(before, 2, 2), at(opened, 2, 2));

    const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Control+s")]);
    const saved = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "zarv-raster-")), download.suggestedFilename());
    await download.saveAs(saved);
    assert.equal(path.basename(saved), "photo.zarv");

    await chooseAfter("Control+o", saved);
    await waitToast(page, "Opened photo.zarv");
    assert.deepEqual(await layerNames(page), ["Paint Layer", "second", "photo"]);
    const reopened = await surfacePixels(page);
    assert.deepEqual([reopened.w, reopened.h], [before.w, before.h]);
    assert.ok(reopened.rgba.every((v, i) => v === before.rgba[i]), "the reopened document renders the same pixels");
    assert.deepEqual(session.consoleErrors, []);
  } finally {
    await session.close();
  }
});
