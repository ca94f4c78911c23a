// User preferences: one JSON record in local storage, merged section by section over the
// built-in defaults on every read and every change, then clamped. Storage that cannot be
// read or written is not an error: the defaults stand in.

export const PREFS_KEY = "zarv:prefs:v1";

export type UiSize = "small" | "default" | "large";
export type Theme = "system" | "light" | "dark";

export interface AutosavePrefs {
  enabled: boolean;
  mode: string;
  intervalSec: number;
  namingPattern: string;
  keepBackups: number;
}

export interface GeneralPrefs {
  uiSize: UiSize;
  showWelcomeOnLaunch: boolean;
  checkForUpdates: boolean;
  keepRecovery: boolean;
  surfacePanels: boolean;
  labelRowTint: boolean;
  showLabelNames: boolean;
  historyStates: number;
  userName: string;
  autosave: AutosavePrefs;
  /** Light or dark, or whatever the system says. */
  theme: Theme;
}

export type Section = Record<string, unknown>;
export interface Prefs {
  general: GeneralPrefs;
  canvas: Section;
  propertyPicker: Section;
  units: Section;
  profiles: Section;
  pathSimplify: Section;
  brushes: Section;
  typography: Section;
  objects: Section;
  vector: Section;
  threeD: Section;
  raster: Section;
  selectAndMask: Section;
  sampleAllLayers: Section;
}
export type SectionName = keyof Prefs;

export const SECTIONS: readonly SectionName[] = [
  "general", "canvas", "propertyPicker", "units", "profiles", "pathSimplify", "brushes", "typography",
  "objects", "vector", "threeD", "raster", "selectAndMask", "sampleAllLayers",
];

export const HISTORY_STATES_HELP =
  "How many edits Undo can step back through. Beyond this, the oldest edits drop off first.";

export function defaultPrefs(): Prefs {
  const prefs = {} as Prefs;
  for (const name of SECTIONS) (prefs as unknown as Record<string, Section>)[name] = {};
  prefs.general = {
    uiSize: "default",
    showWelcomeOnLaunch: true,
    checkForUpdates: true,
    keepRecovery: true,
    surfacePanels: true,
    labelRowTint: true,
    showLabelNames: false,
    historyStates: 200,
    userName: "",
    autosave: { enabled: true, mode: "backup", intervalSec: 300, namingPattern: "{name} — {date} {time}", keepBackups: 10 },
    theme: "system",
  };
  // Screen pixels (divided by the zoom): how near the first anchor a Pen press closes the
  // path, and how near an anchor a press picks it.
  prefs.vector = { penCloseRadius: 8, anchorHitRadius: 7 };
  return prefs;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function clampInt(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}
const bool = (value: unknown, fallback: boolean): boolean => (typeof value === "boolean" ? value : fallback);
function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function clampGeneral(raw: Record<string, unknown>): GeneralPrefs {
  const d = defaultPrefs().general;
  const auto = isRecord(raw.autosave) ? { ...d.autosave, ...raw.autosave } : d.autosave;
  return {
    ...raw,
    uiSize: oneOf(raw.uiSize, ["small", "default", "large"] as const, d.uiSize),
    showWelcomeOnLaunch: bool(raw.showWelcomeOnLaunch, d.showWelcomeOnLaunch),
    checkForUpdates: bool(raw.checkForUpdates, d.checkForUpdates),
    keepRecovery: bool(raw.keepRecovery, d.keepRecovery),
    surfacePanels: bool(raw.surfacePanels, d.surfacePanels),
    labelRowTint: bool(raw.labelRowTint, d.labelRowTint),
    showLabelNames: bool(raw.showLabelNames, d.showLabelNames),
    historyStates: clampInt(raw.historyStates, 50, 500, d.historyStates),
    userName: typeof raw.userName === "string" ? raw.userName.trim().slice(0, 80) : d.userName,
    autosave: {
      enabled: bool(auto.enabled, d.autosave.enabled),
      mode: typeof auto.mode === "string" ? auto.mode : d.autosave.mode,
      intervalSec: clampInt(auto.intervalSec, 10, 3600, d.autosave.intervalSec),
      namingPattern: typeof auto.namingPattern === "string" ? auto.namingPattern : d.autosave.namingPattern,
      keepBackups: clampInt(auto.keepBackups, 1, 50, d.autosave.keepBackups),
    },
    theme: oneOf(raw.theme, ["system", "light", "dark"] as const, d.theme),
  };
}

/** Stored sections over the defaults, one section at a time; anything unreadable is dropped. */
export function mergePrefs(stored: unknown): Prefs {
  const prefs = defaultPrefs();
  if (!isRecord(stored)) return prefs;
  const target = prefs as unknown as Record<string, Section>;
  for (const name of SECTIONS) {
    const section = stored[name];
    if (isRecord(section)) target[name] = { ...target[name], ...section };
  }
  prefs.general = clampGeneral(prefs.general as unknown as Record<string, unknown>);
  return prefs;
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function defaultStore(): KeyValueStore | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readPrefs(store: KeyValueStore | null = defaultStore()): Prefs {
  try {
    const text = store?.getItem(PREFS_KEY);
    return mergePrefs(text ? JSON.parse(text) : null);
  } catch {
    return defaultPrefs();
  }
}

/** Applies `change` to one section and stores the merged, clamped record; answers it. */
export function updatePrefs<S extends SectionName>(
  section: S, change: Partial<Prefs[S]>, store: KeyValueStore | null = defaultStore(),
): Prefs {
  const current = readPrefs(store);
  const next = mergePrefs({ ...current, [section]: { ...current[section], ...change } });
  try {
    store?.setItem(PREFS_KEY, JSON.stringify(next));
  } catch {
    // A full or blocked storage keeps the previous record; the merged value is still used.
  }
  return next;
}

/** "Reset" of a preference category: that section's defaults, the others untouched. */
export function resetSection(section: SectionName, store: KeyValueStore | null = defaultStore()): Prefs {
  const current = readPrefs(store);
  const next = { ...current, [section]: defaultPrefs()[section] } as Prefs;
  try {
    store?.setItem(PREFS_KEY, JSON.stringify(next));
  } catch {
    // as above
  }
  return next;
}
