// Drawing and editing objects on the stage with the mouse and the keyboard, as a user does:
// the drawing tools, the Select tool's move and resize handles, undo and redo of each step,
// and the result surviving a save and an open.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import type { FileChooser, Page } from "playwright-core";
import { decodePng } from "../tools/canvas-harness.mjs";
import { openEditor } from "./browser";
import { at, documentOf as stageDocument, drag } from "./stage-points";

const ROOT = process.env.ZARV_ROOT ?? process.cwd();
const CLI = path.join(ROOT, "build/native/cli/zarv-cli");

const NO_PICKERS = "delete window.showOpenFilePicker; delete window.showSaveFilePicker; delete window.showDirectoryPicker;";
const NO_WELCOME = { general: { showWelcomeOnLaunch: false } };

type Node = { kind: string; name: string; transform: number[]; geometry?: { subpaths: { anchors: { point: { x: number; y: number } }[] }[] }; children?: string[] };

const documentOf = (page: Page) => stageDocument<Node>(page);

/** The box of a path's anchors in surface units. */
function boxOf(node: Node): { x: number; y: number; w: number; h: number } {
  const pts = node.geometry!.subpaths.flatMap((s) => s.anchors.map((a) => a.point));
  const [a, b, c, d, e, f] = node.transform as [number, number, number, number, number, number];
  const mapped = pts.map((p) => ({ x: a * p.x + c * p.y + e, y: b * p.x + d * p.y + f }));
  const xs = mapped.map((p) => p.x), ys = mapped.map((p) => p.y);
  const r = (v: number) => Math.round(v * 100) / 100;
  return { x: r(Math.min(...xs)), y: r(Math.min(...ys)), w: r(Math.max(...xs) - Math.min(...xs)), h: r(Math.max(...ys) - Math.min(...ys)) };
}

async function newDocument(page: Page): Promise<void> {
  await page.keyboard.press("Control+n");
  await page.waitForSelector(".dialog.welcome [data-action=create]");
  // A custom page of 800 × 600 fits the stage at 100 %.
  await page.selectOption(".dialog.welcome select[aria-label=Category]", "custom");
  await page.click(".dialog.welcome [data-action=create]");
  await page.waitForFunction(() => globalThis.zarvEditor!.tabs.length === 2);
  // At 100 % one screen pixel is one unit, so the drags below land on whole units.
  await page.keyboard.press("Control+1");
  await page.waitForTimeout(100);
}

test("draw a rectangle, move it, resize it in proportion; undo and redo each step; save and open it again", async () => {
  const session = await openEditor({ initScript: NO_PICKERS, prefs: NO_WELCOME });
  const { page } = session;
  try {
    const waiting: Array<(c: FileChooser) => void> = [];
    page.on("filechooser", (c) => waiting.shift()?.(c));
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
    await newDocument(page);
    assert.deepEqual((await documentOf(page)).children, []);

    await page.keyboard.press("m");
    await drag(page, await at(page, 100, 100), await at(page, 300, 200));
    let doc = await documentOf(page);
    assert.equal(doc.children.length, 1, "the rectangle is added");
    const id = doc.children[0]!;
    assert.equal(doc.nodes[id]!.name, "Rectangle 1");
    assert.deepEqual(boxOf(doc.nodes[id]!), { x: 100, y: 100, w: 200, h: 100 });
    assert.deepEqual(await page.evaluate(() => globalThis.zarvEditor!.selection), [id], "the new shape is selected");

    await page.keyboard.press("v");
    await drag(page, await at(page, 200, 150), await at(page, 250, 150));
    doc = await documentOf(page);
    assert.deepEqual(boxOf(doc.nodes[id]!), { x: 150, y: 100, w: 200, h: 100 }, "moved 50 units right");

    // The bottom-right handle, Shift held: the height follows the width.
    await drag(page, await at(page, 350, 200), await at(page, 450, 230), ["Shift"]);
    doc = await documentOf(page);
    assert.deepEqual(boxOf(doc.nodes[id]!), { x: 150, y: 100, w: 300, h: 150 }, "resized to 300 wide in proportion");

    for (let i = 0; i < 3; i++) await page.keyboard.press("Control+z");
    assert.deepEqual((await documentOf(page)).children, [], "three undos give the empty document");
    for (let i = 0; i < 3; i++) await page.keyboard.press("Control+Shift+z");
    doc = await documentOf(page);
    assert.deepEqual(boxOf(doc.nodes[id]!), { x: 150, y: 100, w: 300, h: 150 }, "three redos bring every step back");

    // A burst of nudges is one undo step.
    const centre = await at(page, 300, 175);
    await page.mouse.click(centre.x, centre.y);
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Shift+ArrowDown");
    doc = await documentOf(page);
    assert.deepEqual(boxOf(doc.nodes[id]!), { x: 153, y: 110, w: 300, h: 150 }, "nudged 3 right and 10 down");
    await page.keyboard.press("Control+z");
    doc = await documentOf(page);
    assert.deepEqual(boxOf(doc.nodes[id]!), { x: 150, y: 100, w: 300, h: 150 }, "one undo takes the whole burst back");

    const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Control+s")]);
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "zarv-edit-")), download.suggestedFilename());
    await download.saveAs(file);
    const chooser = new Promise<FileChooser>((resolve) => waiting.push(resolve));
    await page.keyboard.press("Control+o");
    await (await chooser).setFiles(file);
    await page.waitForFunction(() => globalThis.zarvEditor!.tabs.length === 3);
    doc = await documentOf(page);
    assert.deepEqual(boxOf(doc.nodes[doc.children[0]!]!), { x: 150, y: 100, w: 300, h: 150 }, "the reopened file has it where it was");
    assert.deepEqual(session.consoleErrors, []);
  } finally {
    await session.close();
  }
});

/** The colour of the stage canvas at a point of the first surface. */
async function stageColour(page: Page, x: number, y: number): Promise<number[]> {
  await page.waitForTimeout(150);
  return page.evaluate(([ux, uy]) => {
    const doc = globalThis.zarvEditor!.activeTab!.document.read() as { surfaces: { frame: { x: number; y: number } }[] };
    const f = doc.surfaces[0]!.frame;
    const s = globalThis.zarvStage!.view.camera.worldToScreen({ x: f.x + ux!, y: f.y + uy! });
    const c = document.querySelector<HTMLCanvasElement>(".stage-canvas")!;
    const dpr = c.width / c.getBoundingClientRect().width;
    return [...c.getContext("2d")!.getImageData(Math.round(s.x * dpr), Math.round(s.y * dpr), 1, 1).data].slice(0, 3);
  }, [x, y]);
}

const layerRows = (page: Page) =>
  page.locator(".layer-row:not(.layer-surface)").evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.id!));

test("band-select an ellipse and a rectangle, group and ungroup them; the Layers panel follows and reorders the stage", async () => {
  const session = await openEditor({ initScript: NO_PICKERS, prefs: NO_WELCOME });
  const { page } = session;
  try {
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
    await newDocument(page);
    await page.keyboard.press("l");
    await drag(page, await at(page, 100, 100), await at(page, 260, 220));
    // A red fill typed into the Properties panel tells the ellipse from the rectangle.
    const hex = page.getByRole("textbox", { name: "Fill hex" });
    await hex.fill("#ff0000");
    await hex.press("Enter");
    await page.keyboard.press("m");
    await drag(page, await at(page, 200, 150), await at(page, 360, 300));
    let doc = await documentOf(page);
    const [ellipse, rect] = doc.children as [string, string];
    assert.deepEqual([doc.nodes[ellipse]!.name, doc.nodes[rect]!.name], ["Ellipse 1", "Rectangle 1"]);
    const overlap = { x: 225, y: 180 };
    const grey = await stageColour(page, overlap.x, overlap.y);
    assert.notDeepEqual(grey, [255, 0, 0], "the rectangle is on top where they overlap");

    await page.keyboard.press("v");
    await drag(page, await at(page, 40, 40), await at(page, 420, 360));
    assert.deepEqual(await page.evaluate(() => globalThis.zarvEditor!.selection), [ellipse, rect], "the band takes both");

    await page.keyboard.press("Control+g");
    doc = await documentOf(page);
    assert.equal(doc.children.length, 1);
    const group = doc.children[0]!;
    assert.deepEqual(doc.nodes[group]!.children, [ellipse, rect]);
    assert.deepEqual(await layerRows(page), [group], "the panel shows the new group, closed");
    await page.locator(`.layer-row[data-id="${group}"] .layer-twisty`).click();
    assert.deepEqual(await layerRows(page), [group, rect, ellipse], "opened, it holds the two layers");

    await page.keyboard.press("Control+Shift+g");
    assert.deepEqual((await documentOf(page)).children, [ellipse, rect]);
    assert.deepEqual(await layerRows(page), [rect, ellipse], "the panel shows the two layers again");

    // Drag the ellipse's row above the rectangle's: the ellipse now paints on top.
    const from = (await page.locator(`.layer-row[data-id="${ellipse}"]`).boundingBox())!;
    const onto = (await page.locator(`.layer-row[data-id="${rect}"]`).boundingBox())!;
    await page.mouse.move(from.x + 30, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(onto.x + 30, onto.y + onto.height / 2, { steps: 4 });
    await page.mouse.move(onto.x + 30, onto.y + 3, { steps: 2 });
    await page.mouse.up();
    assert.deepEqual((await documentOf(page)).children, [rect, ellipse]);
    assert.deepEqual(await stageColour(page, overlap.x, overlap.y), [255, 0, 0], "the stage shows the ellipse on top");
    assert.deepEqual(session.consoleErrors, []);
  } finally {
    await session.close();
  }
});

test("a corner radius typed in the Properties panel rounds the rectangle on the stage and in zarv-cli render", async () => {
  const session = await openEditor({ initScript: NO_PICKERS, prefs: NO_WELCOME });
  const { page } = session;
  try {
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
    await newDocument(page);
    await page.keyboard.press("m");
    await drag(page, await at(page, 100, 100), await at(page, 300, 200));
    const hex = page.getByRole("textbox", { name: "Fill hex" });
    await hex.fill("#0000ff");
    await hex.press("Enter");
    // Just inside the top-left corner: filled while the corner is square. (Escape deselects,
    // so the selection's handles do not cover the corner.)
    const corner = { x: 102, y: 102 };
    await page.keyboard.press("Escape");
    assert.deepEqual(await stageColour(page, corner.x, corner.y), [0, 0, 255]);
    await page.keyboard.press("v");
    const middle = await at(page, 200, 150);
    await page.mouse.click(middle.x, middle.y);
    const radius = page.getByRole("textbox", { name: "Corner radius" });
    await radius.fill("20");
    await radius.press("Enter");
    await page.keyboard.press("Escape");
    const doc = await documentOf(page);
    assert.equal((doc.nodes[doc.children[0]!] as unknown as { cornerRadius: number }).cornerRadius, 20);
    assert.notDeepEqual(await stageColour(page, corner.x, corner.y), [0, 0, 255], "the stage shows the corner rounded off");
    assert.deepEqual(await stageColour(page, 150, 150), [0, 0, 255], "the middle is still filled");

    const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Control+s")]);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zarv-radius-"));
    const file = path.join(dir, "rounded.zarv");
    await download.saveAs(file);
    execFileSync(CLI, ["render", file, "-o", path.join(dir, "rounded.png")]);
    const png = decodePng(fs.readFileSync(path.join(dir, "rounded.png")));
    const pixel = (x: number, y: number) => [...png.rgba.subarray((y * png.width + x) * 4, (y * png.width + x) * 4 + 3)];
    assert.notDeepEqual(pixel(corner.x, corner.y), [0, 0, 255], "zarv-cli render rounds the corner too");
    assert.deepEqual(pixel(150, 150), [0, 0, 255]);
    assert.deepEqual(session.consoleErrors, []);
  } finally {
    await session.close();
  }
});
