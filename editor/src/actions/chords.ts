// Key chords: "Mod+Alt+Shift+KeyS", built from the physical key code so a chord means the
// same key on every keyboard layout. "Mod" is Ctrl, or ⌘ on a Mac (either key counts).

export interface ChordKeyEvent {
  readonly code: string;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
}

const MODIFIER_CODES = new Set([
  "ControlLeft", "ControlRight", "MetaLeft", "MetaRight", "AltLeft", "AltRight",
  "ShiftLeft", "ShiftRight", "OSLeft", "OSRight", "CapsLock", "Fn", "AltGraph",
]);

/** The chord of a key press, or null when the key is itself a modifier. */
export function chordOf(e: ChordKeyEvent): string | null {
  if (!e.code || MODIFIER_CODES.has(e.code)) return null;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push("Mod");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  parts.push(e.code);
  return parts.join("+");
}

const KEY_NAMES: Readonly<Record<string, string>> = {
  Backslash: "\\", BracketLeft: "[", BracketRight: "]", Equal: "=", Minus: "-", Comma: ",",
  Period: ".", Slash: "/", ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→",
};

export function keyName(code: string): string {
  if (KEY_NAMES[code]) return KEY_NAMES[code];
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  return code;
}

/** The chord as menus and tooltips show it: "Ctrl+Shift+S", or "⌘⇧S" on a Mac. */
export function displayChord(chord: string, mac: boolean): string {
  const parts = chord.split("+");
  const code = parts[parts.length - 1];
  const mods = new Set(parts.slice(0, -1));
  const key = keyName(code);
  if (mac) {
    let s = "";
    if (mods.has("Mod")) s += code === "Tab" ? "⌃" : "⌘";
    if (mods.has("Alt")) s += "⌥";
    if (mods.has("Shift")) s += "⇧";
    return s + key;
  }
  const out: string[] = [];
  if (mods.has("Mod")) out.push("Ctrl");
  if (mods.has("Alt")) out.push("Alt");
  if (mods.has("Shift")) out.push("Shift");
  out.push(key);
  return out.join("+");
}

export function isMacPlatform(nav: { platform?: string; userAgent?: string } | undefined): boolean {
  const p = `${nav?.platform ?? ""} ${nav?.userAgent ?? ""}`;
  return /Mac|iPhone|iPad/.test(p);
}

/** A shortcut a user may give one of their own actions: Mod or Alt with a key, or F1–F12. */
export function userChordProblem(chord: string): string | null {
  const parts = chord.split("+");
  const code = parts[parts.length - 1];
  const mods = parts.slice(0, -1);
  if (/^F([1-9]|1[0-2])$/.test(code) && mods.every((m) => m === "Shift")) return null;
  if ((mods.includes("Mod") || mods.includes("Alt")) && !MODIFIER_CODES.has(code)) return null;
  return "Use Ctrl or Alt with a key, or a function key";
}
