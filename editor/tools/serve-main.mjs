// `make run` until the desktop host lands: serve the built editor and say where.
import { serveEditor } from "./serve.mjs";

const root = process.argv[2] ?? "build/editor";
const port = Number(process.env.ZARV_PORT ?? 0);
const { url } = await serveEditor(root, port);
console.log(`Zarv editor: ${url}`);
console.log("Open it in a browser (the desktop window arrives with the host). Press Ctrl+C to stop.");
