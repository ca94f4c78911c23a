// Headless Chromium (Debian's) over a fresh profile, and the built editor served the way
// `make run` serves it. Chromium's background services are switched off: this machine's
// network is closed and their failed connections only add noise and time.
import { chromium, type BrowserContext, type Page } from "playwright-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { serveEditor } from "../tools/serve.mjs";

const ROOT = process.env.ZARV_ROOT ?? process.cwd();

export interface EditorSession {
  page: Page;
  url: string;
  consoleErrors: string[];
  close(): Promise<void>;
}

export interface OpenOptions {
  /** Runs before any page script, e.g. to take the browser's file pickers away. */
  initScript?: string;
  /** Preferences stored before the page loads ("zarv:prefs:v1"). */
  prefs?: object;
}

export async function openEditor(options: OpenOptions = {}): Promise<EditorSession> {
  const server = await serveEditor(path.join(ROOT, "build/editor"));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zarv-chromium-"));
  let context: BrowserContext | undefined;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.ZARV_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      acceptDownloads: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"],
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const consoleErrors: string[] = [];
    page.on("console", (m) => { if (m.type() === "error") consoleErrors.push(m.text()); });
    page.on("pageerror", (e) => consoleErrors.push(String(e)));
    if (options.prefs) {
      await page.addInitScript(`localStorage.setItem("zarv:prefs:v1", ${JSON.stringify(JSON.stringify(options.prefs))})`);
    }
    if (options.initScript) await page.addInitScript(options.initScript);
    await page.goto(server.url);
    const opened = context;
    return {
      page, url: server.url, consoleErrors,
      async close() {
        await opened.close();
        await server.close();
        fs.rmSync(profile, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await context?.close();
    await server.close();
    fs.rmSync(profile, { recursive: true, force: true });
    throw error;
  }
}
