/*
 * Hashes what a component looks like into a short base-36 string. Fingerprinter walks the node
 * tree from the component's root and turns each node into a JSON piece tagged with its depth, with
 * identity and bookkeeping keys removed. Text nodes add their story, rasters add their asset's
 * size and a hash of its source, and references add the nested component's own fingerprint. The
 * swatch and style records named anywhere on the walk are then appended, each id once. All pieces
 * are joined with '|' and hashed with fnv1a_utf16; active_ and visited_ stop the recursion from
 * looping.
 */
#include "document/fingerprint.h"

#include <functional>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "base/utf.h"
#include "document/ids.h"

namespace zarv::document {
namespace {

// Scans the list in order, so with duplicate ids the first record wins; answers nullptr when no
// item carries this id.
const Value* find_by_id(const Value& list, std::string_view id) {
  for (const auto& item : list.items())
    if (item["id"].as_string() == id) return &item;
  return nullptr;
}

// Ids of swatches and styles a record refers to, in the order they appear.
void collect_refs(const Value& v, std::vector<std::string>& out) {
  // A string under one of the four reference keys is recorded and not descended into; every other
  // field and array item is searched recursively, so references nested at any depth are found.
  if (v.is_object()) {
    for (const auto& [key, value] : v.fields()) {
      if (value.is_string() && (key == "swatchId" || key == "objectStyleRef" || key == "charStyleRef" ||
                                key == "paraStyleRef"))
        out.push_back(value.as_string());
      else
        collect_refs(value, out);
    }
  } else if (v.is_array()) {
    for (const auto& item : v.items()) collect_refs(item, out);
  }
}

class Fingerprinter {
 public:
  explicit Fingerprinter(const Value& doc) : doc_(doc) {}

  // Answers "missing" for an unknown component and "cycle" when this component is already being
  // fingerprinted further up the reference chain, so a component that contains an instance of
  // itself still ends.
  std::string of(std::string_view component_id) {
    const Value* component = find_by_id(doc_["components"], component_id);
    if (!component) return "missing";
    if (!active_.insert(std::string(component_id)).second) return "cycle";
    std::vector<std::string> pieces;
    std::vector<std::string> refs;
    walk((*component)["rootId"].as_string(), 0, true, pieces, refs);
    std::unordered_set<std::string> appended;
    // Records are added after all node pieces, in first-seen order, each id once. The id is looked
    // up in all four lists, so an id present in two lists adds both records.
    for (const auto& id : refs) {
      if (!appended.insert(id).second) continue;
      for (const char* list : {"swatches", "characterStyles", "paragraphStyles", "objectStyles"})
        if (const Value* record = find_by_id(doc_[list], id)) pieces.push_back(to_json(*record));
    }
    // Leaving the active set here means two sibling references to the same component are each
    // fingerprinted in full; only nesting inside itself gives "cycle".
    active_.erase(std::string(component_id));
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i) joined += '|';
      joined += pieces[i];
    }
    return to_base36(fnv1a_utf16(joined));
  }

 private:
  void walk(const std::string& id, int depth, bool root, std::vector<std::string>& pieces,
            std::vector<std::string>& refs) {
    const Value& node = doc_["nodes"][id];
    // visited_ holds only the nodes on the current path and is cleared at the end of the walk. A
    // node that appears in its own ancestry is skipped, while a node reached under two different
    // parents is included both times.
    if (!node.is_object() || !visited_.insert(id).second) return;
    Value shown = node;
    for (const char* key : {"id", "name", "locked", "label", "children", "storyRef", "assetId"}) shown = shown.without(key);
    // Only the root's translation (items 4 and 5 of the six-number affine) is zeroed, so moving
    // the whole component keeps the fingerprint. Rotation and scale still count, and every
    // descendant keeps its full transform.
    if (root && shown["transform"].size() == 6)
      shown = shown.with("transform", shown["transform"].with_item(4, 0).with_item(5, 0));
    // The depth prefix separates identical records at different nesting levels, so regrouping
    // nodes changes the hash.
    std::string piece = std::to_string(depth) + ":" + to_json(shown);
    collect_refs(node, refs);
    const std::string& kind = node["kind"].as_string();
    if (kind == "text") {
      const Value& story = doc_["stories"][node["storyRef"].as_string()];
      piece += to_json(story);
      collect_refs(story, refs);
    } else if (kind == "raster") {
      const Value& asset = doc_["assets"][node["assetId"].as_string()];
      // A raster contributes its asset's w, h and a hash of its source string instead of the full
      // source, which keeps the joined text short.
      piece += to_json(asset["w"]) + "x" + to_json(asset["h"]) + ":" + to_base36(fnv1a_utf16(asset["src"].as_string()));
    } else if (kind == "reference") {
      // The nested fingerprint becomes part of this piece, so a change inside a referenced
      // component changes every component that uses it.
      piece += of(node["componentId"].as_string());
    }
    pieces.push_back(std::move(piece));
    // Only groups are descended into; children listed on other kinds are ignored.
    if (kind == "group")
      for (const auto& child : node["children"].items()) walk(child.as_string(), depth + 1, false, pieces, refs);
    visited_.erase(id);
  }

  const Value& doc_;
  std::unordered_set<std::string> active_;   // components being fingerprinted (cycle guard)
  std::unordered_set<std::string> visited_;  // nodes on the current path (damaged trees)
};

}  // namespace

uint32_t fnv1a_utf16(std::string_view utf8) {
  uint32_t h = 2166136261u;
  bool ascii = true;
  // If every byte is below 0x80, each byte equals its UTF-16 code unit, so hashing the bytes
  // directly gives the same result as the conversion path below.
  for (char c : utf8) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char c : utf8) {
      h ^= static_cast<unsigned char>(c);
      h *= 16777619u;
    }
    return h;
  }
  for (char16_t unit : utf8_to_utf16(utf8)) {
    h ^= unit;
    h *= 16777619u;
  }
  return h;
}

std::string content_fingerprint(const Value& doc, std::string_view component_id) {
  return Fingerprinter(doc).of(component_id);
}

}  // namespace zarv::document
