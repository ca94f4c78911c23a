#include "shell/page_bridge.h"

namespace zarv::shell {
namespace {

// Installed before any page script runs. `invoke` posts to the command origin: an argument
// object travels as JSON, bytes (ArrayBuffer, typed array, Blob) travel raw with their one
// header. A 200 answer resolves with the JSON value or an ArrayBuffer; any other status
// rejects with the error value exactly as the host sent it (a string, {name, message} or
// {code, message}).
//
// The click listener sits on window in the bubbling phase, so every page handler has had
// its turn first and a click a page handler already dealt with (defaultPrevented) is left
// alone.
constexpr std::string_view kTemplate = R"js((() => {
  "use strict";
  const commandBase = "@COMMAND_ORIGIN@/";
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v) || v instanceof Blob;
  async function post(path, payload, headers) {
    const init = { method: "POST", headers: {} };
    if (isBytes(payload)) {
      init.body = payload;
      init.headers["content-type"] = "application/octet-stream";
      for (const [name, value] of Object.entries(headers ?? {})) init.headers[name] = String(value);
    } else {
      init.body = JSON.stringify(payload ?? {});
      init.headers["content-type"] = "application/json";
    }
    const response = await fetch(commandBase + path, init);
    const type = response.headers.get("content-type") ?? "";
    const value = type.startsWith("application/json") ? await response.json() : await response.arrayBuffer();
    if (!response.ok) throw value;
    return value;
  }
  const host = Object.freeze({
    version: "@VERSION@",
    closeRequestedEvent: "@CLOSE_EVENT@",
    invoke: (command, payload, headers) => post(encodeURIComponent(String(command)), payload, headers),
    openExternal: (url) => post("plugin/opener/open", { url: String(url) }),
  });
  Object.defineProperty(window, "__ZARV_HOST__", { value: host, enumerable: false, configurable: false, writable: false });

  const external = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    let url;
    try {
      url = new URL(link.getAttribute("href"), document.baseURI);
    } catch {
      return;
    }
    if (!external.has(url.protocol)) return;
    const blank = (link.getAttribute("target") ?? "").toLowerCase() === "_blank";
    if (!blank && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    host.openExternal(url.href).catch((error) => console.error("[links] the link could not be opened:", error));
  });
})();
)js";

void replace_all(std::string& text, std::string_view key, std::string_view value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

}  // namespace

std::string page_bridge_script(std::string_view command_origin, std::string_view version,
                               std::string_view close_event) {
  std::string script(kTemplate);
  replace_all(script, "@COMMAND_ORIGIN@", command_origin);
  replace_all(script, "@VERSION@", version);
  replace_all(script, "@CLOSE_EVENT@", close_event);
  return script;
}

}  // namespace zarv::shell
