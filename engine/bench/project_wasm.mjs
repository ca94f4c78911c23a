// Opening and saving the 27 MB benchmark document in engine.wasm under Node, beside the
// web view's own engine doing the same work: JSON.parse + JSON.stringify of the same text,
// timed in the same run. The document has the shape of engine/bench/fixtures.h's
// (50 pages of 10 groups x 19 paths, 15 embedded 1 MB images).
//   node --no-experimental-fetch engine/bench/project_wasm.mjs [build/wasm]
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const dir = path.resolve(process.argv[2] ?? "build/wasm");
const factory = createRequire(import.meta.url)(path.join(dir, "engine.js"));
const m = await factory({ wasmBinary: fs.readFileSync(path.join(dir, "engine.wasm")) });
const enc = new TextEncoder();

let seed = 7;
const rnd = () => { seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0; return seed / 4294967296; };
const coord = () => Number((rnd() * 4000 - 2000).toPrecision(17));
const pt = () => ({ x: coord(), y: coord() });
const nodes = {}, surfaces = [], assets = {};
for (let s = 0; s < 50; s++) {
  const children = [];
  for (let g = 0; g < 10; g++) {
    const gid = `g${s}_${g}`, kids = [];
    for (let p = 0; p < 19; p++) {
      const id = `p${s}_${g}_${p}`;
      nodes[id] = {
        id, kind: "path", name: "Path", transform: [1, 0, 0, 1, Number(coord().toFixed(6)), Number(coord().toFixed(6))],
        opacity: 0.8, visible: true, locked: false, blend: "multiply", effects: [{ type: "shadow", color: "#112233", blur: 4 }],
        geometry: { subpaths: [{ closed: true, anchors: [{ point: pt(), inHandle: null, outHandle: pt() }, { point: pt(), inHandle: null, outHandle: null }] }] },
        fill: { type: "linear", stops: [{ offset: 0, color: "#5b8cff" }, { offset: 1, color: { space: "cmyk", components: [0.1, 0.2, 0.3, 0.4], alpha: 1 } }], from: { x: 0, y: 0 }, to: { x: 1, y: 0 } },
        stroke: null,
      };
      kids.push(id);
    }
    nodes[gid] = { id: gid, kind: "group", name: "Group", transform: [1, 0, 0, 1, 0, 0], opacity: 1, visible: true, locked: false, blend: "normal", effects: [], children: kids };
    children.push(gid);
  }
  surfaces.push({ id: `s${s}`, name: "Page", frame: { x: 0, y: 0, w: 800, h: 600 }, background: "#fbfbfd", children, flowId: null });
}
const pixels = Buffer.alloc(1000 * 1000);
for (let a = 0; a < 15; a++) {
  for (let i = 0; i < pixels.length; i++) pixels[i] = (rnd() * 256) | 0;
  assets[`img${a}`] = { id: `img${a}`, src: "data:image/png;base64," + pixels.toString("base64"), w: 500, h: 500 };
}
const text = JSON.stringify({ version: 12, idCounter: 99999, doc: { nodes, surfaces, flows: [], assets } });
const bytes = enc.encode(text);
console.log(`document: ${(bytes.length / 1e6).toFixed(1)} MB`);

const take = (p) => {
  const n = new DataView(m.HEAPU8.buffer, p, 4).getUint32(0, true);
  const out = m.HEAPU8.subarray(p + 4, p + 4 + n).slice();
  m._zarv_result_free(p);
  return out;
};
const best = (label, n, fn) => {
  fn();
  let ms = Infinity;
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    fn();
    ms = Math.min(ms, performance.now() - t0);
  }
  console.log(`${label}: ${ms.toFixed(1)} ms (best of ${n})`);
  return ms;
};

const engine = best("engine.wasm open + save", 5, () => {
  const p = m._malloc(bytes.length + 1);
  m.HEAPU8.set(bytes, p);
  const opened = JSON.parse(new TextDecoder().decode(take(m._zarv_document_open(p, bytes.length))));
  m._free(p);
  if (!opened.ok) throw new Error(opened.message);
  const saved = take(m._zarv_document_serialise(opened.handle, 0));
  m._zarv_document_dispose(opened.handle);
  if (saved.length < bytes.length / 2) throw new Error("short save");
});
const peer = best("Node JSON.parse + JSON.stringify", 5, () => {
  if (JSON.stringify(JSON.parse(text)).length === 0) throw new Error("empty");
});
console.log(`ratio (peer / engine): ${(peer / engine).toFixed(2)}`);
