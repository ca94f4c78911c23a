// The tool rail and the options bar, driven by keyboard and mouse as a user would.
import { test } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import { openEditor } from "./browser";

const NO_WELCOME = { general: { showWelcomeOnLaunch: false } };

/** The tool the rail shows pressed, and what the editor holds. */
const activeTools = (page: Page) => page.evaluate(() => ({
  rail: [...document.querySelectorAll<HTMLElement>(".toolrail .tool[aria-pressed='true']")].map((b) => b.dataset.tool),
  editor: globalThis.zarvEditor!.tools.active,
}));

const optionLabels = (page: Page) => page.$$eval(".optionsbar .opt-label", (els) => els.map((e) => e.textContent));

test("keys and clicks pick tools on the rail, and the options bar edits the active tool's settings", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME });
  try {
    await page.waitForSelector("html[data-zarv-interactive='true']", { timeout: 20000 });

    // Every rail button draws an icon, and none of the tools that do not exist is there.
    const rail = await page.$$eval(".toolrail .tool", (bs) => bs.map((b) => ({
      tool: (b as HTMLElement).dataset.tool, svg: !!b.querySelector("svg path, svg rect, svg circle, svg polygon, svg line"), title: b.getAttribute("title"),
    })));
    assert.deepEqual(rail.map((b) => b.tool), ["select", "directSelect", "pen", "rect", "frame", "hand", "zoom"]);
    assert.equal(rail[2]!.title, "Pen (P)");
    assert.ok(rail.every((b) => b.svg), JSON.stringify(rail));
    assert.equal(rail[0]!.title, "Select / Move (V)");

    await page.mouse.click(400, 300);
    await page.keyboard.press("m");
    assert.deepEqual(await activeTools(page), { rail: ["rect"], editor: "rect" });
    assert.ok((await optionLabels(page)).includes("Corner radius"));

    await page.keyboard.press("Shift+M");
    assert.deepEqual(await activeTools(page), { rail: ["ellipse"], editor: "ellipse" });
    assert.ok(!(await optionLabels(page)).includes("Corner radius"), "an ellipse has no corners");

    await page.click(".toolrail .tool[data-tool='select']");
    assert.deepEqual(await activeTools(page), { rail: ["select"], editor: "select" });
    assert.match(await page.textContent(".optionsbar") ?? "", /Shift-click to add/);

    // Right-click on the shape slot opens the shape list; pick the polygon there.
    await page.click(".toolrail .tool-group", { button: "right" });
    await page.click(".tool-flyout [data-tool='polygon']");
    assert.deepEqual(await activeTools(page), { rail: ["polygon"], editor: "polygon" });
    assert.equal(await page.$(".tool-flyout"), null, "the list closes after a pick");

    // Sides: typed and committed with Enter, clamped, and stepped with the arrow keys.
    const sides = ".optionsbar input[data-option='polygonSides']";
    await page.fill(sides, "8");
    await page.press(sides, "Enter");
    assert.equal(await page.evaluate(() => globalThis.zarvEditor!.tools.options.polygonSides), 8);
    await page.click(sides);
    await page.press(sides, "ArrowUp");
    assert.equal(await page.evaluate(() => globalThis.zarvEditor!.tools.options.polygonSides), 9);
    await page.fill(sides, "500");
    await page.press(sides, "Enter");
    assert.equal(await page.evaluate(() => globalThis.zarvEditor!.tools.options.polygonSides), 100);
    assert.equal(await page.inputValue(sides), "100");
    // Not a number: the last good value stays, and the user is told why.
    await page.fill(sides, "lots");
    await page.press(sides, "Enter");
    assert.equal(await page.evaluate(() => globalThis.zarvEditor!.tools.options.polygonSides), 100);
    assert.equal(await page.inputValue(sides), "100");
    // The toast shows on the next frame: wait for it rather than read it at once.
    await page.waitForFunction(() => /Sides takes a number from 3 to 100/.test(
      (document.querySelector(".toast") as HTMLElement | null)?.dataset.last ?? document.querySelector(".toast")?.textContent ?? ""),
    undefined, { timeout: 5000 });

    // Letters typed into the box are not tool keys.
    await page.fill(sides, "");
    await page.type(sides, "v");
    assert.equal(await page.evaluate(() => globalThis.zarvEditor!.tools.active), "polygon");
    await page.press(sides, "Escape");

    // The fill's "None" turns the fill off and back on to the colour it had.
    const fill = await page.evaluate(() => globalThis.zarvEditor!.tools.options.fill);
    await page.click(".optionsbar [aria-label='Fill'] .opt-none");
    assert.equal(await page.evaluate(() => globalThis.zarvEditor!.tools.options.fill), null);
    await page.click(".optionsbar [aria-label='Fill'] .opt-none");
    assert.equal(await page.evaluate(() => globalThis.zarvEditor!.tools.options.fill), fill);

    // The Hand tool pans the view with a plain left drag.
    await page.keyboard.press("h");
    const before = await page.evaluate(() => { const c = globalThis.zarvStage!.view.camera; return { tx: c.tx, ty: c.ty }; });
    const box = (await page.locator(".stage-canvas").boundingBox())!;
    await page.mouse.move(box.x + 200, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + 260, box.y + 240, { steps: 4 });
    await page.mouse.up();
    const after = await page.evaluate(() => { const c = globalThis.zarvStage!.view.camera; return { tx: c.tx, ty: c.ty }; });
    assert.notDeepEqual(after, before, "the view moved");

    // The Zoom tool zooms in at each click while it stays chosen.
    await page.click(".toolrail .tool[data-tool='zoom']");
    const scale = () => page.evaluate(() => globalThis.zarvStage!.view.camera.scale);
    for (let i = 0; i < 2; i++) {
      const s = await scale();
      await page.mouse.click(box.x + 200, box.y + 200);
      await page.waitForFunction((was) => globalThis.zarvStage!.view.camera.scale > was, s, { timeout: 5000 });
    }
    assert.equal(await page.evaluate(() => globalThis.zarvEditor!.tools.active), "zoom");
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});
