// Runs the editor's TypeScript tests with Node's own test runner.
//   node tools/run-tests.mjs unit|e2e [file-substring ...] [--test-name-pattern=REGEX]
// Each *.test.ts is bundled by esbuild into node_modules/.zarv-tests (so packages still
// resolve from editor/node_modules) and the bundles are handed to `node --test`.
import * as esbuild from "esbuild";
import { spawnSync } from "node:child_process";
import fs from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const editorDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const top = path.resolve(editorDir, "..");
const [kind, ...rest] = process.argv.slice(2);
const folders = { unit: "tests", e2e: "e2e" };
if (!(kind in folders)) {
  console.error("usage: run-tests.mjs unit|e2e [file-substring ...] [--test-name-pattern=REGEX]");
  process.exit(2);
}
const nodeFlags = rest.filter((a) => a.startsWith("--"));
const filters = rest.filter((a) => !a.startsWith("--"));

async function findTests(dir) {
  const found = [];
  for (const entry of await fs.readdir(dir, { withFileTypes: true }).catch(() => [])) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...(await findTests(full)));
    else if (entry.name.endsWith(".test.ts")) found.push(full);
  }
  return found;
}

const sourceDir = path.join(editorDir, folders[kind]);
const tests = (await findTests(sourceDir))
  .filter((f) => filters.length === 0 || filters.some((s) => f.includes(s)))
  .sort();
if (tests.length === 0) {
  console.error(`no ${kind} tests match ${filters.join(" ") || "(all)"}`);
  process.exit(1);
}

const outDir = path.join(editorDir, "node_modules/.zarv-tests", kind);
await fs.rm(outDir, { recursive: true, force: true });
const outputs = tests.map((f) => path.join(outDir, path.relative(sourceDir, f).replace(/\.ts$/, ".mjs")));
await esbuild.build({
  entryPoints: tests.map((f, i) => ({ in: f, out: outputs[i].slice(outDir.length + 1, -4) })),
  outdir: outDir,
  outExtension: { ".js": ".mjs" },
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  packages: "external",
  sourcemap: "inline",
  logLevel: "warning",
});

const result = spawnSync(process.execPath, ["--enable-source-maps", "--test", ...nodeFlags, ...outputs], {
  stdio: "inherit",
  env: { ...process.env, ZARV_ROOT: top },
});
process.exit(result.status ?? 1);
