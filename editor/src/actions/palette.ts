// The command palette's matching and ranking ("Find Anything"). Pure functions over a list
// of entries, so the ranking can be tested without a page.

export interface PaletteEntry {
  readonly id: string;
  readonly title: string;
  readonly aliases: readonly string[];
  readonly category: string;
  readonly path?: string;
  readonly available: boolean;
  readonly reason?: string;
  readonly destructive?: boolean;
  readonly featured?: boolean;
  readonly isTool?: boolean;
  readonly order: number;
}

export interface Ranked {
  readonly entry: PaletteEntry;
  readonly score: number;
  readonly tier: number;
}

export const STOP_WORDS = new Set([
  "a", "an", "and", "as", "at", "be", "by", "can", "do", "everything", "for", "from", "have", "i", "in", "into",
  "it", "its", "my", "need", "of", "on", "one", "or", "so", "that", "the", "this", "to", "want", "when", "with", "without",
]);

export function normaliseText(s: string): string {
  return s.toLowerCase().replace(/[^a-z0-9]+/g, " ").trim();
}

export function stem(w: string): string {
  if (w.length > 5 && w.endsWith("ing")) return w.slice(0, -3);
  if (w.length > 4 && (w.endsWith("ed") || w.endsWith("es"))) return w.slice(0, -2);
  if (w.length > 3 && w.endsWith("s")) return w.slice(0, -1);
  return w;
}

export function tokens(s: string): string[] {
  const n = normaliseText(s);
  if (!n) return [];
  return n.split(" ").filter((w) => !STOP_WORDS.has(w)).map(stem);
}

export function tokensMatch(a: string, b: string): boolean {
  if (a === b) return true;
  const [short, long] = a.length <= b.length ? [a, b] : [b, a];
  return short.length >= 4 && long.startsWith(short);
}

/** One substitution, insertion or deletion after a common prefix, or two adjacent letters swapped. */
export function oneTypoApart(a: string, b: string): boolean {
  if (a.length < 4 || b.length < 4 || Math.abs(a.length - b.length) > 1 || a === b) return false;
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  if (a.length === b.length) {
    if (a.slice(i + 1) === b.slice(i + 1)) return true;
    return a[i] === b[i + 1] && a[i + 1] === b[i] && a.slice(i + 2) === b.slice(i + 2);
  }
  const [shorter, longer] = a.length < b.length ? [a, b] : [b, a];
  return longer.slice(i + 1) === shorter.slice(i);
}

function requiredMatches(count: number): number {
  return count <= 2 ? count : Math.max(2, Math.ceil(0.4 * count));
}

function baseScore(entry: PaletteEntry, q: string, matched: number, qTokens: readonly string[]): number {
  const title = normaliseText(entry.title);
  if (title === q) return 0;
  if (title.startsWith(q)) return 10;
  if (title.includes(q)) return 20;
  const aliases = entry.aliases.map(normaliseText);
  if (aliases.some((a) => a === q)) return 25;
  if (aliases.some((a) => a.startsWith(q))) return 30;
  if (aliases.some((a) => a.includes(q))) return 40;
  let longest = 0;
  for (const a of entry.aliases) {
    const words = tokens(a);
    if (words.length >= 2 && words.every((w) => qTokens.some((t) => tokensMatch(w, t)))) longest = Math.max(longest, words.length);
  }
  return 90 - 40 * (matched / qTokens.length) - Math.min(18, 4 * longest);
}

/** Entries that match the query, best first (before duplicates are collapsed). */
export function rank(entries: readonly PaletteEntry[], query: string): Ranked[] {
  const q = normaliseText(query);
  const qTokens = tokens(query);
  if (!q || qTokens.length === 0) return [];
  const need = requiredMatches(qTokens.length);
  const found: Ranked[] = [];
  for (const entry of entries) {
    const titleWords = [...tokens(entry.title), ...tokens(entry.category)];
    const aliasWords = entry.aliases.flatMap(tokens);
    const words = [...titleWords, ...aliasWords];
    const hit = qTokens.map((t) => words.some((w) => tokensMatch(t, w)));
    const matched = hit.filter(Boolean).length;
    if (matched >= need) {
      found.push({ entry, score: baseScore(entry, q, matched, qTokens), tier: 1 });
      continue;
    }
    // Typo rescue: a long query word one slip away from a word of the entry.
    let rescued = 0;
    let aliasOnly = false;
    qTokens.forEach((t, i) => {
      if (hit[i] || t.length < 5) return;
      const inTitle = titleWords.some((w) => oneTypoApart(t, w));
      const inAlias = aliasWords.some((w) => oneTypoApart(t, w));
      if (inTitle || inAlias) {
        rescued++;
        if (!inTitle) aliasOnly = true;
      }
    });
    if (rescued > 0 && matched + rescued >= need) {
      const unmatched = qTokens.length - matched - rescued;
      found.push({ entry, score: 100 + 4 * rescued + (aliasOnly ? 2 : 0) + unmatched, tier: 1 });
    }
  }
  // A greyed exact title must not bury an available command the user evidently meant.
  if (found.some((r) => !r.entry.available && r.score === 0)) {
    for (let i = 0; i < found.length; i++) {
      const r = found[i];
      if (r.entry.available && r.entry.aliases.some((a) => normaliseText(a) === q)) found[i] = { ...r, tier: 0 };
    }
  }
  return found.sort(
    (a, b) =>
      a.tier - b.tier ||
      Number(b.entry.available) - Number(a.entry.available) ||
      a.score - b.score ||
      Number(!!a.entry.destructive) - Number(!!b.entry.destructive) ||
      a.entry.title.length - b.entry.title.length ||
      a.entry.order - b.entry.order,
  );
}

function dedupeKey(e: PaletteEntry): string {
  return `${e.isTool ? "tool:" : ""}${normaliseText(e.title.replace(/…$/, ""))}`;
}

/** Entries with the same title collapse into the first of them that has a menu path. */
export function collapseDuplicates<T extends { entry: PaletteEntry }>(list: readonly T[]): T[] {
  const groups = new Map<string, T[]>();
  for (const item of list) {
    const key = dedupeKey(item.entry);
    const g = groups.get(key);
    if (g) g.push(item);
    else groups.set(key, [item]);
  }
  const out: T[] = [];
  const done = new Set<string>();
  for (const item of list) {
    const key = dedupeKey(item.entry);
    if (done.has(key)) continue;
    done.add(key);
    const g = groups.get(key)!;
    out.push(g.find((x) => x.entry.path) ?? g[0]);
  }
  return out;
}

export const RESULT_LIMIT = 24;
export const SHOWN_LIMIT = 12;

/** What the palette lists for a query. */
export function search(entries: readonly PaletteEntry[], query: string): Ranked[] {
  return collapseDuplicates(rank(entries, query).slice(0, RESULT_LIMIT)).slice(0, SHOWN_LIMIT);
}

/** With no query: recent commands, then featured entries, then the rest in order. */
export function suggestions(entries: readonly PaletteEntry[], recentIds: readonly string[]): { entry: PaletteEntry; recent: boolean }[] {
  const byId = new Map(entries.map((e) => [e.id, e]));
  const recent = recentIds.slice(0, 5).map((id) => byId.get(id)).filter((e): e is PaletteEntry => !!e && !e.destructive);
  const seen = new Set(recent.map((e) => e.id));
  const rest = entries.filter((e) => !seen.has(e.id));
  return [
    ...recent.map((entry) => ({ entry, recent: true })),
    ...rest.filter((e) => e.featured).map((entry) => ({ entry, recent: false })),
    ...rest.filter((e) => !e.featured).map((entry) => ({ entry, recent: false })),
  ];
}

const CATEGORY_MENU: Readonly<Record<string, string>> = {
  Type: "Text", "Type & Layout": "Text", Layout: "Document", "File & Output": "File", Start: "File",
  Path: "Object", Align: "Object", Arrange: "Object", Layer: "Object", Vector: "Object", Style: "Object",
  Color: "Object", Brush: "Object", "Design Systems": "Object", Actions: "Edit", Application: "Edit", Command: "Edit",
};

/** The line under a row's title: its menu path, else its category folded onto a menu name. */
export function rowSubtitle(e: PaletteEntry): string {
  return e.path ?? CATEGORY_MENU[e.category] ?? e.category;
}

/** A category for entries that came without one, from words in their id and title. */
export function guessCategory(id: string, title: string): string {
  const words = `${id} ${title}`.toLowerCase();
  if (/\b(file|export|save|open|print|pdf|epub)\b|file\./.test(words)) return "File & Output";
  if (/\b(text|type|font|paragraph|page|layout)\b|text\.|type\./.test(words)) return "Type & Layout";
  if (/\b(component|variant|library|token|variable)\b/.test(words)) return "Design Systems";
  if (/\b(object|shape|path|layer|group)\b/.test(words)) return "Object";
  if (/\b(view|zoom|grid|guide|ruler)\b|view\./.test(words)) return "View";
  return "Command";
}

export function resultCounter(query: string, n: number): string {
  if (!normaliseText(query)) return "Suggested";
  return `${n} result${n === 1 ? "" : "s"}`;
}

// Recent commands: newest first, at most five, never destructive ones.
export const RECENT_KEY = "zarv:find:recentCommands:v1";
const OLD_RECENT_KEY = "zarv.find.recentCommands";

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function parseIds(text: string | null): string[] {
  try {
    const v: unknown = JSON.parse(text ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string").slice(0, 5) : [];
  } catch {
    return [];
  }
}

export function loadRecent(store: KeyValueStore): string[] {
  const current = store.getItem(RECENT_KEY);
  if (current !== null) return parseIds(current);
  // The list used to live under a key outside the naming scheme: carried over once.
  const old = store.getItem(OLD_RECENT_KEY);
  if (old === null) return [];
  const ids = parseIds(old);
  store.setItem(RECENT_KEY, JSON.stringify(ids));
  store.removeItem(OLD_RECENT_KEY);
  return ids;
}

export function rememberRecent(store: KeyValueStore, id: string): string[] {
  const ids = [id, ...loadRecent(store).filter((x) => x !== id)].slice(0, 5);
  store.setItem(RECENT_KEY, JSON.stringify(ids));
  return ids;
}
