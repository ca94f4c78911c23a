/*
 * Checks a command against three guards before the kernel inverts it, and returns the first
 * refusal message meant for the user. The command is first flattened into its leaf commands, so
 * each guard also sees commands nested inside compounds. The shelf guard keeps main components on
 * the surface whose role is "components". It also blocks removing a component's root node unless
 * the same command removes that component. The library guard blocks edits to resources that a
 * non-detached linked library maps to local ids. The perspective guard blocks pixel edits to
 * perspective rasters unless the same command reprojects the raster or relinks its asset.
 * EditorKernel also gathers follow-up commands from hooks grouped in named stages and wraps them,
 * after the command, into one compound.
 */
#include "commands/editor_kernel.h"

#include <unordered_map>
#include <unordered_set>

#include "commands/kernel_impl.h"
#include "document/tree.h"

namespace zarv::commands {
namespace {

using detail::flatten;
using detail::str;

// The three refusal texts shown to the user: moving a main component off the shelf, deleting a
// component root, and painting on an image placed in perspective.
constexpr const char* kShelfMove =
    "Main components stay on the Components page. Place an instance from the Components panel instead.";
constexpr const char* kShelfDelete =
    "That would break a main component and its instances. To remove a variant or component, select it on the "
    "Components page and press Delete.";
constexpr const char* kPerspectiveImage = "Double-click the image to edit it flat, then paint, erase or crop it";

// Linear scan over the flattened commands; library_guard uses it so that any setLinkedLibraries
// anywhere in the command turns that guard off.
bool has_type(const std::vector<Value>& cmds, std::string_view type) {
  for (const auto& c : cmds)
    if (c["type"].as_string() == type) return true;
  return false;
}

// Reads each item of a list value with as_string, keeping their order; the remove commands carry
// their node ids this way.
std::vector<std::string> strings(const Value& list) {
  std::vector<std::string> out;
  for (const auto& v : list.items()) out.push_back(v.as_string());
  return out;
}

// --- Component shelf ----------------------------------------------------------------------------

std::optional<std::string> shelf_guard(const Value& doc, const std::vector<Value>& cmds) {
  // A document without components has no roots to protect, so the scans below are skipped.
  if (doc["components"].size() == 0) return std::nullopt;
  std::unordered_map<std::string, std::string> roots;  // root node id -> component id
  // If two components name the same root, map assignment keeps the later one's id.
  for (const auto& c : doc["components"].items()) roots[c["rootId"].as_string()] = c["id"].as_string();
  std::unordered_set<std::string> removed;
  // A root may go when its own component is removed by the same command, e.g. removeComponent c1
  // together with removeNode of c1's root passes.
  for (const auto& c : cmds)
    if (c["type"].as_string() == "removeComponent") removed.insert(str(c, "componentId"));
  // The shelf is the surface with role "components"; if several match, the last one wins, and if
  // none does, shelf stays empty and moves are not checked.
  std::string shelf;
  for (const auto& s : doc["surfaces"].items())
    if (s["role"].as_string() == "components") shelf = s["id"].as_string();

  // True when any id is the root of a component that this command does not also remove.
  auto breaks = [&](const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      const auto it = roots.find(id);
      if (it != roots.end() && !removed.count(it->second)) return true;
    }
    return false;
  };
  for (const auto& c : cmds) {
    const std::string& type = c["type"].as_string();
    if (type == "moveNode") {
      const std::string& id = str(c, "nodeId");
      // Only moves of a component root that currently sits on the shelf are checked.
      if (shelf.empty() || !roots.count(id) || document::surface_of(doc, id) != shelf) continue;
      const std::string& to = str(c, "toParentId");
      // A move stays allowed when the new parent is the shelf itself or a node on the shelf; any
      // other destination is refused.
      if (to != shelf && document::surface_of(doc, to) != shelf) return kShelfMove;
    } else if (type == "removeNode") {
      if (breaks({str(c, "nodeId")})) return kShelfDelete;
    } else if (type == "removeNodes") {
      if (breaks(strings(c["nodeIds"]))) return kShelfDelete;
    } else if (type == "removeNodeTree") {
      // A tree removal takes every id document::subtree yields for rootIds, so a component root
      // anywhere below the named roots is caught.
      if (breaks(document::subtree(doc, strings(c["rootIds"])))) return kShelfDelete;
    } else if (type == "removeSurface") {
      // Removing a surface checks every node document::surface_nodes lists for it.
      if (breaks(document::surface_nodes(doc, str(c, "surfaceId")))) return kShelfDelete;
    }
  }
  return std::nullopt;
}

// --- Linked libraries ------------------------------------------------------------------------------

struct Owned {
  // A resource a command edits: kind is the word used in the refusal message, id is its local id.
  std::string kind, id;
};

// Maps a command type to the single resource it edits, or to nothing for any other type. Most
// types name the id in one field, listed in the table. updateStyle, updateGridStyle and
// updateComponent carry a whole record, so the id is read from that record.
std::vector<Owned> touched_resources(const Value& c) {
  const std::string& type = c["type"].as_string();
  static const std::unordered_map<std::string, std::pair<std::string, std::string>> kByField = {
      {"setSwatchColor", {"swatch", "swatchId"}},    {"renameSwatch", {"swatch", "swatchId"}},
      {"setSwatchGroup", {"swatch", "swatchId"}},    {"setPatternOptions", {"swatch", "swatchId"}},
      {"removeSwatch", {"swatch", "swatchId"}},      {"removeStyle", {"style", "styleId"}},
      {"setStyleName", {"style", "styleId"}},        {"removeGridStyle", {"style", "styleId"}},
      {"removeBrush", {"brush", "brushId"}},         {"updateBrush", {"brush", "brushId"}},
      {"setBrushGroup", {"brush", "brushId"}},       {"removeComponent", {"component", "componentId"}},
      {"updateComponentDef", {"component", "componentId"}}, {"removeComponentSet", {"component set", "setId"}},
      {"removeFont", {"font", "fontId"}},            {"removeAsset", {"image", "assetId"}},
      {"setAssetSrc", {"image", "assetId"}},         {"setAssetImage", {"image", "assetId"}},
      {"setAssetLink", {"image", "assetId"}},        {"setAssetDeep", {"image", "assetId"}},
      {"resizeRaster", {"image", "assetId"}}};
  const auto it = kByField.find(type);
  // e.g. renameSwatch with swatchId "s1" yields {"swatch", "s1"}.
  if (it != kByField.end()) return {{it->second.first, str(c, it->second.second)}};
  if (type == "updateStyle" || type == "updateGridStyle") return {{"style", c["style"]["id"].as_string()}};
  if (type == "updateComponent") return {{"component", c["component"]["id"].as_string()}};
  return {};
}

std::optional<std::string> library_guard(const Value& doc, const std::vector<Value>& cmds) {
  // No linked libraries, or a command that sets the linked libraries itself, means nothing is
  // checked.
  if (doc["linkedLibraries"].size() == 0 || has_type(cmds, "setLinkedLibraries")) return std::nullopt;
  std::unordered_map<std::string, std::string> owner;  // local id -> library name
  for (const auto& link : doc["linkedLibraries"].items()) {
    // Detached links no longer own the local ids they map.
    if (link["detached"].is_true()) continue;
    // idMap maps library ids to local ids; values that are not strings are skipped, and emplace
    // keeps the first library's name when two links map the same local id.
    for (const auto& [library_id, local] : link["idMap"].fields())
      if (local.is_string()) owner.emplace(local.as_string(), link["name"].as_string());
  }
  // No owned ids means no resource can be refused.
  if (owner.empty()) return std::nullopt;
  for (const auto& c : cmds)
    for (const auto& r : touched_resources(c)) {
      const auto it = owner.find(r.id);
      // e.g. a style owned by a library named "Core" gives: This style comes from the library
      // "Core". Detach it to edit here.
      if (it != owner.end())
        return "This " + r.kind + " comes from the library \"" + it->second + "\". Detach it to edit here.";
    }
  return std::nullopt;
}

// --- Images placed in perspective ------------------------------------------------------------------

std::optional<std::string> perspective_guard(const Value& doc, const std::vector<Value>& cmds) {
  // Nodes the same command gives a new perspective, and assets it relinks, are exempt from the
  // checks below.
  std::unordered_set<std::string> reprojected, relinked;
  for (const auto& c : cmds) {
    if (c["type"].as_string() == "setNodePerspective") reprojected.insert(str(c, "nodeId"));
    if (c["type"].as_string() == "setAssetLink") relinked.insert(str(c, "assetId"));
  }
  // A raster node with a perspective field that this command does not reproject.
  auto placed = [&](const std::string& node_id) {
    const Value& n = detail::node(doc, node_id);
    return n["kind"].as_string() == "raster" && n.has("perspective") && !reprojected.count(node_id);
  };
  // Raster layers in perspective that show an asset; found once, only when needed.
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> by_asset;
  // True when at least one perspective raster showing the asset is not being reprojected. The
  // asset index is built on the first call and reused after that.
  auto asset_placed = [&](const std::string& asset_id) {
    if (!by_asset) {
      by_asset.emplace();
      for (const auto& [id, n] : doc["nodes"].fields())
        if (n["kind"].as_string() == "raster" && n.has("perspective")) (*by_asset)[n["assetId"].as_string()].push_back(id);
    }
    const auto it = by_asset->find(asset_id);
    if (it == by_asset->end()) return false;
    for (const auto& id : it->second)
      if (!reprojected.count(id)) return true;
    return false;
  };
  for (const auto& c : cmds) {
    const std::string& type = c["type"].as_string();
    if (type == "setAssetSrc" || type == "setAssetImage" || type == "resizeRaster") {
      const std::string& asset = str(c, "assetId");
      // setAssetImage on an asset that has a link field is not refused on the asset's account.
      const bool live_link = type == "setAssetImage" && doc["assets"][asset].has("link");
      // e.g. setAssetSrc on asset a1, shown by perspective raster n1, is refused unless the
      // command also holds setNodePerspective for n1 or setAssetLink for a1.
      if (!live_link && !relinked.count(asset) && asset_placed(asset)) return kPerspectiveImage;
      // resizeRaster is checked twice, once through its asset and once through its own node.
      if (type == "resizeRaster" && placed(str(c, "nodeId"))) return kPerspectiveImage;
    } else if (type == "setRasterAsset" || type == "setRasterChannels") {
      if (placed(str(c, "nodeId"))) return kPerspectiveImage;
    } else if (type == "setEraseStrokes") {
      // Clearing the strokes (null or empty) passes; only setting strokes on a placed raster is
      // refused.
      if (!detail::null_or_empty(c["strokes"]) && placed(str(c, "nodeId"))) return kPerspectiveImage;
    }
  }
  return std::nullopt;
}

}  // namespace

// Guards run in a fixed order: shelf, then library, then perspective, and the first message wins.
// flatten stops descending at kMaxCompoundDepth, so commands nested deeper than that are not
// examined.
std::optional<std::string> guard_refusal(const Value& doc, const Value& command) {
  std::vector<Value> cmds;
  flatten(command, cmds);
  if (auto r = shelf_guard(doc, cmds)) return r;
  if (auto r = library_guard(doc, cmds)) return r;
  if (auto r = perspective_guard(doc, cmds)) return r;
  return std::nullopt;
}

// Appends the hook to the stage with that name. An unknown name creates a new stage at the end,
// after the three built-in stages, so its hooks run last.
void EditorKernel::add_follow_ups(std::string stage, FollowUps hook) {
  for (auto& s : stages_)
    if (s.name == stage) {
      s.hooks.push_back(std::move(hook));
      return;
    }
  stages_.push_back({std::move(stage), {std::move(hook)}});
}

// Every hook receives the document before the command and the original command, not the other
// hooks' follow-ups. The first refusal is returned as a problem with no value, and later hooks do
// not run.
Outcome<Value> EditorKernel::prepare(const Value& doc, const Value& command) const {
  std::vector<Value> follow_ups;
  for (const auto& stage : stages_)
    for (const auto& hook : stage.hooks) {
      Outcome<std::vector<Value>> more = hook(doc, command);
      if (!more.ok()) {
        Outcome<Value> out;
        out.problem = more.problem;
        return out;
      }
      follow_ups.insert(follow_ups.end(), more.value.begin(), more.value.end());
    }
  // With no follow-ups the command is returned as it is, not wrapped in a compound.
  if (follow_ups.empty()) return Outcome<Value>::success(command);
  std::vector<Value> all{command};
  all.insert(all.end(), follow_ups.begin(), follow_ups.end());
  // e.g. command A with follow-ups B and C becomes compound [A, B, C], carrying A's label.
  return Outcome<Value>::success(detail::compound(std::move(all), label(command)));
}

Outcome<Value> EditorKernel::invert(const Value& doc, const Value& command) const {
  // A refused command yields a refused outcome instead of an inverse, so the plain kernel never
  // sees it.
  if (auto refusal = guard_refusal(doc, command)) return Outcome<Value>::refused(*refusal);
  return Kernel::invert(doc, command);
}

}  // namespace zarv::commands
