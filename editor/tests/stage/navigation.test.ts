import { test } from "node:test";
import assert from "node:assert/strict";
import { ViewCamera, type Rect } from "../../src/stage/camera";
import {
  EdgeScroller, FlickSampler, Glide, PanController, ViewZoom, applyWheel, edgeSpeed,
  type Clock, type GestureHost, type PointerInput,
} from "../../src/stage/navigation";
import { builtinActions } from "../../src/actions/builtin";
import { ACTION_CATEGORIES, DEFAULT_CHORDS } from "../../src/actions/catalogue";
import { ActionRegistry, EMPTY_CONTEXT } from "../../src/actions/registry";
import { StageView, ZoomField, parseZoomInput, scrubZoomPercent, viewActions, type StageHost } from "../../src/stage/view";

/** A clock the test drives by hand: frames and timers run when `advance` passes them. */
class ManualClock implements Clock {
  t = 0;
  #next = 1;
  frames = new Map<number, (t: number) => void>();
  timers = new Map<number, { at: number; cb: () => void }>();
  now = (): number => this.t;
  requestFrame = (cb: (t: number) => void): number => { const id = this.#next++; this.frames.set(id, cb); return id; };
  cancelFrame = (id: number): void => { this.frames.delete(id); };
  setTimer = (cb: () => void, ms: number): number => { const id = this.#next++; this.timers.set(id, { at: this.t + ms, cb }); return id; };
  clearTimer = (id: number): void => { this.timers.delete(id); };
  frame(dt = 16): void {
    this.advance(dt);
    const due = [...this.frames.values()];
    this.frames.clear();
    for (const cb of due) cb(this.t);
  }
  advance(ms: number): void {
    this.t += ms;
    for (const [id, timer] of [...this.timers]) if (timer.at <= this.t) { this.timers.delete(id); timer.cb(); }
  }
}

function gestureHost(bounds: Rect = { x: 0, y: 0, w: 800, h: 600 }) {
  const clock = new ManualClock();
  const camera = new ViewCamera();
  let renders = 0;
  const live = new Set<() => void>();
  const host: GestureHost = {
    camera, clock,
    stageSize: () => ({ cssW: 400, cssH: 300 }),
    canvasBounds: () => bounds,
    requestRender: () => { renders++; },
    registerLiveDrag: (cancel) => { live.add(cancel); return () => live.delete(cancel); },
  };
  return { host, clock, camera, live, renders: () => renders };
}

const ptr = (x: number, y: number, extra: Partial<PointerInput> = {}): PointerInput =>
  ({ x, y, button: 0, altKey: false, movementX: 0, movementY: 0, timeStamp: 0, ...extra });

test("the wheel zooms about the pointer or pans, in pixels whatever the delta mode", () => {
  const base = { x: 100, y: 50, deltaX: 0, deltaY: 0, shiftKey: false, ctrlKey: false, metaKey: false };
  const zoomPrefs = { wheelZoom: true, flickPan: true }, panPrefs = { wheelZoom: false, flickPan: true };
  const cases: [string, object, typeof zoomPrefs, { scale?: number; tx?: number; ty?: number }][] = [
    ["pixels zoom", { deltaY: -100, deltaMode: 0 }, zoomPrefs, { scale: Math.exp(0.15) }],
    ["three lines zoom like 48 pixels", { deltaY: 3, deltaMode: 1 }, zoomPrefs, { scale: Math.exp(-48 * 0.0015) }],
    ["Ctrl zooms while the wheel pans", { deltaY: -100, deltaMode: 0, ctrlKey: true }, panPrefs, { scale: Math.exp(0.15) }],
    ["pixels pan", { deltaX: 5, deltaY: 10, deltaMode: 0 }, panPrefs, { scale: 1, tx: -5, ty: -10 }],
    ["lines pan 16 px each", { deltaX: 1, deltaY: 2, deltaMode: 1 }, panPrefs, { scale: 1, tx: -16, ty: -32 }],
    ["a page pans one canvas height", { deltaY: 1, deltaMode: 2 }, panPrefs, { scale: 1, tx: 0, ty: -300 }],
    ["Shift pans sideways", { deltaX: 7, deltaY: 3, deltaMode: 1, shiftKey: true }, panPrefs, { scale: 1, tx: -48, ty: 0 }],
  ];
  for (const [name, e, prefs, expected] of cases) {
    const c = new ViewCamera();
    const before = c.screenToWorld({ x: 100, y: 50 });
    applyWheel(c, { ...base, ...e } as never, prefs, 300);
    assert.ok(Math.abs(c.scale - expected.scale!) < 1e-12, `${name}: scale ${c.scale}`);
    if (expected.tx !== undefined) assert.deepEqual([c.tx, c.ty], [expected.tx, expected.ty], name);
    else {
      const after = c.screenToWorld({ x: 100, y: 50 });
      assert.ok(Math.abs(after.x - before.x) < 1e-9 && Math.abs(after.y - before.y) < 1e-9, `${name}: anchor`);
    }
  }
});

test("flick velocity is the summed movement over the span, zero when stale or instantaneous", () => {
  const cases: [string, [number, number, number][], number, { x: number; y: number }][] = [
    ["steady diagonal", [[0, 0, 0], [10, 5, 10], [10, 5, 20], [10, 5, 30]], 30, { x: 1, y: 0.5 }],
    ["old samples drop out", [[500, 500, 0], [0, 0, 200], [4, -8, 210], [4, -8, 220]], 225, { x: 0.4, y: -0.8 }],
    ["pointer still for more than 80 ms", [[0, 0, 0], [10, 0, 10], [10, 0, 20]], 101, { x: 0, y: 0 }],
    ["one sample", [[10, 0, 0]], 0, { x: 0, y: 0 }],
    ["same timestamps", [[3, 0, 50], [10, 0, 50], [10, 0, 50]], 50, { x: 0, y: 0 }],
  ];
  for (const [name, samples, t, expected] of cases) {
    const s = new FlickSampler();
    for (const [dx, dy, at] of samples) s.add(dx, dy, at);
    const v = s.velocity(t);
    assert.ok(Math.abs(v.x - expected.x) < 1e-12 && Math.abs(v.y - expected.y) < 1e-12, `${name}: ${JSON.stringify(v)}`);
  }
});

test("a glide covers the integral of its decay and stops slow, and a pan release starts it", () => {
  const { camera, clock, host } = gestureHost();
  const glide = new Glide(camera, clock, () => {});
  assert.equal(glide.start({ x: 0.2, y: 0 }, 0), false, "too slow to glide");
  assert.equal(glide.start({ x: 2, y: -1 }, 0), true);
  let frames = 0;
  while (glide.running && frames < 1000) { clock.frame(16); frames++; }
  // Total distance: v·160/ln 2 less the tail below 0.02 px/ms.
  const full = 2 * 160 / Math.LN2;
  assert.ok(camera.tx > full - 0.02 * 160 / Math.LN2 * 1.01 && camera.tx < full, `tx ${camera.tx}`);
  assert.ok(Math.abs(camera.ty + camera.tx / 2) < 1e-9, "direction kept");
  // Long frames count as 50 ms: exactly half the speed after 160 ms worth of them.
  glide.start({ x: 1, y: 0 }, clock.t);
  for (let i = 0; i < 2; i++) clock.frame(400);
  assert.ok(Math.abs(glide.velocity.x - 0.5 ** (100 / 160)) < 1e-12);
  glide.stop();

  const pan = new PanController(host, new ViewZoom(host));
  pan.spaceHeld = true;
  assert.equal(pan.cursor(), "grab");
  assert.ok(pan.press(ptr(100, 100, { button: 1, timeStamp: 0 })));
  assert.equal(pan.cursor(), "grabbing");
  for (let t = 10; t <= 50; t += 10) pan.move(ptr(100 + t, 100, { button: 1, movementX: 10, timeStamp: t }));
  pan.release(ptr(150, 100, { button: 1, timeStamp: 55 }));
  assert.ok(pan.glide.running);
  pan.stopGlide();
  assert.equal(pan.glide.running, false);
  // Held still for more than 80 ms before release: no glide.
  pan.press(ptr(100, 100, { button: 1, timeStamp: 1000 }));
  for (let t = 1010; t <= 1050; t += 10) pan.move(ptr(100, 100, { button: 1, movementX: 10, timeStamp: t }));
  pan.release(ptr(150, 100, { button: 1, timeStamp: 1140 }));
  assert.equal(pan.glide.running, false);
});

test("hold-to-zoom: a click steps about the press point, a drag zooms continuously, a cancel puts the view back", () => {
  const { host, camera, live } = gestureHost();
  const zoom = new ViewZoom(host);
  camera.fit({ x: 0, y: 0, w: 400, h: 300 }, 400, 300, 0.9995); // 99.95 %
  const fitted = camera.fitMemory();
  const p = { x: 120, y: 80 };
  const under = camera.screenToWorld(p);
  assert.equal(zoom.zoomPress(ptr(p.x, p.y)), false, "not armed");
  zoom.armOnce();
  assert.equal(zoom.cursor(), "zoom-in");
  assert.ok(zoom.zoomPress(ptr(p.x, p.y)));
  assert.equal(zoom.armed, false, "one click only");
  zoom.release(ptr(p.x, p.y));
  assert.equal(camera.scale, 1.25);
  const after = camera.screenToWorld(p);
  assert.ok(Math.abs(after.x - under.x) < 1e-9 && Math.abs(after.y - under.y) < 1e-9);

  zoom.setHeld(true);
  assert.ok(zoom.zoomPress(ptr(p.x, p.y, { altKey: true })));
  assert.equal(zoom.cursor(), "zoom-out");
  zoom.release(ptr(p.x, p.y));
  assert.equal(camera.scale, 1);

  camera.fit({ x: 0, y: 0, w: 400, h: 300 }, 400, 300, 0.5);
  const start = camera.snapshot();
  zoom.zoomPress(ptr(p.x, p.y));
  zoom.move(ptr(p.x + 3, p.y)); // within the threshold
  assert.deepEqual(camera.snapshot(), start);
  zoom.move(ptr(p.x + 50, p.y));
  zoom.move(ptr(p.x + 100, p.y));
  assert.equal(zoom.cursor(), "ew-resize");
  assert.ok(Math.abs(camera.scale - 0.5 * Math.exp(1)) < 1e-12, "measured from the start, not accumulated");
  assert.equal(live.size, 1);
  for (const cancel of [...live]) cancel();
  assert.deepEqual(camera.snapshot(), start);
  assert.ok(camera.fitMemory() !== null && fitted !== null, "fit memory restored");
  assert.equal(zoom.state, "none");
  assert.equal(live.size, 0);
});

test("the zoom key: a tap arms one click, held it zooms every click until let go", () => {
  const { host } = gestureHost();
  const zoom = new ViewZoom(host);
  const click = () => {
    const took = zoom.zoomPress(ptr(10, 10));
    if (took) zoom.release(ptr(10, 10));
    return took;
  };
  zoom.keyDown();
  zoom.keyUp();
  assert.deepEqual([click(), click()], [true, false], "a tap: one click");
  zoom.keyDown();
  assert.deepEqual([click(), click()], [true, true], "held: every click");
  zoom.keyUp();
  assert.deepEqual([zoom.armed, click()], [false, false], "let go after clicking: disarmed");
  zoom.keyUp();
  assert.equal(zoom.armed, false, "a key-up without a key-down arms nothing");
});

test("bird's-eye overview: a long press opens it, the aim lands at the view centre on release", () => {
  const bounds = { x: -1000, y: -500, w: 4000, h: 2000 };
  const { host, camera, clock } = gestureHost(bounds);
  const zoom = new ViewZoom(host);
  const pan = new PanController(host, zoom);
  pan.handTool = true;
  camera.restore({ scale: 2, tx: 0, ty: 0 });

  // Moving early turns the press into a pan of the whole distance.
  pan.press(ptr(100, 100));
  assert.equal(zoom.state, "hold");
  pan.move(ptr(102, 101));
  assert.equal(camera.tx, 0);
  pan.move(ptr(110, 104, { movementX: 8, movementY: 3 }));
  assert.deepEqual([camera.tx, camera.ty, zoom.state], [10, 4, "none"]);
  clock.advance(600);
  assert.equal(zoom.state, "none", "the timer was cancelled");
  pan.release(ptr(110, 104, { timeStamp: 600 }));

  camera.restore({ scale: 2, tx: 0, ty: 0 });
  pan.press(ptr(100, 100));
  clock.advance(500);
  assert.equal(zoom.state, "overview");
  assert.equal(pan.panning, false, "the pan was aborted");
  // The union of the visible area and the canvas fitted at 0.9: 400/4000·0.9 = 0.09 < 2/2.
  assert.ok(Math.abs(camera.scale - 0.09) < 1e-12);
  assert.equal(zoom.cursor(), "crosshair");
  pan.move(ptr(300, 200));
  const aimed = camera.screenToWorld({ x: 300, y: 200 });
  const aim = zoom.aimRect!;
  assert.ok(Math.abs(aim.w - 400 * 0.045) < 1e-9 && Math.abs(aim.x + aim.w / 2 - 300) < 1e-9);
  pan.release(ptr(300, 200));
  assert.equal(camera.scale, 2);
  const centre = camera.screenToWorld({ x: 200, y: 150 });
  assert.ok(Math.abs(centre.x - aimed.x) < 1e-9 && Math.abs(centre.y - aimed.y) < 1e-9);

  // Alt opens at once; a cancel restores the view and its fit.
  camera.fit({ x: 0, y: 0, w: 100, h: 100 }, 400, 300);
  const before = { s: camera.snapshot(), f: camera.fitMemory() };
  pan.press(ptr(50, 50, { altKey: true }));
  assert.equal(zoom.state, "overview");
  pan.cancel();
  assert.deepEqual({ s: camera.snapshot(), f: camera.fitMemory() }, before);
});

test("edge auto-scroll: band, speed and per-frame pan", () => {
  for (const [pos, size, band, expected] of [
    [0, 400, 24, -(60 + 14 * 24)], [10, 400, 24, -(60 + 14 * 14)], [24, 400, 24, 0], [200, 400, 24, 0],
    [395, 400, 8, 60 + 14 * 3], [-500, 400, 24, -2400], [5, 40, 24, -(60 + 14 * 5)], // band capped at a quarter
  ] as const) assert.equal(edgeSpeed(pos, size, band), expected, `${pos} in ${size}, band ${band}`);

  const { host, camera, clock } = gestureHost();
  const shifts: number[][] = [];
  const scroller = new EdgeScroller(host, (dx, dy) => shifts.push([dx, dy]));
  const drag = { pointer: { x: 2, y: 150 }, press: { x: 100, y: 150 }, leftDown: true, panning: false, kind: "paint" as const };
  scroller.update({ ...drag, pointer: { x: 2, y: 150 }, press: { x: 1, y: 150 } });
  assert.equal(scroller.running, false, "not 3 px from the press yet");
  scroller.update({ ...drag, panning: true });
  assert.equal(scroller.running, false, "a pan is running");
  scroller.update(drag);
  assert.ok(scroller.running);
  clock.frame(16); // first frame: dt 0
  clock.frame(20);
  clock.frame(200); // clamped to 50 ms
  const v = 60 + 14 * 6;
  assert.deepEqual(shifts.map(([dx]) => dx), [0, v * 0.02, v * 0.05]);
  assert.ok(Math.abs(camera.tx - v * 0.07) < 1e-9);
  scroller.update({ ...drag, pointer: { x: 200, y: 150 } });
  assert.equal(scroller.running, false);
});

function stageHost(overrides: Partial<StageHost> = {}) {
  const toasts: string[] = [];
  let size: { width: number; height: number } | null = { width: 800, height: 600 };
  let backing = { width: 0, height: 0 };
  const host: StageHost = {
    stageSize: () => size,
    devicePixelRatio: () => 2,
    backingSize: () => backing,
    resizeBackend: (w, h, dpr) => { backing = { width: Math.round(w * dpr), height: Math.round(h * dpr) }; },
    requestRender: () => {},
    toast: (m) => toasts.push(m),
    prefs: () => ({ wheelZoom: false, flickPan: true }),
    canvasBounds: () => ({ x: 0, y: 0, w: 1600, h: 1200 }),
    selectionBoxes: () => [],
    currentViewSurface: () => null,
    focusSurface: () => {},
    gestureInFlight: () => false,
    shortcutLabel: () => "Ctrl+]",
    ...overrides,
  };
  return { host, toasts, setSize: (s: typeof size) => { size = s; } };
}

test("the stage view: resize limits, zoom commands, rotation and messages", async () => {
  const { host, toasts, setSize } = stageHost();
  const view = new StageView(host);
  view.resize();
  assert.deepEqual([view.cssW, view.cssH, view.dpr, host.backingSize()], [800, 600, 2, { width: 1600, height: 1200 }]);
  for (const bad of [{ width: 0, height: 0 }, { width: 20000, height: 10 }, { width: 10, height: NaN }]) {
    setSize(bad);
    view.resize();
    assert.deepEqual([view.cssW, view.cssH], [800, 600], JSON.stringify(bad));
  }
  setSize({ width: 800, height: 600 });

  view.zoomFitView();
  assert.equal(view.camera.scale, 0.45);
  view.camera.restore({ scale: 0.9995, tx: 0, ty: 0 });
  view.zoomIn();
  assert.equal(view.camera.scale, 1.25);
  view.camera.restore({ scale: 64, tx: 0, ty: 0 });
  view.zoomIn();
  assert.equal(view.camera.scale, 64);
  view.camera.restore({ scale: 0.02, tx: 0, ty: 0 });
  view.zoomOut();
  assert.equal(view.camera.scale, 0.02);

  view.fitSurfaceInWindow();
  view.zoomToSelection(); // nothing selected: nothing happens, no message
  view.setCanvasViewRotation(-190.456);
  assert.ok(Math.abs(view.camera.angle - 169.544) < 1e-9);
  const busy = new StageView({ ...host, gestureInFlight: () => true });
  busy.setCanvasViewRotation(30);
  assert.equal(busy.camera.angle, 0);
  assert.deepEqual(toasts, [
    "No Surface here to fit. Next Surface (Ctrl+]) goes to the first",
    "Canvas view: 169.54°",
    "Finish the current gesture before rotating the view",
  ]);

  // A page of wheel pans by the canvas height.
  view.camera.restore({ scale: 1, tx: 0, ty: 0 });
  view.onWheel({ x: 0, y: 0, deltaX: 0, deltaY: 1, deltaMode: 2, shiftKey: false, ctrlKey: false, metaKey: false });
  assert.equal(view.camera.ty, -600);

  // The rotate prompt: validation text, and answers dropped when the document changed meanwhile.
  let revision = 1;
  let validation: string | null = "";
  const prompting = new StageView(host);
  const rotateAction = (answer: string, changesDocument: boolean) => viewActions(prompting, {
    ...host, documentRevision: () => revision,
    prompt: async (req) => { validation = req.validate("abc"); if (changesDocument) revision++; return answer; },
  }, { armTemporaryZoom: () => {} }).find((a) => a.id === "view.rotateCanvasView")!;
  await rotateAction("45", false).run();
  assert.equal(validation, "Enter a finite angle in degrees");
  assert.equal(prompting.camera.angle, 45);
  await rotateAction("90", true).run();
  assert.equal(prompting.camera.angle, 45);
});

test("the zoom field reads absolute and relative percentages", () => {
  for (const [text, expected] of [["150", 150], ["150%", 150], [" +25 ", 125], ["-10%", 90], ["1e9", 6400],
    ["0", 2], [".5", 2], ["abc", null], ["", null], ["12px", null]] as const) {
    assert.equal(parseZoomInput(text, 100), expected, JSON.stringify(text));
  }
  assert.deepEqual([scrubZoomPercent(100, 12.4), scrubZoomPercent(100, -500), scrubZoomPercent(6000, 1000)], [112, 2, 6400]);
});

test("the zoom field: edit, step, cancel and scrub", () => {
  const { host } = stageHost();
  const view = new StageView(host);
  view.resize();
  let menus = 0;
  const field = new ZoomField(view, () => { menus++; });
  field.click();
  assert.equal(menus, 1);
  assert.ok(field.labelKey("4"));
  assert.deepEqual([field.mode, field.text], ["editing", "4"]);
  field.input("400%");
  field.editKey("Enter");
  assert.deepEqual([field.mode, view.camera.scale, field.label()], ["label", 4, "400%"]);
  field.doubleClick();
  field.input("bogus");
  field.editKey("Enter");
  assert.deepEqual([field.mode, field.invalid, view.camera.scale], ["editing", true, 4], "bad text keeps the input open");
  field.editKey("ArrowUp");
  assert.deepEqual([field.text, view.camera.scale], ["600", 6]);
  field.editKey("ArrowDown", true);
  assert.deepEqual([field.mode, menus], ["label", 2], "Alt+Down opens the menu");
  field.labelKey("F2");
  field.input("+1000");
  field.editKey("Escape");
  assert.deepEqual([field.mode, view.camera.scale], ["label", 6]);

  view.camera.fit({ x: 0, y: 0, w: 800, h: 600 }, 800, 600, 1);
  const start = { s: view.camera.snapshot(), f: view.camera.fitMemory() };
  field.scrubStart(100);
  field.scrubMove(150);
  assert.equal(field.label(), "150%");
  field.scrubMove(-1e6);
  assert.equal(field.label(), "2%");
  field.scrubCancel();
  assert.deepEqual({ s: view.camera.snapshot(), f: view.camera.fitMemory() }, start, "view and fit memory back");
});

test("the view actions register with the catalogue's categories, titles and chords", () => {
  const { host } = stageHost();
  const registry = new ActionRegistry();
  let armed = 0;
  for (const def of viewActions(new StageView(host), host, { armTemporaryZoom: () => { armed++; } })) {
    assert.ok(registry.register(def), def.id);
    assert.equal(def.category, ACTION_CATEGORIES[def.id], `${def.id} category`);
    const chords = DEFAULT_CHORDS[def.id];
    if (chords) assert.deepEqual([def.title, def.defaultKeys], [chords.title, chords.keys], def.id);
  }
  const editing = { ...EMPTY_CONTEXT, isEditingText: true };
  assert.equal(registry.resolve("KeyZ", editing), undefined, "no temporary zoom while typing");
  assert.equal(registry.resolve("Shift+Digit2", EMPTY_CONTEXT), undefined, "zoom to selection needs a selection");
  assert.ok(registry.run("view.temporaryZoom", EMPTY_CONTEXT));
  assert.equal(armed, 1);

  // Next to the shell's own actions, no chord is claimed twice.
  const noop = () => {};
  const target = new Proxy({}, { get: (_t, key) => (String(key).startsWith("has") || String(key).startsWith("can") ? () => true : noop) });
  for (const def of builtinActions(target as never)) registry.register(def);
  assert.deepEqual(registry.duplicates(), []);
});
