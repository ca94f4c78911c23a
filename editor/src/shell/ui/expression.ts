// Arithmetic typed into number fields ("100/3", "20+5*2", "-(4 - 1.5) * 2"): numbers, + - * /,
// unary signs and parentheses, by recursive descent. The page's content-security policy
// forbids evaluating code, and a field should never run what is typed anyway.

/** The value of the expression, or null when it is not one or its value is not a finite number. */
export function evaluateExpression(text: string): number | null {
  const src = text.replace(/,/g, ".");
  let at = 0;
  let depth = 0;
  const skip = () => { while (src[at] === " " || src[at] === "\t") at++; };
  const eat = (c: string): boolean => {
    skip();
    if (src[at] !== c) return false;
    at++;
    return true;
  };

  function sum(): number | null {
    let left = product();
    while (left !== null) {
      if (eat("+")) { const r = product(); left = r === null ? null : left + r; }
      else if (eat("-")) { const r = product(); left = r === null ? null : left - r; }
      else break;
    }
    return left;
  }

  function product(): number | null {
    let left = unary();
    while (left !== null) {
      if (eat("*")) { const r = unary(); left = r === null ? null : left * r; }
      else if (eat("/")) { const r = unary(); left = r === null ? null : left / r; }
      else break;
    }
    return left;
  }

  function unary(): number | null {
    if (eat("-")) { const v = unary(); return v === null ? null : -v; }
    if (eat("+")) return unary();
    return atom();
  }

  function atom(): number | null {
    if (eat("(")) {
      // Deep nesting is refused rather than allowed to exhaust the stack.
      if (++depth > 64) return null;
      const v = sum();
      depth--;
      return v !== null && eat(")") ? v : null;
    }
    skip();
    const match = /^(\d+\.?\d*|\.\d+)(e[+-]?\d+)?/i.exec(src.slice(at));
    if (!match) return null;
    at += match[0].length;
    return Number(match[0]);
  }

  const value = sum();
  skip();
  if (value === null || at !== src.length || !Number.isFinite(value)) return null;
  return Object.is(value, -0) ? 0 : value;
}
