// The comparison rule and the PNG reader of the Chromium comparison harness.
import { test } from "node:test";
import assert from "node:assert/strict";
import zlib from "node:zlib";
import { compareImages, decodePng, encodePng, type RgbaImage } from "../../tools/canvas-harness.mjs";

/** A 5×5 image: opaque white with a red square in the middle 3×3, so (2, 2) is the only inner interior of the square. */
function scene(): RgbaImage {
  const rgba = new Uint8Array(5 * 5 * 4);
  for (let i = 0; i < 25; i++) {
    const x = i % 5, y = Math.floor(i / 5);
    rgba.set(x >= 1 && x <= 3 && y >= 1 && y <= 3 ? [200, 10, 10, 255] : [255, 255, 255, 255], i * 4);
  }
  return { width: 5, height: 5, rgba };
}

function altered(x: number, y: number, pixel: number[]): RgbaImage {
  const img = scene();
  img.rgba.set(pixel, (y * 5 + x) * 4);
  return img;
}

function white(x = -1, y = -1, pixel: number[] = []): RgbaImage {
  const img = { width: 5, height: 5, rgba: new Uint8Array(100).fill(255) };
  if (x >= 0) img.rgba.set(pixel, (y * 5 + x) * 4);
  return img;
}

test("interiors compare exactly, edges within the tolerance, faint pixels by their stored values", () => {
  const cases: [string, RgbaImage, RgbaImage, { pass: boolean; interior?: number; edge?: number }][] = [
    ["identical", scene(), scene(), { pass: true }],
    ["interior off by one", scene(), altered(2, 2, [201, 10, 10, 255]), { pass: false, interior: 1 }],
    ["edge off by two", scene(), altered(1, 1, [202, 8, 12, 253]), { pass: true }],
    ["edge off by three", scene(), altered(1, 2, [203, 10, 10, 255]), { pass: false, edge: 1 }],
    ["a corner is judged on its in-image neighbours", white(), white(0, 0, [254, 255, 255, 255]), { pass: false, interior: 1 }],
    // Alpha 3: one step of stored alpha moves the unpremultiplied colour by tens of levels.
    ["faint edge pixel", altered(1, 1, [170, 85, 0, 3]), altered(1, 1, [128, 64, 0, 4]), { pass: true }],
    ["faint but wrong", altered(1, 1, [255, 0, 0, 6]), altered(1, 1, [0, 0, 255, 6]), { pass: false, edge: 1 }],
  ];
  for (const [name, chromium, engine, expected] of cases) {
    const { result, diff } = compareImages(chromium, engine);
    assert.equal(result.pass, expected.pass, `${name}: ${result.message}`);
    assert.equal(result.interiorFailures, expected.interior ?? 0, name);
    assert.equal(result.edgeFailures, expected.edge ?? 0, name);
    assert.equal(diff!.rgba.length, 100);
  }
  const loose = compareImages(scene(), altered(1, 2, [230, 10, 10, 255]), { edgeTolerance: 40 });
  assert.equal(loose.result.pass, true);
  const worst = compareImages(scene(), altered(2, 2, [0, 10, 10, 255])).result;
  assert.deepEqual([worst.worst, worst.maxDiff], [{ x: 2, y: 2, interior: true, chromium: [200, 10, 10, 255], engine: [0, 10, 10, 255] }, [200, 0, 0, 0]]);
  assert.match(compareImages(scene(), { width: 4, height: 5, rgba: new Uint8Array(80) }).result.message, /size 4×5, expected 5×5/);
});

/** A PNG whose rows use each of the five filters, as encoders that pick filters per row write them. */
function filteredPng(img: RgbaImage, colourType: 6 | 2): Buffer {
  const bpp = colourType === 6 ? 4 : 3;
  const stride = img.width * bpp;
  const px = Buffer.alloc(stride * img.height);
  for (let i = 0; i < img.width * img.height; i++) for (let k = 0; k < bpp; k++) px[i * bpp + k] = img.rgba[i * 4 + k]!;
  const rows: Buffer[] = [];
  for (let y = 0; y < img.height; y++) {
    const f = y % 5, out = Buffer.alloc(stride + 1);
    out[0] = f;
    for (let i = 0; i < stride; i++) {
      const cur = px[y * stride + i]!, a = i >= bpp ? px[y * stride + i - bpp]! : 0;
      const b = y > 0 ? px[(y - 1) * stride + i]! : 0, c = y > 0 && i >= bpp ? px[(y - 1) * stride + i - bpp]! : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][f]!;
      out[i + 1] = (cur - pred) & 255;
    }
    rows.push(out);
  }
  const plain = encodePng(img);
  // Swap the IDAT of a plain encoding (same header otherwise) for the filtered rows.
  const ihdrEnd = 8 + 12 + 13;
  const head = Buffer.from(plain.subarray(0, ihdrEnd));
  head[8 + 8 + 9] = colourType;
  const chunk = (kind: string, body: Buffer) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(body.length);
    return Buffer.concat([len, Buffer.from(kind, "latin1"), body, Buffer.alloc(4)]); // the reader skips CRCs
  };
  return Buffer.concat([head, chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0))]);
}

test("PNGs read back exactly, with every row filter", () => {
  const img: RgbaImage = { width: 7, height: 10, rgba: new Uint8Array(7 * 10 * 4) };
  for (let i = 0; i < img.rgba.length; i++) img.rgba[i] = (i * 37 + (i >> 3) * 11) & 255;
  assert.deepEqual(decodePng(encodePng(img)), img);
  assert.deepEqual(decodePng(filteredPng(img, 6)), img);
  const opaque = { ...img, rgba: img.rgba.map((v, i) => (i % 4 === 3 ? 255 : v)) };
  assert.deepEqual(decodePng(filteredPng(opaque, 2)), opaque);
  assert.throws(() => decodePng(Buffer.from("not a png at all")), /not a PNG/);
});
