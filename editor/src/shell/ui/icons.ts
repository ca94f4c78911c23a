// The rail's icons: SVG markup inlined into the bundle at build time, drawn in currentColor so
// they follow the theme and the pressed state.
import circle from "lucide-static/icons/circle.svg";
import frame from "lucide-static/icons/frame.svg";
import hand from "lucide-static/icons/hand.svg";
import hexagon from "lucide-static/icons/hexagon.svg";
import mousePointer from "lucide-static/icons/mouse-pointer.svg";
import mousePointer2 from "lucide-static/icons/mouse-pointer-2.svg";
import penTool from "lucide-static/icons/pen-tool.svg";
import slash from "lucide-static/icons/slash.svg";
import square from "lucide-static/icons/square.svg";
import star from "lucide-static/icons/star.svg";
import zoomIn from "lucide-static/icons/zoom-in.svg";
import type { ToolId } from "../../tools/tool-state";

const TOOL_ICONS: Readonly<Record<ToolId, string>> = {
  select: mousePointer, directSelect: mousePointer2, pen: penTool, rect: square, ellipse: circle, line: slash, polygon: hexagon, star,
  frame, hand, zoom: zoomIn,
};

/** A fresh icon element for the tool, hidden from assistive technology (its button has the name). */
export function toolIcon(id: ToolId, size = 18): SVGSVGElement {
  const parsed = new DOMParser().parseFromString(TOOL_ICONS[id], "image/svg+xml").documentElement;
  const svg = document.importNode(parsed, true) as unknown as SVGSVGElement;
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  svg.setAttribute("class", `icon icon-${id}`);
  return svg;
}
