// Paths in headless Chromium, with the mouse and the keyboard: drawing a closed path with the
// Pen, dragging one of its anchors with Direct Select, uniting two shapes from the palette and
// undoing that.
import { test } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import { openEditor } from "./browser";
import { at, documentOf as stageDocument } from "./stage-points";

const NO_WELCOME = { general: { showWelcomeOnLaunch: false } };

type Anchor = { point: { x: number; y: number }; inHandle: unknown; outHandle: unknown };
type Node = { kind: string; name: string; geometry: { subpaths: { closed: boolean; anchors: Anchor[] }[] } };

const documentOf = (page: Page) => stageDocument<Node>(page);

async function click(page: Page, x: number, y: number): Promise<void> {
  const p = await at(page, x, y);
  await page.mouse.click(p.x, p.y);
}

test("Pen: four clicks and a click on the first anchor close a path; Direct Select drags an anchor", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME });
  try {
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
    await page.evaluate(() => {
      globalThis.zarvEditor!.loadDocument({
        name: "Empty", idCounter: 10,
        doc: { nodes: {}, flows: [], surfaces: [{ id: "s1", name: "Surface 1", frame: { x: 0, y: 0, w: 400, h: 300 }, children: [] }] },
      });
    });
    await page.keyboard.press("Control+1");
    await page.waitForTimeout(100);

    await page.click(".stage-canvas", { position: { x: 5, y: 5 }, trial: true });
    await page.keyboard.press("p");
    assert.equal(await page.evaluate(() => globalThis.zarvEditor!.tools.active), "pen");
    for (const [x, y] of [[50, 50], [150, 50], [150, 150], [50, 150]] as const) await click(page, x, y);
    // Nothing is committed while the path is being drawn.
    assert.deepEqual((await documentOf(page)).children, []);
    await click(page, 51, 51);

    let doc = await documentOf(page);
    assert.equal(doc.children.length, 1);
    const id = doc.children[0]!;
    const path = doc.nodes[id]!;
    assert.equal(path.kind, "path");
    assert.equal(path.geometry.subpaths[0]!.closed, true);
    assert.deepEqual(path.geometry.subpaths[0]!.anchors.map((a) => [a.point.x, a.point.y]), [[50, 50], [150, 50], [150, 150], [50, 150]]);
    assert.deepEqual(await page.evaluate(() => globalThis.zarvEditor!.selection), [id]);

    // Direct Select: drag the third anchor 30 units right and 20 down.
    await page.keyboard.press("a");
    assert.equal(await page.evaluate(() => globalThis.zarvEditor!.tools.active), "directSelect");
    const from = await at(page, 150, 150), to = await at(page, 180, 170);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let i = 1; i <= 6; i++) await page.mouse.move(from.x + ((to.x - from.x) * i) / 6, from.y + ((to.y - from.y) * i) / 6);
    await page.mouse.up();
    doc = await documentOf(page);
    assert.deepEqual(doc.nodes[id]!.geometry.subpaths[0]!.anchors.map((a) => [a.point.x, a.point.y]), [[50, 50], [150, 50], [180, 170], [50, 150]]);
    assert.equal(await page.evaluate(() => globalThis.zarvEditor!.activeTab!.document.history().applied.at(-1)), "Edit Path");
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});

test("Unite from the palette makes one path of two shapes, and Ctrl+Z gives both back", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME });
  try {
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
    await page.evaluate(() => {
      const rect = (id: string, x: number, y: number) => ({
        id, kind: "path", name: id, transform: [1, 0, 0, 1, x, y], opacity: 1, visible: true, locked: false, blend: "normal",
        effects: [], fill: null, stroke: null,
        geometry: { subpaths: [{ closed: true, anchors: [[0, 0], [60, 0], [60, 40], [0, 40]].map(([px, py]) => ({ point: { x: px, y: py }, inHandle: null, outHandle: null })) }] },
      });
      const editor = globalThis.zarvEditor!;
      editor.loadDocument({
        name: "Two rectangles", idCounter: 10,
        doc: {
          nodes: { p1: rect("p1", 20, 40), p2: rect("p2", 50, 60) }, flows: [],
          surfaces: [{ id: "s1", name: "Surface 1", frame: { x: 0, y: 0, w: 300, h: 200 }, children: ["p1", "p2"] }],
        },
      });
      editor.select(["p1", "p2"]);
    });
    await page.keyboard.press("Control+k");
    await page.keyboard.type("unite");
    assert.equal(await page.textContent(".palette-row .palette-title"), "Unite");
    await page.keyboard.press("Enter");

    let doc = await documentOf(page);
    assert.equal(doc.children.length, 1);
    const united = doc.nodes[doc.children[0]!]!;
    assert.equal(united.name, "Union");
    // Two 60 × 40 rectangles overlapping by 30 × 20: an outline of eight corners.
    assert.equal(united.geometry.subpaths.length, 1);
    assert.equal(united.geometry.subpaths[0]!.anchors.length, 8);

    await page.keyboard.press("Control+z");
    doc = await documentOf(page);
    assert.deepEqual(doc.children, ["p1", "p2"]);
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});
