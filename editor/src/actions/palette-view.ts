// "Find Anything": a search box over every command. Escape closes it and gives focus back
// to where it was; arrows move, Enter runs, Alt+Enter runs an entry's alternate.
import { displayChord } from "./chords";
import { resultCounter, rowSubtitle, search, suggestions, type PaletteEntry } from "./palette";

export interface PaletteItem extends PaletteEntry {
  readonly chord?: string;
  readonly alternateHint?: string;
  run(alternate: boolean): void;
}

export interface PaletteOptions {
  readonly entries: () => readonly PaletteItem[];
  readonly recent: () => readonly string[];
  readonly mac: boolean;
  readonly onClose?: () => void;
}

interface Row {
  readonly item: PaletteItem;
  readonly recent: boolean;
}

let current: { close: () => void } | null = null;

export const isPaletteOpen = (): boolean => current !== null;

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function openPalette(options: PaletteOptions): void {
  if (current) return;
  const previous = document.activeElement as HTMLElement | null;
  const backdrop = el("div", "palette-backdrop");
  const panel = el("div", "palette");
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-label", "Find Anything");
  const input = el("input", "palette-input");
  input.type = "text";
  input.placeholder = "Find Anything";
  input.setAttribute("role", "combobox");
  input.setAttribute("aria-expanded", "true");
  input.setAttribute("aria-controls", "palette-list");
  input.setAttribute("aria-autocomplete", "list");
  const counter = el("div", "palette-counter");
  counter.setAttribute("aria-live", "polite");
  const list = el("div", "palette-list");
  list.id = "palette-list";
  list.setAttribute("role", "listbox");
  const footer = el("div", "palette-footer");
  panel.append(input, counter, list, footer);
  backdrop.append(panel);

  let rows: Row[] = [];
  let selected = 0;
  const entries = options.entries();

  const render = () => {
    const q = input.value;
    rows = q.trim()
      ? search(entries, q).map((r) => ({ item: r.entry as PaletteItem, recent: false }))
      : suggestions(entries, options.recent()).slice(0, 12).map((s) => ({ item: s.entry as PaletteItem, recent: s.recent }));
    selected = Math.min(selected, Math.max(0, rows.length - 1));
    counter.textContent = resultCounter(q, rows.length);
    list.replaceChildren(
      ...rows.map((row, i) => {
        const { item } = row;
        const r = el("div", "palette-row");
        r.id = `palette-row-${i}`;
        r.setAttribute("role", "option");
        r.setAttribute("aria-selected", String(i === selected));
        if (!item.available) r.setAttribute("aria-disabled", "true");
        const text = el("div", "palette-text");
        text.append(el("div", "palette-title", item.title));
        const sub = item.available ? rowSubtitle(item) : item.reason ?? "Unavailable";
        text.append(el("div", "palette-sub", row.recent ? `Recent · ${rowSubtitle(item)}` : sub));
        r.append(text);
        if (item.chord) r.append(el("kbd", "palette-chord", displayChord(item.chord, options.mac)));
        const tips: string[] = [];
        if (!item.available) tips.push(`Unavailable: ${item.reason ?? "Unavailable"}`);
        if (item.aliases.length) tips.push(`Also matches: ${item.aliases.join(", ")}`);
        if (tips.length) r.title = tips.join("\n");
        r.addEventListener("mousemove", () => {
          if (selected !== i) {
            selected = i;
            mark();
          }
        });
        r.addEventListener("click", (e) => choose(e.altKey));
        return r;
      }),
    );
    mark();
  };

  const mark = () => {
    list.querySelectorAll(".palette-row").forEach((r, i) => r.setAttribute("aria-selected", String(i === selected)));
    input.setAttribute("aria-activedescendant", rows.length ? `palette-row-${selected}` : "");
    list.querySelector(`#palette-row-${selected}`)?.scrollIntoView?.({ block: "nearest" });
    const hint = rows[selected]?.item.alternateHint;
    footer.textContent = hint ? `Alt Enter ${hint}` : "";
  };

  const close = () => {
    if (!current) return;
    current = null;
    backdrop.remove();
    previous?.focus?.();
    options.onClose?.();
  };

  const choose = (alternate: boolean) => {
    const row = rows[selected];
    if (!row || !row.item.available) return;
    close();
    row.item.run(alternate && !!row.item.alternateHint);
  };

  input.addEventListener("input", () => {
    selected = 0;
    render();
  });
  panel.addEventListener("keydown", (e) => {
    const move = (to: number) => {
      e.preventDefault();
      selected = Math.max(0, Math.min(rows.length - 1, to));
      mark();
    };
    switch (e.key) {
      case "Escape":
        e.preventDefault();
        e.stopPropagation();
        close();
        break;
      case "ArrowDown": move(selected + 1); break;
      case "ArrowUp": move(selected - 1); break;
      case "Home": if (!input.value) move(0); break;
      case "End": if (!input.value) move(rows.length - 1); break;
      case "Enter":
        e.preventDefault();
        choose(e.altKey);
        break;
      default:
        break;
    }
  });
  backdrop.addEventListener("mousedown", (e) => {
    if (e.target === backdrop) close();
  });
  current = { close };
  document.body.append(backdrop);
  render();
  input.focus();
}

export function closePalette(): void {
  current?.close();
}
