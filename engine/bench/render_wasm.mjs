// The render benchmark's workload in engine.wasm under Node, beside the native
// zarv_engine_bench figures: a generated 2,000-node page at 1920 × 1080, a full frame, an
// unchanged frame, a one-node edit and a pan.
//   node engine/bench/render_wasm.mjs [build/wasm]
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const dir = path.resolve(process.argv[2] ?? "build/wasm");
const factory = createRequire(import.meta.url)(path.join(dir, "engine.js"));
const m = await factory({ wasmBinary: fs.readFileSync(path.join(dir, "engine.wasm")) });
const enc = new TextEncoder(), dec = new TextDecoder();
const copyIn = (s) => { const b = enc.encode(s); const p = m._malloc(b.length + 1); m.HEAPU8.set(b, p); return [p, b.length]; };
const take = (p) => { const n = new DataView(m.HEAPU8.buffer, p, 4).getUint32(0, true); const t = dec.decode(m.HEAPU8.subarray(p + 4, p + 4 + n)); m._zarv_result_free(p); return JSON.parse(t); };

let seed = 12345;
const rnd = () => { seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0; return (seed >>> 8) / 16777216; };
const rect = (x, y, w, h) => ({ subpaths: [{ closed: true, anchors: [[x, y], [x + w, y], [x + w, y + h], [x, y + h]].map(([px, py]) => ({ point: { x: px, y: py }, inHandle: null, outHandle: null })) }] });
const nodes = {}, children = [];
for (let i = 0; i < 1600; i++) {
  const [x, y, w, h] = [rnd() * 1700, rnd() * 900, 10 + rnd() * 90, 10 + rnd() * 90];
  const color = "#" + Math.floor(rnd() * 0xffffff).toString(16).padStart(6, "0");
  const id = "p" + i;
  nodes[id] = { id, kind: "path", transform: [1, 0, 0, 1, 0, 0], opacity: 1, visible: true, blend: "normal", effects: [], geometry: rect(x, y, w, h), fill: { type: "solid", color }, stroke: i % 5 ? null : { paint: { type: "solid", color: "#000000" }, width: 2 } };
  if (i >= 1200) {
    nodes["g" + i] = { id: "g" + i, kind: "group", transform: [1, 0, 0, 1, 0, 0], opacity: 0.8, visible: true, blend: "normal", effects: [], children: [id] };
    children.push("g" + i);
  } else children.push(id);
}
const doc = { nodes, surfaces: [{ id: "s1", name: "Page", frame: { x: 0, y: 0, w: 1800, h: 1000 }, background: "#ffffff", children }] };

const stage = m._zarv_stage_create();
const [dp, dl] = copyIn(JSON.stringify(doc)); const [rp, rl] = copyIn("1");
console.log("set document", take(m._zarv_stage_set_document(stage, dp, dl, rp, rl)));
const frame = (pan, flags = 3) => take(m._zarv_stage_render(stage, 1920, 1080, 1, 1, 0, 0, 1, 60 + pan, 40, flags, 0, 0, 0, 0));
const time = (label, n, fn) => { fn(); const t0 = performance.now(); let r; for (let i = 0; i < n; i++) r = fn(i); console.log(`${label}: ${((performance.now() - t0) / n).toFixed(2)} ms`, JSON.stringify(r)); };
time("full frame (pan 3 px each)", 5, (i) => frame((i % 40) * 3 + 1));
time("unchanged frame", 200, () => frame(120, 1));
time("one-node edit", 20, (i) => {
  const [np, nl] = copyIn(JSON.stringify({ p800: { ...nodes.p800, fill: { type: "solid", color: i % 2 ? "#ff0000" : "#00ff00" } } }));
  const [vp, vl] = copyIn(String(i + 2));
  take(m._zarv_stage_set_nodes(stage, np, nl, vp, vl));
  return frame(120, 3);
});
