#pragma once
// The stage chrome's colours: what the painter draws around and over the document while
// editing (the pasteboard, page shadows, borders and names, guides, margins and the bleed
// edge, isolation and the selection) is drawn in these, so the host can match its own theme.
// Exports draw no chrome. The chrome itself is drawn by engine/render/chrome.cpp.
#include <string>

namespace zarv::render {

struct Theme {
  std::string pasteboard = "#e8e8ec";
  std::string hairline = "rgba(0,0,0,0.18)";
  std::string accent = "#2f6bff";
  std::string shadow = "rgba(0,0,0,0.18)";
  std::string label = "#5c5c66";
  std::string presentation = "#000000";
  std::string guide = "#00b4d8";
  std::string margin = "rgba(214,51,132,0.7)";
  std::string bleed = "rgba(230,57,70,0.8)";
};

}  // namespace zarv::render
