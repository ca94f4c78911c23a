// The tool actions: one per tool on the rail, and the shape cycle. A tool's key is its
// action's chord, so the rail's tooltips, the shortcuts list and the keyboard agree.
import { ACTION_CATEGORIES, DEFAULT_CHORDS } from "../actions/catalogue";
import type { ActionContext, ActionDef, ActionRegistry } from "../actions/registry";
import { SHAPE_CYCLE, TOOLS, type ToolId, type ToolState } from "../tools/tool-state";

// Tools the catalogue has no title for.
const TITLES: Partial<Record<string, string>> = {
  "tool.polygon": "Polygon", "tool.star": "Star", "tool.zoom": "Zoom Tool",
};

export const isShapeTool = (id: ToolId): boolean => SHAPE_CYCLE.includes(id);

/** The shape tool after the current one; from any other tool, the first shape tool. */
export function nextShapeTool(current: ToolId): ToolId {
  const i = SHAPE_CYCLE.indexOf(current);
  return SHAPE_CYCLE[i < 0 ? 0 : (i + 1) % SHAPE_CYCLE.length]!;
}

// Typing a letter into text is typing, not a change of tool.
const notTyping = (ctx: ActionContext): boolean => !ctx.isEditingText;

function toolAction(id: string, run: () => void): ActionDef {
  const known = DEFAULT_CHORDS[id];
  return {
    id,
    title: known?.title ?? TITLES[id] ?? id,
    category: ACTION_CATEGORIES[id] ?? "Tools",
    ...(known ? { defaultKeys: known.keys } : {}),
    when: notTyping,
    run,
  };
}

export function toolActions(tools: ToolState): ActionDef[] {
  return [
    ...TOOLS.map((t) => toolAction(t.action, () => tools.set(t.id))),
    toolAction("tool.cycleShape", () => tools.set(nextShapeTool(tools.active))),
  ];
}

export function registerToolActions(registry: ActionRegistry, tools: ToolState): void {
  for (const action of toolActions(tools)) registry.register(action);
}
