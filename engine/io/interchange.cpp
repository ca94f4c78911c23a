/*
 * Reads and writes the clipboard interchange envelope around a node forest. parse_interchange
 * checks the text size, parses JSON with a depth bound, checks kind, version and sourceApp, and
 * hands the forest to check_forest. ForestChecker.run then runs its checks in a fixed order and
 * stops at the first reason it finds; only a forest that passes them all is repaired by
 * normalise_forest. The checker keeps state across its checks: a segment total for the whole
 * forest, plus asset and story id sets that check_assets and check_stories fill before
 * check_references reads them. write_interchange builds the envelope that parse_interchange
 * expects.
 */
#include "io/interchange.h"

#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "base/number_format.h"
#include "document/normalise.h"
#include "document/records.h"

namespace zarv::io {
namespace {

// Keys that would reach a JavaScript object's prototype when the web view copies records
// with plain property assignment.
constexpr std::array<std::string_view, 3> kForbiddenKeys = {"__proto__", "prototype", "constructor"};

// Each of these, when present under resources, must be a list.
constexpr std::array<std::string_view, 10> kResourceLists = {
    "swatches", "brushes", "characterStyles", "paragraphStyles", "objectStyles",
    "fonts",    "components", "componentSets", "componentFolders", "variables"};

// The resource lists loading knows how to repair.
constexpr std::array<std::string_view, 5> kNormalisedResources = {"swatches", "brushes", "characterStyles",
                                                                  "paragraphStyles", "objectStyles"};

// Messages take the form "Interchange limit exceeded: kind (actual > limit)".
std::string limit_message(std::string_view kind, double actual, double limit) {
  std::string out = "Interchange limit exceeded: ";
  out += kind;
  out += " (" + format_number(actual) + " > " + format_number(limit) + ")";
  return out;
}

std::string rejected(std::string_view why) { return "Interchange rejected: " + std::string(why); }

bool is_point(const Value& v) { return v.is_object() && v["x"].is_finite() && v["y"].is_finite(); }

// NaN and infinities fail is_finite; both ends, 0 and 1, are accepted.
bool in_unit_range(const Value& v) { return v.is_finite() && v.as_number() >= 0 && v.as_number() <= 1; }

// Checks one forest; every method answers an empty string when fine, else the reason.
class ForestChecker {
 public:
  // Only a reference to limits is kept, so limits must outlive the checker.
  explicit ForestChecker(const InterchangeLimits& limits) : limits_(limits) {}

  // scan walks everything first, so depth and forbidden keys are settled before any field is read.
  // The node count is checked before nodes are inspected one by one, and assets and stories run
  // before check_references because they fill the id sets it reads. check_tree comes last, relying
  // on every root and child already being known to exist.
  std::string run(const Value& forest) {
    if (!forest.is_object()) return rejected("the forest is not a record");
    if (auto e = scan(forest, 1); !e.empty()) return e;
    const Value& nodes = forest["nodes"];
    if (!nodes.is_object()) return rejected("nodes is not a map");
    if (!forest["rootIds"].is_array()) return rejected("rootIds is not a list");
    if (!forest["stories"].is_array()) return rejected("stories is not a list");
    if (!forest["assets"].is_array()) return rejected("assets is not a list");
    const auto node_count = static_cast<int64_t>(nodes.fields().size());
    if (node_count > limits_.clipboard_nodes)
      return limit_message("clipboard-nodes", static_cast<double>(node_count), static_cast<double>(limits_.clipboard_nodes));
    for (const auto& [key, node] : nodes.fields())
      if (auto e = check_node(key, node); !e.empty()) return e;
    if (auto e = check_assets(forest["assets"]); !e.empty()) return e;
    if (auto e = check_resources(forest); !e.empty()) return e;
    if (auto e = check_stories(forest["stories"]); !e.empty()) return e;
    if (auto e = check_references(forest); !e.empty()) return e;
    return check_tree(forest);
  }

 private:
  // Depth first, so recursion is bounded by the parser's own depth limit and by ours.
  std::string scan(const Value& v, int level) {
    // Scalars end the walk at once and add no depth.
    if (!v.is_array() && !v.is_object()) return {};
    // The forest itself is level 1. With max_depth 3, forest (1), nodes (2), a node (3) and its
    // transform list (4) is rejected.
    if (level > limits_.max_depth) return rejected("nesting deeper than " + std::to_string(limits_.max_depth));
    if (v.is_array()) {
      for (const auto& item : v.items())
        if (auto e = scan(item, level + 1); !e.empty()) return e;
      return {};
    }
    for (const auto& [key, value] : v.fields()) {
      // Only record field names are tested, at every depth; list items have no keys.
      for (auto bad : kForbiddenKeys)
        if (key == bad) return rejected("a key named " + key);
      if (auto e = scan(value, level + 1); !e.empty()) return e;
    }
    return {};
  }

  // Segments are counted before anchors are read, so an oversized outline costs no more
  // than a glance at its list lengths.
  std::string check_geometry(const std::string& owner, const Value& g) {
    if (!g.is_object() || !g["subpaths"].is_array()) return rejected(owner + " has no usable geometry");
    for (const auto& sp : g["subpaths"].items()) {
      const Value& anchors = sp["anchors"];
      if (!sp.is_object() || !anchors.is_array() || (sp.has("closed") && !sp["closed"].is_bool()))
        return rejected(owner + " has a malformed subpath");
      const auto n = static_cast<int64_t>(anchors.items().size());
      // An open subpath of n anchors has n-1 segments and a closed one has n. Four anchors give 3
      // open or 4 closed, and an empty list gives 0. The total runs over the whole forest, masks
      // included.
      segments_ += sp["closed"].is_true() ? n : (n > 0 ? n - 1 : 0);
      if (segments_ > limits_.path_segments)
        return limit_message("path-segments", static_cast<double>(segments_), static_cast<double>(limits_.path_segments));
      for (const auto& a : anchors.items()) {
        // A handle may be absent or null; when it holds anything else, that must be a point.
        auto handle_ok = [&](std::string_view key) { return !a.has(key) || a[key].is_null() || is_point(a[key]); };
        if (!a.is_object() || !is_point(a["point"]) || !handle_ok("inHandle") || !handle_ok("outHandle"))
          return rejected(owner + " has a malformed anchor");
      }
    }
    return {};
  }

  std::string check_mask(const std::string& owner, const Value& mask) {
    if (!mask.is_object()) return rejected(owner + " has a mask that is not a record");
    if (mask.has("geometry"))
      if (auto e = check_geometry(owner + "'s mask", mask["geometry"]); !e.empty()) return e;
    if (mask.has("transform") && !document::read_affine(mask["transform"]))
      return rejected(owner + " has a mask with a bad transform");
    if (mask.has("assetId") && !mask["assetId"].is_string()) return rejected(owner + " has a mask with a bad assetId");
    if (mask.has("combine")) {
      const std::string& c = mask["combine"].as_string();
      if (!mask["combine"].is_string() || (c != "intersect" && c != "add" && c != "subtract"))
        return rejected(owner + " has a mask with an unknown combine");
    }
    if (mask.has("density") && !in_unit_range(mask["density"])) return rejected(owner + " has a mask density outside 0-1");
    // A feather of zero passes, and there is no upper bound.
    if (mask.has("feather") && !(mask["feather"].is_finite() && mask["feather"].as_number() >= 0))
      return rejected(owner + " has a negative or non-numeric mask feather");
    return {};
  }

  std::string check_node(const std::string& key, const Value& node) {
    const std::string owner = "node " + key;
    if (!node.is_object()) return rejected(owner + " is not a record");
    // The map key and the node's own id must agree, so a reference by key always reaches a node
    // with that id.
    if (!node["id"].is_string() || node["id"].as_string() != key) return rejected(owner + " has a different id");
    const std::string& kind = node["kind"].as_string();
    if (!node["kind"].is_string() || !document::is_node_kind(kind)) return rejected(owner + " has an unknown kind");
    if (!node["name"].is_string()) return rejected(owner + " has no name");
    if (!document::read_affine(node["transform"])) return rejected(owner + " has a bad transform");
    if (!in_unit_range(node["opacity"])) return rejected(owner + " has an opacity outside 0-1");
    if (!node["visible"].is_bool() || !node["locked"].is_bool()) return rejected(owner + " has bad visible or locked flags");
    if (node.has("blend") && !node["blend"].is_string()) return rejected(owner + " has a bad blend");
    if (node.has("effects") && !node["effects"].is_array()) return rejected(owner + " has bad effects");

    // Kind-specific checks follow. Any known kind that the earlier branches do not name reaches
    // the last branch.
    if (kind == "path") {
      if (auto e = check_geometry(owner, node["geometry"]); !e.empty()) return e;
    } else if (kind == "group") {
      if (!node["children"].is_array()) return rejected(owner + " has no children list");
      for (const auto& c : node["children"].items())
        if (!c.is_string()) return rejected(owner + " has a child that is not an id");
      // This only checks the value's type; check_references confirms the clip node is among the
      // children.
      if (node.has("clipChildId") && !node["clipChildId"].is_null() && !node["clipChildId"].is_string())
        return rejected(owner + " has a bad clipChildId");
    } else if (kind == "raster") {
      const Value& size = node["size"];
      if (!node["assetId"].is_string()) return rejected(owner + " has no assetId");
      if (!(size["x"].is_finite() && size["x"].as_number() > 0 && size["y"].is_finite() && size["y"].as_number() > 0))
        return rejected(owner + " has no positive size");
    } else if (kind == "text") {
      const Value& f = node["frame"];
      if (!node["storyRef"].is_string()) return rejected(owner + " has no storyRef");
      // A text frame may have zero width or height but not a negative one.
      if (!(f.is_object() && f["x"].is_finite() && f["y"].is_finite() && f["w"].is_finite() && f["h"].is_finite() &&
            f["w"].as_number() >= 0 && f["h"].as_number() >= 0))
        return rejected(owner + " has a bad frame");
    } else {  // reference
      const Value& target = node["target"];
      if (!node["componentId"].is_string() && !target.is_string() && !target.is_object())
        return rejected(owner + " has neither componentId nor target");
    }

    // A single mask and a list of masks may both be present, and each is held to the same rules.
    if (node.has("mask"))
      if (auto e = check_mask(owner, node["mask"]); !e.empty()) return e;
    if (node.has("masks")) {
      if (!node["masks"].is_array()) return rejected(owner + " has a masks field that is not a list");
      for (const auto& m : node["masks"].items())
        if (auto e = check_mask(owner, m); !e.empty()) return e;
    }
    return {};
  }

  std::string check_bytes(const Value& s) {
    // Size is measured as a JavaScript string would hold it, two bytes per UTF-16 unit. A
    // 1000-character ASCII source counts as 2000 bytes.
    const int64_t bytes = utf16_length(s.as_string()) * 2;
    if (bytes > limits_.asset_bytes)
      return limit_message("asset-bytes", static_cast<double>(bytes), static_cast<double>(limits_.asset_bytes));
    return {};
  }

  std::string check_assets(const Value& assets) {
    for (const auto& a : assets.items()) {
      if (!a.is_object() || !a["src"].is_string() || !a["w"].is_finite() || !a["h"].is_finite())
        return rejected("an asset lacks src, w or h");
      if (auto e = check_bytes(a["src"]); !e.empty()) return e;
      // Magnitudes, so a pair of negative sizes cannot pass for a small image.
      const double pixels = std::abs(a["w"].as_number()) * std::abs(a["h"].as_number());
      if (pixels > static_cast<double>(limits_.decoded_pixels))
        return limit_message("decoded-pixels", pixels, static_cast<double>(limits_.decoded_pixels));
      // An asset without a string id still passes, but no raster can name it.
      if (a["id"].is_string()) asset_ids_.insert(a["id"].as_string());
    }
    return {};
  }

  std::string check_resources(const Value& forest) {
    // resources is optional; when present, it must be a record.
    if (!forest.has("resources")) return {};
    const Value& r = forest["resources"];
    if (!r.is_object()) return rejected("resources is not a record");
    for (auto key : kResourceLists)
      if (r.has(key) && !r[key].is_array()) return rejected("resources." + std::string(key) + " is not a list");
    // Embedded font files are as large as images and bounded the same way, whichever field
    // holds them.
    for (const auto& font : r["fonts"].items()) {
      // A font may be a bare string or a record, and each string field of the record counts
      // against the same limit.
      if (font.is_string())
        if (auto e = check_bytes(font); !e.empty()) return e;
      for (const auto& [k, v] : font.fields())
        if (v.is_string())
          if (auto e = check_bytes(v); !e.empty()) return e;
    }
    return {};
  }

  std::string check_stories(const Value& stories) {
    for (const auto& s : stories.items()) {
      if (!s.is_object()) return rejected("a story is not a record");
      // Stories without a string id are kept but cannot be named by a text node.
      if (s["id"].is_string()) story_ids_.insert(s["id"].as_string());
    }
    return {};
  }

  std::string check_references(const Value& forest) {
    const Value& nodes = forest["nodes"];
    for (const auto& r : forest["rootIds"].items())
      if (!r.is_string() || !nodes.has(r.as_string())) return rejected("a root is not a node");
    for (const auto& [id, node] : nodes.fields()) {
      const std::string& kind = node["kind"].as_string();
      if (kind == "group") {
        // With no string clipChildId there is nothing to find, so the search starts as satisfied;
        // otherwise one child must equal it.
        bool clip_found = !node["clipChildId"].is_string();
        for (const auto& c : node["children"].items()) {
          // Every child must name a node in the map, so the walk in check_tree never meets an
          // unknown id.
          if (!nodes.has(c.as_string())) return rejected("group " + id + " lists a missing child " + c.as_string());
          clip_found |= c.as_string() == node["clipChildId"].as_string();
        }
        if (!clip_found) return rejected("group " + id + " clips with a node that is not its child");
      } else if (kind == "text" && !story_ids_.count(node["storyRef"].as_string())) {
        return rejected("text " + id + " names a story that is not listed");
      } else if (kind == "raster" && !asset_ids_.count(node["assetId"].as_string())) {
        return rejected("raster " + id + " names an asset that is not listed");
      }
    }
    return {};
  }

  // With every node holding at most one parent and no root holding any, the nodes that
  // cannot be reached from the roots are exactly the orphans and the cycles; walking up
  // from the first such node tells which.
  std::string check_tree(const Value& forest) {
    const Value& nodes = forest["nodes"];
    std::unordered_set<std::string_view> roots;
    // A root listed twice is rejected, as it would otherwise be walked twice.
    for (const auto& r : forest["rootIds"].items())
      if (!roots.insert(r.as_string()).second) return rejected(r.as_string() + " is listed twice as a root");
    std::unordered_map<std::string_view, std::string_view> parent;
    for (const auto& [id, node] : nodes.fields()) {
      if (node["kind"].as_string() != "group") continue;
      for (const auto& c : node["children"].items()) {
        const std::string& child = c.as_string();
        // A root listed as a child counts as a second parent, since roots hold none. A child
        // listed twice under the same group also fails, because its second emplace is refused.
        if (roots.count(child) || !parent.emplace(child, id).second) return rejected(child + " has two parents");
      }
    }
    std::unordered_set<std::string_view> reached;
    // Depth-first from every root; a node already reached is skipped, so each node's children are
    // pushed once.
    std::vector<std::string_view> stack(roots.begin(), roots.end());
    while (!stack.empty()) {
      const std::string_view id = stack.back();
      stack.pop_back();
      if (!reached.insert(id).second) continue;
      for (const auto& c : nodes[id]["children"].items()) stack.push_back(c.as_string());
    }
    // When every node was reached, there are no orphans and no cycles.
    if (reached.size() == nodes.fields().size()) return {};
    for (const auto& [id, node] : nodes.fields()) {
      if (reached.count(id)) continue;
      std::unordered_set<std::string_view> walked;
      std::string_view at = id;
      for (;;) {
        // Walking up from an unreached node either returns to a node already walked, which is a
        // cycle, or reaches a node with no parent that is not a root, which makes it unreachable.
        // Example: a and b, neither a root, each the other's child: the walk goes a, b, then a
        // again and reports a cycle. The first unreached node always ends the check with one of
        // these two reasons.
        if (!walked.insert(at).second) return rejected("a cycle runs through " + id);
        const auto up = parent.find(at);
        if (up == parent.end()) return rejected(id + " is not reachable from the roots");
        at = up->second;
      }
    }
    return {};
  }

  const InterchangeLimits& limits_;
  // A running total over every geometry checked, so the limit bounds the forest as a whole rather
  // than each path.
  int64_t segments_ = 0;
  // The views point into the forest's strings, so the forest must outlive the checker;
  // check_forest keeps both within one call.
  std::unordered_set<std::string_view> story_ids_, asset_ids_;
};

Value normalise_forest(const Value& forest) {
  // Stories are a list here but a map in a document; index keys keep their order.
  ObjectBuilder stories;
  // Index keys "0", "1", ... let each repaired story be found again by its position.
  const auto& list = forest["stories"].items();
  for (size_t i = 0; i < list.size(); ++i) stories.set(std::to_string(i), list[i]);
  const Value doc = document::normalise_document(
      Value::object({{"nodes", forest["nodes"]}, {"stories", stories.build()}}));
  std::vector<Value> repaired;
  repaired.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i)
    // Loading would give a story without paragraphs a null list; a story passes as it came.
    repaired.push_back(list[i]["paragraphs"].is_array() ? doc["stories"][std::to_string(i)] : list[i]);
  // Everything else in the forest, assets and roots included, passes through unchanged.
  Value out = forest.with("nodes", doc["nodes"]).with("stories", Value::array(std::move(repaired)));
  // Resources are repaired only when they are a record.
  if (forest["resources"].is_object()) out = out.with("resources", normalise_resources(forest["resources"]));
  return out;
}

}  // namespace

bool is_interchange_clipboard_type(std::string_view type) {
  return type == kInterchangeClipboardType || type == kInterchangeWebClipboardType;
}

// Every byte that is not a continuation byte (10xxxxxx) starts a character and counts one unit;
// four-byte leads (0xF0 and up) add a second unit. "é€😀" is 2+3+4 bytes and gives 1+1+2 = 4 units.
int64_t utf16_length(std::string_view utf8) {
  int64_t units = 0;
  for (const char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) ++units;  // a lead byte or ASCII
    if (b >= 0xF0) ++units;           // outside the BMP: a surrogate pair
  }
  return units;
}

// The repairable lists are copied into a document-shaped record, repaired together, and written
// back under the same keys. Any other key stays as it was, and input that is not a record, or that
// holds none of the lists, is returned unchanged.
Value normalise_resources(const Value& resources) {
  if (!resources.is_object()) return resources;
  ObjectBuilder doc;
  for (auto key : kNormalisedResources)
    if (resources[key].is_array()) doc.set(std::string(key), resources[key]);
  if (doc.size() == 0) return resources;
  const Value repaired = document::normalise_document(doc.build());
  Value out = resources;
  for (auto key : kNormalisedResources)
    if (resources[key].is_array()) out = out.with(key, repaired[key]);
  return out;
}

IoResult check_forest(const Value& forest, const InterchangeLimits& limits) {
  // A fresh checker each call, because it accumulates segments and id sets as it goes.
  ForestChecker checker(limits);
  std::string problem = checker.run(forest);
  if (!problem.empty()) return IoResult::failure(std::move(problem));
  return IoResult::success(normalise_forest(forest));
}

IoResult parse_interchange(std::string_view text, const InterchangeLimits& limits) {
  const auto bytes = static_cast<int64_t>(text.size());
  // The limit is on the UTF-8 length of the text, checked before any parsing. Embedded sources are
  // measured in UTF-16 bytes instead.
  if (bytes > limits.source_bytes)
    return IoResult::failure(
        limit_message("source-bytes", static_cast<double>(bytes), static_cast<double>(limits.source_bytes)));
  // Two levels for the envelope and the forest itself, so a forest one level too deep is
  // reported as such rather than as unreadable.
  JsonParseOptions options;
  options.max_depth = limits.max_depth + 2;
  const auto parsed = parse_json(text, options);
  if (!parsed.ok) return IoResult::failure(rejected("not JSON (" + parsed.error + ")"));
  const Value& v = parsed.value;
  if (v["kind"].as_string() != "zarv-interchange" || !v["kind"].is_string())
    return IoResult::failure(rejected("kind is not zarv-interchange"));
  // The version must be a number equal to 1; the string "1" fails.
  if (!(v["version"].is_number() && v["version"].as_number() == 1))
    return IoResult::failure(rejected("version is not 1"));
  if (!(v["sourceApp"].is_string() && v["sourceApp"].as_string() == "Zarv"))
    return IoResult::failure(rejected("sourceApp is not Zarv"));
  return check_forest(v["forest"], limits);
}

// The forest is written as given, with no checking. Reading it back with parse_interchange applies
// every check.
std::string write_interchange(const Value& forest, std::string_view created_at) {
  return to_json(Value::object({{"kind", "zarv-interchange"},
                                {"version", 1},
                                {"createdAt", created_at},
                                {"sourceApp", "Zarv"},
                                {"forest", forest}}));
}

}  // namespace zarv::io
