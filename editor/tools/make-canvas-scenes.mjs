#!/usr/bin/env node
// Writes the comparison scenes in engine/tests/canvas/compare/ (the canvas script format).
// The JSON files are checked in; edit this generator and run it again to change them.
// rules.json beside them is written by hand: a looser rule for a scene, with the reason.
//   node editor/tools/make-canvas-scenes.mjs
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const outDir = path.join(top, "engine/tests/canvas/compare");

// ---- textures ---------------------------------------------------------------------------

function image(width, height, fn) {
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) rgba.set(fn(x, y).map((v) => Math.max(0, Math.min(255, Math.round(v)))), (y * width + x) * 4);
  return { width, height, rgba: rgba.toString("base64") };
}

const IMAGES = {
  // Colourful with a few translucent and transparent texels, for patterns and sampling.
  tex: image(16, 16, (x, y) => [x * 16, y * 16, ((x ^ y) & 1) * 200 + 40, x === 15 ? 0 : y < 4 ? 128 : 255]),
  checker: image(8, 8, (x, y) => (((x >> 1) + (y >> 1)) & 1 ? [20, 20, 160, 255] : [250, 220, 40, 255])),
  // Smooth, for meshes: neighbouring texels differ little, so seams would show as outliers.
  smooth: image(64, 64, (x, y) => [64 + x * 2, 40 + y * 3, 200 - x - y, 255]),
  // Fine rings, so downscaling with and without mipmaps gives visibly different answers.
  rings: image(96, 96, (x, y) => {
    const r = Math.hypot(x - 48, y - 48);
    const v = 127.5 + 127.5 * Math.cos(r * r * 0.02);
    return [v, 255 - v, (x * 2) % 256, 255];
  }),
  // Translucent data for putImageData, which replaces pixels rather than blending them.
  put: image(20, 12, (x, y) => [x * 12, 255 - y * 20, 128, (x + y * 20) % 256]),
};

// ---- helpers ----------------------------------------------------------------------------

const set = (prop, value) => ["set", prop, value];
const cellClip = (x, y, w, h) => [["save"], ["beginPath"], ["rect", x, y, w, h], ["clip"]];
const poly = (pts, close = true) => [["beginPath"], ["moveTo", ...pts[0]], ...pts.slice(1).map((p) => ["lineTo", ...p]), ...(close ? [["closePath"]] : [])];
const circle = (x, y, r) => [["beginPath"], ["arc", x, y, r, 0, Math.PI * 2, false]];
const star = (cx, cy, r) => poly([0, 1, 2, 3, 4].map((i) => {
  const a = -Math.PI / 2 + (i * 4 * Math.PI) / 5;
  return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
}));
const grid = (n, cols, w, h, fn) => Array.from({ length: n }, (_, i) => fn((i % cols) * w, Math.floor(i / cols) * h, i)).flat();

const scenes = {};

scenes["paths-curves"] = {
  width: 240, height: 160,
  ops: [
    set("fillStyle", "#2a6"),
    ["beginPath"], ["moveTo", 10, 60], ["quadraticCurveTo", 40, -10, 70, 60], ["closePath"], ["fill"],
    set("fillStyle", "rgba(200, 40, 40, 0.8)"),
    ["beginPath"], ["moveTo", 80, 10], ["bezierCurveTo", 160, 80, 60, 80, 140, 10], ["lineTo", 140, 60], ["fill"],
    set("fillStyle", "#36c"),
    ["beginPath"], ["arc", 180, 35, 25, 0.3, 5.2, false], ["lineTo", 180, 35], ["fill"],
    ["beginPath"], ["arc", 225, 35, 10, 1, 2.5, true], ["fill"],
    set("fillStyle", "#a3a"),
    ["beginPath"], ["ellipse", 40, 110, 30, 14, 0.6, 0, Math.PI * 2, false], ["fill"],
    set("fillStyle", "#c80"),
    ["beginPath"], ["roundRect", 80, 80, 60, 40, [12, 2, 20, 6]], ["fill"],
    ["beginPath"], ["roundRect", 150, 80, 40, 40, 40], ["fill"],
    set("fillStyle", "#088"),
    ["beginPath"], ["moveTo", 195, 140], ["arcTo", 235, 140, 235, 100, 18], ["lineTo", 235, 100], ["lineTo", 195, 100], ["fill"],
    // Flattening has to follow the device size: a tiny curve magnified 40 times.
    ["save"], ["translate", 10, 125], ["scale", 40, 40],
    set("fillStyle", "#555"), ["beginPath"], ["moveTo", 0, 0], ["bezierCurveTo", 0.2, 0.8, 0.8, -0.2, 1.5, 0.7], ["lineTo", 0, 0.7], ["fill"],
    ["restore"],
    // Sub-pixel shapes.
    set("fillStyle", "#000"), ...circle(200, 150, 0.6), ["fill"], ...circle(210.5, 150.5, 1.2), ["fill"],
  ],
};

scenes["fill-rules"] = {
  width: 220, height: 110,
  ops: [
    set("fillStyle", "#d33"), ...star(50, 55, 45), ["fill"],
    set("fillStyle", "#33d"), ...star(150, 55, 45), ["fill", "evenodd"],
    // Same-direction and opposite-direction nested rectangles.
    set("fillStyle", "rgba(0, 128, 0, 0.6)"),
    ["beginPath"], ["rect", 190, 10, 25, 40], ["rect", 195, 15, 15, 30], ["fill"],
    ["beginPath"], ["rect", 190, 60, 25, 40], ["moveTo", 195, 65], ["lineTo", 195, 95], ["lineTo", 210, 95], ["lineTo", 210, 65], ["closePath"], ["fill"],
    ["beginPath"], ["rect", 100.5, 90.5, 60, 15], ["rect", 110.25, 93.25, 20, 8], ["fill", "evenodd"],
  ],
};

scenes["stroke-caps-joins"] = {
  width: 240, height: 170,
  ops: [
    set("lineWidth", 10), set("strokeStyle", "rgba(20, 60, 160, 0.85)"),
    ...["butt", "round", "square"].flatMap((cap, i) => [set("lineCap", cap), ...poly([[20, 20 + i * 25], [70, 20 + i * 25]], false), ["stroke"]]),
    ...["miter", "round", "bevel"].flatMap((join, i) => [set("lineJoin", join), set("lineCap", "butt"),
      ...poly([[100 + i * 45, 80], [120 + i * 45, 15], [135 + i * 45, 80]], false), ["stroke"]]),
    set("lineJoin", "miter"), set("lineWidth", 6), set("strokeStyle", "#b40"),
    ...poly([[20, 100], [60, 160], [100, 100], [140, 160]], true), ["stroke"],
    set("lineJoin", "round"), set("strokeStyle", "#070"),
    ["beginPath"], ["moveTo", 160, 100], ["bezierCurveTo", 240, 100, 160, 170, 230, 160], ["stroke"],
    // A closed subpath of one point draws nothing; with round caps an open zero-length one is a dot.
    set("lineCap", "round"), set("lineWidth", 12), ["beginPath"], ["moveTo", 225, 30], ["lineTo", 225, 30], ["stroke"],
  ],
};

scenes["stroke-miter-limit"] = {
  width: 240, height: 110,
  ops: [
    set("lineWidth", 8), set("lineJoin", "miter"), set("strokeStyle", "#345"),
    ...[10, 4, 1.5].flatMap((limit, i) => [set("miterLimit", limit),
      ...[0.5, 0.9, 1.6].flatMap((spread, j) => poly([[15 + i * 78 + j * 22, 95], [25 + i * 78 + j * 22, 95 - 80 / spread], [35 + i * 78 + j * 22 - spread * 4, 95]], false).concat([["stroke"]]))]),
  ],
};

scenes["stroke-dashes"] = {
  width: 240, height: 160,
  ops: [
    set("lineWidth", 4), set("strokeStyle", "#123"),
    ["setLineDash", [10, 5]], ...poly([[10, 15], [230, 15]], false), ["stroke"],
    ["setLineDash", [2, 4, 8, 4]], set("lineDashOffset", 3), ...poly([[10, 30], [230, 30]], false), ["stroke"],
    ["setLineDash", [5, 3, 1]], set("lineDashOffset", -7.5), ...poly([[10, 45], [230, 45]], false), ["stroke"],
    ["setLineDash", [14, 6]], set("lineDashOffset", 0), set("strokeStyle", "#a20"), set("lineJoin", "round"),
    ["beginPath"], ["rect", 15, 60, 70, 50], ["stroke"],
    set("lineCap", "round"), ["setLineDash", [0, 9]], set("lineWidth", 6), set("strokeStyle", "#080"),
    ...circle(140, 90, 30), ["stroke"],
    set("lineCap", "butt"), ["setLineDash", [6, 4]], set("lineWidth", 3), set("strokeStyle", "#60a"),
    ["beginPath"], ["moveTo", 185, 60], ["bezierCurveTo", 260, 70, 160, 150, 230, 150], ["stroke"],
    ["setLineDash", []], set("lineWidth", 2), set("strokeStyle", "#555"), ...poly([[10, 140], [100, 140]], false), ["stroke"],
  ],
};

scenes["stroke-transforms"] = {
  width: 240, height: 140,
  ops: [
    set("strokeStyle", "rgba(0, 70, 150, 0.9)"), set("lineWidth", 4),
    ["save"], ["translate", 50, 40], ["scale", 4, 1], ...circle(0, 0, 8), ["stroke"], ["restore"],
    ["save"], ["translate", 130, 40], ["transform", 1, 0.4, 0.8, 1, 0, 0], ["strokeRect", -20, -20, 40, 30], ["restore"],
    ["save"], ["translate", 200, 40], ["rotate", 0.5], ["scale", 1, 3], set("lineJoin", "miter"), ...poly([[-10, -8], [10, -8], [0, 8]]), ["stroke"], ["restore"],
    // The path is kept as built; the stroke uses the transform at the time of stroke().
    ["beginPath"], ["moveTo", 20, 100], ["lineTo", 90, 100], ["lineTo", 90, 130],
    ["save"], ["scale", 1, 0.25], set("lineWidth", 12), set("strokeStyle", "#c30"), ["stroke"], ["restore"],
    ["save"], ["translate", 170, 105], ["rotate", -0.3], ["scale", 3, 0.6], set("lineCap", "round"), set("lineWidth", 5),
    set("strokeStyle", "#093"), ...poly([[-15, 0], [15, 0]], false), ["stroke"], ["restore"],
  ],
};

scenes["stroke-hairlines"] = {
  width: 200, height: 120,
  ops: [
    set("strokeStyle", "#000"),
    ...[1, 0.5, 0.25, 0.1].flatMap((w, i) => [set("lineWidth", w),
      ...poly([[10, 10 + i * 12], [190, 10 + i * 12]], false), ["stroke"],
      ...poly([[10, 60.5 + i * 12], [190, 60.5 + i * 12]], false), ["stroke"],
      ...poly([[20 + i * 40, 110], [50 + i * 40, 64]], false), ["stroke"]]),
    ["save"], ["scale", 0.2, 0.2], set("lineWidth", 1), set("strokeStyle", "#a00"), ...circle(900, 450, 60 * 5), ["stroke"], ["restore"],
  ],
};

scenes["gradients-linear"] = {
  width: 240, height: 140,
  ops: [
    set("fillStyle", { linear: [10, 0, 230, 0], stops: [[0, "#f00"], [0.3, "#ff0"], [0.6, "#0c8"], [1, "#00f"]] }),
    ["fillRect", 10, 10, 220, 25],
    // Unpremultiplied interpolation: red fading to transparent blue goes through purple, not grey.
    set("fillStyle", { linear: [10, 0, 230, 0], stops: [[0, "rgba(255, 0, 0, 1)"], [1, "rgba(0, 0, 255, 0)"]] }),
    ["fillRect", 10, 40, 220, 25],
    // Hard stops and stops out of order (sorted, the later of equal offsets wins after).
    set("fillStyle", { linear: [10, 0, 120, 0], stops: [[0, "#000"], [0.5, "#000"], [0.5, "#fff"], [0.25, "#f80"], [1, "#08f"]] }),
    ["fillRect", 10, 70, 110, 30],
    ["save"], ["translate", 180, 100], ["rotate", 0.7], ["scale", 1.5, 0.5],
    set("fillStyle", { linear: [-20, 0, 20, 0], stops: [[0, "rgba(0, 128, 0, 0.2)"], [1, "#060"]] }), ["fillRect", -30, -30, 60, 60],
    ["restore"],
    set("lineWidth", 6), set("strokeStyle", { linear: [0, 105, 0, 135], stops: [[0, "#909"], [1, "#fc0"]] }),
    ["strokeRect", 15, 110, 100, 22],
    // A gradient whose two points coincide paints nothing.
    set("fillStyle", { linear: [5, 5, 5, 5], stops: [[0, "#f00"], [1, "#0f0"]] }), ["fillRect", 125, 110, 20, 20],
  ],
};

scenes["gradients-radial"] = {
  width: 240, height: 160,
  ops: [
    set("fillStyle", { radial: [50, 50, 0, 50, 50, 40], stops: [[0, "#fff"], [0.5, "#f80"], [1, "rgba(128, 0, 0, 0)"]] }),
    ["fillRect", 5, 5, 90, 90],
    set("fillStyle", { radial: [140, 40, 5, 150, 50, 40], stops: [[0, "#0af"], [1, "#004"]] }), ["fillRect", 100, 5, 90, 90],
    // Focus outside the end circle: a cone, with nothing drawn outside it.
    set("fillStyle", { radial: [200, 130, 5, 215, 110, 20], stops: [[0, "#0a0"], [1, "#ff0"]] }), ["fillRect", 150, 95, 85, 60],
    set("fillStyle", { radial: [50, 125, 20, 50, 125, 10], stops: [[0, "#00f"], [1, "#f0f"]] }), ["fillRect", 5, 100, 90, 55],
    set("fillStyle", { radial: [230, 30, 0, 230, 30, 0], stops: [[0, "#f00"], [1, "#0f0"]] }), ["fillRect", 195, 5, 40, 40],
  ],
};

scenes["patterns"] = {
  width: 240, height: 150,
  images: { tex: IMAGES.tex, checker: IMAGES.checker },
  ops: [
    set("fillStyle", { pattern: "tex", repetition: "repeat" }), ["fillRect", 5, 5, 70, 60],
    // Patterns start at the origin of the user space; translations move them into their cells.
    ["save"], ["translate", 85, 20], ["scale", 1, 2], set("fillStyle", { pattern: "checker", repetition: "repeat-x" }), ["fillRect", 0, -7.5, 70, 30], ["restore"],
    ["save"], ["translate", 190.5, 0], set("fillStyle", { pattern: "checker", repetition: "repeat-y" }), ["fillRect", -25.5, 5, 70, 60], ["restore"],
    ["save"], ["translate", 20, 90], ["scale", 2, 2], set("fillStyle", { pattern: "tex", repetition: "no-repeat" }), ["fillRect", -7.5, -7.5, 35, 35], ["restore"],
    set("imageSmoothingEnabled", false),
    ["save"], ["translate", 120, 110], ["rotate", 0.4], ["scale", 2, 2],
    set("fillStyle", { pattern: "checker", repetition: "repeat" }), ["fillRect", -15, -15, 30, 30], ["restore"],
    set("imageSmoothingEnabled", true),
    ["save"], ["transform", 1.5, 0.5, -0.5, 1.5, 3, 2], set("fillStyle", { pattern: "tex", repetition: "repeat" }),
    ["beginPath"], ["ellipse", 139.8, 25.4, 19, 17, 0.3, 0, Math.PI * 2, false], ["fill"], ["restore"],
  ],
};

scenes["image-sampling"] = {
  width: 240, height: 170,
  images: { tex: IMAGES.tex, rings: IMAGES.rings },
  ops: [
    set("imageSmoothingEnabled", false), ["drawImage", "tex", 0, 0, 8, 8, 5, 5, 64, 64],
    set("imageSmoothingEnabled", true), set("imageSmoothingQuality", "low"), ["drawImage", "tex", 0, 0, 8, 8, 75, 5, 64, 64],
    ["drawImage", "tex", 150.5, 10.25],
    ["drawImage", "tex", 4, 4, 10, 10, 175, 5, 50, 30],
    ...["low", "medium", "high"].flatMap((q, i) => [set("imageSmoothingQuality", q), ["drawImage", "rings", 5 + i * 42, 80, 38, 38]]),
    set("imageSmoothingQuality", "high"), ["drawImage", "tex", 0, 0, 16, 16, 5, 125, 40, 40],
    set("imageSmoothingQuality", "low"),
    ["save"], ["translate", 185, 110], ["rotate", 0.6], ["drawImage", "rings", -30, -30, 60, 60], ["restore"],
    set("globalAlpha", 0.5), ["drawImage", "tex", 140, 50, 32, 32],
  ],
};

scenes["clips-nested"] = {
  width: 220, height: 140,
  images: { tex: IMAGES.tex },
  ops: [
    set("fillStyle", "#eee"), ["fillRect", 0, 0, 220, 140],
    ["save"], ...circle(60, 60, 45), ["clip"],
    ["save"], ["translate", 60, 60], ["rotate", 0.5], ["beginPath"], ["rect", -20, -60, 40, 120], ["restore"], ["clip"],
    set("fillStyle", "#c22"), ["fillRect", 0, 0, 220, 140],
    ["restore"],
    set("fillStyle", "rgba(0, 0, 200, 0.5)"), ["fillRect", 10, 110, 100, 20],
    ["save"], ...star(165, 60, 50), ["clip", "evenodd"],
    set("fillStyle", { linear: [115, 0, 215, 0], stops: [[0, "#080"], [1, "#fd0"]] }), ["fillRect", 110, 0, 110, 140],
    ["clearRect", 150, 40, 30, 10],
    ["drawImage", "tex", 0, 0, 16, 16, 150, 70, 40, 40],
    ["restore"],
    ["save"], ["beginPath"], ["rect", 120.5, 115.5, 90, 20], ["clip"], ["beginPath"], ["rect", 110, 120, 40.3, 30], ["clip"],
    set("fillStyle", "#000"), ["fillRect", 0, 0, 220, 140], ["restore"],
  ],
};

const PORTER_DUFF = ["source-over", "source-in", "source-out", "source-atop", "destination-over", "destination-in",
  "destination-out", "destination-atop", "lighter", "copy", "xor"];
const BLEND = ["multiply", "screen", "overlay", "darken", "lighten", "color-dodge", "color-burn", "hard-light",
  "soft-light", "difference", "exclusion", "hue", "saturation", "color", "luminosity", "normal"];

scenes["composite-porter-duff"] = {
  width: 240, height: 150,
  ops: grid(PORTER_DUFF.length, 4, 60, 50, (x, y, i) => [
    ...cellClip(x, y, 60, 50),
    set("fillStyle", "rgba(0, 90, 220, 0.8)"), ...circle(x + 22, y + 25, 18), ["fill"],
    set("globalCompositeOperation", PORTER_DUFF[i]),
    set("fillStyle", { linear: [x + 20, 0, x + 58, 0], stops: [[0, "rgba(230, 40, 0, 1)"], [1, "rgba(250, 200, 0, 0.4)"]] }),
    ["beginPath"], ["roundRect", x + 24, y + 8, 32, 34, 6], ["fill"],
    ["restore"],
  ]),
};

// Without a clip, the operators that clear outside the source clear the whole surface.
scenes["composite-unclipped"] = {
  width: 200, height: 120,
  ops: [
    set("fillStyle", { linear: [0, 0, 200, 120], stops: [[0, "rgba(0, 128, 255, 0.4)"], [1, "#f80"]] }), ["fillRect", 0, 0, 200, 120],
    set("globalCompositeOperation", "copy"), set("globalAlpha", 0.6), set("fillStyle", "#f00"), ...star(150, 60, 50), ["fill"],
    set("globalCompositeOperation", "source-over"), set("globalAlpha", 1),
    set("fillStyle", "#2a2"), ["fillRect", 20, 20, 60, 80], set("fillStyle", "rgba(0, 0, 255, 0.5)"), ...circle(60, 60, 30), ["fill"],
    set("globalCompositeOperation", "destination-atop"), set("fillStyle", "rgba(200, 0, 200, 0.7)"),
    ["beginPath"], ["roundRect", 10, 10, 180, 95, 20], ["fill"],
    set("globalCompositeOperation", "destination-over"), set("fillStyle", "#ddd"), ["fillRect", 0, 0, 100, 120],
    set("globalCompositeOperation", "source-in"),
    set("fillStyle", { linear: [0, 0, 200, 0], stops: [[0, "#000"], [1, "rgba(255, 255, 0, 0.8)"]] }),
    ["beginPath"], ["ellipse", 100, 60, 95, 50, 0, 0, Math.PI * 2, false], ["fill"],
  ],
};

scenes["composite-blend-modes"] = {
  width: 240, height: 160,
  ops: grid(BLEND.length, 4, 60, 40, (x, y, i) => [
    set("globalCompositeOperation", "source-over"),
    set("fillStyle", { linear: [x, 0, x + 60, 0], stops: [[0, "rgba(255, 0, 0, 0.9)"], [0.5, "rgba(0, 200, 80, 1)"], [1, "rgba(30, 30, 255, 0.6)"]] }),
    ["fillRect", x + 2, y + 2, 56, 24],
    set("globalCompositeOperation", BLEND[i]),
    set("fillStyle", { linear: [0, y, 0, y + 40], stops: [[0, "rgba(255, 255, 0, 0.3)"], [0.5, "rgba(128, 128, 128, 1)"], [1, "rgba(0, 255, 255, 0.8)"]] }),
    ["fillRect", x + 10, y + 8, 44, 30],
  ]),
};

scenes["shadows"] = {
  width: 240, height: 160,
  images: { tex: IMAGES.tex },
  ops: [
    set("shadowColor", "rgba(0, 0, 0, 0.6)"), set("shadowBlur", 8), set("shadowOffsetX", 6), set("shadowOffsetY", 4),
    set("fillStyle", "#e33"), ["fillRect", 15, 15, 50, 35],
    // Blur and offsets are in device pixels: the scale does not grow them.
    ["save"], ["translate", 110, 35], ["scale", 2, 2], ["rotate", 0.3], set("fillStyle", "#39f"), ...circle(0, 0, 10), ["fill"], ["restore"],
    set("shadowColor", "#0a0"), set("shadowBlur", 0), set("shadowOffsetX", 3), set("shadowOffsetY", 3),
    set("lineWidth", 4), set("strokeStyle", "#000"), ...star(195, 40, 30), ["stroke"],
    set("shadowColor", "rgba(120, 0, 160, 0.8)"), set("shadowBlur", 12), set("shadowOffsetX", -4), set("shadowOffsetY", 6),
    set("imageSmoothingEnabled", false), ["drawImage", "tex", 0, 0, 16, 16, 20, 90, 48, 48], set("imageSmoothingEnabled", true),
    set("globalAlpha", 0.5), set("fillStyle", "#fc0"), ["fillRect", 100, 95, 50, 40], set("globalAlpha", 1),
    // A transparent shadow colour draws no shadow.
    set("shadowColor", "rgba(0, 0, 0, 0)"), set("fillStyle", "#06c"), ["fillRect", 170, 95, 50, 40],
  ],
};

scenes["filters"] = {
  width: 240, height: 130,
  images: { rings: IMAGES.rings },
  ops: [
    ...["blur(3px)", "brightness(1.5)", "contrast(0.5)", "saturate(3)", "hue-rotate(90deg)", "grayscale(1)",
      "blur(2px) brightness(1.2)", "none"].flatMap((f, i) => [
      // One image pixel per surface pixel, so only the filter makes a difference.
      set("filter", f), ["drawImage", "rings", 23, 23, 50, 50, 5 + (i % 4) * 60, 5 + Math.floor(i / 4) * 62, 50, 50],
    ]),
    set("filter", "blur(2px)"), set("fillStyle", "#c00"), ["fillRect", 10, 115, 220, 6],
  ],
};

scenes["put-image-data"] = {
  width: 120, height: 80,
  images: { put: IMAGES.put },
  ops: [
    set("fillStyle", "#08c"), ["fillRect", 0, 0, 120, 80],
    // Replaces pixels (no blending, alpha kept), ignores the transform and clip.
    ["translate", 30, 30], ["beginPath"], ["rect", 0, 0, 5, 5], ["clip"],
    ["putImageData", "put", 5, 5],
    ["putImageData", "put", 40.7, 10.2],
    ["putImageData", "put", 80, 50, 4, 2, 10, 8],
    ["putImageData", "put", -10, 60],
  ],
};

const meshVerts = [], meshIdx = [];
for (let j = 0; j <= 4; j++)
  for (let i = 0; i <= 4; i++) {
    const x = 20 + i * 45 + 8 * Math.sin(j * 1.3), y = 15 + j * 25 + 6 * Math.sin(i * 1.1);
    meshVerts.push(+x.toFixed(3), +y.toFixed(3), 2 + i * 15, 2 + j * 15);
  }
for (let j = 0; j < 4; j++)
  for (let i = 0; i < 4; i++) {
    const a = j * 5 + i, b = a + 1, c = a + 5, d = c + 1;
    meshIdx.push(a, b, d, a, d, c);
  }
scenes["mesh-warp"] = {
  width: 240, height: 140,
  images: { smooth: IMAGES.smooth },
  ops: [["drawMesh", "smooth", meshVerts, meshIdx]],
};

scenes["text"] = {
  width: 240, height: 270,
  ops: [
    set("fillStyle", "#111"),
    ...[[12, 15], [16, 35], [24, 62], [40, 102]].flatMap(([size, y]) => [set("font", `${size}px UI`), ["fillText", "Zarv Hamburg", 5, y]]),
    set("font", "16px UI"), set("textAlign", "center"), set("fillStyle", "#a20"), ["fillText", "centre", 200, 20],
    set("textAlign", "right"), ["fillText", "right", 235, 40],
    set("textAlign", "start"),
    ["save"], ["translate", 150, 140], ["rotate", -0.4], set("font", "20px UI"),
    set("fillStyle", { linear: [0, 0, 80, 0], stops: [[0, "#06c"], [1, "#c06"]] }), ["fillText", "tilted", 0, 0], ["restore"],
    set("font", "28px UI"), set("lineWidth", 1.5), set("strokeStyle", "#080"), ["strokeText", "Op", 190, 140],
    // Weight and style with only the regular face: emboldened and slanted outlines.
    set("fillStyle", "#111"),
    ...[["bold 24px UI", "Bold Zarv", 172], ["italic 24px UI", "Italic Zarv", 200], ["bold italic 24px UI", "Both Zarv", 228]]
      .flatMap(([font, text, y]) => [set("font", font), ["fillText", text, 5, y]]),
    set("font", "600 20px UI"), ["fillText", "Semi", 5, 256], set("font", "700 20px UI"), ["fillText", "Seven", 62, 256],
    // Baselines, spacing and a squeezed line.
    set("font", "14px UI"),
    ...[["top", 152], ["hanging", 176], ["middle", 196], ["bottom", 222]]
      .flatMap(([baseline, y]) => [set("textBaseline", baseline), ["fillText", baseline, 150, y]]),
    set("textBaseline", "alphabetic"), set("letterSpacing", "2px"), ["fillText", "spaced", 150, 240], set("letterSpacing", "0px"),
    ["fillText", "squeezed into 80", 150, 262, 80],
  ],
};

// Text under scales, turns, shears and flips: glyphs are shaped by the text's map as the
// browser keeps it (held to 1024ths) and placed in single precision.
scenes["text-transforms"] = {
  width: 260, height: 200,
  ops: [
    set("fillStyle", "#111"),
    ["save"], ["scale", 1.3, 1.3], set("font", "17px UI"), ["fillText", "Op&@ Hamburg", 5, 45], ["restore"],
    ["save"], ["translate", 150, 30], ["rotate", 0.3], set("font", "20px UI"), ["fillText", "tilted", 0, 0], ["restore"],
    ["save"], ["translate", 30, 150], ["rotate", -1], set("font", "56px UI"), ["fillText", "o", 0, 0], ["restore"],
    ["save"], ["transform", 1, 0.1, -0.3, 1, 110, 110], set("font", "20px UI"), ["fillText", "sheared", 0, 0], ["restore"],
    ["save"], ["translate", 250, 150], ["scale", -1, 1], set("font", "20px UI"), ["fillText", "flipped", 0, 0], ["restore"],
    ["save"], ["translate", 60.37, 178.61], ["rotate", -0.6], set("font", "18px UI"), ["fillText", "turned", 0, 0], ["restore"],
    ["save"], ["translate", 130, 190], ["scale", 1.25, 0.85], set("font", "22px UI"), ["fillText", "stretched", 0, 0], ["restore"],
  ],
};

scenes["basics"] = {
  width: 160, height: 100,
  ops: [
    set("fillStyle", "#fff"), ["fillRect", 0, 0, 160, 100],
    set("fillStyle", "rgba(255, 0, 0, 0.5)"), ["fillRect", 10, 10, 60, 40],
    set("globalAlpha", 0.5), set("fillStyle", "#00f"), ["fillRect", 40, 30, 60, 40], set("globalAlpha", 1),
    ["clearRect", 50, 40, 20, 10],
    set("strokeStyle", "#000"), set("lineWidth", 1), ["strokeRect", 110.5, 10.5, 40, 40],
    ["save"], ["setTransform", 1, 0, 0, 1, 100, 60], ["rotate", Math.PI / 2], set("fillStyle", "#0a0"), ["fillRect", 0, 0, 30, 20], ["restore"],
    ["resetTransform"], set("fillStyle", "#fa0"), ["fillRect", 120.25, 70.75, 30.5, 20.5],
  ],
};

fs.mkdirSync(outDir, { recursive: true });
for (const [name, scene] of Object.entries(scenes)) {
  const text = JSON.stringify(scene)
    .replace(/,\["/g, ",\n  [\"")  // one op per line keeps diffs of the checked-in files readable
    .replace(/"ops":\[\[/, "\"ops\":[\n  [");
  fs.writeFileSync(path.join(outDir, `${name}.json`), text + "\n");
}
console.log(`wrote ${Object.keys(scenes).length} scenes to ${path.relative(process.cwd(), outDir)}`);
