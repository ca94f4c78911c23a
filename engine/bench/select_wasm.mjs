// The Select tool's costs in engine.wasm under Node, beside the native select and render
// figures: a pick on a 10,000-node surface, and one frame of a move-drag on the 2,000-node
// page at 1920 × 1080 as the editor draws it (the preview of the move, the changed records
// handed to the stage, the frame, and the changed pixels copied out for the canvas).
//   node engine/bench/select_wasm.mjs [build/wasm]
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const dir = path.resolve(process.argv[2] ?? "build/wasm");
const factory = createRequire(import.meta.url)(path.join(dir, "engine.js"));
const m = await factory({ wasmBinary: fs.readFileSync(path.join(dir, "engine.wasm")) });
const enc = new TextEncoder(), dec = new TextDecoder();
const copyIn = (s) => { const b = enc.encode(s); const p = m._malloc(b.length + 1); m.HEAPU8.set(b, p); return [p, b.length]; };
const text = (p) => { const at = p >>> 0; const n = new DataView(m.HEAPU8.buffer, at, 4).getUint32(0, true); const t = dec.decode(m.HEAPU8.subarray(at + 4, at + 4 + n)); m._zarv_result_free(p); return t; };
const take = (p) => JSON.parse(text(p));
const call = (fn, ...strings) => {
  const parts = strings.map(copyIn);
  try { return fn(...parts.flat()); } finally { for (const [p] of parts) m._free(p); }
};

let seed = 12345;
const rnd = () => { seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0; return (seed >>> 8) / 16777216; };
const rect = (x, y, w, h) => ({ subpaths: [{ closed: true, anchors: [[x, y], [x + w, y], [x + w, y + h], [x, y + h]].map(([px, py]) => ({ point: { x: px, y: py }, inHandle: null, outHandle: null })) }] });
const page = (count, w, h, groups) => {
  const nodes = {}, children = [];
  for (let i = 0; i < count; i++) {
    const [x, y, rw, rh] = [rnd() * (w - 100), rnd() * (h - 100), 10 + rnd() * 90, 10 + rnd() * 90];
    const color = "#" + Math.floor(rnd() * 0xffffff).toString(16).padStart(6, "0");
    const id = "p" + i;
    nodes[id] = { id, kind: "path", name: id, transform: [1, 0, 0, 1, 0, 0], opacity: 1, visible: true, locked: false, blend: "normal", effects: [], geometry: rect(x, y, rw, rh), fill: { type: "solid", color }, stroke: i % 5 ? null : { paint: { type: "solid", color: "#000000" }, width: 2 } };
    if (i >= count - groups) {
      nodes["g" + i] = { id: "g" + i, kind: "group", name: "g" + i, transform: [1, 0, 0, 1, 0, 0], opacity: 0.8, visible: true, locked: false, blend: "normal", effects: [], children: [id] };
      children.push("g" + i);
    } else children.push(id);
  }
  return { nodes, surfaces: [{ id: "s1", name: "Page", frame: { x: 0, y: 0, w, h }, background: "#ffffff", children }], flows: [] };
};
const open = (doc) => take(call(m._zarv_document_open, JSON.stringify({ version: 5, idCounter: 1, doc }))).handle;
const time = (label, n, fn) => { fn(0); const t0 = performance.now(); let r; for (let i = 0; i < n; i++) r = fn(i); const ms = (performance.now() - t0) / n; console.log(`${label}: ${ms < 1 ? (ms * 1000).toFixed(1) + " µs" : ms.toFixed(2) + " ms"}`, r === undefined ? "" : JSON.stringify(r).slice(0, 60)); };

// Picking on 10,000 nodes (the grid is built by the first pick and kept for the revision).
const big = open(page(10000, 4000, 4000, 0));
const t0 = performance.now();
take(call((s, sl) => m._zarv_document_hit_test(big, s, sl, 10, 10, 1, 0, 0), "s1"));
console.log(`hit-test grid build (10,000 nodes): ${(performance.now() - t0).toFixed(1)} ms`);
const [sp, sl] = copyIn("s1");
time("hit-test (10,000 nodes)", 20000, () => { const r = m._zarv_document_hit_test(big, sp, sl, rnd() * 4000, rnd() * 4000, 1, 0, 0); m._zarv_result_free(r); });
time("band select 400 × 400 (10,000 nodes)", 200, () => { const x = rnd() * 3600, y = rnd() * 3600; const r = m._zarv_document_band_select(big, sp, sl, x, y, x + 400, y + 400, 0, 0, 0); m._zarv_result_free(r); });

// A move-drag frame on the 2,000-node page.
seed = 12345;
const doc = page(2000, 1800, 1000, 400);
const handle = open(doc);
const stage = m._zarv_stage_create();
take(call((t, tl, r, rl) => m._zarv_stage_set_document(stage, t, tl, r, rl), JSON.stringify(doc), "1"));
const render = () => take(m._zarv_stage_render(stage, 1920, 1080, 1, 1, 0, 0, 1, 60, 40, 3, 0, 0, 0, 0));
render();
const head = '{"ok":true,"nodes":';
time("move-drag frame (2,000 nodes: preview + hand-over + frame + pixels out)", 60, (i) => {
  const command = { type: "compound", label: "Move", commands: [{ type: "setTransform", nodeId: "p1000", transform: [1, 0, 0, 1, i * 3, i] }] };
  const preview = text(call((c, cl) => m._zarv_document_preview(handle, c, cl), JSON.stringify(command)));
  take(call((t, tl, r, rl) => m._zarv_stage_set_nodes(stage, t, tl, r, rl), preview.slice(head.length, -1), `drag${i}`));
  const f = render();
  const c = f.changed;
  if (c.w > 0 && c.h > 0) {
    const p = m._zarv_stage_pixels(stage, c.x, c.y, c.w, c.h) >>> 0;
    m.HEAPU8.slice(p, p + c.w * c.h * 4);
  }
  return { changed: c };
});

if (process.env.ZARV_BENCH_PARTS) {
  let preview = "";
  time("  preview", 20, (i) => { preview = text(call((c, cl) => m._zarv_document_preview(handle, c, cl), JSON.stringify({ type: "compound", label: "Move", commands: [{ type: "setTransform", nodeId: "p1000", transform: [1, 0, 0, 1, i * 3, i] }] }))); });
  time("  set nodes", 20, (i) => take(call((t, tl, r, rl) => m._zarv_stage_set_nodes(stage, t, tl, r, rl), preview.slice(head.length, -1), `x${i}`)));
  time("  set nodes + frame with a given dirty rect", 20, (i) => { take(call((t, tl, r, rl) => m._zarv_stage_set_nodes(stage, t, tl, r, rl), preview.slice(head.length, -1), `z${i}`)); return take(m._zarv_stage_render(stage, 1920, 1080, 1, 1, 0, 0, 1, 60, 40, 3, 900, 700, 200, 200)); });
  time("  set nodes + frame", 20, (i) => { take(call((t, tl, r, rl) => m._zarv_stage_set_nodes(stage, t, tl, r, rl), preview.slice(head.length, -1), `y${i}`)); return render(); });
}
