// The size a click with a drawing tool asks for: width and height, remembered per tool for
// the next click. Entries must be positive numbers up to a million units.
import type { ShapeTool } from "../tools/shapes";
import { SHAPE_NAMES } from "../tools/shapes";
import { openDialog } from "./ui/dialog";
import { h } from "./ui/dom";

const last = new Map<ShapeTool, { w: number; h: number }>();
const MAX_SIDE = 1_000_000;

export function askShapeSize(tool: ShapeTool): Promise<{ w: number; h: number } | null> {
  const was = last.get(tool) ?? { w: 100, h: tool === "line" ? 0 : 100 };
  const field = (label: string, value: number) =>
    h("input", { type: "text", inputmode: "decimal", class: "prompt-input", value: String(value), "aria-label": label });
  const w = field("Width", was.w);
  const hgt = field("Height", was.h);
  const problem = h("p", { class: "prompt-error", role: "alert" });
  const form = h("form", { class: "prompt shape-size" },
    h("label", {}, "Width ", w), h("label", {}, "Height ", hgt), problem);
  let answer: { w: number; h: number } | null = null;
  return openDialog({
    title: SHAPE_NAMES[tool], body: form, cancelValue: "cancel", className: "shape-size-dialog",
    buttons: [{ label: "Cancel", value: "cancel" }, { label: "OK", value: "ok", kind: "primary" }],
    onOpen: (close) => {
      const submit = (e?: Event): void => {
        e?.preventDefault();
        const width = Number(w.value.trim()), height = Number(hgt.value.trim());
        const lineOk = tool === "line" && width >= 0 && height >= 0 && width + height > 0;
        const valid = (v: number) => Number.isFinite(v) && v <= MAX_SIDE;
        if (!valid(width) || !valid(height) || !(lineOk || (width > 0 && height > 0))) {
          problem.textContent = `Enter a width and height between 0 and ${MAX_SIDE.toLocaleString("en-US")}`;
          return;
        }
        answer = { w: width, h: height };
        last.set(tool, answer);
        close("ok");
      };
      form.addEventListener("submit", submit);
      const ok = form.closest(".dialog")?.querySelector<HTMLButtonElement>("[data-value='ok']");
      ok?.addEventListener("click", (e) => { e.stopImmediatePropagation(); submit(e); }, { capture: true });
      // Enter in either field submits.
      for (const input of [w, hgt]) input.addEventListener("keydown", (e) => { if (e.key === "Enter") submit(e); });
      queueMicrotask(() => { w.focus(); w.select(); });
    },
  }).then(() => answer);
}
