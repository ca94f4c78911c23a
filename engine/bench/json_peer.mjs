// Peer for the document benchmarks: JSON.parse (and, unless "parse" is given, then
// JSON.stringify) of one file, as the web view would open and save it. Prints the best of
// five runs in milliseconds.
import fs from "node:fs";

const text = fs.readFileSync(process.argv[2], "utf8");
const parseOnly = process.argv[3] === "parse";
let best = Infinity;
for (let i = 0; i < 5; i++) {
  const start = process.hrtime.bigint();
  const value = JSON.parse(text);
  const out = parseOnly ? "x" : JSON.stringify(value);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (out.length === 0) throw new Error("empty");
  best = Math.min(best, ms);
}
console.log(best.toFixed(3));
