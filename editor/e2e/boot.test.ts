import { test } from "node:test";
import assert from "node:assert/strict";
import { openEditor } from "./browser";

test("the editor page starts engine.wasm under the content-security policy", async () => {
  const session = await openEditor();
  try {
    const { page } = session;
    await page.waitForSelector("html[data-engine-ready='true']", { timeout: 20000 });
    assert.deepEqual(session.consoleErrors, []);
    assert.equal(await page.getAttribute("html", "data-engine-version"), "0.7.15");
    // The policy really is in force: WebAssembly compiled above, an inline script does not run.
    const inline = await page.evaluate(async () => {
      const violated = new Promise<string>((resolve) =>
        document.addEventListener("securitypolicyviolation", (e) => resolve(e.effectiveDirective), { once: true }));
      const script = document.createElement("script");
      script.textContent = "window.__zarvInlineRan = true";
      document.body.append(script);
      return { ran: "__zarvInlineRan" in window, directive: await violated };
    });
    assert.deepEqual(inline, { ran: false, directive: "script-src-elem" });
    session.consoleErrors.length = 0; // the violation report above is expected
  } finally {
    await session.close();
  }
});
