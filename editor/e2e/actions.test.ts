// Shortcuts, menus and "Find Anything" in headless Chromium, through the real keyboard.
import { test } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import { openEditor } from "./browser";

// Without the file-system pickers, Save becomes a download the test can watch for.
const NO_PICKERS = "delete window.showOpenFilePicker; delete window.showSaveFilePicker; delete window.showDirectoryPicker;";
const NO_WELCOME = { general: { showWelcomeOnLaunch: false } };

async function ready(page: Page): Promise<void> {
  await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
}
const rows = (page: Page) => page.$$eval(".palette-row .palette-title", (els) => els.map((e) => e.textContent));
const menuKeys = async (page: Page, id: string) => {
  await page.click("[data-menu=file]");
  const text = await page.textContent(`.menu-popup [data-id='${id}'] .menu-keys`);
  await page.keyboard.press("Escape");
  return text;
};

test("palette ranks, runs and gives focus back; Ctrl+S does nothing under a modal dialog", async () => {
  const { page, close, consoleErrors } = await openEditor({ initScript: NO_PICKERS, prefs: NO_WELCOME });
  try {
    await ready(page);
    assert.equal(await menuKeys(page, "file.saveAs"), "Ctrl+Shift+S");

    await page.keyboard.press("Control+k");
    await page.waitForSelector(".palette-input");
    assert.equal(await page.textContent(".palette-counter"), "Suggested");
    await page.keyboard.type("save as");
    const ranked = await rows(page);
    assert.equal(ranked[0], "Save As…");
    assert.ok(ranked.indexOf("Save As…") < ranked.indexOf("Save a Copy…"), ranked.join(", "));
    await page.keyboard.press("Escape");
    assert.equal(await page.$(".palette"), null);

    // Run from the palette: the shortcuts list opens, and shows Save under File.
    await page.keyboard.press("Control+k");
    await page.keyboard.type("keybord shortcuts");  // one letter missing: still found
    assert.equal((await rows(page))[0], "Keyboard Shortcuts");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".shortcuts-dialog");
    assert.ok((await page.textContent(".shortcuts-list"))!.includes("Save As…Ctrl+Shift+S"));

    // A modal dialog is open: Ctrl+S must neither save nor download.
    let downloads = 0;
    page.on("download", () => downloads++);
    await page.keyboard.press("Control+s");
    await page.waitForTimeout(500);
    assert.equal(downloads, 0);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".shortcuts-dialog", { state: "detached" });
    const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Control+s")]);
    assert.match(download.suggestedFilename(), /\.zarv$/);

    // The palette remembers what it ran.
    await page.keyboard.press("Control+k");
    assert.match((await page.textContent(".palette-row .palette-sub"))!, /^Recent · /);
    await page.keyboard.press("Escape");
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});

test("a Mac shows chords as symbols", async () => {
  const mac = "Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' });";
  const { page, close } = await openEditor({ initScript: mac, prefs: NO_WELCOME });
  try {
    await ready(page);
    assert.equal(await menuKeys(page, "file.saveAs"), "⌘⇧S");
  } finally {
    await close();
  }
});
