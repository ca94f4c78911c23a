// The welcome screen: recent files and backups, new documents of any preset or size, new
// from the clipboard or a template, open a file, an empty workspace, a quick-start profile
// and a short guided tour.
import type { Editor } from "./editor";
import { PRESETS, PRESET_CATEGORIES, presetSize, type PresetCategory } from "./presets";
import { readRecents, type RecentEntry } from "./recents";
import { updatePrefs } from "./prefs";
import { openDialog } from "./ui/dialog";
import { h } from "./ui/dom";
import type { NewDocumentRequest } from "./newdoc";

export type WelcomeStage = "start" | "new";

const PROFILES: { id: string; label: string; category: PresetCategory }[] = [
  { id: "print", label: "Print and posters", category: "print" },
  { id: "books", label: "Books and publications", category: "book" },
  { id: "games", label: "Board games", category: "board-game" },
  { id: "web", label: "Web and social", category: "web" },
  { id: "apps", label: "Apps and mobile", category: "mobile" },
];

const TOUR = [
  ["Documents in tabs", "Each open document has its own tab, history and file. Right-click a tab for more."],
  ["Tools on the left", "Pick a tool from the rail; the stage in the middle shows your document."],
  ["Panels on the right", "Layers, properties and history follow what you select."],
];

function field(label: string, control: HTMLElement): HTMLElement {
  return h("label", { class: "field" }, h("span", {}, label), control);
}

function newStage(editor: Editor, close: (v: string) => void, category: PresetCategory = "print"): HTMLElement {
  const categorySelect = h("select", { "aria-label": "Category" },
    PRESET_CATEGORIES.map((c) => h("option", { value: c.id, selected: c.id === category }, c.label)),
    h("option", { value: "custom" }, "Custom size"));
  const presetList = h("div", { class: "preset-list", role: "radiogroup", "aria-label": "Preset" });
  const width = h("input", { type: "number", min: "1", value: "800", "aria-label": "Width" });
  const height = h("input", { type: "number", min: "1", value: "600", "aria-label": "Height" });
  const custom = h("div", { class: "custom-size", hidden: true }, field("Width (px)", width), field("Height (px)", height));
  const name = h("input", { type: "text", placeholder: "Untitled", "aria-label": "Name" });
  const pages = h("input", { type: "number", min: "1", value: "1", "aria-label": "Pages" });
  const background = h("input", { type: "color", value: "#fbfbfd", "aria-label": "Background" });
  const mode = h("select", { "aria-label": "Colour mode" }, h("option", { value: "rgb" }, "RGB"), h("option", { value: "cmyk" }, "CMYK"));
  const depth = h("select", { "aria-label": "Depth" },
    h("option", { value: "8" }, "8-bit"), h("option", { value: "16" }, "16-bit"), h("option", { value: "32" }, "32-bit (float)"));
  let chosen: string | null = null;

  const fill = (): void => {
    const cat = categorySelect.value;
    custom.hidden = cat !== "custom";
    presetList.hidden = cat === "custom";
    presetList.replaceChildren(...PRESETS.filter((p) => p.category === cat).map((p, i) => {
      const size = presetSize(p);
      const input = h("input", { type: "radio", name: "preset", value: p.id, checked: i === 0 });
      if (i === 0) chosen = p.id;
      input.addEventListener("change", () => { chosen = p.id; });
      return h("label", { class: "preset", "data-preset": p.id }, input,
        h("span", { class: "preset-label" }, p.label),
        h("span", { class: "preset-size" }, `${p.w} × ${p.h} ${p.unit} · ${size.w} × ${size.h}`));
    }));
  };
  categorySelect.addEventListener("change", fill);
  fill();

  const create = h("button", { type: "button", class: "btn primary", "data-action": "create" }, "Create");
  create.addEventListener("click", () => {
    const request: NewDocumentRequest = {
      bg: background.value, colorMode: mode.value as "rgb" | "cmyk", depth: Number(depth.value) as 8 | 16 | 32,
      pages: Number(pages.value) || 1,
    };
    if (name.value.trim()) request.name = name.value.trim();
    if (categorySelect.value === "custom") request.custom = { w: Number(width.value), h: Number(height.value) };
    else if (chosen) request.presetId = chosen;
    close("created");
    editor.welcomeNew(request);
  });
  const back = h("button", { type: "button", class: "btn secondary" }, "Back");
  back.addEventListener("click", () => { close("back"); void editor.openWelcome("start"); });
  return h("div", { class: "welcome-new" },
    h("div", { class: "welcome-row" }, field("Category", categorySelect), field("Name", name)),
    presetList, custom,
    h("div", { class: "welcome-row" }, field("Pages", pages), field("Background", background), field("Colour mode", mode), field("Depth", depth)),
    h("div", { class: "dialog-buttons" }, back, create));
}

function recentList(editor: Editor, recents: RecentEntry[], close: (v: string) => void): HTMLElement {
  if (recents.length === 0) return h("p", { class: "muted" }, "Files you open or save appear here.");
  const list = h("ul", { class: "recent-list" });
  for (const entry of recents) {
    const forget = h("button", { type: "button", class: "btn link", title: `Forget ${entry.name}` }, "Forget");
    const item = h("li", {},
      h("button", { type: "button", class: "recent-open", onclick: () => { close("recent"); void editor.files.openRecent(entry); } },
        h("span", {}, entry.name), h("span", { class: "muted" }, entry.width ? `${entry.width} × ${entry.height}` : "")),
      forget);
    forget.addEventListener("click", () => { void editor.files.forgetRecent(entry); item.remove(); });
    list.append(item);
  }
  return list;
}

async function tour(editor: Editor): Promise<void> {
  for (let i = 0; i < TOUR.length; i++) {
    const [title, text] = TOUR[i]!;
    const answer = await openDialog({
      title: `${title} (${i + 1} of ${TOUR.length})`, message: text, cancelValue: "stop",
      buttons: [{ label: "Stop", value: "stop" }, { label: i === TOUR.length - 1 ? "Done" : "Next", value: "next", kind: "primary" }],
    });
    if (answer !== "next") return;
  }
  editor.toast("Tour complete - press Ctrl/Cmd+K whenever you need an action");
}

export async function openWelcome(editor: Editor, stage: WelcomeStage = "start", category?: PresetCategory): Promise<void> {
  if (stage === "new") {
    const body = h("div", {});
    await openDialog({
      title: "New document", cancelValue: "cancel", body, className: "welcome",
      onOpen: (close) => body.append(newStage(editor, close, category)),
    });
    return;
  }
  const recents = await readRecents();
  const body = h("div", { class: "welcome-start" });
  const show = h("input", { type: "checkbox", checked: editor.prefs.general.showWelcomeOnLaunch });
  show.addEventListener("change", () => { editor.prefs = updatePrefs("general", { showWelcomeOnLaunch: show.checked }); });
  const answer = await openDialog({
    title: "Welcome to Zarv", cancelValue: "continue", body, className: "welcome",
    onOpen: (close) => {
      const action = (label: string, value: string, primary = false) =>
        h("button", { type: "button", class: `btn ${primary ? "primary" : "secondary"}`, "data-action": value, onclick: () => close(value) }, label);
      body.append(
        h("p", { class: "tagline" }, "One tool for raster, vector, and layout design."),
        h("div", { class: "welcome-columns" },
          h("section", {},
            h("h3", {}, "Start"),
            h("div", { class: "welcome-actions" },
              action("New document…", "new", true), action("Blank 800 × 600", "blank"), action("Open a file…", "open"),
              action("New from clipboard", "clipboard"), action("Empty workspace", "empty"), action("Continue", "continue")),
            h("h3", {}, "Templates"),
            h("div", { class: "welcome-actions" },
              action("Event poster", "template:poster-event"), action("Publication", "template:publication-report"),
              action("Tabletop components", "template:tabletop")),
            h("h3", {}, "Quick start"),
            h("div", { class: "welcome-actions" }, PROFILES.map((p) => action(p.label, `profile:${p.id}`)), action("Take the tour", "tour"))),
          h("section", {},
            h("h3", {}, "Recent files"), recentList(editor, recents, close),
            h("h3", {}, "Backups"), h("p", { class: "muted" }, "Backups kept by autosave appear here."))),
        h("label", { class: "field inline" }, show, h("span", {}, "Show this screen when Zarv starts")));
    },
  });
  if (answer === "new") return openWelcome(editor, "new");
  if (answer === "blank") { editor.welcomeNew({}); return; }
  if (answer === "open") { await editor.files.openViaPicker(); return; }
  if (answer === "clipboard") { await editor.welcomeNewFromClipboard(); return; }
  if (answer === "empty") { await editor.welcomeEmptyWorkspace(); return; }
  if (answer === "tour") { await tour(editor); return; }
  if (answer.startsWith("template:")) { editor.welcomeNewFromTemplate(answer.slice(9)); return; }
  if (answer.startsWith("profile:")) {
    const profile = PROFILES.find((p) => p.id === answer.slice(8));
    return openWelcome(editor, "new", profile?.category);
  }
}
