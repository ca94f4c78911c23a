// The options bar above the stage: the active tool's settings, read from and written to the
// editor's tool state. Its boxes take keys only while focused; Enter hands them back.
import type { ActionContext, ActionRegistry } from "../actions/registry";
import { TOOLS, type ToolId, type ToolOptions } from "../tools/tool-state";
import type { Editor } from "./editor";
import { h } from "./ui/dom";
import { numberField, type NumberRange } from "./ui/option-number";

type ColourKey = "fill" | "stroke";
type NumberKey = "strokeWidth" | "cornerRadius" | "polygonSides" | "starPoints" | "starRatio";

interface NumberOption {
  key: NumberKey;
  label: string;
  range: NumberRange;
  unit?: string;
  /** The box shows a percentage of the stored fraction. */
  percent?: boolean;
}

const NUMBERS: Readonly<Record<NumberKey, NumberOption>> = {
  strokeWidth: { key: "strokeWidth", label: "Stroke width", range: { min: 0, max: 1000, step: 1 }, unit: "px" },
  cornerRadius: { key: "cornerRadius", label: "Corner radius", range: { min: 0, max: 10000, step: 1 }, unit: "px" },
  polygonSides: { key: "polygonSides", label: "Sides", range: { min: 3, max: 100, step: 1, integer: true } },
  starPoints: { key: "starPoints", label: "Points", range: { min: 3, max: 100, step: 1, integer: true } },
  starRatio: { key: "starRatio", label: "Inner ratio", range: { min: 1, max: 100, step: 1 }, unit: "%", percent: true },
};

/** What each tool shows, left to right. */
const LAYOUT: Readonly<Record<ToolId, readonly (ColourKey | NumberKey | "hint")[]>> = {
  select: ["hint"],
  directSelect: ["hint"],
  pen: ["fill", "stroke", "strokeWidth", "hint"],
  rect: ["fill", "stroke", "strokeWidth", "cornerRadius"],
  ellipse: ["fill", "stroke", "strokeWidth"],
  polygon: ["fill", "stroke", "strokeWidth", "polygonSides"],
  star: ["fill", "stroke", "strokeWidth", "starPoints", "starRatio"],
  // A line has nothing inside to fill.
  line: ["stroke", "strokeWidth"],
  frame: ["hint"],
  hand: ["hint"],
  zoom: ["hint"],
};

const HINTS: Readonly<Record<ToolId, string>> = {
  select: "Click to select · Shift-click to add · drag to move · double-click to enter a group",
  directSelect: "Drag an anchor or a handle of the selected path · click a path to pick it",
  pen: "Click for a corner · drag for a smooth anchor · click the first anchor to close · Esc ends the path",
  frame: "Drag to draw a frame",
  hand: "Drag to pan · Alt-click for the bird’s-eye view",
  zoom: "Click to zoom in · Alt-click to zoom out · drag sideways to zoom smoothly",
  rect: "", ellipse: "", polygon: "", star: "", line: "",
};

const ALIGN: readonly string[] = ["align.left", "align.hcenter", "align.right", "align.top", "align.vmiddle", "align.bottom"];
const COLOUR_LABELS: Readonly<Record<ColourKey, string>> = { fill: "Fill", stroke: "Stroke" };

/** A setting's control: its element, and how it shows the settings now held. */
interface Control {
  element: HTMLElement;
  sync(options: Readonly<ToolOptions>): void;
}

/** `run` invokes an action as the menus do; `context` is what the actions see now. */
export function attachOptionsBar(
  editor: Editor, registry: ActionRegistry, run: (actionId: string) => void, context: () => ActionContext,
): void {
  const bar = editor.frame.optionsBar;
  const tools = editor.tools;
  // The colour a "None" turned off, so turning it back on restores it.
  const lastColour: Record<ColourKey, string> = { fill: tools.options.fill ?? "#d9d9d9", stroke: tools.options.stroke ?? "#000000" };

  const colourControl = (key: ColourKey): Control => {
    const label = COLOUR_LABELS[key];
    const picker = h("input", { type: "color", class: "opt-colour", "aria-label": `${label} colour` });
    const none = h("button", { type: "button", class: "opt-none", "aria-pressed": "false", title: `No ${label.toLowerCase()}` }, "None");
    picker.addEventListener("input", () => {
      lastColour[key] = picker.value;
      tools.setOption(key, picker.value);
    });
    none.addEventListener("click", () => tools.setOption(key, tools.options[key] === null ? lastColour[key] : null));
    return {
      element: h("div", { class: "opt-field", role: "group", "aria-label": label }, h("span", { class: "opt-label" }, label), picker, none),
      sync: (o) => {
        const colour = o[key];
        if (colour !== null) lastColour[key] = colour;
        picker.value = lastColour[key];
        picker.classList.toggle("off", colour === null);
        none.setAttribute("aria-pressed", String(colour === null));
      },
    };
  };

  const numberControl = (opt: NumberOption): Control => {
    const scale = opt.percent ? 100 : 1;
    const field = numberField(opt.label, opt.range, (v) => tools.setOption(opt.key, v / scale), (m) => editor.toast(m), opt.unit ?? "");
    field.input.dataset.option = opt.key;
    return { element: field.element, sync: (o) => field.show(Math.round(o[opt.key] * scale * 1000) / 1000) };
  };

  // Align buttons appear for the align actions this build has, greyed with the reason when
  // the selection does not allow them.
  const alignControl = (): Control | null => {
    const present = ALIGN.flatMap((id) => {
      const action = registry.get(id);
      return action ? [action] : [];
    });
    if (present.length === 0) return null;
    const buttons = present.map((a) => h("button", {
      type: "button", class: "opt-button", "data-action": a.id, onclick: () => run(a.id),
    }, a.title.replace(/^Align /, "")));
    return {
      element: h("div", { class: "opt-align", role: "group", "aria-label": "Align" }, ...buttons),
      sync: () => {
        const ctx = context();
        present.forEach((a, i) => {
          const why = registry.isAvailable(a, ctx) ? undefined : registry.unavailableReason(a, ctx) ?? "Not available here";
          buttons[i]!.disabled = !!why;
          buttons[i]!.title = why ? `${a.title}: ${why}` : a.title;
        });
      },
    };
  };

  // Rebuilt when the tool changes, or when align actions were registered since.
  let shown = "";
  let controls: Control[] = [];
  const build = (tool: ToolId): void => {
    controls = LAYOUT[tool].flatMap((item): Control[] => {
      if (item === "hint") return [];
      return [item === "fill" || item === "stroke" ? colourControl(item) : numberControl(NUMBERS[item])];
    });
    const align = tool === "select" ? alignControl() : null;
    if (align) controls.push(align);
    const hint = LAYOUT[tool].includes("hint") ? h("span", { class: "opt-hint" }, HINTS[tool]) : null;
    bar.replaceChildren(h("span", { class: "opt-tool" }, toolName(tool)), ...controls.map((c) => c.element), ...(hint ? [hint] : []));
    bar.dataset.tool = tool;
  };

  const render = (): void => {
    const tool = tools.active;
    const key = tool === "select" ? `${tool}:${ALIGN.filter((id) => registry.get(id)).length}` : tool;
    if (key !== shown) {
      shown = key;
      build(tool);
    }
    for (const c of controls) c.sync(tools.options);
  };
  tools.subscribe(render);
  editor.selectionListeners.add(render);
  render();
}

const toolName = (id: ToolId): string => TOOLS.find((t) => t.id === id)?.label ?? id;
