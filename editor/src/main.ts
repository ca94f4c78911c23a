// Boot of the editor page. For now it starts the engine and shows what it answered; the
// editor shell takes this place as it lands.
import { loadEngine, type EngineFactory } from "./engine/engine";

declare global {
  // Installed by engine.js, which index.html loads before this script.
  var createZarvEngine: EngineFactory | undefined;
}

const SAMPLE_TEXT = "Zarv";

async function boot(): Promise<void> {
  const status = document.getElementById("engine-status")!;
  const factory = globalThis.createZarvEngine;
  if (!factory) {
    status.textContent = "The engine could not be loaded.";
    return;
  }
  try {
    const engine = await loadEngine(factory, { locateFile: (path) => path });
    document.getElementById("engine-version")!.textContent = `Zarv ${engine.version()}`;
    document.getElementById("engine-libraries")!.textContent = engine.libraryVersions();
    const font = new Uint8Array(await (await fetch("fonts/DejaVuSans.ttf")).arrayBuffer());
    const shaped = engine.shape(font, SAMPLE_TEXT);
    const glyphs = document.getElementById("engine-glyphs")!;
    glyphs.textContent = shaped.ok
      ? `“${SAMPLE_TEXT}” → glyphs ${shaped.glyphs.map((g) => g[0]).join(" ")}`
      : shaped.message;
    status.textContent = "Engine ready.";
    document.documentElement.dataset.engineReady = "true";
  } catch (error) {
    console.error("[boot] engine start failed:", error);
    status.textContent = "The engine could not be started.";
  }
}

void boot();
