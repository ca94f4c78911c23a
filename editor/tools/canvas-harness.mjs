// Compares the engine's rasterizer with Chromium's canvas on scripted scenes (the canvas
// script format: {width, height, images?, ops}). Chromium replays a scene on a real 2D canvas
// in headless mode and reads it back with getImageData; the engine draws the same file with
// `zarv-cli draw SCENE -o OUT.png`. Pixels must agree exactly where the Chromium render is
// locally flat and within a tolerance on anti-aliased edges.
import { chromium } from "playwright-core";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

export const UI_FONT = process.env.ZARV_UI_FONT ?? "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
export const DEFAULT_RULE = Object.freeze({ edgeTolerance: 2 });

// ---- Chromium side ---------------------------------------------------------------------

/**
 * Runs inside the page. Replays one scene on a fresh canvas and returns its pixels as
 * base64 of unpremultiplied RGBA (what getImageData gives).
 */
async function replayInPage({ scene }) {
  const fromBase64 = (b64) => Uint8ClampedArray.from(atob(b64), (c) => c.charCodeAt(0));
  const fail = (message) => { throw new Error(message); };
  const canvas = document.createElement("canvas");
  canvas.width = scene.width;
  canvas.height = scene.height;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  // Named images live both as ImageData (for putImageData) and as a canvas (for drawing).
  const images = new Map();
  const addImage = (name, data) => {
    const c = document.createElement("canvas");
    c.width = data.width;
    c.height = data.height;
    c.getContext("2d").putImageData(data, 0, 0);
    images.set(name, { data, canvas: c });
  };
  for (const [name, img] of Object.entries(scene.images ?? {})) {
    const bytes = fromBase64(img.rgba);
    if (bytes.length !== img.width * img.height * 4) fail(`image "${name}" has ${bytes.length} bytes, not ${img.width}×${img.height}×4`);
    addImage(name, new ImageData(bytes, img.width, img.height));
  }
  const image = (name) => images.get(name) ?? fail(`no image named "${name}"`);
  const paint = (value) => {
    if (typeof value === "string") return value;
    let p;
    if (value.linear) p = ctx.createLinearGradient(...value.linear);
    else if (value.radial) p = ctx.createRadialGradient(...value.radial);
    else if (value.pattern) {
      p = ctx.createPattern(image(value.pattern).canvas, value.repetition ?? "repeat");
      if (value.transform) p.setTransform(new DOMMatrix(value.transform));
      return p;
    } else fail(`unknown paint ${JSON.stringify(value)}`);
    for (const [offset, colour] of value.stops ?? []) p.addColorStop(offset, colour);
    return p;
  };

  // A mesh is one affine drawImage per triangle, clipped to the triangle. The triangles are
  // added up ("lighter") on a transparent layer. Where two anti-aliased clips share an edge
  // their coverages sum to a few levels short of one; a pixel the triangles together cover
  // fully (their union filled opaque) and that is that close to opaque is made whole, so an
  // opaque image warps without a seam. The layer is then drawn once with the context's state.
  const drawMesh = (name, v, idx) => {
    const src = image(name).canvas;
    const m = ctx.getTransform();
    const layer = document.createElement("canvas");
    layer.width = canvas.width;
    layer.height = canvas.height;
    const lc = layer.getContext("2d");
    lc.globalCompositeOperation = "lighter";
    lc.imageSmoothingEnabled = ctx.imageSmoothingEnabled;
    lc.imageSmoothingQuality = ctx.imageSmoothingQuality;
    const dev = (i) => ({ x: m.a * v[i * 4] + m.c * v[i * 4 + 1] + m.e, y: m.b * v[i * 4] + m.d * v[i * 4 + 1] + m.f });
    for (let t = 0; t + 2 < idx.length; t += 3) {
      const ids = [idx[t], idx[t + 1], idx[t + 2]];
      const P = ids.map(dev);
      const U = ids.map((i) => ({ u: v[i * 4 + 2], v: v[i * 4 + 3] }));
      // The affine map from image to device pixels through the three corners.
      const du1 = U[1].u - U[0].u, dv1 = U[1].v - U[0].v, du2 = U[2].u - U[0].u, dv2 = U[2].v - U[0].v;
      const det = du1 * dv2 - du2 * dv1;
      if (Math.abs(det) < 1e-12) continue;
      const dx1 = P[1].x - P[0].x, dy1 = P[1].y - P[0].y, dx2 = P[2].x - P[0].x, dy2 = P[2].y - P[0].y;
      const a = (dx1 * dv2 - dx2 * dv1) / det, c = (dx2 * du1 - dx1 * du2) / det;
      const b = (dy1 * dv2 - dy2 * dv1) / det, d = (dy2 * du1 - dy1 * du2) / det;
      const e = P[0].x - a * U[0].u - c * U[0].v, f = P[0].y - b * U[0].u - d * U[0].v;
      lc.save();
      lc.beginPath();
      lc.moveTo(P[0].x, P[0].y);
      lc.lineTo(P[1].x, P[1].y);
      lc.lineTo(P[2].x, P[2].y);
      lc.closePath();
      lc.clip();
      lc.setTransform(a, b, c, d, e, f);
      lc.drawImage(src, 0, 0);
      lc.restore();
    }
    const whole = document.createElement("canvas");
    whole.width = canvas.width;
    whole.height = canvas.height;
    const wc = whole.getContext("2d", { willReadFrequently: true });
    wc.beginPath();
    for (let t = 0; t + 2 < idx.length; t += 3) {
      const P = [idx[t], idx[t + 1], idx[t + 2]].map(dev);
      wc.moveTo(P[0].x, P[0].y);
      wc.lineTo(P[1].x, P[1].y);
      wc.lineTo(P[2].x, P[2].y);
      wc.closePath();
    }
    wc.fill();
    const cover = wc.getImageData(0, 0, whole.width, whole.height).data;
    const pixels = lc.getImageData(0, 0, layer.width, layer.height);
    for (let i = 3; i < cover.length; i += 4) {
      if (cover[i] !== 255 || pixels.data[i] < 248 || pixels.data[i] === 255) continue;
      // Read back unpremultiplied, the colour made opaque is the colour itself. Only this
      // pixel is written, so no other pixel makes the lossy round trip.
      pixels.data[i] = 255;
      const p = (i - 3) / 4;
      lc.putImageData(pixels, 0, 0, p % layer.width, Math.floor(p / layer.width), 1, 1);
    }
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(layer, 0, 0);
    ctx.restore();
  };

  scene.ops.forEach((op, i) => {
    if (!Array.isArray(op) || typeof op[0] !== "string") fail(`op ${i} is not [name, ...args]`);
    const [name, ...args] = op;
    try {
      switch (name) {
        case "set": {
          const [prop, value] = args;
          if (!(prop in ctx)) fail(`unknown property "${prop}"`);
          ctx[prop] = prop === "fillStyle" || prop === "strokeStyle" ? paint(value) : value;
          break;
        }
        case "drawImage": ctx.drawImage(image(args[0]).canvas, ...args.slice(1)); break;
        case "putImageData": ctx.putImageData(image(args[0]).data, ...args.slice(1)); break;
        // Not in the shared script format yet: keeps a read-back rectangle as a named image.
        case "getImageData": addImage(args[4], ctx.getImageData(args[0], args[1], args[2], args[3])); break;
        case "drawMesh": drawMesh(args[0], args[1], args[2]); break;
        default:
          if (typeof ctx[name] !== "function") fail(`unknown op "${name}"`);
          ctx[name](...args);
      }
    } catch (error) {
      throw new Error(`op ${i} ${JSON.stringify(op).slice(0, 120)}: ${error.message}`);
    }
  });
  const data = ctx.getImageData(0, 0, scene.width, scene.height).data;
  let binary = "";
  for (let i = 0; i < data.length; i += 0x8000) binary += String.fromCharCode(...data.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Chromium takes glyph hinting from fontconfig (headless ignores --font-render-hinting):
// unhinted outlines are what the engine draws, so the system configuration is read and then
// hinting is switched off.
const UNHINTED_FONTCONFIG = `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="font">
    <edit name="hinting" mode="assign"><bool>false</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintnone</const></edit>
    <edit name="autohint" mode="assign"><bool>false</bool></edit>
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
  </match>
</fontconfig>
`;

/** One headless Chromium for any number of scenes. */
export async function launchCanvasBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zarv-canvas-"));
  const fontconfig = path.join(profile, "fonts.conf");
  fs.writeFileSync(fontconfig, UNHINTED_FONTCONFIG);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ZARV_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    env: { ...process.env, FONTCONFIG_FILE: fontconfig },
    // A software canvas and an sRGB output, so the readback is the rasterizer's own answer and
    // does not depend on the machine.
    args: ["--no-sandbox", "--disable-gpu", "--disable-accelerated-2d-canvas",
      "--force-color-profile=srgb", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  }).catch((error) => {
    fs.rmSync(profile, { recursive: true, force: true });
    throw error;
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  let page;
  try {
    page = context.pages()[0] ?? (await context.newPage());
    await page.setContent("<!doctype html><html><body></body></html>");
    // The UI font, under the family name the scenes use, before any scene draws text.
    await page.evaluate(async (fontBase64) => {
      const bytes = Uint8Array.from(atob(fontBase64), (c) => c.charCodeAt(0));
      const face = new FontFace("UI", bytes.buffer);
      await face.load();
      document.fonts.add(face);
    }, fs.readFileSync(UI_FONT).toString("base64"));
  } catch (error) {
    await close();
    throw error;
  }
  return {
    async render(scene) {
      const b64 = await page.evaluate(replayInPage, { scene });
      return { width: scene.width, height: scene.height, rgba: new Uint8Array(Buffer.from(b64, "base64")) };
    },
    close,
  };
}

// ---- engine side -----------------------------------------------------------------------

/** Whether this zarv-cli has the draw command (it lists it in --help). */
export function engineCanDraw(cli) {
  if (!fs.existsSync(cli)) return false;
  const help = spawnSync(cli, ["--help"], { encoding: "utf8" });
  return help.status === 0 && /^\s+draw\b/m.test(help.stdout);
}

export function renderWithEngine(cli, scenePath, outPng) {
  fs.rmSync(outPng, { force: true });
  const run = spawnSync(cli, ["draw", scenePath, "-o", outPng], { encoding: "utf8", timeout: 120000 });
  if (run.status !== 0) {
    const why = (run.stderr || run.stdout || String(run.error ?? "")).trim();
    return { ok: false, message: `zarv-cli draw exited with ${run.status ?? run.signal}: ${why}` };
  }
  try {
    return { ok: true, image: decodePng(fs.readFileSync(outPng)) };
  } catch (error) {
    return { ok: false, message: `zarv-cli draw wrote an unreadable PNG: ${error.message}` };
  }
}

// ---- PNG -------------------------------------------------------------------------------

const PNG_SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

/** Decodes a non-interlaced 8- or 16-bit PNG into unpremultiplied 8-bit RGBA. */
export function decodePng(bytes) {
  if (!bytes.subarray(0, 8).equals(PNG_SIGNATURE)) throw new Error("not a PNG file");
  let pos = 8, width = 0, height = 0, depth = 0, type = 0, interlace = 0, palette = null, trns = null;
  const idat = [];
  while (pos + 8 <= bytes.length) {
    const len = bytes.readUInt32BE(pos);
    const kind = bytes.toString("latin1", pos + 4, pos + 8);
    const body = bytes.subarray(pos + 8, pos + 8 + len);
    pos += 12 + len;
    if (kind === "IHDR") {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4);
      depth = body[8]; type = body[9]; interlace = body[12];
    } else if (kind === "PLTE") palette = body;
    else if (kind === "tRNS") trns = body;
    else if (kind === "IDAT") idat.push(body);
    else if (kind === "IEND") break;
  }
  if (!width || !height) throw new Error("PNG without a header");
  if (interlace) throw new Error("interlaced PNGs are not read");
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  if (!channels || !(depth === 8 || (depth === 16 && type !== 3))) throw new Error(`PNG colour type ${type} at ${depth} bits is not read`);
  const bpp = channels * (depth / 8);
  const stride = width * bpp;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  if (raw.length < (stride + 1) * height) throw new Error("PNG image data is short");
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = px.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? px.subarray((y - 1) * stride, y * stride) : null;
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? out[i - bpp] : 0, b = prev ? prev[i] : 0, c = prev && i >= bpp ? prev[i - bpp] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`PNG filter ${filter} is unknown`);
      out[i] = v & 255;
    }
  }
  const rgba = new Uint8Array(width * height * 4);
  const sample = (i, k) => px[i * bpp + k * (depth / 8)];
  for (let i = 0; i < width * height; i++) {
    let r, g, b, a = 255;
    if (type === 0) { r = g = b = sample(i, 0); }
    else if (type === 4) { r = g = b = sample(i, 0); a = sample(i, 1); }
    else if (type === 2) { r = sample(i, 0); g = sample(i, 1); b = sample(i, 2); }
    else if (type === 6) { r = sample(i, 0); g = sample(i, 1); b = sample(i, 2); a = sample(i, 3); }
    else {
      const k = px[i];
      r = palette[k * 3]; g = palette[k * 3 + 1]; b = palette[k * 3 + 2];
      a = trns && k < trns.length ? trns[k] : 255;
    }
    rgba.set([r, g, b, a], i * 4);
  }
  return { width, height, rgba };
}

const CRC_TABLE = (() => {
  const t = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c;
  }
  return t;
})();
const crc32 = (buf) => {
  let c = -1;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
};

export function encodePng({ width, height, rgba }) {
  const chunk = (kind, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(kind, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])));
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) raw.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  return Buffer.concat([PNG_SIGNATURE, chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

// ---- comparison --------------------------------------------------------------------------

const channels = (d) => `r${d[0]} g${d[1]} b${d[2]} a${d[3]}`;

/**
 * Compares the engine's render against Chromium's. A pixel is interior when its 3×3
 * neighbourhood (within the image) is uniform in the Chromium render: it must match exactly.
 * Other pixels are edges: alpha within the tolerance, and each colour channel within it either
 * unpremultiplied or premultiplied (at alpha 3 one step of stored alpha moves an unpremultiplied
 * channel by up to 85, which says nothing about the drawing).
 */
export function compareImages(expected, actual, rule = DEFAULT_RULE) {
  const { width, height } = expected;
  const tol = rule.edgeTolerance ?? DEFAULT_RULE.edgeTolerance;
  const interiorTol = rule.interiorTolerance ?? 0;
  const result = {
    pass: true, width, height, pixels: width * height, interiorPixels: 0, interiorFailures: 0, edgeFailures: 0,
    maxDiff: [0, 0, 0, 0], maxStoredDiff: [0, 0, 0, 0], maxInteriorDiff: [0, 0, 0, 0], worst: null, message: "",
  };
  if (!actual || actual.width !== width || actual.height !== height) {
    result.pass = false;
    result.message = `size ${actual ? `${actual.width}×${actual.height}` : "none"}, expected ${width}×${height}`;
    return { result, diff: null };
  }
  const e = expected.rgba, a = actual.rgba;
  const same = (i, j) => e[i] === e[j] && e[i + 1] === e[j + 1] && e[i + 2] === e[j + 2] && e[i + 3] === e[j + 3];
  const diff = new Uint8Array(width * height * 4);
  let worstScore = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      let interior = true;
      for (let dy = -1; dy <= 1 && interior; dy++) {
        const yy = y + dy;
        if (yy < 0 || yy >= height) continue;
        for (let dx = -1; dx <= 1; dx++) {
          const xx = x + dx;
          if (xx < 0 || xx >= width) continue;
          if (!same(i, (yy * width + xx) * 4)) { interior = false; break; }
        }
      }
      const d = [0, 1, 2, 3].map((k) => Math.abs(e[i + k] - a[i + k]));
      for (let k = 0; k < 4; k++) {
        result.maxDiff[k] = Math.max(result.maxDiff[k], d[k]);
        const stored = k === 3 ? d[3] : Math.round(Math.abs(e[i + k] * e[i + 3] - a[i + k] * a[i + 3]) / 255);
        result.maxStoredDiff[k] = Math.max(result.maxStoredDiff[k], stored);
      }
      let ok;
      if (interior) {
        result.interiorPixels++;
        for (let k = 0; k < 4; k++) result.maxInteriorDiff[k] = Math.max(result.maxInteriorDiff[k], d[k]);
        ok = d[0] <= interiorTol && d[1] <= interiorTol && d[2] <= interiorTol && d[3] <= interiorTol;
        if (!ok) result.interiorFailures++;
      } else {
        ok = d[3] <= tol;
        for (let k = 0; k < 3 && ok; k++)
          ok = d[k] <= tol || Math.abs(e[i + k] * e[i + 3] - a[i + k] * a[i + 3]) / 255 <= tol;
        if (!ok) result.edgeFailures++;
      }
      // The diff image: failures in red (brighter is worse), tolerated differences in amber,
      // matching pixels as a faint grey copy of the Chromium render.
      const m = Math.max(...d);
      if (!ok) {
        // The worst pixel is the one whose stored (premultiplied) value is furthest off.
        let stored = d[3];
        for (let k = 0; k < 3; k++) stored = Math.max(stored, Math.abs(e[i + k] * e[i + 3] - a[i + k] * a[i + 3]) / 255);
        diff.set([Math.min(255, 128 + Math.round(stored)), 0, 0, 255], i);
        const score = stored + (interior ? 1000 : 0);
        if (score > worstScore) {
          worstScore = score;
          result.worst = { x, y, interior, chromium: [...e.subarray(i, i + 4)], engine: [...a.subarray(i, i + 4)] };
        }
      } else if (m > 0) diff.set([255, 190, 0, 255], i);
      else {
        const g = 255 - Math.round((255 - (e[i] + e[i + 1] + e[i + 2]) / 3) * (e[i + 3] / 255) * 0.25);
        diff.set([g, g, g, 255], i);
      }
    }
  }
  result.pass = result.interiorFailures === 0 && result.edgeFailures === 0;
  result.message = result.pass
    ? `match (largest channel differences ${channels(result.maxDiff)}, premultiplied ${channels(result.maxStoredDiff)})`
    : `${result.interiorFailures} interior and ${result.edgeFailures} edge pixels differ; worst at ` +
      `(${result.worst.x}, ${result.worst.y}) ${result.worst.interior ? "interior" : "edge"}: ` +
      `Chromium ${result.worst.chromium.join(",")} vs engine ${result.worst.engine.join(",")}; ` +
      `largest channel differences ${channels(result.maxDiff)}, premultiplied ${channels(result.maxStoredDiff)}`;
  return { result, diff: { width, height, rgba: diff } };
}

// ---- scenes and reports ------------------------------------------------------------------

export function loadRules(sceneDir) {
  const file = path.join(sceneDir, "rules.json");
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : {};
}

export function listScenes(sceneDir) {
  return fs.readdirSync(sceneDir).filter((f) => f.endsWith(".json") && f !== "rules.json").sort()
    .map((f) => path.join(sceneDir, f));
}

/**
 * Compares one scene file. When it fails, chromium.png, engine.png, diff.png and report.json
 * stay in outDir/<scene>/ for a look; a passing scene leaves nothing behind.
 */
export async function compareScene(scenePath, { cli, outDir, browser }) {
  const name = path.basename(scenePath, ".json");
  const rules = loadRules(path.dirname(scenePath));
  const rule = { ...DEFAULT_RULE, ...(rules[name] ?? {}) };
  const dir = path.join(outDir, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  let record;
  try {
    const scene = JSON.parse(fs.readFileSync(scenePath, "utf8"));
    const expected = await browser.render(scene);
    fs.writeFileSync(path.join(dir, "chromium.png"), encodePng(expected));
    const engine = renderWithEngine(cli, scenePath, path.join(dir, "engine.png"));
    if (!engine.ok) record = { scene: name, pass: false, message: engine.message };
    else {
      const { result, diff } = compareImages(expected, engine.image, rule);
      if (diff) fs.writeFileSync(path.join(dir, "diff.png"), encodePng(diff));
      record = { scene: name, rule, ...result };
    }
  } catch (error) {
    record = { scene: name, pass: false, message: String(error?.message ?? error) };
  }
  fs.writeFileSync(path.join(dir, "report.json"), JSON.stringify(record, null, 2) + "\n");
  if (record.pass) fs.rmSync(dir, { recursive: true, force: true });
  return record;
}

/** Compares scene files with one browser (launched here unless given). */
export async function compareScenes(scenePaths, { cli, outDir, browser }) {
  const own = browser ? null : await launchCanvasBrowser();
  const results = [];
  try {
    for (const scenePath of scenePaths) results.push(await compareScene(scenePath, { cli, outDir, browser: browser ?? own }));
  } finally {
    await own?.close();
  }
  return results;
}

export function formatResult(r) {
  return `${r.pass ? "pass" : "FAIL"}  ${r.scene}: ${r.message}`;
}
