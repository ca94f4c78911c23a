// The frame loop under a hand-driven clock: when it draws, what it asks for, how it stops and
// restarts, and how drawing errors are reported.
import { test } from "node:test";
import assert from "node:assert/strict";
import { FrameLoop, type DrawRequest, type FrameLoopHost } from "../../src/stage/frame-loop";

function harness(draw?: (r: DrawRequest) => void, extra: Partial<FrameLoopHost> = {}) {
  let time = 0;
  let pending: ((t: number) => void) | null = null;
  const draws: DrawRequest[] = [];
  const toasts: string[] = [];
  const logs: string[] = [];
  const huds: string[] = [];
  let marks = 0;
  const host: FrameLoopHost = {
    requestFrame: (cb) => {
      pending = cb;
      return 1;
    },
    cancelFrame: () => {
      pending = null;
    },
    now: () => time,
    draw: (r) => {
      draws.push(r);
      draw?.(r);
      return { durationMs: 3.25, nodes: 12 };
    },
    toast: (m) => toasts.push(m),
    log: (...parts) => logs.push(String(parts[0])),
    updateHud: (t) => huds.push(t),
    markInteractive: () => {
      marks += 1;
    },
    ...extra,
  };
  const loop = new FrameLoop(host);
  /** Runs animation frames every 16 ms for `ms`. */
  const advance = (ms: number) => {
    const end = time + ms;
    while (time + 16 <= end) {
      time += 16;
      const cb = pending;
      pending = null;
      cb?.(time);
    }
    time = end;
  };
  return { loop, draws, toasts, logs, huds, advance, marks: () => marks, armed: () => pending !== null };
}

test("draws on request, on a soft wake and on the idle refresh, and otherwise not at all", () => {
  const h = harness();
  h.loop.start();
  h.advance(16);
  assert.equal(h.draws.length, 1, "the first frame draws");
  assert.deepEqual([h.draws[0]!.sceneDirty, h.draws[0]!.refine], [true, false]);
  h.advance(160);
  assert.equal(h.draws.length, 1, "nothing asked, nothing drawn");
  h.loop.wake();
  h.advance(16);
  assert.equal(h.draws.length, 2);
  assert.deepEqual([h.draws[1]!.sceneDirty, h.draws[1]!.refine], [false, false], "a soft wake is not a dirty scene");
  h.advance(300);
  assert.equal(h.draws.length, 3, "the idle refresh draws after 250 ms");
  assert.deepEqual([h.draws[2]!.sceneDirty, h.draws[2]!.refine], [false, true], "and may refine");
  h.loop.requestRender();
  h.loop.requestRender();
  h.advance(16);
  assert.equal(h.draws.length, 4, "requests between frames draw once");
});

test("the stage size is read at the start of every running frame, before drawing, and its failure does not stop the frame", () => {
  const order: string[] = [];
  let fail = false;
  const h = harness(() => order.push("draw"), {
    beforeFrame: () => {
      order.push("size");
      if (fail) throw new Error("stage gone");
    },
  });
  h.loop.start();
  h.advance(32);
  assert.deepEqual(order, ["size", "draw", "size"], "the size is read even when nothing is drawn");
  h.loop.pause();
  h.advance(64);
  assert.equal(order.length, 3, "not while paused");
  h.loop.resume();
  fail = true;
  h.loop.requestRender();
  h.advance(16);
  assert.deepEqual(order.slice(3), ["size", "draw"]);
  assert.deepEqual(h.toasts, ["Render error (recovered): stage gone"]);
});

test("the first completed frame marks the stage interactive once, and the heads-up line counts frames", () => {
  const h = harness();
  h.loop.start();
  h.advance(16);
  for (let i = 0; i < 40; i++) {
    h.loop.requestRender();
    h.advance(16);
  }
  assert.equal(h.marks(), 1);
  assert.ok(h.huds.length >= 1);
  assert.match(h.huds[0]!, /^\d+ fps · 3\.3 ms · 12 nodes$/);
});

test("covers stop the loop; the last release draws again; pause only re-arms; teardown is final", () => {
  const h = harness();
  h.loop.start();
  h.advance(16);
  const a = h.loop.coverCanvas();
  const b = h.loop.coverCanvas();
  assert.equal(h.loop.running, false);
  h.advance(400);
  assert.equal(h.draws.length, 1);
  a();
  a();
  assert.equal(h.loop.running, false, "a release works once; one cover is still held");
  b();
  h.advance(16);
  assert.equal(h.draws.length, 2, "the last release requests a render");
  h.loop.pause();
  h.loop.requestRender();
  h.advance(400);
  assert.equal(h.draws.length, 2, "paused: no drawing");
  assert.equal(h.armed(), true, "but the loop stays armed");
  h.loop.resume();
  h.advance(16);
  assert.equal(h.draws.length, 3);
  h.loop.teardown();
  h.loop.requestRender();
  h.advance(400);
  assert.equal(h.draws.length, 3);
  h.loop.coverCanvas()();
  assert.equal(h.loop.running, false, "nothing restarts a torn-down loop");
});

test("a drawing error is shown once and its repeats are counted", () => {
  const h = harness(() => {
    throw new Error("boom");
  });
  h.loop.start();
  for (let i = 0; i < 121; i++) {
    h.loop.requestRender();
    h.advance(16);
  }
  assert.deepEqual(h.toasts, ["Render error (recovered): boom"]);
  assert.deepEqual(h.logs, [
    "[render] frame draw threw:",
    "[render] frame draw threw (×60 repeats):",
    "[render] frame draw threw (×120 repeats):",
  ]);
  assert.equal(h.loop.running, true, "the loop goes on");
  assert.equal(h.marks(), 0, "no frame completed");
});
