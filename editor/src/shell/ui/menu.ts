// The menu bar and context menus, built from data: a menu lists what its providers offer
// right now, and a menu with nothing to offer is not shown.
import { h } from "./dom";

export interface MenuCommand {
  id: string;
  label: string;
  keys?: string;
  run: () => void;
  /** A reason makes the item disabled and is shown as its tooltip. */
  disabledReason?: () => string | null;
}
export type MenuEntry = MenuCommand | { separator: true };
export interface MenuDefinition { id: string; label: string; items: () => MenuEntry[] }

const isCommand = (e: MenuEntry): e is MenuCommand => !("separator" in e);

/** Drops separators at the ends and doubled ones. */
function tidy(entries: MenuEntry[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const e of entries) {
    if (!isCommand(e) && (out.length === 0 || !isCommand(out[out.length - 1]!))) continue;
    out.push(e);
  }
  while (out.length && !isCommand(out[out.length - 1]!)) out.pop();
  return out;
}

let openPopup: { el: HTMLElement; close: () => void } | null = null;

export function closeMenus(): void {
  openPopup?.close();
}

function popup(entries: MenuEntry[], x: number, y: number, label: string, onClose?: () => void, focusFirst = true): HTMLElement {
  closeMenus();
  const items: HTMLButtonElement[] = [];
  const list = h("div", { class: "menu-popup", role: "menu", "aria-label": label });
  for (const entry of tidy(entries)) {
    if (!isCommand(entry)) {
      list.append(h("div", { class: "menu-separator", role: "separator" }));
      continue;
    }
    const reason = entry.disabledReason?.() ?? null;
    const item = h("button", {
      type: "button", class: "menu-item", role: "menuitem", "data-id": entry.id, tabindex: "-1",
      "aria-disabled": reason ? "true" : null, title: reason,
      onclick: () => { if (reason) return; close(); entry.run(); },
    }, h("span", {}, entry.label), entry.keys ? h("span", { class: "menu-keys" }, entry.keys) : null);
    items.push(item);
    list.append(item);
  }
  const close = (): void => {
    if (openPopup?.el !== list) return;
    openPopup = null;
    list.remove();
    document.removeEventListener("mousedown", outside, true);
    onClose?.();
  };
  const outside = (e: MouseEvent): void => { if (!list.contains(e.target as Node)) close(); };
  list.addEventListener("keydown", (e) => {
    const i = items.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === "ArrowDown") { e.preventDefault(); items[(i + 1) % items.length]?.focus(); }
    else if (e.key === "ArrowUp") { e.preventDefault(); items[(i - 1 + items.length) % items.length]?.focus(); }
    else if (e.key === "Home") { e.preventDefault(); items[0]?.focus(); }
    else if (e.key === "End") { e.preventDefault(); items[items.length - 1]?.focus(); }
    else if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); close(); }
    else if (e.key === "Tab") { close(); }
  });
  document.body.append(list);
  const rect = list.getBoundingClientRect();
  list.style.left = `${Math.max(0, Math.min(x, innerWidth - rect.width))}px`;
  list.style.top = `${Math.max(0, Math.min(y, innerHeight - rect.height))}px`;
  document.addEventListener("mousedown", outside, true);
  openPopup = { el: list, close };
  if (focusFirst) items[0]?.focus();
  return list;
}

export function showContextMenu(entries: MenuEntry[], x: number, y: number, label: string): HTMLElement {
  const previous = document.activeElement as HTMLElement | null;
  return popup(entries, x, y, label, () => previous?.focus());
}

export class MenuBar {
  readonly element = h("div", { class: "menubar", role: "menubar", "aria-label": "Main menu" });
  private menus: MenuDefinition[] = [];

  /** Adds a menu, or replaces the one with the same id. */
  register(menu: MenuDefinition): void {
    const at = this.menus.findIndex((m) => m.id === menu.id);
    if (at >= 0) this.menus[at] = menu;
    else this.menus.push(menu);
    this.render();
  }

  /** Every command any menu offers now, for keyboard shortcuts. */
  commands(): MenuCommand[] {
    return this.menus.flatMap((m) => m.items().filter(isCommand));
  }

  render(): void {
    const buttons: HTMLButtonElement[] = [];
    this.element.replaceChildren();
    for (const menu of this.menus) {
      if (tidy(menu.items()).length === 0) continue;
      const button = h("button", {
        type: "button", class: "menubar-item", role: "menuitem", "aria-haspopup": "true", "aria-expanded": "false",
        "data-menu": menu.id, tabindex: buttons.length === 0 ? "0" : "-1",
      }, menu.label);
      const openIt = (): void => {
        const r = button.getBoundingClientRect();
        button.setAttribute("aria-expanded", "true");
        popup(menu.items(), r.left, r.bottom, menu.label, () => button.setAttribute("aria-expanded", "false"));
      };
      button.addEventListener("click", () => (button.getAttribute("aria-expanded") === "true" ? closeMenus() : openIt()));
      button.addEventListener("keydown", (e) => {
        const i = buttons.indexOf(button);
        if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
          e.preventDefault();
          const next = buttons[(i + (e.key === "ArrowRight" ? 1 : buttons.length - 1)) % buttons.length]!;
          next.focus();
        } else if (e.key === "ArrowDown" || e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          openIt();
        }
      });
      buttons.push(button);
      this.element.append(button);
    }
  }
}
