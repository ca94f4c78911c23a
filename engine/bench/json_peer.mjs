// Peer for the document benchmark: JSON.parse + JSON.stringify of one file, as the web view
// would open and save it. Prints the best of five runs in milliseconds.
import fs from "node:fs";

const text = fs.readFileSync(process.argv[2], "utf8");
let best = Infinity;
for (let i = 0; i < 5; i++) {
  const start = process.hrtime.bigint();
  const out = JSON.stringify(JSON.parse(text));
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (out.length === 0) throw new Error("empty");
  best = Math.min(best, ms);
}
console.log(best.toFixed(3));
