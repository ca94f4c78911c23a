// Short messages in the status bar, also announced to screen readers through a live region.
import { h } from "./dom";

export class Toasts {
  readonly element: HTMLElement;
  private timer: ReturnType<typeof setTimeout> | undefined;
  /** Every message shown, newest last (the status bar shows one at a time). */
  readonly log: string[] = [];

  constructor() {
    this.element = h("div", { class: "toast", role: "status", "aria-live": "polite", "aria-atomic": "true" });
  }

  show(message: string, ms = 4000): void {
    this.log.push(message);
    if (this.log.length > 50) this.log.shift();
    clearTimeout(this.timer);
    // Emptied first so that the same message twice is announced twice.
    this.element.textContent = "";
    this.element.classList.remove("visible");
    requestAnimationFrame(() => {
      this.element.textContent = message;
      this.element.classList.add("visible");
    });
    this.element.dataset.last = message;
    this.timer = setTimeout(() => {
      this.element.classList.remove("visible");
      this.element.textContent = "";
    }, ms);
  }
}
