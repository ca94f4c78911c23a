// The stage shows the active document as the engine renders it, and follows edits and tabs.
import { test } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import { openEditor } from "./browser";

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
