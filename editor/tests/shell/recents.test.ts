import { test } from "node:test";
import assert from "node:assert/strict";
import { NativeFileHandle, setInvoke } from "../../src/native/files";
import { MAX_RECENTS, withRecent, withoutRecent, type RecentEntry } from "../../src/shell/recents";

// Paths that differ only by letter case on a drive are one file; the host is asked otherwise.
setInvoke(async (command, payload: any) => (command === "native_same_entry" ? payload.a === payload.b : null));
const entry = (name: string, path: string | null): RecentEntry =>
  ({ name, handle: path ? new NativeFileHandle(path) : null, openedAt: 0, width: 1, height: 1 });

test("recent files are one entry per file, newest first, at most ten", async () => {
  let list: RecentEntry[] = [];
  list = await withRecent(list, entry("Poster", "C:\\Work\\Poster.zarv"));
  list = await withRecent(list, entry("Poster", "D:\\Archive\\Poster.zarv"));
  assert.equal(list.length, 2, "two files of the same name are both kept");
  list = await withRecent(list, entry("Poster", "c:\\work\\POSTER.zarv"));
  assert.deepEqual(list.map((e) => (e.handle as NativeFileHandle).nativePath), ["c:\\work\\POSTER.zarv", "D:\\Archive\\Poster.zarv"]);
  for (let i = 0; i < 12; i++) list = await withRecent(list, entry(`n${i}`, `/docs/n${i}.zarv`));
  assert.equal(list.length, MAX_RECENTS);
  assert.equal(list[0]!.name, "n11");
  list = await withoutRecent(list, entry("n5", "/docs/n5.zarv"));
  assert.equal(list.some((e) => e.name === "n5"), false);
  assert.equal(list.length, MAX_RECENTS - 1);
});
