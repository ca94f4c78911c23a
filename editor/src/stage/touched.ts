// Which nodes a list of commands touches, when that is all it touches: commands that only
// rewrite fields of the nodes they name. Anything else (adding, removing or moving nodes,
// surfaces, styles) answers null, and the stage takes the whole document again.
import type { Command } from "../journal/document";

const NODE_SCOPED = new Set([
  "setTransform", "setGeometry", "setFill", "setStroke", "setFills", "setStrokes", "setOpacity", "setOpacityGradient",
  "setFillOpacity", "setAppliedBrush", "setCornerRadius", "setCornerStyle", "setArc", "setEllipse", "setPolygon",
  "setAnchorCornerRadius", "setVisible", "setBlend", "setEffects", "setGeometryEffects", "setMask", "setMaskStack",
  "setEraseStrokes", "setRasterChannelView", "setRasterChannels", "setLockAlpha", "setClipToBelow", "setRasterAsset",
  "setVectorExtrude", "setSolid3d", "setName", "setLocked", "setLabel", "setSmartSource", "setRawDevelop",
  "setPerspectiveCrop", "setContentScale",
]);

export function touchedNodes(commands: readonly Command[] | null): string[] | null {
  if (!commands) return null;
  const ids = new Set<string>();
  const walk = (list: readonly Command[]): boolean => {
    for (const c of list) {
      if (c.type === "compound") {
        if (!Array.isArray(c.commands) || !walk(c.commands as Command[])) return false;
      } else if (NODE_SCOPED.has(c.type) && typeof c.nodeId === "string") {
        ids.add(c.nodeId);
      } else {
        return false;
      }
    }
    return true;
  };
  return walk(commands) ? [...ids] : null;
}
