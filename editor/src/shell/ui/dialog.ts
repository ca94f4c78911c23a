// Modal dialogs: focus stays inside while one is open, Escape answers its cancel choice, and
// focus goes back where it was when it closes.
import { focusables, h } from "./dom";

export interface DialogButton {
  label: string;
  value: string;
  kind?: "primary" | "destructive" | "secondary";
  hint?: string;
}

export interface DialogOptions {
  title: string;
  message?: string;
  body?: HTMLElement;
  buttons?: DialogButton[];
  /** What Escape (and the backdrop) answers. */
  cancelValue: string;
  /** Extra answers from the keyboard; return null to let the key through. */
  keys?: (event: KeyboardEvent) => string | null;
  /** Keys other than Escape and Tab in the first milliseconds are ignored. */
  armDelayMs?: number;
  className?: string;
  /** Receives a function that closes the dialog with an answer, for bodies with their own buttons. */
  onOpen?: (close: (value: string) => void) => void;
}

const open: HTMLElement[] = [];

export const isModalOpen = (): boolean => open.length > 0;

export function openDialog(options: DialogOptions): Promise<string> {
  return new Promise((resolve) => {
    const previous = document.activeElement as HTMLElement | null;
    const titleId = `dialog-title-${Math.random().toString(36).slice(2)}`;
    const opened = performance.now();
    let settled = false;
    const buttons = (options.buttons ?? []).map((b) =>
      h("button", { type: "button", class: `btn ${b.kind ?? "secondary"}`, "data-value": b.value, onclick: () => close(b.value) },
        h("span", { class: "btn-label" }, b.label), b.hint ? h("span", { class: "btn-hint" }, b.hint) : null));
    const panel = h("div", { class: `dialog ${options.className ?? ""}`, role: "dialog", "aria-modal": "true", "aria-labelledby": titleId, tabindex: "-1" },
      h("h2", { id: titleId, class: "dialog-title" }, options.title),
      options.message ? h("p", { class: "dialog-message" }, options.message) : null,
      options.body ?? null,
      buttons.length ? h("div", { class: "dialog-buttons" }, buttons) : null);
    const backdrop = h("div", { class: `dialog-backdrop${options.className ? ` ${options.className}-backdrop` : ""}` }, panel);
    backdrop.addEventListener("mousedown", (e) => { if (e.target === backdrop) close(options.cancelValue); });

    const guard = (event: KeyboardEvent): void => {
      if (open[open.length - 1] !== backdrop) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        if (event.type === "keydown") close(options.cancelValue);
        return;
      }
      if (event.key === "Tab") {
        if (event.type !== "keydown") return;
        const items = focusables(panel);
        if (items.length === 0) { event.preventDefault(); panel.focus(); return; }
        const first = items[0]!, last = items[items.length - 1]!;
        const active = document.activeElement;
        if (event.shiftKey && (active === first || !panel.contains(active))) { event.preventDefault(); last.focus(); }
        else if (!event.shiftKey && (active === last || !panel.contains(active))) { event.preventDefault(); first.focus(); }
        return;
      }
      if (options.armDelayMs && performance.now() - opened < options.armDelayMs) {
        event.preventDefault();
        event.stopPropagation();
        return;
      }
      if (event.type === "keydown" && options.keys && !event.repeat && !event.isComposing) {
        const value = options.keys(event);
        if (value !== null) {
          event.preventDefault();
          event.stopPropagation();
          close(value);
        }
      }
    };
    const focusIn = (event: FocusEvent): void => {
      if (open[open.length - 1] === backdrop && !panel.contains(event.target as Node)) (focusables(panel)[0] ?? panel).focus();
    };

    function close(value: string): void {
      if (settled) return;
      settled = true;
      document.removeEventListener("keydown", guard, true);
      document.removeEventListener("keyup", guard, true);
      document.removeEventListener("keypress", guard, true);
      document.removeEventListener("focusin", focusIn, true);
      open.splice(open.indexOf(backdrop), 1);
      backdrop.remove();
      if (previous && document.contains(previous)) previous.focus();
      resolve(value);
    }

    document.addEventListener("keydown", guard, true);
    document.addEventListener("keyup", guard, true);
    document.addEventListener("keypress", guard, true);
    document.addEventListener("focusin", focusIn, true);
    open.push(backdrop);
    document.body.append(backdrop);
    options.onOpen?.(close);
    const primary = buttons.find((b) => b.classList.contains("primary"));
    (options.body?.querySelector<HTMLElement>("[autofocus]") ?? primary ?? focusables(panel)[0] ?? panel).focus();
  });
}

export function confirmDialog(title: string, message: string, confirm: string, destructive = false): Promise<boolean> {
  return openDialog({
    title, message, cancelValue: "cancel",
    buttons: [
      { label: "Cancel", value: "cancel" },
      { label: confirm, value: "ok", kind: destructive ? "destructive" : "primary" },
    ],
  }).then((v) => v === "ok");
}
