// The tool rail: one button per tool, the shape tools sharing one slot that shows the shape
// tool last used. Its corner mark says there are more: a right-click, a long press or
// Alt+Down open the list of shape tools. Arrow keys move the focus along the rail.
import { displayChord, isMacPlatform } from "../actions/chords";
import type { ActionRegistry } from "../actions/registry";
import { SHAPE_CYCLE, TOOLS, type ToolId, type ToolInfo } from "../tools/tool-state";
import type { Editor } from "./editor";
import { isShapeTool } from "./tool-actions";
import { h } from "./ui/dom";
import { toolIcon } from "./ui/icons";

const mac = isMacPlatform(globalThis.navigator);
// Long enough that a slow click stays a click.
const LONG_PRESS_MS = 450;

const info = (id: ToolId): ToolInfo => TOOLS.find((t) => t.id === id)!;

/** The slots top to bottom: a tool, or the shape group. */
type Slot = ToolId | "shapes";
const SLOTS: readonly Slot[] = ["select", "directSelect", "pen", "shapes", "frame", "hand", "zoom"];

/** `run` invokes an action as the menus and the palette do. */
export function attachToolRail(editor: Editor, registry: ActionRegistry, run: (actionId: string) => void): void {
  const rail = editor.frame.rail;
  const tools = editor.tools;
  let shape: ToolId = isShapeTool(tools.active) ? tools.active : SHAPE_CYCLE[0]!;

  /** "Rectangle (M)": the key is the chord of the action that picks the tool. */
  const tooltip = (id: ToolId): string => {
    const t = info(id);
    const chord = registry.get(t.action)?.defaultKeys?.[0];
    if (chord) return `${t.label} (${displayChord(chord, mac)})`;
    // The zoom key arms a zoom for as long as it is held rather than picking the tool.
    const held = id === "zoom" ? registry.get("view.temporaryZoom")?.defaultKeys?.[0] : undefined;
    return held ? `${t.label} (hold ${displayChord(held, mac)})` : t.label;
  };

  const pick = (id: ToolId): void => run(info(id).action);

  const buttons = SLOTS.map((slot) => {
    const button = h("button", { type: "button", class: "tool", "aria-pressed": "false", tabindex: "-1" });
    if (slot === "shapes") {
      button.classList.add("tool-group");
      button.setAttribute("aria-haspopup", "menu");
      button.setAttribute("aria-expanded", "false");
    }
    return { slot, button };
  });
  rail.replaceChildren(...buttons.map((b) => b.button));

  const slotTool = (slot: Slot): ToolId => (slot === "shapes" ? shape : slot);

  const render = (): void => {
    if (isShapeTool(tools.active)) shape = tools.active;
    // The focused button keeps the rail's one Tab stop; otherwise the active tool has it.
    const focused = buttons.find((b) => b.button === document.activeElement)?.button;
    for (const { slot, button } of buttons) {
      const id = slotTool(slot);
      const label = info(id).label;
      if (button.dataset.tool !== id) {
        button.dataset.tool = id;
        button.replaceChildren(toolIcon(id), ...(slot === "shapes" ? [h("span", { class: "tool-more", "aria-hidden": "true" })] : []));
      }
      button.title = slot === "shapes" ? `${tooltip(id)} · right-click for more shapes` : tooltip(id);
      button.setAttribute("aria-label", slot === "shapes" ? `${label} (shape tools)` : label);
      const on = tools.active === id;
      button.setAttribute("aria-pressed", String(on));
      button.tabIndex = (focused ? button === focused : on) ? 0 : -1;
    }
  };

  // -- the shape list --
  let flyout: { el: HTMLElement; close: (refocus: boolean) => void } | null = null;
  const group = buttons.find((b) => b.slot === "shapes")!.button;

  const openFlyout = (): void => {
    if (flyout) return;
    const items = SHAPE_CYCLE.map((id) => {
      const chord = registry.get(info(id).action)?.defaultKeys?.[0];
      return h("button", {
        type: "button", class: "menu-item tool-flyout-item", role: "menuitemradio", tabindex: "-1", "data-tool": id,
        "aria-checked": String(id === shape),
        onclick: () => { close(true); pick(id); },
      }, toolIcon(id, 16), h("span", { class: "tool-flyout-label" }, info(id).label),
      h("span", { class: "menu-keys" }, chord ? displayChord(chord, mac) : ""));
    });
    const el = h("div", { class: "menu-popup tool-flyout", role: "menu", "aria-label": "Shape tools" }, ...items);
    const close = (refocus: boolean): void => {
      if (flyout?.el !== el) return;
      flyout = null;
      el.remove();
      group.setAttribute("aria-expanded", "false");
      document.removeEventListener("pointerdown", outside, true);
      if (refocus) group.focus();
    };
    const outside = (e: PointerEvent): void => {
      if (!el.contains(e.target as Node) && e.target !== group) close(false);
    };
    el.addEventListener("keydown", (e) => {
      const i = items.indexOf(document.activeElement as HTMLButtonElement);
      const to = (j: number) => items[(j + items.length) % items.length]!.focus();
      if (e.key === "ArrowDown") to(i + 1);
      else if (e.key === "ArrowUp") to(i - 1);
      else if (e.key === "Home") to(0);
      else if (e.key === "End") to(items.length - 1);
      else if (e.key === "Escape" || e.key === "ArrowLeft") close(true);
      else if (e.key === "Tab") { close(false); return; }
      else return;
      e.preventDefault();
      e.stopPropagation();
    });
    document.body.append(el);
    const r = group.getBoundingClientRect();
    const size = el.getBoundingClientRect();
    el.style.left = `${Math.min(r.right + 4, innerWidth - size.width)}px`;
    el.style.top = `${Math.max(0, Math.min(r.top, innerHeight - size.height))}px`;
    document.addEventListener("pointerdown", outside, true);
    group.setAttribute("aria-expanded", "true");
    flyout = { el, close };
    (items[SHAPE_CYCLE.indexOf(shape)] ?? items[0])!.focus();
  };

  let pressTimer: ReturnType<typeof setTimeout> | null = null;
  let openedByPress = false;
  const clearPress = (): void => {
    if (pressTimer !== null) clearTimeout(pressTimer);
    pressTimer = null;
  };
  group.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    openedByPress = false;
    clearPress();
    pressTimer = setTimeout(() => {
      pressTimer = null;
      openedByPress = true;
      openFlyout();
    }, LONG_PRESS_MS);
  });
  for (const type of ["pointerup", "pointerleave", "pointercancel"] as const) group.addEventListener(type, clearPress);
  group.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    clearPress();
    openFlyout();
  });

  rail.addEventListener("click", (e) => {
    const button = (e.target as HTMLElement).closest<HTMLButtonElement>(".tool");
    const slot = buttons.find((b) => b.button === button);
    if (!slot) return;
    // The click that ends a long press belongs to the list it opened.
    if (slot.slot === "shapes" && openedByPress) {
      openedByPress = false;
      return;
    }
    flyout?.close(false);
    pick(slotTool(slot.slot));
  });
  rail.addEventListener("keydown", (e) => {
    const i = buttons.findIndex((b) => b.button === document.activeElement);
    if (i < 0) return;
    if (buttons[i]!.slot === "shapes" && (e.key === "ArrowRight" || (e.altKey && e.key === "ArrowDown"))) {
      e.preventDefault();
      openFlyout();
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const next = buttons[(i + (e.key === "ArrowDown" ? 1 : buttons.length - 1)) % buttons.length]!.button;
    for (const b of buttons) b.button.tabIndex = b.button === next ? 0 : -1;
    next.focus();
  });

  tools.subscribe(render);
  render();
}
