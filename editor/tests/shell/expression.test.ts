// The arithmetic number fields accept.
import { test } from "node:test";
import assert from "node:assert/strict";
import { evaluateExpression } from "../../src/shell/ui/expression";

test("numbers and arithmetic evaluate with the usual precedence; anything else is refused", () => {
  const cases: [string, number | null][] = [
    ["42", 42], [" 12.5 ", 12.5], [".5", 0.5], ["3,25", 3.25], ["1e3", 1000],
    ["100/3", 100 / 3], ["20+5*2", 30], ["(20+5)*2", 50], ["-4", -4], ["--4", 4], ["2*-3", -6], ["10 - 2 - 3", 5],
    ["8/2/2", 2], ["-(4 - 1.5) * 2", -5], ["+7", 7], ["-0", 0],
    ["", null], ["abc", null], ["1+", null], ["(1+2", null], ["1+2)", null], ["2**3", null], ["1/0", null],
    ["alert(1)", null], ["1 2", null], ["(".repeat(200) + "1" + ")".repeat(200), null],
  ];
  for (const [text, expected] of cases) {
    const got = evaluateExpression(text);
    if (expected === null) assert.equal(got, null, text);
    else assert.ok(got !== null && Math.abs(got - expected) < 1e-12 && !Object.is(got, -0), `${text} → ${got}`);
  }
});
