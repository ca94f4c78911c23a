// engine.wasm from TypeScript must answer exactly as the native engine does: the same
// fixtures drive the C++ tests, and the native CLI is asked for the same work here.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { execFileSync } from "node:child_process";
import { CLI, SYSTEM_FONT, fixture, loadWasmEngine } from "../support";

const engine = await loadWasmEngine();

function fromHexBits(hex: string): number {
  const view = new DataView(new ArrayBuffer(8));
  view.setBigUint64(0, BigInt("0x" + hex));
  return view.getFloat64(0);
}

test("numbers are written exactly as the web view writes them", () => {
  for (const [hex, expected] of fixture("numbers.json").cases as [string, string][]) {
    const value = fromHexBits(hex);
    assert.equal(String(value), expected, `fixture disagrees with String() for ${hex}`);
    assert.equal(engine.formatNumber(value), expected, `bits ${hex}`);
  }
});

test("random doubles format as String() does", () => {
  const view = new DataView(new ArrayBuffer(8));
  let seed = 0x9e3779b97f4a7c15n;
  for (let i = 0; i < 20000; i++) {
    seed = (seed * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn;
    view.setBigUint64(0, seed);
    const value = view.getFloat64(0);
    assert.equal(engine.formatNumber(value), String(value));
  }
});

test("shaping in WebAssembly matches the fixture and the native CLI", () => {
  const font = new Uint8Array(fs.readFileSync(SYSTEM_FONT));
  const shaping = fixture("shaping.json");
  for (const c of shaping.cases) {
    const wasm = engine.shape(font, c.text);
    assert.deepEqual(wasm, { ok: true, unitsPerEm: shaping.unitsPerEm, glyphs: c.glyphs }, c.why);
    const native = JSON.parse(execFileSync(CLI, ["shape", SYSTEM_FONT, c.text], { encoding: "utf8" }));
    assert.deepEqual(native.glyphs, wasm.ok && wasm.glyphs, c.why);
  }
});

test("a file that is not a font is refused with a message, and the engine carries on", () => {
  const result = engine.shape(new Uint8Array(512).fill(7), "abc");
  assert.deepEqual(result, { ok: false, message: "The font file could not be read." });
  assert.equal(engine.formatNumber(0.5), "0.5");
});

test("version and libraries agree between engine.wasm and the native CLI", () => {
  assert.equal(`Zarv ${engine.version()}`, execFileSync(CLI, ["--version"], { encoding: "utf8" }).trim());
  assert.equal(engine.libraryVersions(), execFileSync(CLI, ["libraries"], { encoding: "utf8" }).trim());
});
