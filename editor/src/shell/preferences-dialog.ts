// The General preferences: what the shell itself reads. Other sections get their pages from
// the features that own them.
import type { Editor } from "./editor";
import { HISTORY_STATES_HELP, resetSection, updatePrefs, type GeneralPrefs } from "./prefs";
import { openDialog } from "./ui/dialog";
import { h } from "./ui/dom";

export async function openPreferences(editor: Editor): Promise<void> {
  const g = editor.prefs.general;
  const uiSize = h("select", { id: "pref-ui-size" }, (["small", "default", "large"] as const).map((v) =>
    h("option", { value: v, selected: g.uiSize === v }, v === "default" ? "Default" : v === "small" ? "Small" : "Large")));
  const theme = h("select", { id: "pref-theme" }, ([["system", "Same as the system"], ["light", "Light"], ["dark", "Dark"]] as const).map(([v, l]) =>
    h("option", { value: v, selected: g.theme === v }, l)));
  const historyStates = h("input", { id: "pref-history", type: "number", min: "50", max: "500", step: "1", value: String(g.historyStates), "aria-describedby": "pref-history-help" });
  const userName = h("input", { id: "pref-user", type: "text", maxlength: "80", value: g.userName });
  const welcome = h("input", { id: "pref-welcome", type: "checkbox", checked: g.showWelcomeOnLaunch });
  const updates = h("input", { id: "pref-updates", type: "checkbox", checked: g.checkForUpdates });
  const recovery = h("input", { id: "pref-recovery", type: "checkbox", checked: g.keepRecovery });
  const row = (id: string, label: string, control: HTMLElement, help?: string) => h("div", { class: "pref-row" },
    h("label", { for: id }, label), control, help ? h("p", { class: "pref-help muted", id: `${id}-help` }, help) : null);
  const body = h("div", { class: "prefs" },
    row("pref-ui-size", "Interface size", uiSize),
    row("pref-theme", "Theme", theme),
    row("pref-history", "History states", historyStates, HISTORY_STATES_HELP),
    row("pref-user", "Your name", userName),
    row("pref-welcome", "Show the welcome screen when Zarv starts", welcome),
    row("pref-updates", "Check for updates", updates),
    row("pref-recovery", "Keep a recovery copy of open documents", recovery));
  const answer = await openDialog({
    title: "Preferences", body, cancelValue: "cancel", className: "preferences",
    buttons: [{ label: "Reset", value: "reset" }, { label: "Cancel", value: "cancel" }, { label: "Save", value: "save", kind: "primary" }],
  });
  if (answer === "reset") editor.applyPrefs(resetSection("general"));
  if (answer !== "save") return;
  const change: Partial<GeneralPrefs> = {
    uiSize: uiSize.value as GeneralPrefs["uiSize"], theme: theme.value as GeneralPrefs["theme"],
    historyStates: Number(historyStates.value), userName: userName.value, showWelcomeOnLaunch: welcome.checked,
    checkForUpdates: updates.checked, keepRecovery: recovery.checked,
  };
  editor.applyPrefs(updatePrefs("general", change));
}
