// Serves the built editor (build/editor) on 127.0.0.1 for a browser, with the same
// content-security policy the desktop host sends, so what works here works in the window.
// Used by `make run` (through serve-main.mjs) and by the end-to-end tests.
import http from "node:http";
import fs from "node:fs/promises";
import path from "node:path";

export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  "media-src 'self' data: blob:",
  "connect-src 'self'",
  "worker-src 'self' blob:",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join("; ");

const MIME_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".wasm": "application/wasm",
  ".ttf": "font/ttf",
  ".otf": "font/otf",
  ".woff2": "font/woff2",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".icc": "application/vnd.iccprofile",
};

/**
 * Starts the server and resolves once it listens.
 * @param {string} root folder to serve
 * @param {number} [port] 0 picks a free port
 * @returns {Promise<{url: string, close: () => Promise<void>}>}
 */
export async function serveEditor(root, port = 0) {
  const base = path.resolve(root);
  const server = http.createServer(async (req, res) => {
    const send = (status, body, type = "text/plain; charset=utf-8") => {
      res.writeHead(status, { "Content-Type": type, "Content-Security-Policy": CONTENT_SECURITY_POLICY,
        "X-Content-Type-Options": "nosniff", "Cache-Control": "no-store" });
      res.end(body);
    };
    if (req.method !== "GET" && req.method !== "HEAD") return send(405, "Method not allowed.");
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(req.url ?? "/", "http://localhost").pathname);
    } catch {
      return send(400, "Bad request.");
    }
    if (pathname.endsWith("/")) pathname += "index.html";
    // Resolve and re-check, so no ../ or encoded separator leaves the served folder.
    const file = path.resolve(base, "." + pathname);
    if (file !== base && !file.startsWith(base + path.sep)) return send(404, "Not found.");
    try {
      const body = await fs.readFile(file);
      send(200, req.method === "HEAD" ? undefined : body,
        MIME_TYPES[path.extname(file).toLowerCase()] ?? "application/octet-stream");
    } catch {
      send(404, "Not found.");
    }
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  const address = /** @type {import("node:net").AddressInfo} */ (server.address());
  return {
    url: `http://127.0.0.1:${address.port}/`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
