// Where things are on the stage, for tests that drive it with the mouse: a point of the
// active document's first surface on the page, a drag through it, and the surface's
// children and nodes as the document holds them.
import type { Page } from "playwright-core";

/** A point of the first surface (document units) on the page, for the mouse. */
export async function at(page: Page, x: number, y: number): Promise<{ x: number; y: number }> {
  return page.evaluate(([ux, uy]) => {
    const doc = globalThis.zarvEditor!.activeTab!.document.read() as { surfaces: { frame: { x: number; y: number } }[] };
    const f = doc.surfaces[0]!.frame;
    const s = globalThis.zarvStage!.view.camera.worldToScreen({ x: f.x + ux!, y: f.y + uy! });
    const r = document.querySelector(".stage-canvas")!.getBoundingClientRect();
    return { x: r.left + s.x, y: r.top + s.y };
  }, [x, y]);
}

/** A press, eight moves and a release, with `keys` held throughout. */
export async function drag(page: Page, from: { x: number; y: number }, to: { x: number; y: number }, keys: string[] = []): Promise<void> {
  await page.mouse.move(from.x, from.y);
  for (const k of keys) await page.keyboard.down(k);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(from.x + ((to.x - from.x) * i) / 8, from.y + ((to.y - from.y) * i) / 8);
  await page.mouse.up();
  for (const k of [...keys].reverse()) await page.keyboard.up(k);
}

/** The first surface's children (bottom first) and the document's nodes. */
export function documentOf<N>(page: Page): Promise<{ children: string[]; nodes: Record<string, N> }> {
  return page.evaluate(() => {
    const doc = globalThis.zarvEditor!.activeTab!.document.read() as { surfaces: { children: string[] }[]; nodes: Record<string, unknown> };
    return { children: doc.surfaces[0]!.children, nodes: doc.nodes };
  }) as Promise<{ children: string[]; nodes: Record<string, N> }>;
}
