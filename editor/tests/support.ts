// Where tests find the built artefacts and shared fixtures, and how they start engine.wasm
// in Node (Emscripten's loader would fetch() a file path there, so the bytes are handed in).
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { loadEngine, type Engine, type EngineFactory } from "../src/engine/engine";

export const ROOT = process.env.ZARV_ROOT ?? process.cwd();
export const fixture = (name: string): any =>
  JSON.parse(fs.readFileSync(path.join(ROOT, "engine/tests/fixtures", name), "utf8"));
export const SYSTEM_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
export const CLI = path.join(ROOT, "build/native/cli/zarv-cli");

export async function loadWasmEngine(): Promise<Engine> {
  const wasmDir = path.join(ROOT, "build/wasm");
  const factory = createRequire(import.meta.url)(path.join(wasmDir, "engine.js")) as EngineFactory;
  return loadEngine(factory, { wasmBinary: fs.readFileSync(path.join(wasmDir, "engine.wasm")) });
}
