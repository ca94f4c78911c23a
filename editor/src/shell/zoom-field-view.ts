// The status bar's zoom field: shows the zoom, opens the zoom menu on a click, becomes a text
// input on a double click, F2 or a typed digit, and scrubs the zoom when dragged sideways.
import { DRAG_THRESHOLD } from "../stage/navigation";
import { ZOOM_INPUT_ID, ZOOM_INPUT_LABEL, ZoomField, zoomMenuItems, type StageHost, type StageView } from "../stage/view";
import type { Editor } from "./editor";
import { h } from "./ui/dom";
import { closeMenus, showContextMenu } from "./ui/menu";

export interface ZoomFieldView {
  /** The label as the last frame left the zoom. */
  show(text: string): void;
}

export function attachZoomField(editor: Editor, view: StageView, host: StageHost): ZoomFieldView {
  const button = editor.frame.zoom;
  const openMenu = (): void => {
    const r = button.getBoundingClientRect();
    const menu = showContextMenu(zoomMenuItems(view, host), r.left, r.top, "Zoom");
    // The field sits at the bottom of the window: the menu opens upwards, clear of it.
    menu.style.top = `${Math.max(0, r.top - menu.getBoundingClientRect().height)}px`;
  };
  const field = new ZoomField(view, openMenu);
  let input: HTMLInputElement | null = null;

  const sync = (): void => {
    if (field.mode !== "editing") {
      if (input) {
        const el = input;
        input = null;
        const had = document.activeElement === el;
        el.remove();
        button.hidden = false;
        if (had) button.focus();
      }
      return;
    }
    if (!input) {
      input = h("input", { id: ZOOM_INPUT_ID, class: "zoom-input", type: "text", inputmode: "decimal", "aria-label": ZOOM_INPUT_LABEL });
      const el = input;
      el.addEventListener("input", () => field.input(el.value));
      el.addEventListener("keydown", (e) => {
        if (!field.editKey(e.key, e.altKey)) return;
        e.preventDefault();
        e.stopPropagation();
        el.value = field.text;
        sync();
      });
      // Leaving the input is cancelling it: nothing half-typed is applied.
      el.addEventListener("blur", () => {
        if (field.mode === "editing") field.editKey("Escape");
        sync();
      });
      button.after(el);
      button.hidden = true;
      el.value = field.text;
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
    }
    input.setAttribute("aria-invalid", String(field.invalid));
  };

  // A press that moves sideways scrubs; one that does not is a click.
  let press: { x: number; id: number } | null = null;
  let scrubbed = false;
  button.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    press = { x: e.clientX, id: e.pointerId };
    scrubbed = false;
    button.setPointerCapture(e.pointerId);
  });
  button.addEventListener("pointermove", (e) => {
    if (!press || e.pointerId !== press.id) return;
    if (field.mode === "label" && Math.abs(e.clientX - press.x) > DRAG_THRESHOLD) {
      closeMenus();
      field.scrubStart(press.x);
      scrubbed = true;
    }
    field.scrubMove(e.clientX);
  });
  const endPress = (cancelled: boolean) => (e: PointerEvent): void => {
    if (!press || e.pointerId !== press.id) return;
    press = null;
    if (field.mode === "scrubbing") cancelled ? field.scrubCancel() : field.scrubEnd();
  };
  button.addEventListener("pointerup", endPress(false));
  button.addEventListener("pointercancel", endPress(true));
  button.addEventListener("click", (e) => {
    if (scrubbed) { scrubbed = false; e.preventDefault(); return; }
    // The second click of a double click must not reopen the menu it just closed.
    if (e.detail > 1) return;
    field.click();
  });
  button.addEventListener("dblclick", () => {
    closeMenus();
    field.doubleClick();
    sync();
  });
  button.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && field.mode === "scrubbing") {
      field.scrubCancel();
      press = null;
      e.preventDefault();
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (field.labelKey(e.key)) {
      e.preventDefault();
      e.stopPropagation();
      sync();
    }
  });

  return {
    show(text) {
      if (button.textContent !== text) button.textContent = text;
    },
  };
}
