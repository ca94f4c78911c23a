// The tab strip: one tab per open document with its name, its unsaved mark and a close
// button. Arrow keys, Home and End move the focus along it, Enter or Space bring a tab to the
// front, Delete closes it, and its context menu (right click, the menu key or Shift+F10)
// closes others or copies the file path.
import { isNativeHandle } from "../native/files";
import { insideHost } from "./files";
import type { Tab } from "./tab";
import { h } from "./ui/dom";
import { showContextMenu, type MenuEntry } from "./ui/menu";

/** What the strip needs of the editor. */
export interface TabStripHost {
  readonly tabs: readonly Tab[];
  readonly activeId: string | null;
  activateDocumentTab(id: string): void;
  closeDocumentTab(id: string): Promise<boolean>;
  closeTabs(list: Tab[]): Promise<boolean>;
  toast(message: string): void;
}

export interface TabStripView {
  /** Redraws the strip, keeping the keyboard focus on the tab that had it. */
  render(): void;
}

export function attachTabStrip(strip: HTMLElement, host: TabStripHost): TabStripView {
  const tabElement = (tab: Tab): HTMLElement => {
    const active = tab.id === host.activeId;
    const name = tab.session.name;
    const close = h("button", { type: "button", class: "tab-close", title: `Close ${name}`, "aria-label": `Close ${name}`, tabindex: "-1" }, "x");
    const el = h("div", {
      class: `tab${active ? " active" : ""}`, role: "tab", "aria-selected": String(active), tabindex: active ? "0" : "-1",
      "data-tab-id": tab.id, title: tab.session.fileHandle?.name ?? name,
    },
    h("span", { class: "tab-name" }, name),
    tab.session.dirty ? h("span", { class: "tab-dirty", "aria-label": "Unsaved changes", role: "img" }, "*") : null,
    close);
    close.addEventListener("click", (e) => { e.stopPropagation(); void host.closeDocumentTab(tab.id); });
    el.addEventListener("click", () => host.activateDocumentTab(tab.id));
    el.addEventListener("auxclick", (e) => { if (e.button === 1) { e.preventDefault(); void host.closeDocumentTab(tab.id); } });
    el.addEventListener("mousedown", (e) => { if (e.button === 1) e.preventDefault(); });
    el.addEventListener("keydown", (e) => onTabKey(e, tab));
    el.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      showContextMenu(tabMenu(host, tab), e.clientX, e.clientY, `${tab.session.name} tab`);
    });
    return el;
  };

  const onTabKey = (e: KeyboardEvent, tab: Tab): void => {
    const els = [...strip.querySelectorAll<HTMLElement>("[role=tab]")];
    const i = els.indexOf(e.currentTarget as HTMLElement);
    const move = (to: number) => {
      e.preventDefault();
      for (const el of els) el.tabIndex = -1;
      const target = els[(to + els.length) % els.length]!;
      target.tabIndex = 0;
      target.focus();
    };
    switch (e.key) {
      case "ArrowRight": return move(i + 1);
      case "ArrowLeft": return move(i - 1);
      case "Home": return move(0);
      case "End": return move(els.length - 1);
      case "Enter":
      case " ":
        e.preventDefault();
        host.activateDocumentTab(tab.id);
        strip.querySelector<HTMLElement>(`[data-tab-id="${tab.id}"]`)?.focus();
        return;
      case "Delete":
      case "Backspace":
        e.preventDefault();
        void host.closeDocumentTab(tab.id).then(() => strip.querySelector<HTMLElement>("[role=tab][tabindex='0']")?.focus());
        return;
      case "ContextMenu":
      case "F10":
        if (e.key === "F10" && !e.shiftKey) return;
        e.preventDefault();
        {
          const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
          showContextMenu(tabMenu(host, tab), r.left, r.bottom, `${tab.session.name} tab`);
        }
    }
  };

  return {
    render() {
      const focusedId = (document.activeElement as HTMLElement | null)?.closest?.<HTMLElement>("[role=tab]")?.dataset.tabId;
      strip.replaceChildren(...host.tabs.map(tabElement));
      if (focusedId) strip.querySelector<HTMLElement>(`[data-tab-id="${focusedId}"]`)?.focus();
    },
  };
}

function tabMenu(host: TabStripHost, tab: Tab): MenuEntry[] {
  const i = host.tabs.indexOf(tab);
  const entries: MenuEntry[] = [
    { id: "file.closeTab", label: "Close", run: () => void host.closeDocumentTab(tab.id) },
    {
      id: "file.closeOtherTabs", label: "Close Others", run: () => void host.closeTabs(host.tabs.filter((t) => t !== tab)),
      disabledReason: () => (host.tabs.length > 1 ? null : "No other documents are open"),
    },
    {
      id: "file.closeTabsToRight", label: "Close Tabs to the Right", run: () => void host.closeTabs(host.tabs.slice(i + 1)),
      disabledReason: () => (i < host.tabs.length - 1 ? null : "No tabs to the right"),
    },
    { id: "file.closeAllTabs", label: "Close All", run: () => void host.closeTabs([...host.tabs]) },
  ];
  if (insideHost()) {
    const unsaved = () => (tab.session.fileHandle ? null : "Save the document first");
    entries.push({ separator: true },
      { id: "file.copyFilePath", label: "Copy File Path", run: () => void copyFilePath(host, tab), disabledReason: unsaved });
  }
  return entries;
}

async function copyFilePath(host: TabStripHost, tab: Tab): Promise<void> {
  const handle = tab.session.fileHandle;
  if (!handle || !isNativeHandle(handle)) {
    host.toast(`Save ${tab.session.name} first: it isn’t a file on disk yet`);
    return;
  }
  try {
    await navigator.clipboard.writeText(handle.nativePath);
    host.toast("Copied the file path");
  } catch {
    host.toast("Couldn’t copy the file path");
  }
}
