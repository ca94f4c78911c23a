// Grouping from the keyboard in headless Chromium, and undoing it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openEditor } from "./browser";

const NO_WELCOME = { general: { showWelcomeOnLaunch: false } };

test("Ctrl+G groups the selected rectangles as one undo step and Ctrl+Z takes the group away", async () => {
  const { page, close, consoleErrors } = await openEditor({ prefs: NO_WELCOME });
  try {
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
    await page.evaluate(() => {
      const rect = (id: string, x: number) => ({
        id, kind: "path", name: id, transform: [1, 0, 0, 1, x, 40], opacity: 1, visible: true, locked: false, blend: "normal",
        effects: [], fill: null, stroke: null,
        geometry: { subpaths: [{ closed: true, anchors: [[0, 0], [60, 0], [60, 40], [0, 40]].map(([px, py]) => ({ point: { x: px, y: py }, inHandle: null, outHandle: null })) }] },
      });
      const editor = globalThis.zarvEditor!;
      editor.loadDocument({
        name: "Two rectangles", idCounter: 10,
        doc: {
          nodes: { p1: rect("p1", 20), p2: rect("p2", 120) }, flows: [],
          surfaces: [{ id: "s1", name: "Surface 1", frame: { x: 0, y: 0, w: 300, h: 200 }, children: ["p1", "p2"] }],
        },
      });
      editor.select(["p1", "p2"]);
    });
    const tree = () => page.evaluate(() => {
      const doc = globalThis.zarvEditor!.activeTab!.document.read() as { nodes: Record<string, { kind: string; children?: string[] }>; surfaces: { children: string[] }[] };
      const top = doc.surfaces[0]!.children;
      return { top, kinds: top.map((id) => doc.nodes[id]!.kind), inner: top.flatMap((id) => doc.nodes[id]!.children ?? []) };
    });

    await page.keyboard.press("Control+g");
    const grouped = await tree();
    assert.deepEqual(grouped.kinds, ["group"]);
    assert.deepEqual(grouped.inner, ["p1", "p2"]);
    assert.deepEqual(await page.evaluate(() => globalThis.zarvEditor!.selection), grouped.top);

    await page.keyboard.press("Control+z");
    assert.deepEqual(await tree(), { top: ["p1", "p2"], kinds: ["path", "path"], inner: [] });
    assert.deepEqual(consoleErrors, []);
  } finally {
    await close();
  }
});
