// Builds the editor bundle: build/editor/{index.html, app.js, app.css, engine.js,
// engine.wasm, fonts/}. engine.js and engine.wasm come from the WebAssembly build.
import * as esbuild from "esbuild";
import fs from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const editorDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const top = path.resolve(editorDir, "..");
const out = path.resolve(top, process.env.ZARV_EDITOR_OUT ?? "build/editor");
const wasmDir = path.resolve(top, process.env.ZARV_WASM_DIR ?? "build/wasm");
// The sample font the boot page shapes; the font issue brings the product's own set.
const FONTS = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"];

async function copyIfChanged(from, to) {
  const [a, b] = await Promise.all([fs.stat(from), fs.stat(to).catch(() => null)]);
  if (b && b.size === a.size && b.mtimeMs >= a.mtimeMs) return;
  await fs.mkdir(path.dirname(to), { recursive: true });
  await fs.copyFile(from, to);
}

await fs.mkdir(out, { recursive: true });
await esbuild.build({
  entryPoints: [path.join(editorDir, "src/main.ts")],
  outfile: path.join(out, "app.js"),
  bundle: true,
  format: "esm",
  target: ["es2022", "chrome120", "safari16"],
  sourcemap: "linked",
  minify: process.env.ZARV_MINIFY === "1",
  // Icons arrive as markup inside the bundle: the page's content-security policy needs no
  // image source for them, and they take the theme's colour through currentColor.
  loader: { ".svg": "text" },
  logLevel: "warning",
});
for (const name of await fs.readdir(path.join(editorDir, "public"))) {
  await copyIfChanged(path.join(editorDir, "public", name), path.join(out, name));
}
for (const name of ["engine.js", "engine.wasm"]) {
  await copyIfChanged(path.join(wasmDir, name), path.join(out, name));
}
for (const font of FONTS) await copyIfChanged(font, path.join(out, "fonts", path.basename(font)));
console.log(`[editor] built ${path.relative(top, out)}`);
