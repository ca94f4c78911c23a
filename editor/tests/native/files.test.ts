// The host's file handles over a command table that answers like the host's file commands,
// on a real temporary folder (the host's own tests cover the commands themselves).
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  NativeDirectoryHandle, NativeFileHandle, encodeHandles, filtersFor, normalisePath, reviveHandles, setInvoke,
  showOpenFilePicker, showSaveFilePicker, type PickerType,
} from "../../src/native/files";

const root = fs.mkdtempSync(path.join(os.tmpdir(), "zarv-native-"));
after(() => fs.rmSync(root, { recursive: true, force: true }));
const calls: { command: string; payload: any; headers?: Record<string, string> }[] = [];
let pickAnswer: unknown = [];

const fail = (name: string, message: string) => Promise.reject({ name, message });
setInvoke(async (command, payload: any, headers) => {
  calls.push({ command, payload, headers });
  const p: string = payload?.path;
  const exists = p !== undefined && fs.existsSync(p);
  switch (command) {
    case "native_stat": {
      if (!exists) return fail("NotFoundError", "The file or folder was not found");
      const st = fs.statSync(p);
      return { kind: st.isDirectory() ? "directory" : "file", size: st.size, lastModified: Math.floor(st.mtimeMs) };
    }
    case "native_read": return exists ? new Uint8Array(fs.readFileSync(p)).buffer : fail("NotFoundError", "The file or folder was not found");
    case "native_write": fs.writeFileSync(decodeURIComponent(headers!["x-zarv-path"]!), payload as Uint8Array); return null;
    case "native_access": return p.startsWith(root);
    case "native_same_entry": return fs.realpathSync(payload.a) === fs.realpathSync(payload.b);
    case "native_create_file": fs.writeFileSync(p, "", { flag: "a" }); return null;
    case "native_make_dir": fs.mkdirSync(p); return null;
    case "native_list": return fs.readdirSync(p, { withFileTypes: true }).map((e) => ({ name: e.name, kind: e.isDirectory() ? "directory" : "file" }));
    case "native_remove": fs.rmSync(p, { recursive: payload.recursive }); return null;
    case "native_pick_open": case "native_pick_save": return pickAnswer;
    default: return fail("TypeError", `no ${command}`);
  }
});

test("a writable sends the whole file in one native_write when it closes", async () => {
  const file = path.join(root, "poster ü.zarv");
  fs.writeFileSync(file, "old contents that are longer");
  const handle = new NativeFileHandle(file);
  const w = await handle.createWritable({ keepExistingData: false });
  await w.write("hello");
  await w.write({ type: "write", position: 8, data: new Uint8Array([65, 66]) });
  await w.write(new Blob(["!"]));
  calls.length = 0;
  assert.equal(fs.readFileSync(file, "utf8"), "old contents that are longer", "nothing is written before close");
  await w.close();
  assert.deepEqual(calls.map((c) => c.command), ["native_write"]);
  assert.equal(calls[0]!.headers!["x-zarv-path"], encodeURIComponent(file));
  assert.deepEqual([...fs.readFileSync(file)], [...Buffer.from("hello"), 0, 0, 0, 65, 66, 33]);
  await assert.rejects(w.write("more"), /The file stream is closed/);
  await assert.rejects(w.close(), /The file stream is closed/);

  const keep = await handle.createWritable({ keepExistingData: true });
  await keep.write({ type: "seek", position: 1 });
  await keep.write("E");
  await keep.truncate(3);
  await keep.close();
  assert.equal(fs.readFileSync(file, "utf8"), "hEl");

  const big = await handle.createWritable();
  await big.write(new Uint8Array(10000).fill(7));
  await big.close();
  assert.equal(fs.statSync(file).size, 10000);

  const read = await handle.getFile();
  assert.deepEqual([read.name, read.size, read.type], ["poster ü.zarv", 10000, ""]);
  assert.equal(read.lastModified, Math.floor(fs.statSync(file).mtimeMs));
  assert.equal((await new NativeFileHandle(path.join(root, "x.PNG")).getFile().catch(() => null)), null);
});

test("directory children: names the host would refuse are refused first", async () => {
  const dir = new NativeDirectoryHandle(root);
  for (const bad of ["", ".", "..", "a/b", "a\\b", "a\0b", "c:d"]) {
    await assert.rejects(dir.getFileHandle(bad, { create: true }), (e: Error) => e instanceof TypeError && e.message === `“${bad}” is not a valid name`);
    await assert.rejects(dir.removeEntry(bad), TypeError);
  }
  await assert.rejects(dir.getFileHandle("absent.png"), (e: DOMException) => e.name === "NotFoundError" && e.message === "“absent.png” was not found");
  const made = await dir.getFileHandle("made.txt", { create: true });
  assert.equal(made.nativePath, path.join(root, "made.txt"));
  const sub = await dir.getDirectoryHandle("sub", { create: true });
  await assert.rejects(dir.getFileHandle("sub"), (e: DOMException) => e.name === "TypeMismatchError");
  await assert.rejects(new NativeFileHandle(sub.nativePath).getFile(), (e: DOMException) => e.message === "“sub” is the wrong kind of entry");
  const names: string[] = [];
  for await (const [name, handle] of dir.entries()) names.push(`${name}:${handle.kind}`);
  assert.ok(names.includes("made.txt:file") && names.includes("sub:directory"), names.join());
  assert.deepEqual(await dir.resolve(new NativeFileHandle(path.join(root, "sub", "a.png"))), ["sub", "a.png"]);
  assert.equal(await dir.resolve(new NativeFileHandle(root + "-other/a.png")), null);
  await dir.removeEntry("sub", { recursive: true });
  assert.equal(fs.existsSync(sub.nativePath), false);
});

test("same entry: Windows paths without case or trailing separators, others ask the host", async () => {
  assert.equal(normalisePath("C:\\Art\\Poster.ZARV\\"), "c:\\art\\poster.zarv");
  assert.equal(normalisePath("\\\\Server\\Share\\A"), "\\\\server\\share\\a");
  assert.equal(normalisePath("/home/Me/"), "/home/Me");
  calls.length = 0;
  assert.equal(await new NativeFileHandle("C:\\Art\\a.zarv").isSameEntry(new NativeFileHandle("c:\\ART\\A.zarv")), true);
  assert.equal(await new NativeFileHandle("C:\\Art\\a.zarv").isSameEntry(new NativeDirectoryHandle("C:\\Art\\a.zarv")), false);
  assert.equal(await new NativeFileHandle("C:\\a").isSameEntry({ kind: "file", nativePath: "C:\\a" }), false);
  assert.deepEqual(calls, []);
  fs.writeFileSync(path.join(root, "real"), "");
  fs.symlinkSync(path.join(root, "real"), path.join(root, "link"));
  assert.equal(await new NativeFileHandle(path.join(root, "link")).isSameEntry(new NativeFileHandle(path.join(root, "real"))), true);
  assert.equal(await new NativeFileHandle(path.join(root, "gone")).isSameEntry(new NativeFileHandle(path.join(root, "real"))), false);
});

test("pickers build the host's filters and a cancel is an AbortError", async () => {
  const types: PickerType[] = [
    { description: "Zarv document", accept: { "application/json": [".zarv", ".ZARV"] } },
    { accept: { "image/*": ["..png", ".jpg"] } },
    { description: "Nothing", accept: {} },
  ];
  assert.deepEqual(filtersFor(types, true), [
    { name: "All supported files", extensions: ["zarv", "png", "jpg"] },
    { name: "Zarv document", extensions: ["zarv"] },
    { name: "Files", extensions: ["png", "jpg"] },
  ]);
  pickAnswer = [];
  await assert.rejects(showOpenFilePicker({ types }), (e: DOMException) => e.name === "AbortError" && e.message === "The user aborted a request.");
  pickAnswer = null;
  await assert.rejects(showSaveFilePicker({ types }), (e: DOMException) => e.name === "AbortError");
  pickAnswer = { path: path.join(root, "out.zarv"), name: "out.zarv" };
  calls.length = 0;
  const saved = await showSaveFilePicker({ types: [types[0]!], suggestedName: "Poster.zarv", startIn: new NativeFileHandle("/x/y.zarv") });
  assert.equal(saved.name, "out.zarv");
  assert.deepEqual(calls[0]!.payload, { options: { filters: [{ name: "Zarv document", extensions: ["zarv"] }], fileName: "Poster.zarv", startIn: "/x/y.zarv" } });
});

test("handles are stored encoded and come back as handles", () => {
  const value = { list: [{ name: "a", handle: new NativeFileHandle("C:\\a.zarv") }], folder: new NativeDirectoryHandle("/home/me"), n: 3 };
  const stored = structuredClone(encodeHandles(value));
  assert.deepEqual(stored, {
    list: [{ name: "a", handle: { __zarvNativeHandle: "file", path: "C:\\a.zarv" } }],
    folder: { __zarvNativeHandle: "directory", path: "/home/me" }, n: 3,
  });
  const back = reviveHandles(stored) as typeof value;
  assert.ok(back.list[0]!.handle instanceof NativeFileHandle);
  assert.equal(back.list[0]!.handle.name, "C:\\a.zarv".split("\\").pop());
  assert.ok(back.folder instanceof NativeDirectoryHandle);
  assert.deepEqual(reviveHandles({ __zarvNativeHandle: "socket", path: "/x" }), { __zarvNativeHandle: "socket", path: "/x" });
});
