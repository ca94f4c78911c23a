import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ViewCamera, canvasBounds, gridStep, nextZoomStepDown, nextZoomStepUp, niceStep, normaliseAngle,
  rulerTickStep, surfaceInView, type Point,
} from "../../src/stage/camera";

const near = (a: number, b: number, eps = 1e-9): boolean => Math.abs(a - b) <= eps * Math.max(1, Math.abs(a), Math.abs(b));
const assertNearPoint = (a: Point, b: Point, msg?: string): void =>
  assert.ok(near(a.x, b.x) && near(a.y, b.y), `${msg ?? ""} ${JSON.stringify(a)} ≠ ${JSON.stringify(b)}`);

function camera(scale = 1, tx = 0, ty = 0, angle = 0): ViewCamera {
  const c = new ViewCamera();
  c.restore({ scale, tx, ty, rotationDegrees: angle });
  return c;
}

test("angles normalise into [−180, 180)", () => {
  for (const [input, expected] of [[180, -180], [540, -180], [-190, 170], [-180, -180], [0, 0], [359, -1],
    [720, 0], [-540, -180], [179.5, 179.5], [1e6, -80]] as const) {
    assert.equal(normaliseAngle(input), expected, `normalise ${input}`);
    const c = new ViewCamera();
    c.setRotationAt({ x: 10, y: 20 }, input);
    assert.equal(c.rotationDegrees, expected, `setRotationAt ${input}`);
  }
});

test("quarter turns give an exact matrix and round-trip points", () => {
  const c = camera(2, 5, 7);
  c.setRotationAt({ x: 0, y: 0 }, 90);
  const [a, b, cc, d] = c.matrix();
  assert.deepEqual([a, b, cc, d], [0, 2, -2, 0]);
  c.setRotationAt({ x: 0, y: 0 }, 180);
  assert.deepEqual(c.matrix().slice(0, 4), [-2, 0, -0, -2]);
  const r = camera(1.5, 12, -30, 33);
  for (const p of [{ x: 0, y: 0 }, { x: 100, y: -40 }, { x: -3.25, y: 1e4 }]) {
    assertNearPoint(r.screenToWorld(r.worldToScreen(p)), p);
    const [m0, m1, m2, m3, m4, m5] = r.matrix();
    assertNearPoint(r.worldToScreen(p), { x: m0 * p.x + m2 * p.y + m4, y: m1 * p.x + m3 * p.y + m5 }, "matrix agrees");
  }
});

test("zoomAt keeps the anchor fixed, clamps to 2 %–6400 % and ignores bad factors", () => {
  for (const angle of [0, 30]) {
    const c = camera(1, 40, -20, angle);
    const p = { x: 123.5, y: 77.25 };
    const under = c.screenToWorld(p);
    c.zoomAt(p, 1e6);
    assert.equal(c.scale, 64);
    assertNearPoint(c.screenToWorld(p), under, "anchor after clamp up");
    c.zoomAt(p, 1e-9);
    assert.equal(c.scale, 0.02);
    assertNearPoint(c.screenToWorld(p), under, "anchor after clamp down");
  }
  for (const factor of [0, -1, NaN, Infinity, -Infinity]) {
    const c = camera(1.5, 10, 20, 45);
    c.fit({ x: 0, y: 0, w: 100, h: 50 }, 400, 300);
    const before = { snap: c.snapshot(), fit: c.fitMemory() };
    c.zoomAt({ x: 3, y: 4 }, factor);
    assert.deepEqual({ snap: c.snapshot(), fit: c.fitMemory() }, before, `factor ${factor}`);
  }
  const c = camera();
  c.zoomAt({ x: NaN, y: 0 }, 2);
  assert.equal(c.scale, 1);
});

test("operations ignore non-finite and out-of-range arguments", () => {
  const c = camera(2, 3, 4, 10);
  const before = c.snapshot();
  c.panBy(NaN, 1);
  c.placeWorldAt({ x: Infinity, y: 0 }, { x: 0, y: 0 });
  c.setRotationAt({ x: 0, y: 0 }, NaN);
  c.setRotationAt({ x: 0, y: 0 }, 30, -1);
  c.rotateAt({ x: 0, y: 0 }, Infinity);
  c.fit({ x: 0, y: 0, w: 0, h: 10 }, 100, 100);
  c.fit({ x: 0, y: 0, w: 10, h: 10 }, 100, 100, 0);
  c.fit({ x: 0, y: 0, w: 10, h: 10 }, -5, 100);
  for (const bad of [{ scale: 0, tx: 0, ty: 0 }, { scale: -1, tx: 0, ty: 0 }, { scale: 1, tx: NaN, ty: 0 },
    { scale: 1, tx: 0, ty: 0, rotationDegrees: Infinity }]) c.restore(bad);
  c.resize(0, 100, 50, 50);
  assert.deepEqual(c.snapshot(), before);
});

test("rotation keeps the world point under the anchor and snaps", () => {
  const c = camera(2, 50, 60);
  const p = { x: 200, y: 150 };
  const under = c.screenToWorld(p);
  c.rotateAt(p, 37);
  assert.equal(c.angle, 37);
  assertNearPoint(c.screenToWorld(p), under);
  c.rotateAt(p, 1, 15); // 38 → 45 when snapping to 15
  assert.equal(c.angle, 45);
  assertNearPoint(c.screenToWorld(p), under);
  c.resetRotation(p);
  assert.equal(c.angle, 0);
  assertNearPoint(c.screenToWorld(p), under);
  assert.deepEqual(Object.keys(c.snapshot()), ["scale", "tx", "ty"], "no rotation field at 0°");
});

test("fit centres the rectangle, accounts for rotation and survives resizes while untouched", () => {
  const c = new ViewCamera();
  const rect = { x: 100, y: 50, w: 400, h: 200 };
  c.fit(rect, 800, 600, 0.9);
  assert.equal(c.scale, (800 / 400) * 0.9);
  assertNearPoint(c.worldToScreen({ x: 300, y: 150 }), { x: 400, y: 300 });
  // Rotated a quarter turn, the tall extent is the rectangle's width.
  c.setRotationAt({ x: 400, y: 300 }, 90);
  c.fit(rect, 800, 600, 1);
  assert.equal(c.scale, 600 / 400);
  assertNearPoint(c.worldToScreen({ x: 300, y: 150 }), { x: 400, y: 300 });

  // At 45° both extents are (w + h)/√2, and the rectangle's screen bounds fill the view's height at pad 1.
  c.setRotationAt({ x: 0, y: 0 }, 45);
  c.fit(rect, 800, 600, 1);
  assert.ok(near(c.scale, 600 / (600 / Math.SQRT2)));
  const b = c.worldRectToScreenBounds(rect);
  assert.ok(near(b.h, 600) && near(b.y, 0) && near(b.x + b.w / 2, 400), JSON.stringify(b));
  const back = c.screenRectToWorldBounds({ x: 0, y: 0, w: 800, h: 600 });
  assert.ok(near(back.x + back.w / 2, 300) && near(back.y + back.h / 2, 150), "the view's world bounds centre on the rectangle");

  // Untouched: a window resize fits the same rectangle again.
  const f = new ViewCamera();
  f.fit(rect, 800, 600);
  f.resize(1000, 700, 800, 600);
  const again = new ViewCamera();
  again.fit(rect, 1000, 700);
  assert.deepEqual(f.snapshot(), again.snapshot());
  assert.deepEqual(f.fitMemory()?.world, rect);
  // A one-pixel pan: the view keeps its centre instead, and forgets the fit.
  f.panBy(1, 0);
  const s = f.snapshot();
  f.resize(1200, 500, 1000, 700);
  assert.deepEqual(f.snapshot(), { scale: s.scale, tx: s.tx + 100, ty: s.ty - 100 });
  assert.equal(f.fitMemory(), null);
  // No old size known: nothing moves.
  const n = camera(1, 5, 5);
  n.resize(300, 300, 0, 0);
  assert.deepEqual(n.snapshot(), { scale: 1, tx: 5, ty: 5 });
});

test("snapshots and fit memories are copies", () => {
  const c = new ViewCamera();
  const rect = { x: 0, y: 0, w: 10, h: 10 };
  c.fit(rect, 100, 100);
  rect.w = 999;
  const m = c.fitMemory()!;
  m.world.w = 5;
  m.state.scale = 3;
  assert.equal(c.fitMemory()!.world.w, 10);
  assert.equal(c.fitMemory()!.state.scale, c.scale);
  const s = c.snapshot();
  c.zoomAt({ x: 0, y: 0 }, 2);
  assert.equal(c.fitMemory(), null, "zooming forgets the fit");
  c.restoreFitMemory(m);
  assert.deepEqual(c.fitMemory(), m);
  c.restore({ ...s, scale: 1000, rotationDegrees: 540 });
  assert.deepEqual([c.scale, c.angle, c.fitMemory()], [64, -180, null]);
});

test("zoom steps", () => {
  for (const [percent, up, down] of [
    [99.95, 125, 75], [100, 125, 75], [100.05, 125, 75], [6400, 6400, 4800], [2, 3, 2], [1, 2, 2],
    [7000, 6400, 6400], [130, 150, 125],
  ] as const) {
    assert.equal(nextZoomStepUp(percent), up, `up from ${percent}`);
    assert.equal(nextZoomStepDown(percent), down, `down from ${percent}`);
  }
});

test("niceStep, ruler ticks and the grid step", () => {
  for (const [v, expected] of [[1, 1], [1.49, 1], [1.5, 2], [2.99, 2], [3, 5], [6.9, 5], [7, 10], [64, 50],
    [0.032, 0.05], [0.0249, 0.02], [0, 1e-6], [-5, 1e-6]] as const) {
    assert.ok(near(niceStep(v), expected), `niceStep(${v}) = ${niceStep(v)}`);
  }
  assert.equal(rulerTickStep(1), 50);
  assert.equal(rulerTickStep(64), 1, "never under a pixel");
  // 64 px at 72 dpi is 0.89 in: a 1 inch step is 72 pixels.
  assert.ok(near(rulerTickStep(1, "in", 72), 72));
  // 64 px at 300 dpi is 5.4 mm: a 5 mm step.
  assert.ok(near(rulerTickStep(1, "mm", 300), (5 * 300) / 25.4));
  assert.equal(gridStep(1), 20);
  assert.equal(gridStep(0.1), 200);
});

test("canvas bounds leave out the component shelf; visibility counts touching", () => {
  assert.deepEqual(canvasBounds([]), { x: 0, y: 0, w: 800, h: 600 });
  assert.deepEqual(canvasBounds([{ frame: { x: -100000, y: -100000, w: 2000, h: 2000 }, role: "components" }]),
    { x: 0, y: 0, w: 800, h: 600 });
  assert.deepEqual(canvasBounds([
    { frame: { x: 10, y: 20, w: 100, h: 50 } }, { frame: { x: -5, y: 40, w: 10, h: 100 } },
    { frame: { x: -100000, y: -100000, w: 2000, h: 2000 }, role: "components" },
  ]), { x: -5, y: 20, w: 115, h: 120 });
  const c = camera(1, 0, 0);
  assert.equal(surfaceInView(c, { x: 100, y: 0, w: 10, h: 10 }, 100, 100), true, "touching the right edge");
  assert.equal(surfaceInView(c, { x: 100.5, y: 0, w: 10, h: 10 }, 100, 100), false);
  assert.equal(surfaceInView(c, { x: -20, y: -20, w: 10, h: 10 }, 100, 100, [1, 0, 0, 1, 15, 15]), true, "its own transform");
});
