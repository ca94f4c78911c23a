import { test } from "node:test";
import assert from "node:assert/strict";
import { PREFS_KEY, defaultPrefs, mergePrefs, readPrefs, resetSection, updatePrefs, type KeyValueStore } from "../../src/shell/prefs";

class MemoryStore implements KeyValueStore {
  map = new Map<string, string>();
  getItem(k: string) { return this.map.get(k) ?? null; }
  setItem(k: string, v: string) { this.map.set(k, v); }
  removeItem(k: string) { this.map.delete(k); }
}

test("stored sections merge over the defaults one section at a time, then clamp", () => {
  const cases: [string, unknown, (p: ReturnType<typeof mergePrefs>) => unknown, unknown][] = [
    ["nothing stored", null, (p) => p, defaultPrefs()],
    ["not a record", [1, 2], (p) => p.general.historyStates, 200],
    ["history below range", { general: { historyStates: 20 } }, (p) => p.general.historyStates, 50],
    ["history above range", { general: { historyStates: 9999 } }, (p) => p.general.historyStates, 500],
    ["history rounded", { general: { historyStates: 123.6 } }, (p) => p.general.historyStates, 124],
    ["history not a number", { general: { historyStates: "300" } }, (p) => p.general.historyStates, 200],
    ["other keys of a section survive", { general: { historyStates: 80 } }, (p) => [p.general.showWelcomeOnLaunch, p.general.uiSize], [true, "default"]],
    ["unknown ui size", { general: { uiSize: "huge" } }, (p) => p.general.uiSize, "default"],
    ["user name trimmed and cut", { general: { userName: `  ${"x".repeat(100)}  ` } }, (p) => p.general.userName, "x".repeat(80)],
    ["autosave merged key by key", { general: { autosave: { intervalSec: 5, keepBackups: 70.2 } } },
      (p) => p.general.autosave, { enabled: true, mode: "backup", intervalSec: 10, namingPattern: "{name} — {date} {time}", keepBackups: 50 }],
    ["other sections kept whole", { canvas: { grid: 8 }, bogus: { a: 1 } }, (p) => [p.canvas, "bogus" in p], [{ grid: 8 }, false]],
    ["a section that is not a record", { general: 5 }, (p) => p.general, defaultPrefs().general],
  ];
  for (const [name, stored, pick, expected] of cases) assert.deepEqual(pick(mergePrefs(stored)), expected, name);
});

test("reads and writes survive broken storage and keep other sections", () => {
  const store = new MemoryStore();
  store.setItem(PREFS_KEY, "{not json");
  assert.deepEqual(readPrefs(store), defaultPrefs());
  const throwing: KeyValueStore = { getItem() { throw new Error("denied"); }, setItem() { throw new Error("full"); }, removeItem() {} };
  assert.deepEqual(readPrefs(throwing), defaultPrefs());
  assert.equal(updatePrefs("general", { historyStates: 300 }, throwing).general.historyStates, 300);

  updatePrefs("canvas", { grid: 4 }, store);
  updatePrefs("general", { historyStates: 1000, showWelcomeOnLaunch: false }, store);
  const stored = JSON.parse(store.getItem(PREFS_KEY)!);
  assert.equal(stored.general.historyStates, 500);
  assert.equal(stored.general.showWelcomeOnLaunch, false);
  assert.deepEqual(stored.canvas, { grid: 4 });
  const reset = resetSection("general", store);
  assert.deepEqual(reset.general, defaultPrefs().general);
  assert.deepEqual(readPrefs(store).canvas, { grid: 4 });
});
