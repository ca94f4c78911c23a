// The desktop host end to end, in a real WebKitGTK window under Xvfb: the page from the
// embedded assets, the command bridge both ways, the page's confinement, the external-link
// opener, the close handshake and the exit code. Each test starts its own host process with
// a private HOME and XDG folders.
//
// Needs DISPLAY (ctest runs it under xvfb-run) and, in the environment: ZARV_HOST (the
// product), ZARV_E2E_HOST (the same start-up with a page driver on stdin), ZARV_E2E_CLOSE
// (sends a window manager's close request) and ZARV_EDITOR_DIR (the bundle that was embedded).
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const { ZARV_HOST, ZARV_E2E_HOST, ZARV_E2E_CLOSE, ZARV_EDITOR_DIR } = process.env;
for (const [name, value] of Object.entries({ ZARV_HOST, ZARV_E2E_HOST, ZARV_E2E_CLOSE, ZARV_EDITOR_DIR })) {
  if (!value) throw new Error(`${name} is not set`);
}
if (!process.env.DISPLAY) throw new Error("DISPLAY is not set: run under xvfb-run");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const MiB = 1024 * 1024;

const homes = [];
process.on("exit", () => homes.forEach((h) => fs.rmSync(h, { recursive: true, force: true })));

function privateHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "zarv-e2e-"));
  homes.push(home);
  for (const dir of ["data", "cache", "config"]) fs.mkdirSync(path.join(home, dir));
  return home;
}

class Host {
  constructor(binary, home, { extraEnv = {} } = {}) {
    this.started = Date.now();
    this.home = home;
    this.nextId = 1;
    this.waiting = new Map();
    this.events = [];
    this.output = "";
    this.child = spawn(binary, [], {
      env: {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: path.join(home, "data"),
        XDG_CACHE_HOME: path.join(home, "cache"),
        XDG_CONFIG_HOME: path.join(home, "config"),
        ...extraEnv,
      },
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    let buffer = "";
    this.child.stdout.on("data", (chunk) => {
      buffer += chunk;
      for (let nl = buffer.indexOf("\n"); nl >= 0; nl = buffer.indexOf("\n")) {
        this.onLine(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
      }
    });
    this.child.stderr.on("data", (chunk) => (this.output += chunk));
  }

  onLine(line) {
    if (!line.startsWith("E2E ")) {
      this.output += line + "\n";
      return;
    }
    const message = JSON.parse(line.slice(4));
    if (message.event) {
      this.events.push({ ...message, at: Date.now() });
    } else if (this.waiting.has(message.id)) {
      const { resolve, reject } = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      if ("ok" in message) resolve(message.ok);
      else reject(new Error(`page: ${message.error}`));
    }
  }

  /** Runs an async function body in the page and answers its JSON result. */
  page(body, timeoutMs = 30000) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`page call timed out: ${body.slice(0, 80)}`)), timeoutMs);
      this.waiting.set(id, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      this.child.stdin.write(JSON.stringify({ id, body }) + "\n");
    });
  }

  async loaded(timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    while (!this.events.some((e) => e.event === "loaded")) {
      if (Date.now() > end) throw new Error(`the page did not load\n${this.output}`);
      await sleep(25);
    }
  }

  /** The X window id of this process's visible window. */
  async window(timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const ids = visibleWindows(this.child.pid);
      if (ids.length > 0) return ids[0];
      if (Date.now() > end) throw new Error(`no window appeared\n${this.output}`);
      await sleep(50);
    }
  }

  async requestClose() {
    execFileSync(ZARV_E2E_CLOSE, [String(await this.window())]);
  }

  alive() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  async exitWithin(ms) {
    const result = await Promise.race([this.exited, sleep(ms).then(() => null)]);
    if (!result) {
      this.child.kill("SIGKILL");
      throw new Error(`the host did not exit within ${ms} ms\n${this.output}`);
    }
    return result;
  }

  async stop() {
    if (this.alive()) this.child.kill("SIGKILL");
    await this.exited;
  }
}

function visibleWindows(pid) {
  try {
    // Windows come and go while xdotool walks the tree; its complaints about that are noise.
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Zarv$"], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    })
      .split("\n")
      .filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

/** The page's processes below `rootPid`: with the sandbox they are bubblewrap's children. */
function webProcesses(rootPid) {
  const rows = execFileSync("ps", ["-e", "-o", "pid=,ppid=,comm="], { encoding: "utf8" })
    .split("\n").map((l) => l.trim().split(/\s+/)).filter((r) => r.length === 3);
  const parent = new Map(rows.map(([pid, ppid]) => [Number(pid), Number(ppid)]));
  const below = (pid) => {
    for (let p = parent.get(pid); p && p > 1; p = parent.get(p)) if (p === rootPid) return true;
    return false;
  };
  return rows.filter(([pid, , comm]) => comm.startsWith("WebKitWebProces") && below(Number(pid))).map(([pid]) => Number(pid));
}

const mountNamespace = (pid) => fs.readlinkSync(`/proc/${pid}/ns/mnt`);

/** Whether one pixel of a window, read back from the X server, is close to "#RRGGBB". */
function pixelNear(windowId, x, y, hex) {
  const text = execFileSync("import", ["-window", String(windowId), "-crop", `1x1+${x}+${y}`, "txt:-"], {
    encoding: "utf8",
  });
  const got = text.match(/#([0-9A-F]{6})/i)[1];
  const channels = (h) => [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  const want = channels(hex.slice(1));
  return channels(got).every((c, i) => Math.abs(c - want[i]) <= 8);
}

/** Loopback listener that counts connections: the page must never reach it. */
async function tripwire() {
  let connections = 0;
  const server = net.createServer((socket) => {
    connections++;
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, count: () => connections, close: () => server.close() };
}

const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

// In-page helper: waits for the editor to report its engine ready.
const WAIT_READY = `
  for (let i = 0; i < 400 && document.documentElement.dataset.engineReady !== "true"; i++) {
    await new Promise((r) => setTimeout(r, 25));
  }`;
const PAGE_SHA256 = `
  const hex = async (buffer) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", buffer)))
    .map((b) => b.toString(16).padStart(2, "0")).join("");`;

test("the window shows the editor from the embedded assets, and its local data outlives a restart", async (t) => {
  const home = privateHome();
  const host = new Host(ZARV_E2E_HOST, home);
  try {
    await host.loaded();
    const shown = await host.page(`${WAIT_READY}
      const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
      return {
        href: location.href,
        heading: document.querySelector("h1").textContent,
        // The colour the page paints at (20, 20): the menu bar of the editor's frame.
        menubar: getComputedStyle(document.querySelector(".menubar-row")).backgroundColor,
        ready: document.documentElement.dataset.engineReady,
        hostGlobal: typeof window.__ZARV_HOST__?.invoke,
        firstPaint: paint ? performance.timeOrigin + paint.startTime : null,
      };`);
    assert.equal(shown.href, "zarv://app/index.html");
    assert.equal(shown.heading, "Zarv 0.7.15");
    assert.equal(shown.ready, "true", "the engine (WebAssembly) started in the page");
    assert.equal(shown.hostGlobal, "function");
    assert.ok(shown.firstPaint, "the page reports its first paint");
    t.diagnostic(`start-up: process launch to first contentful paint ${Math.round(shown.firstPaint - host.started)} ms`);

    // Every bundle file is served byte for byte with its type and the policy header.
    const files = fs.readdirSync(ZARV_EDITOR_DIR, { recursive: true })
      .filter((f) => !f.endsWith(".map") && fs.statSync(path.join(ZARV_EDITOR_DIR, f)).isFile());
    const served = await host.page(`${PAGE_SHA256}
      const out = {};
      for (const name of ${JSON.stringify(files)}) {
        const r = await fetch(name);
        out[name] = { status: r.status, type: r.headers.get("content-type"),
                      csp: r.headers.get("content-security-policy"), sha: await hex(await r.arrayBuffer()) };
      }
      return out;`);
    const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm", ".ttf": "font/ttf" };
    for (const name of files) {
      const got = served[name];
      assert.equal(got.status, 200, name);
      assert.equal(got.sha, sha256(fs.readFileSync(path.join(ZARV_EDITOR_DIR, name))), `${name} bytes`);
      assert.match(got.csp, /^default-src 'self' ipc: ipc:\/\/localhost; script-src 'self' 'wasm-unsafe-eval';/);
      const ext = path.extname(name);
      if (types[ext]) assert.equal(got.type.split(";")[0], types[ext], `${name} type`);
    }

    // The window really shows the page: its background colour, read back from the X server.
    const windowId = await host.window();
    const pageColour = "#" + shown.menubar.match(/\d+/g).slice(0, 3).map((c) => Number(c).toString(16).padStart(2, "0")).join("");
    assert.ok(pixelNear(windowId, 20, 20, pageColour), "the page fills the window");

    // Storage, workers, WebAssembly on the app origin.
    const token = crypto.randomUUID();
    const facilities = await host.page(`
      localStorage.setItem("zarv:e2e:v1", ${JSON.stringify(token)});
      const db = await new Promise((resolve, reject) => {
        const open = indexedDB.open("zarv-e2e", 1);
        open.onupgradeneeded = () => open.result.createObjectStore("kv");
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      await new Promise((resolve, reject) => {
        const tx = db.transaction("kv", "readwrite");
        tx.objectStore("kv").put(${JSON.stringify(token)}, "token");
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
      const worker = new Worker(URL.createObjectURL(new Blob(["onmessage = (e) => postMessage(e.data * 2)"], { type: "text/javascript" })));
      const doubled = await new Promise((resolve) => { worker.onmessage = (e) => resolve(e.data); worker.postMessage(21); });
      worker.terminate();
      // (func (result i32) i32.const 42)
      const wasm = new Uint8Array([0,97,115,109,1,0,0,0,1,5,1,96,0,1,127,3,2,1,0,7,5,1,1,102,0,0,10,6,1,4,0,65,42,11]);
      const { instance } = await WebAssembly.instantiate(wasm);
      return { doubled, wasm: instance.exports.f(), secure: window.isSecureContext };`);
    assert.deepEqual(facilities, { doubled: 42, wasm: 42, secure: true });

    assert.equal(await host.page(`return await __ZARV_HOST__.invoke("exit_application")`).catch(() => null), null);
    assert.deepEqual(await host.exitWithin(10000), { code: 0, signal: null });
    assert.ok(fs.existsSync(path.join(home, "data", "app.zarv.desktop", "webview")), "web view data under the XDG data folder");

    // The product executable itself: it shows the same page, and as the page installs no
    // close listener, a close request simply closes, with exit code 0.
    // Xvfb on a loaded machine can refuse a new client for a moment just after the last one
    // left; the product is started once more if it could not open the display.
    let product = new Host(ZARV_HOST, home);
    const early = await Promise.race([product.exited, sleep(1500).then(() => null)]);
    if (early && product.output.includes("cannot open the display")) {
      product = new Host(ZARV_HOST, home);
    }
    try {
      const productWindow = await product.window();
      let shows = false;
      for (let i = 0; i < 100 && !shows; i++, await sleep(50)) shows = pixelNear(productWindow, 20, 20, pageColour);
      assert.ok(shows, "the product window shows the page");
      await product.requestClose();
      assert.deepEqual(await product.exitWithin(10000), { code: 0, signal: null });
    } finally {
      await product.stop();
    }

    // Second run, same user: the data is still there.
    const reread = new Host(ZARV_E2E_HOST, home);
    try {
      await reread.loaded();
      const kept = await reread.page(`
        const db = await new Promise((resolve, reject) => {
          const open = indexedDB.open("zarv-e2e", 1);
          open.onsuccess = () => resolve(open.result);
          open.onerror = () => reject(open.error);
        });
        const value = await new Promise((resolve) => {
          const get = db.transaction("kv").objectStore("kv").get("token");
          get.onsuccess = () => resolve(get.result);
        });
        return { local: localStorage.getItem("zarv:e2e:v1"), indexed: value };`);
      assert.deepEqual(kept, { local: token, indexed: token });
    } finally {
      await reread.stop();
    }
  } finally {
    await host.stop();
  }
});

test("the command bridge: error shapes, raw bodies both ways, one answer per call, and its speed", async (t) => {
  const host = new Host(ZARV_E2E_HOST, privateHome());
  try {
    await host.loaded();
    // Rejections reach the page as the host's own values, in the family's shape.
    const calls = [
      ["native_same_entry", { a: "/x" }, "native_same_entry: missing the argument \"b\""],
      ["native_write", { path: "/x" }, { name: "TypeError", message: "Expected the file's bytes" }],
      ["native_stat", { path: "/x" }, { name: "NotAllowedError", message: "Zarv can only use files and folders you chose" }],
      ["ai_provider_status", { profileId: "p" }, { code: "runtime_unavailable", message: "AI provider credentials are not available in this build." }],
      ["system_font_face_bytes", { family: "No Such Family", weight: 400, italic: false }, "There is no font family named \u201cNo Such Family\u201d."],
      ["e2e_fail", {}, { name: "UnknownError", message: "the disk is gone" }],
      ["no_such_command", {}, "The command \"no_such_command\" is not known."],
    ];
    const rejections = await host.page(`
      const out = [];
      for (const [name, args] of ${JSON.stringify(calls.map(([n, a]) => [n, a ?? null]))}) {
        try { out.push({ resolved: await __ZARV_HOST__.invoke(name, args ?? undefined) }); }
        catch (e) { out.push(e); }
      }
      return out;`);
    assert.deepEqual(rejections, calls.map((c) => c[2]));

    // Raw bodies: an upload keeps its header, echoes come back byte for byte, downloads
    // arrive as ArrayBuffers. The path header is percent-encoded (WebKit refuses non-Latin-1
    // header values).
    const raw = await host.page(`${PAGE_SHA256}
      const sent = new Uint8Array(1 << 20);
      for (let at = 0; at < sent.length; at += 65536) crypto.getRandomValues(sent.subarray(at, at + 65536));
      const echoed = await __ZARV_HOST__.invoke("e2e_echo_raw", sent);
      const sink = await __ZARV_HOST__.invoke("e2e_sink", sent.buffer, { "x-zarv-path": encodeURIComponent("/tmp/Ärger €.zarv") });
      const down = new Uint8Array(await __ZARV_HOST__.invoke("e2e_bytes", { n: 3 * 65536 + 7 }));
      let pattern = down.length === 3 * 65536 + 7;
      for (let i = 0; pattern && i < down.length; i++) pattern = down[i] === (i * 31) % 251;
      const noPath = await __ZARV_HOST__.invoke("native_write", new Uint8Array(4)).catch((e) => e);
      return { same: (await hex(sent)) === (await hex(echoed)), isBuffer: echoed instanceof ArrayBuffer,
               sink, pattern, noPath };`);
    assert.deepEqual(raw, {
      same: true,
      isBuffer: true,
      sink: { byteLength: MiB, path: encodeURIComponent("/tmp/Ärger €.zarv") },
      pattern: true,
      noPath: { name: "TypeError", message: "Missing the file path" },
    });

    // Many calls at once: every one answered, each with its own answer.
    const together = await host.page(`
      const answers = await Promise.all(Array.from({ length: 64 }, (_, i) =>
        i % 2 ? __ZARV_HOST__.invoke("e2e_echo", { i }) : __ZARV_HOST__.invoke("native_access", { path: "/" + i }).catch((e) => e.name)));
      return answers;`);
    assert.deepEqual(together, Array.from({ length: 64 }, (_, i) => (i % 2 ? { i } : false)));

    const speed = await host.page(`
      const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
      const timeIt = async (n, fn) => { const out = []; for (let i = 0; i < n; i++) { const t0 = performance.now(); await fn(); out.push(performance.now() - t0); } return out; };
      const small = { profileId: "default", options: { a: 1, b: [1, 2, 3], c: "text" } };
      await timeIt(20, () => __ZARV_HOST__.invoke("e2e_echo", small));
      // The page's clock is coarse (1 ms), so small calls are timed as a run and averaged.
      const mean = async (n, fn) => { const t0 = performance.now(); for (let i = 0; i < n; i++) await fn(); return (performance.now() - t0) / n; };
      const background = await mean(500, () => __ZARV_HOST__.invoke("e2e_echo", small));
      const inline = await mean(500, () => __ZARV_HOST__.invoke("native_same_entry", { a: "/a" }).catch(() => null));
      const big = new Uint8Array(10 * ${MiB});
      const up = await timeIt(5, () => __ZARV_HOST__.invoke("e2e_sink", big, { "x-zarv-path": "x" }));
      const down = await timeIt(5, () => __ZARV_HOST__.invoke("e2e_bytes", { n: 10 * ${MiB} }));
      return { background, inline, up: median(up), down: median(down) };`, 120000);
    t.diagnostic(`small JSON round trip (mean of 500): ${speed.background.toFixed(2)} ms through the task pool, ` +
      `${speed.inline.toFixed(2)} ms answered inline`);
    t.diagnostic(`10 MiB raw upload: ${speed.up.toFixed(0)} ms (${(10 / (speed.up / 1000)).toFixed(0)} MiB/s); ` +
      `10 MiB raw download: ${speed.down.toFixed(0)} ms (${(10 / (speed.down / 1000)).toFixed(0)} MiB/s)`);
  } finally {
    await host.stop();
  }
});

test("files: a folder granted in an earlier run is written and read through the page; the pickers are GTK's own", async () => {
  const home = privateHome();
  const art = path.join(fs.realpathSync(home), "Art");
  fs.mkdirSync(art);
  const dataDir = path.join(home, "data", "app.zarv.desktop");
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, "native-file-grants.json"), JSON.stringify({ files: [], folders: [art] }));
  const host = new Host(ZARV_E2E_HOST, home);
  try {
    await host.loaded();
    const target = path.join(art, "Ärger €.zarv");
    const result = await host.page(`
      const p = ${JSON.stringify(target)};
      const bytes = new Uint8Array(300000);
      for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) % 256;
      await __ZARV_HOST__.invoke("native_write", bytes, { "x-zarv-path": encodeURIComponent(p) });
      const back = new Uint8Array(await __ZARV_HOST__.invoke("native_read", { path: p }));
      let same = back.length === bytes.length;
      for (let i = 0; same && i < back.length; i++) same = back[i] === bytes[i];
      const stat = await __ZARV_HOST__.invoke("native_stat", { path: p });
      const listed = await __ZARV_HOST__.invoke("native_list", { path: ${JSON.stringify(art)} });
      const outside = await __ZARV_HOST__.invoke("native_read", { path: ${JSON.stringify(path.join(home, "data"))} }).catch((e) => e);
      return { same, size: stat.size, kind: stat.kind, listed, outside };`);
    assert.deepEqual(result, {
      same: true,
      size: 300000,
      kind: "file",
      listed: [{ name: "Ärger €.zarv", kind: "file" }],
      outside: { name: "NotAllowedError", message: "Zarv can only use files and folders you chose" },
    });

    // The folder picker comes up over the window with the page's title; cancelling answers null.
    const picked = host.page(`return await __ZARV_HOST__.invoke("native_pick_folder", { options: { title: "Pick the art folder" } });`);
    let dialog = null;
    for (const end = Date.now() + 20000; !dialog && Date.now() < end; await sleep(100)) {
      try {
        dialog = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(host.child.pid), "--name", "^Pick the art folder$"],
          { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).split("\n").filter(Boolean)[0] ?? null;
      } catch {
        dialog = null;
      }
    }
    assert.ok(dialog, `no dialog appeared\n${host.output}`);
    execFileSync("xdotool", ["windowfocus", "--sync", dialog, "key", "Escape"]);
    assert.equal(await picked, null);
  } finally {
    await host.stop();
  }
});

test("the page is confined: no network, no navigation away, no new windows, links leave only through the opener", async (t) => {
  const home = privateHome();
  // A stand-in for the system's web browser: GIO picks it from the user's MIME defaults.
  const opened = path.join(home, "opened.txt");
  const recorder = path.join(home, "browser.sh");
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(home, "data", "applications"), { recursive: true });
  fs.writeFileSync(path.join(home, "data", "applications", "zarv-e2e-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n`);
  fs.writeFileSync(path.join(home, "config", "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=zarv-e2e-browser.desktop\nx-scheme-handler/http=zarv-e2e-browser.desktop\nx-scheme-handler/mailto=zarv-e2e-browser.desktop\n");
  const wire = await tripwire();
  const host = new Host(ZARV_E2E_HOST, home);
  try {
    await host.loaded();
    const refused = await host.page(`
      const attempt = async (fn) => { try { await fn(); return "allowed"; } catch (e) { return e.name; } };
      return {
        fetch: await attempt(() => fetch(${JSON.stringify(wire.url)})),
        eval: await attempt(() => eval("1")),
        commandPage: (await fetch("ipc://localhost/exit_application")).status,
        opened: window.open(${JSON.stringify(wire.url)}) === null,
        scheme: await __ZARV_HOST__.openExternal("file:///etc/passwd").catch((e) => e),
      };`);
    assert.deepEqual(refused, {
      fetch: "TypeError",
      eval: "EvalError",
      commandPage: 400,  // a GET is not a command call
      opened: true,
      scheme: "Links of type \u201cfile:\u201d aren't opened outside Zarv.",
    });
    assert.ok(host.alive(), "a GET of exit_application did not end the application");

    for (const target of [wire.url, "ipc://localhost/exit_application", "file:///etc/passwd"]) {
      await host.page(`location.href = ${JSON.stringify(target)}; return null;`);
      await sleep(400);
      assert.equal(await host.page(`return location.href`), "zarv://app/index.html", `navigation to ${target}`);
    }
    assert.equal(wire.count(), 0, "nothing from the page reached the network");
    assert.equal(visibleWindows(host.child.pid).length, 1, "still one window");

    // A real click on a target="_blank" link goes to the system handler; the same click is
    // the user gesture that lets the page use the clipboard.
    await host.page(`
      document.body.insertAdjacentHTML("beforeend",
        '<a id="out" href="https://example.test/docs?q=1" target="_blank" style="position:fixed;inset:0;z-index:99">out</a>');
      document.addEventListener("click", () => {
        navigator.clipboard.writeText("zarv-clip").then(() => navigator.clipboard.readText())
          .then((text) => (window.clip = text), (e) => (window.clip = "error: " + e));
      });
      return null;`);
    const windowId = await host.window();
    execFileSync("xdotool", ["mousemove", "--window", String(windowId), "400", "400", "click", "1"]);
    for (let i = 0; i < 100 && !fs.existsSync(opened); i++) await sleep(50);
    assert.equal(fs.readFileSync(opened, "utf8"), "https://example.test/docs?q=1\n");
    assert.equal(await host.page(`for (let i = 0; i < 100 && !window.clip; i++) await new Promise((r) => setTimeout(r, 20)); return window.clip ?? null;`),
      "zarv-clip");
    assert.equal(await host.page(`return location.href`), "zarv://app/index.html", "the click did not navigate");
    assert.equal(wire.count(), 0);
  } finally {
    wire.close();
    await host.stop();
  }
});

test("closing waits for the page: the window stays until exit_application, then the process exits 0", async () => {
  const host = new Host(ZARV_E2E_HOST, privateHome());
  try {
    await host.loaded();
    // An unsaved edit keeps the editor's own close handling waiting at its save prompt.
    await host.page(`${WAIT_READY}
      window.closeRequests = 0;
      addEventListener(__ZARV_HOST__.closeRequestedEvent, (event) => { event.preventDefault(); window.closeRequests++; });
      const tab = window.zarvEditor.activeTab;
      tab.history.do({ type: "setName", nodeId: Object.keys(tab.document.read().nodes)[0], name: "unsaved" });
      return null;`);
    for (const expected of [1, 2]) {
      await host.requestClose();
      await sleep(1000);
      assert.ok(host.alive(), "the page holds the window open");
      assert.equal(visibleWindows(host.child.pid).length, 1);
      assert.equal(await host.page(`return window.closeRequests`), expected);
    }
    // The driver's own reply needs the event loop that is ending, so the page reports the
    // answer on its console, which the page's process writes to our stdout.
    await host.page(`__ZARV_HOST__.invoke("exit_application").then(
      (answer) => console.log("exit_application answered " + JSON.stringify(answer)),
      (error) => console.log("exit_application failed " + JSON.stringify(error)));
      return null;`).catch(() => null);
    assert.deepEqual(await host.exitWithin(10000), { code: 0, signal: null });
    assert.match(host.output, /exit_application answered null/);
  } finally {
    await host.stop();
  }
});

test("the page's process runs in WebKit's sandbox, and without bubblewrap the window opens all the same", async (t) => {
  const cases = [
    { name: "sandboxed", env: {}, sandboxed: true },
    // No bwrap on the PATH stands for a machine where the sandbox cannot start.
    { name: "no bubblewrap", env: { PATH: "/nonexistent" }, sandboxed: false, says: "bwrap is not installed" },
    { name: "turned off", env: { ZARV_WEB_SANDBOX: "0" }, sandboxed: false, says: "ZARV_WEB_SANDBOX=0" },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const host = new Host(ZARV_E2E_HOST, privateHome(), { extraEnv: c.env });
      try {
        await host.loaded();
        const ready = await host.page(`${WAIT_READY} return document.documentElement.dataset.engineReady;`);
        assert.equal(ready, "true", "the editor started in the page");
        const pages = webProcesses(host.child.pid);
        assert.ok(pages.length >= 1, "found the page's process");
        for (const pid of pages) {
          assert.equal(mountNamespace(pid) !== mountNamespace(process.pid), c.sandboxed, `process ${pid}'s mount namespace`);
        }
        const said = host.output.split("\n").filter((l) => l.includes("without its sandbox"));
        if (c.says) {
          assert.equal(said.length, 1, `said once why: ${host.output}`);
          assert.ok(said[0].includes(c.says), said[0]);
        } else {
          assert.deepEqual(said, []);
        }
      } finally {
        await host.stop();
      }
    });
  }
});

test("a page whose process died does not trap the window", async () => {
  const host = new Host(ZARV_E2E_HOST, privateHome());
  try {
    await host.loaded();
    await host.page(`addEventListener(__ZARV_HOST__.closeRequestedEvent, (e) => e.preventDefault()); return null;`);
    const children = webProcesses(host.child.pid);
    assert.ok(children.length >= 1, "found the page's process");
    for (const pid of children) process.kill(pid, "SIGKILL");
    await sleep(200);
    await host.requestClose();
    assert.deepEqual(await host.exitWithin(10000), { code: 0, signal: null });
  } finally {
    await host.stop();
  }
});

test("the editor saves through native_write, guards a file changed on disk, and asks before exit", async () => {
  const home = privateHome();
  const docs = path.join(home, "docs");
  fs.mkdirSync(docs);
  const file = path.join(docs, "Poster.zarv");
  const node = {
    id: "p3", kind: "path", name: "Rectangle", transform: [1, 0, 0, 1, 80, 80], opacity: 1, visible: true, locked: false,
    blend: "normal", effects: [], stroke: null,
    fill: { type: "solid", color: { space: "srgb", components: [91, 140, 255], alpha: 1 } },
    geometry: { subpaths: [{ closed: true, anchors: [[0, 0], [220, 0], [220, 150], [0, 150]].map(([x, y]) => ({ point: { x, y }, inHandle: null, outHandle: null })) }] },
  };
  const doc = {
    nodes: { p3: node }, surfaces: [{ id: "s2", name: "Surface 1", frame: { x: 0, y: 0, w: 800, h: 600 }, background: "#fbfbfd", children: ["p3"] }],
    flows: [],
  };
  fs.writeFileSync(file, JSON.stringify({ version: 5, idCounter: 3, doc }));
  // The user chose this folder in an earlier run.
  const appData = path.join(home, "data", "app.zarv.desktop");
  fs.mkdirSync(appData, { recursive: true });
  fs.writeFileSync(path.join(appData, "native-file-grants.json"), JSON.stringify({ files: [], folders: [docs] }));
  const nameOnDisk = () => Object.values(JSON.parse(fs.readFileSync(file, "utf8")).doc.nodes)[0].name;

  const host = new Host(ZARV_E2E_HOST, home);
  try {
    await host.loaded();
    const opened = await host.page(`${WAIT_READY}
      for (let i = 0; i < 200 && !document.querySelector(".welcome-backdrop"); i++) await new Promise((r) => setTimeout(r, 25));
      document.querySelector(".welcome-backdrop").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      const editor = window.zarvEditor;
      const ok = await editor.files.openRecent({ name: "Poster", handle: { __zarvNativeHandle: "file", path: ${JSON.stringify(file)} }, openedAt: 0, width: 0, height: 0 });
      return { ok, tabs: editor.tabs.map((t) => t.session.name), status: document.querySelector(".doc-status").textContent };`);
    assert.deepEqual(opened, { ok: true, tabs: ["Untitled", "Poster"], status: "Saved" });

    const RENAME = (name) => `const tab = window.zarvEditor.activeTab;
      tab.history.do({ type: "setName", nodeId: "p3", name: ${JSON.stringify(name)} });`;
    const saved = await host.page(`${RENAME("Saved natively")}
      const ok = await window.zarvEditor.files.save();
      return { ok, toast: document.querySelector(".toast").dataset.last, dirty: window.zarvEditor.activeTab.session.dirty };`);
    assert.deepEqual(saved, { ok: true, toast: "Saved Poster.zarv", dirty: false });
    assert.equal(nameOnDisk(), "Saved natively");
    assert.deepEqual(fs.readdirSync(docs), ["Poster.zarv"], "no swap file left behind");

    // Another program rewrites the file: Save asks first; "Save as a copy…" leaves it alone.
    await sleep(20);
    const theirs = fs.readFileSync(file, "utf8").replace("Saved natively", "Their version");
    fs.writeFileSync(file, theirs);
    const guarded = await host.page(`${RENAME("Mine")}
      window.pendingSave = window.zarvEditor.files.save();
      for (let i = 0; i < 200 && !document.querySelector(".guard-dialog"); i++) await new Promise((r) => setTimeout(r, 25));
      return document.querySelector(".guard-dialog .dialog-title")?.textContent ?? null;`);
    assert.equal(guarded, "“Poster.zarv” changed on disk");
    // The copy goes through the system's save dialog; cancelling it keeps everything as it was.
    await host.page(`document.querySelector(".guard-dialog [data-value=copy]").click(); return null;`);
    let dialog = null;
    for (let i = 0; i < 200 && !dialog; i++, await sleep(50)) dialog = windowsNamed(host.child.pid, "^Save$")[0] ?? null;
    assert.ok(dialog, "the save dialog opened");
    await sleep(300);
    execFileSync("xdotool", ["windowfocus", dialog]);
    await sleep(100);
    execFileSync("xdotool", ["key", "Escape"]);
    const afterCopy = await host.page(`const ok = await window.pendingSave;
      return { ok, dirty: window.zarvEditor.activeTab.session.dirty };`);
    assert.deepEqual(afterCopy, { ok: false, dirty: true });
    assert.equal(fs.readFileSync(file, "utf8"), theirs, "their file is untouched");

    // Closing the window asks about the unsaved tab; Don't Save ends the program.
    await host.requestClose();
    const prompt = await host.page(`
      for (let i = 0; i < 200 && !document.querySelector(".save-prompt"); i++) await new Promise((r) => setTimeout(r, 25));
      return document.querySelector(".save-prompt .dialog-title")?.textContent ?? null;`);
    assert.equal(prompt, "Save changes to Poster?");
    assert.ok(host.alive());
    await host.page(`document.querySelector(".save-prompt [data-value=discard]").click(); return null;`).catch(() => null);
    assert.deepEqual(await host.exitWithin(10000), { code: 0, signal: null });
    assert.equal(fs.readFileSync(file, "utf8"), theirs);
  } finally {
    await host.stop();
  }
});

function windowsNamed(pid, name) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", name], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    }).split("\n").filter(Boolean);
  } catch {
    return [];
  }
}
