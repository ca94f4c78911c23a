// Peer for the kernel benchmarks: the same one-field edit done the way a script keeps an
// immutable document: copy the nodes map and the node, change one field. The document is
// the project file the benchmark wrote. Prints the mean microseconds over many edits.
import fs from "node:fs";

const doc = JSON.parse(fs.readFileSync(process.argv[2], "utf8")).doc;
const ids = Object.keys(doc.nodes);
let current = doc;
const rounds = 2000;
const start = process.hrtime.bigint();
for (let i = 0; i < rounds; i++) {
  const id = ids[(i * 7919) % ids.length];
  const node = current.nodes[id];
  const inverse = { type: "setOpacity", nodeId: id, opacity: node.opacity };
  current = { ...current, nodes: { ...current.nodes, [id]: { ...node, opacity: (i % 10) / 10 } } };
  if (!inverse) throw new Error("no inverse");
}
const us = Number(process.hrtime.bigint() - start) / 1e3 / rounds;
console.log(us.toFixed(3));
