// The editor shell in headless Chromium: boot, new documents, the download fallback and
// reopening, the tab strip by keyboard, close prompts, dialogs; and the desktop flows (native
// save, stale saves, the file guard, revert, exit) over a page-side stand-in for the host's
// file commands.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import type { FileChooser, Page } from "playwright-core";
import { openEditor } from "./browser";

// A browser without the file-system pickers: opening uses a file input, saving downloads.
const NO_PICKERS = "delete window.showOpenFilePicker; delete window.showSaveFilePicker; delete window.showDirectoryPicker;";
const NO_WELCOME = { general: { showWelcomeOnLaunch: false } };

async function ready(page: Page): Promise<void> {
  await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
}
const tabNames = (page: Page) => page.$$eval("[role=tab]", (els) => els.map((e) => e.querySelector(".tab-name")!.textContent + (e.querySelector(".tab-dirty") ? "*" : "")));
const lastToast = (page: Page) => page.$eval(".toast", (e) => (e as HTMLElement).dataset.last ?? "");
async function waitToast(page: Page, text: string): Promise<void> {
  await page.waitForFunction((t) => (document.querySelector(".toast") as HTMLElement).dataset.last === t, text, { timeout: 5000 })
    .catch(async () => assert.fail(`expected toast “${text}”, last was “${await lastToast(page)}”`));
}
/** An edit through the active tab's journal: there are no drawing tools yet. */
const rename = (page: Page, name: string) => page.evaluate((n) => {
  const tab = globalThis.zarvEditor!.activeTab!;
  const nodeId = Object.keys((tab.document.read() as any).nodes)[0]!;
  return tab.history.do({ type: "setName", nodeId, name: n });
}, name);

async function downloadVia(page: Page, keys: string): Promise<{ name: string; text: string; file: string }> {
  const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press(keys)]);
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "zarv-dl-")), download.suggestedFilename());
  await download.saveAs(file);
  return { name: download.suggestedFilename(), text: fs.readFileSync(file, "utf8"), file };
}
/**
 * Ctrl+O, then the file. The page's file choosers are intercepted from the start of the
 * session (see `interceptChoosers`): intercepting only while waiting for one races with the key,
 * and a chooser that is not intercepted is cancelled at once by headless Chromium.
 */
async function openFile(page: Page, file: string): Promise<void> {
  const chooser = nextChooser.get(page);
  assert.ok(chooser, "interceptChoosers(page) first");
  const shown = chooser();
  await page.keyboard.press("Control+o");
  await (await shown).setFiles(file);
}
const nextChooser = new WeakMap<Page, () => Promise<FileChooser>>();
async function interceptChoosers(page: Page): Promise<void> {
  const waiting: Array<(c: FileChooser) => void> = [];
  page.on("filechooser", (c) => waiting.shift()?.(c));
  nextChooser.set(page, () => new Promise<FileChooser>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no file chooser within 15 s")), 15000);
    waiting.push((c) => { clearTimeout(timer); resolve(c); });
  }));
  // A round trip after the listener: the interception is on in the browser before any key.
  await page.evaluate(() => 0);
}

test("boot shows the sample; New A4 at 300 dpi; save by download and open it again", async () => {
  const session = await openEditor({ initScript: NO_PICKERS });
  const { page } = session;
  try {
    await interceptChoosers(page);
    await ready(page);
    await page.waitForSelector(".dialog.welcome");
    assert.deepEqual(await tabNames(page), ["Untitled"]);
    assert.equal(await page.textContent(".doc-status"), "Not yet saved");
    assert.equal(await page.textContent(".doc-info"), "Surface 1 · 800 × 600");
    assert.deepEqual(await page.$$eval(".layer-row:not(.layer-surface) .layer-name", (els) => els.map((e) => e.textContent)), ["Hexagon", "Ellipse", "Rectangle"]);

    await page.click("[data-action=new]");
    await page.click("[data-preset=print-a4]");
    await page.fill("input[aria-label=Name]", "Poster");
    await page.click("[data-action=create]");
    assert.deepEqual(await tabNames(page), ["Untitled", "Poster"]);
    assert.equal(await page.textContent(".doc-info"), "Poster · 2480 × 3508");

    const saved = await downloadVia(page, "Control+s");
    assert.equal(saved.name, "Poster.zarv");
    assert.match(saved.text, /^\{"version":\d+,"idCounter":\d+,"doc":\{/);
    await waitToast(page, "Saved Poster.zarv");

    await openFile(page, saved.file);
    await waitToast(page, "Opened Poster.zarv");
    assert.deepEqual(await tabNames(page), ["Untitled", "Poster", "Poster"]);
    assert.equal(await page.textContent(".doc-info"), "Poster · 2480 × 3508");
    assert.equal(await page.textContent(".doc-status"), "Not yet saved");

    // A file the editor cannot read yet, and one that is no project at all.
    const bad = path.join(path.dirname(saved.file), "notes.zarv");
    fs.writeFileSync(bad, "{\"version\":99}");
    await openFile(page, bad);
    await waitToast(page, "That file was made by a newer Zarv: update Zarv to open it");
    const psd = path.join(path.dirname(saved.file), "art.psd");
    fs.writeFileSync(psd, "8BPS");
    await openFile(page, psd);
    await waitToast(page, "art.psd: this file type cannot be opened yet");
    assert.equal((await tabNames(page)).length, 3);

    // Preferences are stored merged and clamped, and take effect at once.
    await page.click("[data-menu=edit]");
    await page.click(".menu-popup [data-id='app.preferences']");
    await page.fill("#pref-history", "20");
    await page.selectOption("#pref-theme", "dark");
    await page.click(".preferences [data-value=save]");
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("zarv:prefs:v1")))!);
    assert.deepEqual([stored.general.historyStates, stored.general.theme, stored.general.showWelcomeOnLaunch], [50, "dark", true]);
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    if (process.env.ZARV_SCREENSHOTS) await page.screenshot({ path: path.join(process.env.ZARV_SCREENSHOTS, "dark.png") });

    const db = await page.evaluate(() => new Promise<{ version: number; stores: string[] }>((resolve) => {
      const request = indexedDB.open("zarv");
      request.onsuccess = () => {
        resolve({ version: request.result.version, stores: [...request.result.objectStoreNames] });
        request.result.close();
      };
    }));
    assert.deepEqual(db, { version: 11, stores: ["actions", "asset-links", "backups", "brand-kits", "brushes", "design-libraries", "design-library-versions", "recent-files"] });
    assert.deepEqual(session.consoleErrors, []);
  } finally {
    await session.close();
  }
});

test("tab strip keyboard, context menu, and Close All stopping at a cancelled prompt", async () => {
  const session = await openEditor({ initScript: NO_PICKERS, prefs: NO_WELCOME });
  const { page } = session;
  try {
    await interceptChoosers(page);
    await ready(page);
    // A download cannot tell whether the file arrived, so the document stays unsaved.
    assert.equal(await rename(page, "edited 0"), true);
    const sample = await downloadVia(page, "Control+s");
    assert.equal(sample.name, "design.zarv");
    await waitToast(page, "Saved design.zarv");
    assert.deepEqual(await tabNames(page), ["Untitled*"]);
    assert.equal(await page.textContent(".doc-status"), "Unsaved changes");
    await openFile(page, sample.file);
    await waitToast(page, "Opened design.zarv");
    await openFile(page, sample.file);
    await page.waitForFunction(() => document.querySelectorAll("[role=tab]").length === 3);
    for (const i of [1, 2]) {
      await page.click(`[role=tab] >> nth=${i}`);
      assert.equal(await rename(page, `edited ${i}`), true);
    }
    assert.deepEqual(await tabNames(page), ["Untitled*", "design*", "design*"]);
    assert.equal(await page.getAttribute("[role=tab] >> nth=0 >> .tab-dirty", "aria-label"), "Unsaved changes");
    assert.equal(await page.textContent(".doc-status"), "Unsaved changes");

    // Arrow keys move the focus (wrapping), Home/End jump, Enter activates.
    await page.focus("[role=tab][aria-selected=true]");
    const focused = () => page.evaluate(() => [...document.querySelectorAll("[role=tab]")].indexOf(document.activeElement!));
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(), 0);
    await page.keyboard.press("ArrowLeft");
    assert.equal(await focused(), 2);
    await page.keyboard.press("Home");
    await page.keyboard.press("Enter");
    assert.equal(await page.getAttribute("[role=tab] >> nth=0", "aria-selected"), "true");
    await page.keyboard.press("End");
    await page.keyboard.press(" ");
    assert.equal(await page.getAttribute("[role=tab] >> nth=2", "aria-selected"), "true");

    // The context menu says why an item is off.
    await page.click("[role=tab] >> nth=2", { button: "right" });
    const item = page.locator(".menu-popup [data-id='file.closeTabsToRight']");
    assert.equal(await item.getAttribute("aria-disabled"), "true");
    assert.equal(await item.getAttribute("title"), "No tabs to the right");
    await page.keyboard.press("Escape");
    assert.equal(await page.$(".menu-popup"), null);

    // Close All: the first prompt answers N only after its first 150 ms; Escape cancels the second.
    // The first prompt gets an N the moment it appears (in the page: a round trip from here
    // could take longer than the 150 ms), which must not count as Don't Save.
    await page.evaluate(() => {
      const seen = new MutationObserver(() => {
        if (!document.querySelector(".save-prompt")) return;
        seen.disconnect();
        document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "n", code: "KeyN", bubbles: true, cancelable: true }));
        (globalThis as any).earlyKeyIgnored = !!document.querySelector(".save-prompt");
      });
      seen.observe(document.body, { childList: true });
    });
    await page.click("[data-menu=file]");
    await page.click(".menu-popup [data-id='file.closeAllTabs']");
    await page.waitForSelector(".save-prompt");
    assert.equal(await page.textContent(".save-prompt .dialog-title"), "Save changes to Untitled?");
    assert.equal(await page.evaluate(() => (globalThis as any).earlyKeyIgnored), true, "a key in the first 150 ms is ignored");
    // Tab stays inside the dialog.
    for (let i = 0; i < 4; i++) await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => !!document.activeElement?.closest(".save-prompt")), true);
    await page.waitForTimeout(200);
    await page.keyboard.press("n");
    await page.waitForFunction(() => document.querySelectorAll("[role=tab]").length === 2);
    await page.waitForSelector(".save-prompt");
    assert.equal(await page.textContent(".save-prompt .dialog-title"), "Save changes to design?");
    await page.waitForTimeout(200);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector(".save-prompt"));
    assert.deepEqual(await tabNames(page), ["design*", "design*"]);
    assert.equal(await page.getAttribute("[role=tab] >> nth=1", "aria-selected"), "true", "the active tab comes back");

    // Delete on a focused tab closes it; Don't Save by Ctrl+D.
    await page.focus("[role=tab] >> nth=0");
    await page.keyboard.press("Delete");
    await page.waitForSelector(".save-prompt");
    await page.waitForTimeout(200);
    await page.keyboard.press("Control+d");
    await page.waitForFunction(() => document.querySelectorAll("[role=tab]").length === 1);
    await page.click("[data-menu=window]");
    await page.click(".menu-popup [data-id='file.nextDocument']");
    await waitToast(page, "Only one document is open");
    assert.deepEqual(session.consoleErrors, []);
  } finally {
    await session.close();
  }
});

// A page-side stand-in for the host's file commands over an in-memory disk, so the desktop
// paths run in Chromium: saves go through native_write; writes can be slowed down.
const FAKE_HOST = `(() => {
  const disk = new Map(); let clock = 1000; const calls = [];
  const fail = (name, message) => Promise.reject({ name, message });
  window.__fakeDisk = { disk, calls, slowWrites: 0, pickSave: [], pickers: [], touch(path, text) { disk.set(path, { bytes: new TextEncoder().encode(text), mtime: ++clock }); } };
  const base = (p) => p.split("/").pop();
  window.__ZARV_HOST__ = {
    version: "test", closeRequestedEvent: "zarv-close-requested",
    openExternal: async () => null,
    async invoke(command, payload, headers) {
      calls.push(command);
      const d = window.__fakeDisk;
      switch (command) {
        case "native_pick_save": { d.pickers.push(payload.options.filters); const p = d.pickSave.shift(); return p ? { path: p, name: base(p) } : null; }
        case "native_pick_open": d.pickers.push(payload.options.filters); return [];
        case "native_access": return payload.path.startsWith("/docs/");
        case "native_same_entry": return payload.a === payload.b;
        case "native_stat": { const f = disk.get(payload.path); return f ? { kind: "file", size: f.bytes.length, lastModified: f.mtime } : fail("NotFoundError", "The file or folder was not found"); }
        case "native_read": { const f = disk.get(payload.path); return f ? f.bytes.slice().buffer : fail("NotFoundError", "The file or folder was not found"); }
        case "native_write": {
          const p = decodeURIComponent(headers["x-zarv-path"]);
          const bytes = new Uint8Array(payload.buffer ? payload.buffer.slice(payload.byteOffset, payload.byteOffset + payload.byteLength) : payload);
          if (d.slowWrites) await new Promise((r) => setTimeout(r, d.slowWrites));
          disk.set(p, { bytes, mtime: ++clock }); return null;
        }
        case "exit_application": window.__exited = true; return null;
        default: return fail("TypeError", "unknown " + command);
      }
    },
  };
})();`;

test("desktop: native save, a stale save, the file guard, revert and exit", async () => {
  const session = await openEditor({ initScript: FAKE_HOST, prefs: NO_WELCOME });
  const { page } = session;
  const fileText = (p: string) => page.evaluate((path) => new TextDecoder().decode((window as any).__fakeDisk.disk.get(path)?.bytes ?? new Uint8Array()), p);
  const nodeName = (text: string) => (Object.values(JSON.parse(text).doc.nodes)[0] as { name: string }).name;
  try {
    await ready(page);
    await page.evaluate(() => (window as any).__fakeDisk.pickSave.push("/docs/Poster.zarv"));
    await page.keyboard.press("Control+s");
    await waitToast(page, "Saved Poster.zarv");
    assert.deepEqual(await tabNames(page), ["Poster"]);
    assert.equal(await page.textContent(".doc-status"), "Saved");
    assert.equal(nodeName(await fileText("/docs/Poster.zarv")), "Rectangle");

    // Editing while a slow save runs: the file holds the state when Save was chosen.
    await rename(page, "at save");
    await page.evaluate(() => { (window as any).__fakeDisk.slowWrites = 1500; (window as any).__fakeDisk.calls.length = 0; });
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => (window as any).__fakeDisk.calls.includes("native_write"));
    await rename(page, "after save");
    await waitToast(page, "Saved snapshot, but newer edits still need saving");
    assert.equal(nodeName(await fileText("/docs/Poster.zarv")), "at save");
    assert.deepEqual(await tabNames(page), ["Poster*"]);
    await page.evaluate(() => { (window as any).__fakeDisk.slowWrites = 0; });

    // Someone else writes the file: Save asks, and "Save as a copy…" leaves their file alone.
    await page.evaluate(() => (window as any).__fakeDisk.touch("/docs/Poster.zarv", '{"theirs":1}'));
    await page.evaluate(() => (window as any).__fakeDisk.pickSave.push("/docs/Poster mine.zarv"));
    await page.keyboard.press("Control+s");
    await page.waitForSelector(".guard-dialog");
    assert.equal(await page.textContent(".guard-dialog .dialog-title"), "“Poster.zarv” changed on disk");
    await page.click(".guard-dialog [data-value=copy]");
    await waitToast(page, "Saved Poster mine.zarv");
    assert.equal(await fileText("/docs/Poster.zarv"), "{\"theirs\":1}");
    assert.equal(nodeName(await fileText("/docs/Poster mine.zarv")), "after save");
    assert.deepEqual(await tabNames(page), ["Poster mine"]);

    // Revert goes back to the saved file.
    await rename(page, "unsaved");
    await page.click("[data-menu=file]");
    await page.click(".menu-popup [data-id='file.revert']");
    await page.click(".dialog [data-value=ok]");
    await waitToast(page, "Reverted to the saved Poster mine.zarv");
    assert.deepEqual(await tabNames(page), ["Poster mine"]);
    assert.equal(await page.evaluate(() => (Object.values((globalThis.zarvEditor!.activeTab!.document.read() as any).nodes)[0] as any).name), "after save");

    // A copy never goes over the document's own file and leaves the tab as it is; a Save As
    // name of an export format is an export, not a new home for the document.
    const pushPick = (p: string) => page.evaluate((path) => (window as any).__fakeDisk.pickSave.push(path), p);
    await pushPick("/docs/Poster mine.zarv");
    await page.keyboard.press("Control+Alt+s");
    await waitToast(page, "That is this document’s own file: use Save to write it, or pick another name for the copy");
    await pushPick("/docs/Poster copy.zarv");
    await page.keyboard.press("Control+Alt+s");
    await waitToast(page, "Saved a copy: Poster copy.zarv");
    assert.equal(nodeName(await fileText("/docs/Poster copy.zarv")), "after save");
    await pushPick("/docs/Poster.png");
    await page.keyboard.press("Control+Shift+s");
    await waitToast(page, "Exporting PNG isn’t available yet: the document was not saved");
    assert.deepEqual(await tabNames(page), ["Poster mine"]);
    assert.equal(await fileText("/docs/Poster.png"), "");

    // Recent files: an open one is activated, a deleted one leaves the list.
    const openRecent = async (name: string) => {
      await page.click("[data-menu=file]");
      await page.click(".menu-popup [data-id='file.welcome']");
      await page.click(`.recent-open:has(span:text-is("${name}"))`);
    };
    await openRecent("Poster mine");
    await waitToast(page, "Poster mine.zarv is already open");
    await page.evaluate(() => (window as any).__fakeDisk.disk.delete("/docs/Poster.zarv"));
    await openRecent("Poster");
    await waitToast(page, "That file moved or was deleted — removed from recents");
    await page.click("[data-menu=file]");
    await page.click(".menu-popup [data-id='file.welcome']");
    // The list is read from the database after the screen opens.
    await page.waitForFunction(() => [...document.querySelectorAll(".recent-open > span:first-child")].map((e) => e.textContent).join("|") === "Poster mine",
      undefined, { timeout: 5000 }).catch(() => undefined);
    assert.deepEqual(await page.$$eval(".recent-open > span:first-child", (els) => els.map((e) => e.textContent)), ["Poster mine"]);
    await page.keyboard.press("Escape");

    // Exit asks for the dirty tab first, then ends the application.
    await rename(page, "again");
    await page.evaluate(() => window.dispatchEvent(new Event("zarv-close-requested", { cancelable: true })));
    await page.waitForSelector(".save-prompt");
    assert.equal(await page.evaluate(() => (window as any).__exited ?? false), false);
    await page.click(".save-prompt [data-value=discard]");
    await page.waitForFunction(() => (window as any).__exited === true);
    assert.deepEqual(await tabNames(page), []);
    assert.deepEqual(session.consoleErrors, []);
  } finally {
    await session.close();
  }
});

test("desktop: Open and Save As offer only the file types something handles", async () => {
  const session = await openEditor({ initScript: FAKE_HOST, prefs: NO_WELCOME });
  const { page } = session;
  /** The filters of the file dialog the keys open, as "name: extensions". */
  const offered = async (keys: string) => {
    const before = await page.evaluate(() => (window as any).__fakeDisk.pickers.length);
    await page.keyboard.press(keys);
    await page.waitForFunction((n) => (window as any).__fakeDisk.pickers.length > n, before);
    return page.evaluate(() => (window as any).__fakeDisk.pickers.at(-1).map((f: { name: string; extensions: string[] }) => `${f.name}: ${f.extensions.join(" ")}`));
  };
  try {
    await ready(page);
    // Images open from the start: the engine reads them.
    const images = "Image (PNG, JPEG, WebP): png jpg jpeg webp";
    assert.deepEqual(await offered("Control+o"), ["All supported files: zarv png jpg jpeg webp", "Zarv document: zarv", images]);
    assert.deepEqual(await offered("Control+Shift+s"), ["Zarv document: zarv"]);

    // A registered importer or exporter is offered from then on, and gets what is picked.
    await page.evaluate(() => {
      const editor = globalThis.zarvEditor!;
      editor.importers.set("svg", async () => true);
      editor.exporters.set("PNG", async (_tab, handle) => { (window as any).__exportedTo = handle.name; return true; });
      (window as any).__fakeDisk.pickSave.push("/docs/Poster.png");
    });
    assert.deepEqual(await offered("Control+o"), ["All supported files: zarv png jpg jpeg webp svg", "Zarv document: zarv", images, "SVG artwork: svg"]);
    assert.deepEqual(await offered("Control+Shift+s"), ["Zarv document: zarv", "PNG: png"]);
    await page.waitForFunction(() => (window as any).__exportedTo === "Poster.png");
    assert.deepEqual(await tabNames(page), ["Untitled"]);
    assert.deepEqual(session.consoleErrors, []);
  } finally {
    await session.close();
  }
});
