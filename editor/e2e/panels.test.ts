// The Layers and Properties panels driven with the mouse and keyboard: pick, rename, rotate,
// reorder, and undo.
import { test } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import { openEditor } from "./browser";

const NO_WELCOME = { general: { showWelcomeOnLaunch: false } };

const read = (page: Page) => page.evaluate(() => {
  const doc = globalThis.zarvEditor!.activeTab!.document.read() as any;
  return { nodes: doc.nodes as Record<string, any>, order: doc.surfaces[0].children as string[], selection: [...globalThis.zarvEditor!.selection] };
});

const row = (page: Page, id: string) => page.locator(`.layer-row[data-id="${id}"]`);

test("the panels pick, rename, rotate and reorder layers, each one undo step", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME });
  try {
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
    await page.evaluate(() => {
      const rect = (id: string, x: number, y: number) => ({
        id, kind: "path", name: id === "pa" ? "Back" : "Front", transform: [1, 0, 0, 1, x, y], opacity: 1, visible: true,
        locked: false, blend: "normal", effects: [], stroke: null,
        fill: { type: "solid", color: { space: "srgb", components: [200, 40, 40], alpha: 1 } },
        geometry: { subpaths: [{ closed: true, anchors: [[0, 0], [100, 0], [100, 60], [0, 60]].map(([px, py]) =>
          ({ point: { x: px, y: py }, inHandle: null, outHandle: null })) }] },
      });
      const doc: any = {
        nodes: { pa: rect("pa", 40, 40), pb: rect("pb", 300, 200) }, surfaces: [{ id: "s1", name: "Page", frame: { x: 0, y: 0, w: 600, h: 400 },
          children: ["pa", "pb"] }], flows: [], swatches: [], assets: {},
      };
      globalThis.zarvEditor!.loadDocument({ doc, idCounter: 10, name: "Panels" });
    });
    // Topmost first: the front rectangle heads the list.
    assert.deepEqual(await page.locator(".layer-row:not(.layer-surface)").evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.id)), ["pb", "pa"]);

    await row(page, "pa").locator(".layer-name").click();
    assert.deepEqual((await read(page)).selection, ["pa"]);
    assert.equal(await row(page, "pa").getAttribute("aria-selected"), "true");

    await row(page, "pa").locator(".layer-name").dblclick();
    const rename = page.locator(".layer-rename");
    await rename.fill("Backdrop");
    await rename.press("Enter");
    assert.equal((await read(page)).nodes.pa.name, "Backdrop");
    assert.equal(await row(page, "pa").locator(".layer-name").textContent(), "Backdrop");

    const rotation = page.getByRole("textbox", { name: "Rotation" });
    await rotation.click();
    await rotation.fill("45");
    await rotation.press("Enter");
    const t = (await read(page)).nodes.pa.transform as number[];
    const c = Math.SQRT1_2;
    [c, c, -c, c].forEach((v, i) => assert.ok(Math.abs(t[i]! - v) < 1e-9, `transform ${t}`));
    // The centre (90, 70) stays put: the local centre (50, 30) still lands there.
    assert.ok(Math.abs(t[0]! * 50 + t[2]! * 30 + t[4]! - 90) < 1e-6 && Math.abs(t[1]! * 50 + t[3]! * 30 + t[5]! - 70) < 1e-6, `transform ${t}`);

    // Drag the back rectangle above the front one.
    const from = (await row(page, "pa").boundingBox())!;
    const onto = (await row(page, "pb").boundingBox())!;
    await page.mouse.move(from.x + 30, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(onto.x + 30, onto.y + onto.height / 2, { steps: 4 });
    await page.mouse.move(onto.x + 30, onto.y + 3, { steps: 2 });
    await page.mouse.up();
    assert.deepEqual((await read(page)).order, ["pb", "pa"]);

    await page.keyboard.press("Control+z");
    assert.deepEqual((await read(page)).order, ["pa", "pb"]);
    assert.equal((await read(page)).nodes.pa.name, "Backdrop", "the undo took back the reorder only");
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});

test("the Layers panel of a page with thousands of layers draws only the rows in view", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME });
  try {
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
    await page.evaluate(() => {
      const nodes: Record<string, unknown> = {};
      const children: string[] = [];
      for (let i = 0; i < 3000; i++) {
        const id = `p${i}`;
        nodes[id] = { id, kind: "path", name: `Shape ${i}`, transform: [1, 0, 0, 1, i % 500, (i * 7) % 400], opacity: 1, visible: true,
          locked: false, blend: "normal", effects: [], stroke: null, fill: null,
          geometry: { subpaths: [{ closed: true, anchors: [[0, 0], [10, 0], [10, 10]].map(([x, y]) => ({ point: { x, y }, inHandle: null, outHandle: null })) }] } };
        children.push(id);
      }
      const doc: any = { nodes, surfaces: [{ id: "s1", name: "Page", frame: { x: 0, y: 0, w: 600, h: 400 }, children }], flows: [], swatches: [], assets: {} };
      globalThis.zarvEditor!.loadDocument({ doc, idCounter: 5000, name: "Many" });
    });
    const drawn = () => page.locator(".layer-row:not(.layer-surface)").evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.id));
    const first = await drawn();
    assert.ok(first.length > 10 && first.length < 200, `${first.length} rows drawn`);
    assert.equal(first[0], "p2999", "the topmost layer heads the list");
    await page.locator(".layer-tree").evaluate((tree) => { tree.scrollTop = tree.scrollHeight; });
    await page.waitForFunction(() => [...document.querySelectorAll<HTMLElement>(".layer-row")].some((r) => r.dataset.id === "p0"));
    assert.ok((await drawn()).length < 200);
    await page.locator('.layer-row[data-id="p0"] .layer-name').click();
    assert.deepEqual((await read(page)).selection, ["p0"], "a row scrolled into view is picked like any other");
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});
