/*
 * Reads, repairs, migrates and writes project files and multi-tab workspaces. parse_project and
 * parse_workspace check the JSON envelope, then hand the document to migrate_document.
 * migrate_document normalises the document, then runs a fixed sequence of steps. Each step takes a
 * Value and returns a changed copy, adding what it fixed to a Repairs record that repair_summary
 * and opened_message turn into a sentence. One IdGenerator, seeded from the file's counter raised
 * past every id already in use, supplies ids for added records, and its final counter is handed
 * back to the caller. Writing republishes live components and wraps the document text in a version
 * and idCounter envelope, per tab for workspaces.
 */
#include "io/project.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "base/json.h"
#include "base/json_text.h"
#include "base/number_format.h"
#include "base/utf.h"
#include "base/value_ops.h"
#include "document/book.h"
#include "document/ids.h"
#include "document/layout_box.h"
#include "document/normalise.h"
#include "document/records.h"
#include "document/tree.h"
#include "io/version_scan.h"

namespace zarv::io {
namespace {

using document::IdGenerator;

constexpr int kMaxTreeDepth = 256;        // groups nested deeper than this are cut loose
// The number of steps repair_master_loops follows a master's masterId chain; a loop longer than
// this is not recognised as one.
constexpr int kMaxMasterChain = 16;
// The most raster layers converted_sources turns into smart objects in one document; rasters past
// this keep their convertedSource untouched.
constexpr int kMaxSmartConversions = 10000;
// The length, in UTF-16 code units, to which generation_record shortens a stored prompt.
constexpr size_t kMaxPromptUnits = 32000;
// Counters are written as JSON numbers, exact up to 2^53; a file claiming more is held there.
constexpr double kMaxCounter = 9007199254740992.0;

// --- Small helpers ----------------------------------------------------------------------

// Applies f to every record of the tree, children first. Depth is bounded by the parser.
Value map_records(const Value& v, const std::function<Value(const Value&)>& f) {
  // Arrays map each item and scalars come back unchanged. Objects have every field mapped before f
  // runs, so f sees children already transformed, and f is called on every object, the document
  // root and nested attribute objects included, not only on records.
  if (v.is_array()) return map_items(v, [&](const Value& item) { return map_records(item, f); });
  if (!v.is_object()) return v;
  return f(map_fields(v, [&](const std::string&, const Value& item) { return map_records(item, f); }));
}

// Replaces each story's paragraphs with f applied to every paragraph; entries of stories that are
// not objects are kept as they are.
Value with_stories(const Value& doc, const std::function<Value(const Value& paragraph)>& f) {
  return doc.with("stories", map_fields(doc["stories"], [&](const std::string&, const Value& story) {
    return story.is_object() ? story.with("paragraphs", map_items(story["paragraphs"], f)) : story;
  }));
}

// Linear scan returning the first item whose id matches, or nullptr when none does.
const Value* find_by_id(const Value& list, std::string_view id) {
  for (const auto& item : list.items())
    if (item["id"].as_string() == id) return &item;
  return nullptr;
}

// The counter value an id of ours carries ("p1a" -> 46), when it has a known prefix.
std::optional<uint64_t> id_counter_of(std::string_view id) {
  // Checked in order and the first prefix that fits decides, so longer prefixes come before the
  // shorter ones they begin with ("st" before "s", "ps" before "p"); an id that fits a prefix but
  // has bad digits gives nullopt without trying the others.
  static constexpr std::string_view kPrefixes[] = {"canvas", "flow", "asset", "comp", "img", "st", "cs", "ps",
                                                   "os",     "s",    "g",     "p",    "t",   "r",  "n"};
  for (auto prefix : kPrefixes) {
    // The id must be longer than the prefix, so a bare "p" carries no counter.
    if (id.size() <= prefix.size() || id.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = id.substr(prefix.size());
    // Ten base-36 digits reach at most 36^10 - 1, about 3.66e15, which fits uint64_t and stays
    // below kMaxCounter (2^53).
    if (rest.size() > 10) return std::nullopt;  // beyond what a counter reaches
    uint64_t n = 0;
    for (char c : rest) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
      else return std::nullopt;
      // Lower-case base 36: "1a" gives 1 * 36 + 10 = 46; upper-case letters or other characters
      // give nullopt.
      n = n * 36 + static_cast<uint64_t>(d);
    }
    return n;
  }
  return std::nullopt;
}

// Scans every id-keyed map and every list of id-carrying records; ids without a known prefix are
// ignored. migrate_document raises the counter to this so fresh ids cannot repeat an existing one.
uint64_t highest_id_counter(const Value& doc) {
  uint64_t high = 0;
  auto see = [&](std::string_view id) {
    if (auto n = id_counter_of(id)) high = std::max(high, *n);
  };
  for (const char* map : {"nodes", "stories", "assets"})
    for (const auto& [id, _] : doc[map].fields()) see(id);
  for (const char* list : {"surfaces", "flows", "swatches", "characterStyles", "paragraphStyles", "objectStyles",
                           "components", "componentSets", "canvases"})
    for (const auto& item : doc[list].items()) see(item["id"].as_string());
  return high;
}

// --- Tree repair ------------------------------------------------------------------------

// Every node listed at most once (surfaces claim first, in document order, then groups in
// map order), children that name nothing dropped, cycles and over-deep nesting cut. A node
// cut loose stays in the document as an orphan: it is not drawn, but nothing is lost.
// Linear in the number of links, whatever shape a hostile file gives the tree.
Value repair_tree(const Value& doc, Repairs& repairs) {
  const Value& nodes = doc["nodes"];
  struct Parent {
    std::string id;
    bool is_surface = false;
  };
  // Each claimed node's one container: the surface or group that listed it first. is_surface marks
  // nodes held by a surface, which are tops of trees and end every walk up.
  std::unordered_map<std::string, Parent> parent;
  // A child is dropped when it is not a string, names no object in nodes, is already claimed (a
  // duplicate in the same list included) or is a group listing itself. When nothing is dropped the
  // original array is returned unchanged.
  auto claim = [&](const std::string& container, bool is_surface, const Value& children) {
    std::vector<Value> kept;
    for (const auto& c : children.items()) {
      const std::string& id = c.as_string();
      if (!c.is_string() || !nodes[id].is_object() || parent.count(id) || (!is_surface && id == container)) {
        ++repairs.tree_links_dropped;
        continue;
      }
      parent.emplace(id, Parent{container, is_surface});
      kept.push_back(c);
    }
    return kept.size() == children.size() ? children : Value::array(std::move(kept));
  };
  // A missing or non-array children field counts as an empty list.
  auto children_or_empty = [](const Value& v) { return v["children"].is_array() ? v["children"] : Value::empty_array(); };

  std::vector<Value> surfaces;
  // Surfaces claim before groups, so a node listed by both stays on the surface. Entries of
  // surfaces that are not objects are not kept in the rebuilt list.
  for (const auto& s : doc["surfaces"].items())
    if (s.is_object()) surfaces.push_back(s.with("children", claim(s["id"].as_string(), true, children_or_empty(s))));
  std::unordered_map<std::string, Value> groups;
  // Only group nodes have their children claimed and rebuilt; other kinds keep their children as
  // stored.
  for (const auto& [id, node] : nodes.fields())
    if (node["kind"].as_string() == "group") groups[id] = node.with("children", claim(id, false, children_or_empty(node)));

  std::unordered_set<std::string> cut;  // nodes whose link to their group is dropped
  // Cycles: walk up from each node, marking the walk; meeting the walk again closes a loop,
  // cut there. Nodes already settled end a walk, so every node is visited once.
  std::unordered_map<std::string, int> state;  // 1 on the current walk, 2 settled
  // Example: A lists B and B lists A, so parent[A] = B and parent[B] = A. Starting at A the walk
  // marks A, moves to B, marks B, then finds B's parent A on the walk and cuts B, leaving B's link
  // to A dropped and A the root.
  for (const auto& [id, _] : nodes.fields()) {
    std::vector<std::string> walk;
    std::string current = id;
    // operator[] inserts 0 for nodes not yet seen, so an unvisited node reads as not on any walk.
    while (!state[current]) {
      state[current] = 1;
      walk.push_back(current);
      const auto it = parent.find(current);
      if (it == parent.end() || it->second.is_surface) break;
      if (state[it->second.id] == 1) {
        cut.insert(current);
        break;
      }
      current = it->second.id;
    }
    // Marking the whole walk settled lets later walks stop as soon as they reach any of these
    // nodes.
    for (const auto& w : walk) state[w] = 2;
  }
  // Erasing a cut node's parent makes it a root for the depth pass and the filtering below.
  for (const auto& id : cut) parent.erase(id);

  // Depth: from the top of every tree down, cutting only the topmost link that goes too
  // deep, so what hangs below it keeps its shape.
  std::unordered_map<std::string, std::vector<std::string>> kids;
  // After the cycle pass every node has at most one group parent, so these lists form a forest and
  // each node is pushed at most once below.
  for (const auto& [id, p] : parent)
    if (!p.is_surface) kids[p.id].push_back(id);
  std::vector<std::pair<std::string, int>> stack;
  for (const auto& [id, _] : nodes.fields()) {
    const auto it = parent.find(id);
    // Every node with no group parent starts at depth 1: roots held by surfaces, orphans and nodes
    // just cut loose.
    if (it == parent.end() || it->second.is_surface) stack.emplace_back(id, 1);
  }
  while (!stack.empty()) {
    auto [id, depth] = stack.back();
    stack.pop_back();
    for (const auto& k : kids[id]) {
      // With kMaxTreeDepth 256, a child that would sit at depth 257 is cut and not pushed, so its
      // own descendants are never visited here and keep their links to it.
      if (depth + 1 > kMaxTreeDepth) {
        cut.insert(k);
      } else {
        stack.emplace_back(k, depth + 1);
      }
    }
  }
  // Cycle cuts and depth cuts are both counted here, on top of the links claim already dropped.
  repairs.tree_links_dropped += static_cast<int>(cut.size());

  ObjectBuilder out_nodes;
  out_nodes.reserve(nodes.size());
  // Entries that are not objects are left out of the rebuilt node map.
  for (const auto& [id, node] : nodes.fields()) {
    if (!node.is_object()) continue;
    Value n = node;
    if (groups.count(id)) {
      n = groups[id];
      const std::string& group_id = id;  // structured bindings cannot be captured everywhere
      // A group keeps a child only while the child's recorded parent is this group and the link
      // was not cut.
      n = n.with("children", filter_items(n["children"], [&](const Value& c) {
        const auto it = parent.find(c.as_string());
        return !cut.count(c.as_string()) && it != parent.end() && it->second.id == group_id && !it->second.is_surface;
      }));
    }
    // Applies to any node kind: a clip child that the (possibly filtered) children no longer list
    // is removed.
    if (n.has("clipChildId")) {
      const std::string clip = n["clipChildId"].as_string();
      bool held = false;
      for (const auto& c : n["children"].items()) held |= c.as_string() == clip;
      if (!held) n = n.without("clipChildId");
    }
    out_nodes.set(id, n);
  }
  return doc.with("nodes", out_nodes.build()).with("surfaces", Value::array(std::move(surfaces)));
}

// --- Migration steps --------------------------------------------------------------------

// Version 1: a page break inside stories set in multi-column, unthreaded frames meant a
// column break there; elsewhere it meant the next frame.
Value page_breaks_of_version_1(const Value& doc) {
  // Story id to whether every text frame showing it has more than one column and is in no thread;
  // one single-column or threaded frame makes it false. Stories shown by no text frame are absent
  // and count as false.
  std::unordered_map<std::string, bool> only_multi_column_unthreaded;
  std::unordered_set<std::string> threaded;
  for (const auto& [id, node] : doc["nodes"].fields())
    if (node["next"].is_string()) {
      // Both ends of a next link count as threaded, so a frame that only receives a thread is
      // excluded too.
      threaded.insert(id);
      threaded.insert(node["next"].as_string());
    }
  for (const auto& [id, node] : doc["nodes"].fields()) {
    if (node["kind"].as_string() != "text") continue;
    const std::string& story = node["storyRef"].as_string();
    // A frame with no columns setting reads as one column.
    const bool multi = node["frameOpts"]["columns"].as_number(1) > 1 && !threaded.count(id);
    auto [it, fresh] = only_multi_column_unthreaded.emplace(story, multi);
    if (!fresh) it->second = it->second && multi;
  }
  return doc.with("stories", map_fields(doc["stories"], [&](const std::string&, const Value& story) {
    // Looked up by the story's own id field rather than its map key.
    const auto it = only_multi_column_unthreaded.find(story["id"].as_string());
    const bool drop = it != only_multi_column_unthreaded.end() && it->second;
    return story.with("paragraphs", map_items(story["paragraphs"], [&](const Value& p) {
      if (p["overrides"]["breakBefore"].as_string() != "page") return p;
      // Example: a story shown only in one two-column unthreaded frame loses the page break key; a
      // story also shown in a one-column frame gets breakBefore "frame".
      const Value o = drop ? p["overrides"].without("breakBefore") : p["overrides"].with("breakBefore", "frame");
      return p.with("overrides", o);
    }));
  }));
}

// Versions 1 and 2 composed with a greedy line breaker, now called single-line.
Value composers_of_version_2(const Value& doc) {
  // Runs on every object in the document, styles, runs and overrides included: "greedy" becomes
  // "single-line", and justified records with no composer at all get "single-line" explicitly.
  Value out = map_records(doc, [](const Value& r) {
    Value v = r;
    if (v["composer"].as_string() == "greedy") v = v.with("composer", "single-line");
    if (v["align"].as_string() == "justify" && !v.has("composer")) v = v.with("composer", "single-line");
    return v;
  });
  // A typography field that is not an object is replaced by one holding only composerDefault.
  const Value typography = out["typography"].is_object() ? out["typography"] : Value::empty_object();
  if (!typography.has("composerDefault")) out = out.with("typography", typography.with("composerDefault", "single-line"));
  return out;
}

// In every run of every paragraph, a kerning override of "none" becomes the number 0; other values
// are left alone.
Value kerning_none_is_zero(const Value& doc) {
  return with_stories(doc, [](const Value& p) {
    return p.with("runs", map_items(p["runs"], [](const Value& run) {
      return run["overrides"]["kerning"].as_string() == "none" ? run.with("overrides", run["overrides"].with("kerning", 0)) : run;
    }));
  });
}

// Without a canvases array, both the canvases key and every surface's canvasId are removed, unless
// neither is present, in which case the document is returned untouched.
Value canvases(const Value& doc, IdGenerator& ids) {
  if (!doc["canvases"].is_array()) {
    if (!doc.has("canvases") && std::none_of(doc["surfaces"].items().begin(), doc["surfaces"].items().end(),
                                             [](const Value& s) { return s.has("canvasId"); }))
      return doc;
    return doc.without("canvases").with("surfaces", map_items(doc["surfaces"], [](const Value& s) { return s.without("canvasId"); }));
  }
  // Only object entries with a non-empty id survive; when none do, one canvas is made with an id
  // that names no surface.
  Value list = filter_items(doc["canvases"], [](const Value& c) { return c.is_object() && !c["id"].as_string().empty(); });
  Value out = doc;
  if (list.size() == 0) {
    const std::string id = ids.next_unused("canvas", [&](std::string_view candidate) { return document::find_surface(doc, candidate); });
    list = Value::array({Value::object({{"id", id}, {"name", "Canvas 1"}})});
  }
  out = out.with("canvases", list);
  std::unordered_set<std::string> known;
  for (const auto& c : list.items()) known.insert(c["id"].as_string());
  const std::string first = list.at(0)["id"].as_string();
  std::unordered_map<std::string, std::string> canvas_of;
  Value surfaces = map_items(out["surfaces"], [&](const Value& s) {
    // A surface whose canvasId names no kept canvas moves to the first canvas.
    Value v = known.count(s["canvasId"].as_string()) ? s : s.with("canvasId", first);
    canvas_of[v["id"].as_string()] = v["canvasId"].as_string();
    return v;
  });
  // Every page of a flow moves to the canvas of the flow's first page, so no flow is split across
  // canvases; flows whose first page is not a known surface are skipped.
  for (const auto& flow : out["flows"].items()) {
    const auto& pages = flow["surfaceIds"].items();
    if (pages.empty() || !canvas_of.count(pages[0].as_string())) continue;
    const std::string target = canvas_of[pages[0].as_string()];
    for (const auto& p : pages) canvas_of[p.as_string()] = target;
  }
  surfaces = map_items(surfaces, [&](const Value& s) {
    const std::string& target = canvas_of[s["id"].as_string()];
    return s["canvasId"].as_string() == target ? s : s.with("canvasId", target);
  });
  return out.with("surfaces", surfaces);
}

// Surface positions by id, looked up once: a hostile file may hold many thousands of pages.
std::unordered_map<std::string, size_t> surface_positions(const Value& doc) {
  std::unordered_map<std::string, size_t> at;
  const auto& surfaces = doc["surfaces"].items();
  for (size_t i = 0; i < surfaces.size(); ++i) at.emplace(surfaces[i]["id"].as_string(), i);
  return at;
}

// For each flow, the print settings of its first listed page that has a print object are given to
// that flow's masters that have none. A master in several flows takes the first such flow's
// settings.
Value masters_print(const Value& doc) {
  const auto at = surface_positions(doc);
  std::unordered_map<std::string, Value> print_of_master;
  for (const auto& flow : doc["flows"].items()) {
    Value print;
    for (const auto& page : flow["surfaceIds"].items()) {
      const auto it = at.find(page.as_string());
      if (it != at.end() && doc["surfaces"].at(it->second)["print"].is_object()) {
        print = doc["surfaces"].at(it->second)["print"];
        break;
      }
    }
    if (print.is_null()) continue;
    for (const auto& m : flow["masterIds"].items()) print_of_master.emplace(m.as_string(), print);
  }
  return doc.with("surfaces", map_items(doc["surfaces"], [&](const Value& s) {
    if (!s["isMaster"].is_true() || s.has("print")) return s;
    const auto it = print_of_master.find(s["id"].as_string());
    return it == print_of_master.end() ? s : s.with("print", it->second);
  }));
}

Value drop_caps(const Value& doc) {
  // Each value is rounded, then held to 0..25, so 3.6 becomes 4, -2 becomes 0 and 40 becomes 25. A
  // value that is not finite is removed.
  auto clamp = [](Value attrs) {
    for (const char* key : {"dropCapLines", "dropCapChars"}) {
      if (!attrs.has(key)) continue;
      const Value& v = attrs[key];
      attrs = v.is_finite() ? attrs.with(key, std::clamp(std::round(v.as_number()), 0.0, 25.0)) : attrs.without(key);
    }
    return attrs;
  };
  // Applied to paragraph overrides and to every paragraph style's paraAttrs, where those are
  // objects.
  Value out = with_stories(doc, [&](const Value& p) { return p["overrides"].is_object() ? p.with("overrides", clamp(p["overrides"])) : p; });
  return out.with("paragraphStyles", map_items(out["paragraphStyles"], [&](const Value& s) {
    return s["paraAttrs"].is_object() ? s.with("paraAttrs", clamp(s["paraAttrs"])) : s;
  }));
}

// A non-object collection is removed. Profiles survive only as objects with a non-empty name of at
// most 128 UTF-16 units, and an empty result removes the key.
Value bevel_profiles(const Value& doc) {
  if (!doc["bevelProfiles"].is_object()) return doc.without("bevelProfiles");
  ObjectBuilder kept;
  for (const auto& [id, profile] : doc["bevelProfiles"].fields()) {
    const std::string& name = profile["name"].as_string();
    if (profile.is_object() && !name.empty() && utf8_to_utf16(name).size() <= 128) kept.set(id, profile);
  }
  const Value v = kept.build();
  return v.size() ? doc.with("bevelProfiles", v) : doc.without("bevelProfiles");
}

// Each flow's surfaceIds and masterIds keep only ids of existing surfaces; fields that are not
// arrays are left alone.
Value flows_filtered(const Value& doc) {
  std::unordered_set<std::string> surfaces;
  for (const auto& s : doc["surfaces"].items()) surfaces.insert(s["id"].as_string());
  auto existing = [&](const Value& id) { return surfaces.count(id.as_string()) > 0; };
  return doc.with("flows", map_items(doc["flows"], [&](const Value& f) {
    Value v = f;
    for (const char* key : {"surfaceIds", "masterIds"})
      if (v[key].is_array()) v = v.with(key, filter_items(v[key], existing));
    return v;
  }));
}

// Text threads: a link to itself or to something that is not a text frame is cut, and so
// is the link that closes a loop of any length.
Value repair_threads(const Value& doc, Repairs& repairs) {
  const Value& nodes = doc["nodes"];
  // Holds only valid links: from a text node to a different text node. Links to themselves, to
  // missing nodes or to other kinds never enter it.
  std::unordered_map<std::string, std::string> next;
  for (const auto& [id, node] : nodes.fields()) {
    if (node["kind"].as_string() != "text" || !node.has("next")) continue;
    const std::string& target = node["next"].as_string();
    if (target != id && nodes[target]["kind"].as_string() == "text") next[id] = target;
  }
  std::unordered_map<std::string, int> state;  // 1 on the current walk, 2 done
  for (const auto& [id, node] : nodes.fields()) {
    if (state[id]) continue;
    std::vector<std::string> walk;
    std::string current = id;
    // Example: A -> B -> C -> A, starting at A. The walk marks A, B and C, finds C's next on the
    // walk and erases C's link, leaving the thread A -> B -> C.
    while (true) {
      state[current] = 1;
      walk.push_back(current);
      const auto it = next.find(current);
      if (it == next.end()) break;
      const int s = state[it->second];
      if (s == 1) {
        next.erase(it);  // closes a loop
        break;
      }
      // Joining a chain already walked ends the walk without a cut; only a loop met on the current
      // walk is broken.
      if (s == 2) break;
      current = it->second;
    }
    for (const auto& w : walk) state[w] = 2;
  }
  ObjectBuilder out;
  out.reserve(nodes.size());
  for (const auto& [id, node] : nodes.fields()) {
    // A text node keeps next only if its link is still in the map; links filtered out above or
    // erased as loop closers are removed here.
    if (node["kind"].as_string() == "text" && node.has("next") && !next.count(id)) {
      // A null (or non-string) next is an unthreaded frame written out, not damage.
      if (node["next"].is_string()) ++repairs.threads;
      out.set(id, node.without("next"));
    } else {
      out.set(id, node);
    }
  }
  return doc.with("nodes", out.build());
}

Value repair_master_loops(const Value& doc, Repairs& repairs) {
  const auto at = surface_positions(doc);
  std::vector<Value> surfaces = doc["surfaces"].items();
  // Points into the vector being edited, so later lookups see masterIds already removed in this
  // loop.
  auto surface = [&](const std::string& id) -> const Value* {
    const auto it = at.find(id);
    return it == at.end() ? nullptr : &surfaces[it->second];
  };
  bool changed = false;
  for (auto& s : surfaces) {
    // Only master surfaces are checked; an ordinary page's masterId is left as it is.
    if (!s["isMaster"].is_true() || !s.has("masterId")) continue;
    if (!s["masterId"].is_string()) {  // null: based on nothing, written out
      s = s.without("masterId");
      changed = true;
      continue;
    }
    bool broken = false;
    const Value* target = surface(s["masterId"].as_string());
    // A link to a missing surface or to a page that is not a master is also removed and reported
    // under the master's name.
    if (!target || !(*target)["isMaster"].is_true()) {
      broken = true;
    } else {
      // Only a chain that comes back to this master is its loop; one that runs into a
      // loop further on is cut when that loop's own masters are visited.
      std::unordered_set<std::string> seen{s["id"].as_string()};
      std::string current = s["masterId"].as_string();
      // Example: M1 -> M2 -> M1. Visiting M1, the chain returns to M1 at the second step and M1
      // loses its link. Visiting M2 then ends at M1, which now has no masterId, so each loop loses
      // exactly one link.
      for (int step = 0; step < kMaxMasterChain; ++step) {
        if (current == s["id"].as_string()) {
          broken = true;
          break;
        }
        if (!seen.insert(current).second) break;
        const Value* m = surface(current);
        if (!m || !(*m)["masterId"].is_string()) break;
        current = (*m)["masterId"].as_string();
      }
    }
    if (!broken) continue;
    repairs.master_loops.push_back(s["name"].as_string());
    s = s.without("masterId");
    changed = true;
  }
  return changed ? doc.with("surfaces", Value::array(std::move(surfaces))) : doc;
}

Value component_folders(const Value& doc) {
  if (!doc.has("componentFolders")) return doc;
  std::unordered_set<std::string> seen;
  return doc.with("componentFolders", filter_items(doc["componentFolders"], [&](const Value& f) {
    // A folder survives with a string id and a non-empty name; of folders sharing an id, only the
    // first is kept.
    return f["id"].is_string() && !f["name"].as_string().empty() && seen.insert(f["id"].as_string()).second;
  }));
}

// A page cannot hold a layout of its own any more: a frame group takes its children and
// the layout, with fixed sizing so the page's size still governs.
Value surface_auto_layout(const Value& doc, IdGenerator& ids) {
  std::vector<Value> surfaces = doc["surfaces"].items();
  ObjectBuilder nodes;
  bool changed = false;
  for (auto& s : surfaces) {
    if (!s["autoLayout"].is_object()) continue;
    // The node builder is copied lazily, and fresh ids are checked against it, so groups added for
    // earlier surfaces are never reused.
    if (!changed) nodes = ObjectBuilder(doc["nodes"]);  // copied once, only when needed
    changed = true;
    const Value& layout = s["autoLayout"];
    const std::string id = ids.next_unused("g", [&](std::string_view c) { return nodes.has(c); });
    // The group takes the surface's children, its layout with both sizing axes fixed, and the
    // surface frame's width and height as its layout size, under an identity transform.
    nodes.set(id, Value::object({{"id", id},
                                 {"kind", "group"},
                                 {"name", "Auto Layout"},
                                 {"transform", document::affine_value(Matrix{})},
                                 {"opacity", 1},
                                 {"visible", true},
                                 {"locked", false},
                                 {"blend", "normal"},
                                 {"effects", Value::empty_array()},
                                 {"children", s["children"].is_array() ? s["children"] : Value::empty_array()},
                                 {"frameRole", "frame"},
                                 {"layoutSize", Value::object({{"x", s["frame"]["w"].as_number()}, {"y", s["frame"]["h"].as_number()}})},
                                 {"autoLayout", layout.with("sizing", Value::object({{"primary", "fixed"}, {"counter", "fixed"}}))}}));
    // The surface's only child becomes the new group.
    s = s.without("autoLayout").with("children", Value::array({id}));
  }
  if (!changed) return doc;
  return doc.with("nodes", nodes.build()).with("surfaces", Value::array(std::move(surfaces)));
}

// Older files stacked every component source at the shelf's origin, so they covered each
// other (or, alone, hung off the page's top-left corner). Such a shelf is laid out again
// in rows, each source keeping its size; the shelf grows to hold them.
Value tidy_component_shelf(const Value& doc) {
  constexpr double kMargin = 40, kGap = 40;
  const Value& surfaces = doc["surfaces"];
  // The loop keeps overwriting shelf, so the last surface with role "components" is the shelf.
  size_t shelf = surfaces.size();
  for (size_t i = 0; i < surfaces.size(); ++i)
    if (surfaces.at(i)["role"].as_string() == "components") shelf = i;
  if (shelf == surfaces.size()) return doc;
  std::unordered_set<std::string> roots;
  for (const Value& c : doc["components"].items())
    if (c["rootId"].is_string()) roots.insert(c["rootId"].as_string());
  struct Source {
    std::string id;
    Box box;
  };
  std::vector<Source> sources;
  for (const Value& child : surfaces.at(shelf)["children"].items()) {
    const std::string& id = child.as_string();
    if (!roots.count(id)) continue;
    const auto m = document::read_affine(doc["nodes"][id]["transform"]).value_or(Matrix{});
    // Any root with a non-zero translation leaves the whole shelf untouched.
    if (m.e != 0 || m.f != 0) return doc;  // someone placed them: leave the shelf alone
    if (auto box = document::layout_box(doc, id)) sources.push_back({id, *box});
  }
  // Crowded means a single source whose box reaches left of or above the origin, or any two
  // sources whose boxes overlap.
  bool crowded = sources.size() == 1 && (sources[0].box.x0 < 0 || sources[0].box.y0 < 0);
  for (size_t i = 0; i < sources.size() && !crowded; ++i)
    for (size_t j = i + 1; j < sources.size() && !crowded; ++j) {
      const auto& a = sources[i].box;
      const auto& b = sources[j].box;
      crowded = a.overlaps(b);
    }
  if (!crowded) return doc;
  const Value& frame = surfaces.at(shelf)["frame"];
  double widest = 0;
  for (const auto& src : sources) widest = std::max(widest, src.box.width());
  // Rows are as wide as the frame minus both margins, but never narrower than the widest source,
  // so each source fits in a row.
  const double row_limit = std::max(frame["w"].as_number() - 2 * kMargin, widest);
  double x = kMargin, y = kMargin, row_height = 0, right = 0;
  ObjectBuilder nodes(doc["nodes"]);
  for (const auto& src : sources) {
    // Example: frame width 1000 gives row_limit 920. A 500-wide source sits at x 40 and moves x to
    // 580; the next, 500 wide, would reach 580 - 40 + 500 = 1040 past 920, so it starts a new row
    // at x 40.
    if (x > kMargin && x - kMargin + src.box.width() > row_limit) {
      x = kMargin;
      y += row_height + kGap;
      row_height = 0;
    }
    auto m = document::read_affine(doc["nodes"][src.id]["transform"]).value_or(Matrix{});
    // Each translation was zero (checked above), so setting it to x - x0 puts the box's left edge
    // at x, and likewise its top at y.
    m.e = x - src.box.x0;
    m.f = y - src.box.y0;
    nodes.set(src.id, doc["nodes"][src.id].with("transform", document::affine_value(m)));
    right = std::max(right, x + src.box.width());
    row_height = std::max(row_height, src.box.height());
    x += src.box.width() + kGap;
  }
  // The frame only grows: it becomes at least wide and tall enough to hold the rows plus a margin.
  const double w = std::max(frame["w"].as_number(), right + kMargin), h = std::max(frame["h"].as_number(), y + row_height + kMargin);
  const Value grown = frame.with("w", w).with("h", h);
  return doc.with("nodes", nodes.build()).with("surfaces", surfaces.with_item(shelf, surfaces.at(shelf).with("frame", grown)));
}

// A frame cannot hug its content along an axis on which a child fills it: each would wait
// for the other. Such a frame keeps its present size, fixed, on that axis.
Value hugging_frames_with_filling_children(const Value& doc) {
  ObjectBuilder nodes;
  bool changed = false;
  for (const auto& entry : doc["nodes"].fields()) {
    const Value& group = entry.second;
    const Value& layout = group["autoLayout"];
    if (group["kind"].as_string() != "group" || !layout.is_object() || layout["direction"].as_string() == "grid") continue;
    bool grows = false, stretches = false;
    for (const Value& child_id : group["children"].items()) {
      const Value& child = doc["nodes"][child_id.as_string()];
      // Hidden children and absolutely placed ones take no part; a missing visible flag counts as
      // visible.
      if (!child["visible"].as_bool(true) || child["layout"]["absolute"].is_true()) continue;
      // Only a grow of exactly 1 counts as filling the primary axis.
      grows = grows || child["layout"]["grow"].as_number(0) == 1;
      stretches = stretches || child["layout"]["counterStretch"].is_true();
    }
    const bool fix_primary = grows && layout["sizing"]["primary"].as_string() == "hug";
    const bool fix_counter = stretches && layout["sizing"]["counter"].as_string() == "hug";
    if (!fix_primary && !fix_counter) continue;
    if (!changed) nodes = ObjectBuilder(doc["nodes"]);
    changed = true;
    Value g = group;
    // A missing or non-finite layout size is filled with the hug size computed on the input
    // document, or 0 by 0 when there is none, so fixing the axis keeps a size.
    if (!g["layoutSize"]["x"].is_finite() || !g["layoutSize"]["y"].is_finite()) {
      const auto size = document::hug_size(doc, entry.first).value_or(document::Size{});
      g = g.with("layoutSize", Value::object({{"x", size.w}, {"y", size.h}}));
    }
    Value sizing = layout["sizing"].is_object() ? layout["sizing"] : Value::empty_object();
    if (fix_primary) sizing = sizing.with("primary", "fixed");
    if (fix_counter) sizing = sizing.with("counter", "fixed");
    nodes.set(entry.first, g.with("autoLayout", layout.with("sizing", sizing)));
  }
  return changed ? doc.with("nodes", nodes.build()) : doc;
}

// Lower-cases the key and matches by substring, so keys such as "apiKey" or "sessionToken" both
// match.
bool looks_secret(std::string_view key) {
  std::string k(key);
  for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"key", "token", "secret", "password", "credential", "authorization", "signature", "cookie"})
    if (k.find(word) != std::string::npos) return true;
  return false;
}

// Any string starting with "http" that contains one of these query markers counts as a signed URL.
bool looks_signed_url(const Value& v) {
  const std::string& s = v.as_string();
  return v.is_string() && s.rfind("http", 0) == 0 &&
         (s.find("Signature=") != std::string::npos || s.find("X-Amz-") != std::string::npos ||
          s.find("sig=") != std::string::npos || s.find("token=") != std::string::npos);
}

// Provenance of generated pixels keeps what it says about the pixels, never what could
// open somebody's account or a private download.
Value generation_record(const Value& g) {
  // A non-object record gives a null Value, which migrate_document turns into removing the
  // generation field.
  if (!g.is_object()) return Value();
  ObjectBuilder b;
  for (const auto& [key, value] : g.fields()) {
    if (looks_secret(key) || looks_signed_url(value)) continue;
    // A non-string prompt is dropped; a longer one is cut to kMaxPromptUnits UTF-16 units and
    // converted back to UTF-8.
    if (key == "prompt") {
      if (!value.is_string()) continue;
      std::u16string units = utf8_to_utf16(value.as_string());
      if (units.size() > kMaxPromptUnits) {
        units.resize(kMaxPromptUnits);
        b.set(key, utf16_to_utf8(units));
        continue;
      }
    }
    b.set(key, value);
  }
  return b.build();
}

// Each link needs a non-empty libraryId, and only the first link per library is kept. Its idMap
// keeps entries whose target id exists in the document; links left with no entries are dropped,
// and no links at all removes the key.
Value linked_libraries(const Value& doc) {
  if (!doc.has("linkedLibraries")) return doc;
  std::unordered_set<std::string> ids, seen;
  for (const char* map : {"nodes", "stories", "assets"})
    for (const auto& [id, _] : doc[map].fields()) ids.insert(id);
  for (const char* list : {"swatches", "characterStyles", "paragraphStyles", "objectStyles", "components", "componentSets"})
    for (const auto& item : doc[list].items()) ids.insert(item["id"].as_string());
  std::vector<Value> kept;
  for (const auto& link : doc["linkedLibraries"].items()) {
    const std::string& library = link["libraryId"].as_string();
    if (library.empty() || !seen.insert(library).second) continue;
    ObjectBuilder map;
    for (const auto& [from, to] : link["idMap"].fields())
      if (ids.count(to.as_string())) map.set(from, to);
    if (map.size() == 0) continue;
    kept.push_back(link.with("idMap", map.build()));
  }
  return kept.empty() ? doc.without("linkedLibraries") : doc.with("linkedLibraries", Value::array(std::move(kept)));
}

// Files older than version 5 embedded an editable source in a raster layer; it becomes a
// component holding that source, and the layer a smart object showing it. Everything is
// collected in builders and frozen once, so a file with thousands of them stays linear.
Value converted_sources(const Value& doc, IdGenerator& ids) {
  bool any = false;
  for (const auto& [id, node] : doc["nodes"].fields())
    any |= node["kind"].as_string() == "raster" && node["convertedSource"].is_object();
  if (!any) return doc;

  ObjectBuilder nodes(doc["nodes"]), stories(doc["stories"]), assets(doc["assets"]);
  std::vector<Value> components = doc["components"].items();
  std::unordered_set<std::string> used;
  // Every existing node, story, asset, component and surface id is reserved, and fresh marks each
  // new id used, so no new id can repeat one in the document or one made earlier in this pass.
  for (const char* map : {"nodes", "stories", "assets"})
    for (const auto& [id, _] : doc[map].fields()) used.insert(id);
  for (const char* list : {"components", "surfaces"})
    for (const auto& item : doc[list].items()) used.insert(item["id"].as_string());
  auto fresh = [&](std::string_view prefix) {
    std::string id = ids.next_unused(prefix, [&](std::string_view c) { return used.count(std::string(c)) > 0; });
    used.insert(id);
    return id;
  };

  // Sources live on the component shelf, made on demand.
  std::vector<Value> surfaces = doc["surfaces"].items();
  size_t shelf = surfaces.size();
  for (size_t i = 0; i < surfaces.size(); ++i)
    if (surfaces[i]["role"].as_string() == "components") shelf = i;
  std::vector<Value> shelf_children;
  if (shelf < surfaces.size()) shelf_children = surfaces[shelf]["children"].items();

  int conversions = 0;
  for (const auto& [raster_id, raster] : doc["nodes"].fields()) {
    if (raster["kind"].as_string() != "raster" || !raster["convertedSource"].is_object()) continue;
    if (conversions++ >= kMaxSmartConversions) break;
    const Value& source = raster["convertedSource"];
    std::unordered_map<std::string, std::string> remap;
    for (const auto& [id, node] : source["nodes"].fields())
      if (node.is_object()) remap[id] = fresh(document::node_id_prefix(node["kind"].as_string()));
    for (const auto& [id, _] : source["stories"].fields()) remap[id] = fresh("st");
    for (const auto& [id, _] : source["assets"].fields()) remap[id] = fresh("img");
    // Ids outside this source are left as they are.
    auto mapped = [&](const Value& v) {
      const auto it = remap.find(v.as_string());
      return it == remap.end() ? v : Value(it->second);
    };
    std::vector<Value> roots;
    // A rootIds array takes precedence over rootId; only roots that name a copied node count.
    if (source["rootIds"].is_array()) {
      for (const auto& r : source["rootIds"].items())
        if (remap.count(r.as_string())) roots.push_back(mapped(r));
    } else if (remap.count(source["rootId"].as_string())) {
      roots.push_back(mapped(source["rootId"]));
    }
    for (const auto& [id, node] : source["nodes"].fields()) {
      if (!node.is_object()) continue;
      Value n = node.with("id", remap[id]);
      for (const char* key : {"clipChildId", "storyRef", "assetId", "next"})
        if (n.has(key)) n = n.with(key, mapped(n[key]));
      if (n["children"].is_array()) n = n.with("children", map_items(n["children"], mapped));
      nodes.set(remap[id], n);
    }
    for (const auto& [id, story] : source["stories"].fields()) stories.set(remap[id], story.with("id", remap[id]));
    for (const auto& [id, asset] : source["assets"].fields()) assets.set(remap[id], asset.with("id", remap[id]));
    std::string root;
    // One root is used directly; none or several are wrapped in a new group, which is empty when
    // no root survived.
    if (roots.size() == 1) {
      root = roots[0].as_string();
    } else {
      root = fresh("g");
      nodes.set(root, Value::object({{"id", root}, {"kind", "group"}, {"name", "Group"},
                                     {"transform", document::affine_value(Matrix{})}, {"opacity", 1},
                                     {"visible", true}, {"locked", false}, {"blend", "normal"},
                                     {"effects", Value::empty_array()}, {"children", Value::array(roots)}}));
    }
    shelf_children.push_back(root);
    const std::string component_id = fresh("comp");
    const std::string& name = raster["name"].as_string();
    components.push_back(Value::object({{"id", component_id}, {"name", name.empty() ? std::string("Smart Object") : name},
                                        {"rootId", root}, {"folderId", "smart-object-contents"}}));
    // The smart record points at the new component, bounds take the raster's size at the origin,
    // and revision starts at 1.
    const Value smart = Value::object(
        {{"source", Value::object({{"kind", "component"}, {"componentId", component_id}})},
         {"settings", Value::empty_object()},
         {"bounds", Value::object({{"x", 0}, {"y", 0}, {"w", raster["size"]["x"].as_number()}, {"h", raster["size"]["y"].as_number()}})},
         {"revision", 1}});
    nodes.set(raster_id, raster.without("convertedSource").with("smart", smart));
  }

  // With no shelf, a components surface is added with the fixed frame below; shelf then indexes
  // it, as it equals the old size.
  if (shelf == surfaces.size()) {
    surfaces.push_back(Value::object({{"id", fresh("s")}, {"name", "Components"},
                                      {"frame", Value::object({{"x", -100000}, {"y", -100000}, {"w", 2000}, {"h", 2000}})},
                                      {"background", "#ffffff"}, {"children", Value::empty_array()},
                                      {"flowId", Value()}, {"role", "components"}}));
  }
  surfaces[shelf] = surfaces[shelf].with("children", Value::array(std::move(shelf_children)));
  Value folders = doc["componentFolders"].is_array() ? doc["componentFolders"] : Value::empty_array();
  // The smart-object folder is added only if absent, so repeated conversions share one folder.
  if (!find_by_id(folders, "smart-object-contents"))
    folders = folders.with_pushed(Value::object({{"id", "smart-object-contents"}, {"name", "Smart object contents"}}));
  return doc.with("nodes", nodes.build()).with("stories", stories.build()).with("assets", assets.build())
      .with("surfaces", Value::array(std::move(surfaces))).with("componentFolders", folders)
      .with("components", Value::array(std::move(components)));
}

}  // namespace

// --- Reading ----------------------------------------------------------------------------

Value migrate_document(const Value& input, int version, uint64_t& counter, Repairs& repairs) {
  // Collections of the wrong shape are replaced first, so every step below can walk them.
  document::NormaliseReport report;
  // The report of this first pass is kept, since it counts what the file held rather than what the
  // steps below add.
  Value doc = document::normalise_document(input, &report);
  // Example: a file counter of 10 with ids up to "p1a" (46) gives 46; the result never exceeds
  // 2^53.
  counter = std::min(std::max(counter, highest_id_counter(doc)), static_cast<uint64_t>(kMaxCounter));
  IdGenerator ids(counter);

  // The tree is repaired before the other steps, so each walks a tree without cycles or duplicate
  // links.
  doc = repair_tree(doc, repairs);
  if (version <= 1) doc = page_breaks_of_version_1(doc);
  if (version <= 2) doc = composers_of_version_2(doc);
  doc = kerning_none_is_zero(doc);
  doc = canvases(doc, ids);
  // A book that book_record turns into null is removed.
  if (doc.has("book")) {
    const Value book = document::book_record(doc["book"]);
    doc = book.is_null() ? doc.without("book") : doc.with("book", book);
  }
  doc = masters_print(doc);
  // planeArtRebased survives only when true. Each published snapshot's nodes are normalised, and
  // the geometry effects removed from them count towards shape_effects.
  doc = doc.with("components", map_items(doc["components"], [&](const Value& c) {
    Value v = c;
    if (v.has("planeArtRebased") && !v["planeArtRebased"].is_true()) v = v.without("planeArtRebased");
    if (v["published"]["nodes"].is_object()) {
      document::NormaliseReport snapshot_report;
      const Value nodes = map_fields(v["published"]["nodes"], [&](const std::string&, const Value& n) { return document::normalise_node(n, &snapshot_report); });
      repairs.shape_effects += snapshot_report.geometry_effects_removed;
      v = v.with("published", v["published"].with("nodes", nodes));
    }
    return v;
  }));
  doc = bevel_profiles(doc);
  doc = drop_caps(doc);
  // Brand kit styles survive only with string id and name fields; kits without a styles array are
  // left alone.
  if (doc["brandKits"].is_array())
    doc = doc.with("brandKits", map_items(doc["brandKits"], [](const Value& kit) {
      return kit["styles"].is_array() ? kit.with("styles", filter_items(kit["styles"], [](const Value& s) {
        return s["id"].is_string() && s["name"].is_string();
      })) : kit;
    }));
  // Again, now that the steps above may have added records; what the first pass removed
  // is what the file held that this version cannot draw.
  doc = document::normalise_document(doc);
  // Only the first pass's report is counted; the second runs without a report.
  repairs.shape_effects += report.geometry_effects_removed;
  doc = flows_filtered(doc);
  doc = repair_threads(doc, repairs);
  doc = repair_master_loops(doc, repairs);
  doc = component_folders(doc);
  doc = tidy_component_shelf(doc);
  doc = surface_auto_layout(doc, ids);
  doc = hugging_frames_with_filling_children(doc);
  doc = doc.with("nodes", map_fields(doc["nodes"], [](const std::string&, const Value& n) {
    if (!n.has("generation")) return n;
    const Value g = generation_record(n["generation"]);
    return g.is_null() ? n.without("generation") : n.with("generation", g);
  }));
  doc = linked_libraries(doc);
  // Runs last, after every repair above, so its new records are not passed through those steps.
  if (version < 5) doc = converted_sources(doc, ids);
  // The counter handed back covers every id the steps made, so the caller keeps generating past
  // them.
  counter = ids.counter();
  return doc;
}

std::optional<ProjectFile> parse_project(std::string_view text) {
  const auto parsed = parse_json(text);
  if (!parsed.ok || !parsed.value.is_object()) return std::nullopt;
  const Value& v = parsed.value;
  const Value& version = v["version"];
  // The version must be a whole number from 1 to kNewestVersion; anything else rejects the file.
  if (!version.is_finite() || std::floor(version.as_number()) != version.as_number() || version.as_number() < 1 ||
      version.as_number() > kNewestVersion)
    return std::nullopt;
  if (!v["idCounter"].is_number()) return std::nullopt;
  const Value& doc = v["doc"];
  // A doc without a surfaces array, flows array and nodes object is rejected before any migration.
  if (!doc.is_object() || !doc["surfaces"].is_array() || !doc["flows"].is_array() || !doc["nodes"].is_object())
    return std::nullopt;
  ProjectFile file;
  file.version = static_cast<int>(version.as_number());
  // The counter must be a whole number no smaller than any id in use; anything else would
  // hand out ids the document already has.
  const double n = v["idCounter"].as_number();
  // Example: 12.7 becomes 12, a negative, zero or non-finite counter becomes 0, and more than 2^53
  // is held at 2^53; migrate_document then raises it past existing ids.
  file.id_counter = std::isfinite(n) && n > 0 ? static_cast<uint64_t>(std::min(std::floor(n), kMaxCounter)) : 0;
  file.doc = migrate_document(doc, file.version, file.id_counter, file.repairs);
  return file;
}

// Scans the raw text by hand, as the file may not be valid JSON. Only a version given as the very
// first key is recognised; a number above kNewestVersion gives the update message, and anything
// else the generic one.
std::string open_error_message(std::string_view text) {
  size_t i = 0;
  auto ws = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  ws();
  constexpr std::string_view kKey = "\"version\"";
  if (i < text.size() && text[i] == '{') {
    ++i;
    ws();
    if (text.substr(i, kKey.size()) == kKey) {
      i += kKey.size();
      ws();
      if (i < text.size() && text[i] == ':') {
        ++i;
        ws();
        bool any = false, large = false;
        int version = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
          any = true;
          version = version * 10 + (text[i] - '0');
          if (version > kNewestVersion) large = true;
          if (version > 1000) version = 1000;  // stays large, never overflows
        }
        if (any && large) return "That file was made by a newer Zarv: update Zarv to open it";
      }
    }
  }
  return "That isn\u2019t a supported Zarv or design file";
}

std::string repair_summary(const Repairs& repairs) {
  std::vector<std::string> phrases;
  // Chooses the singular or plural noun from the count: 1 gives "1 master loop", 2 gives "2 master
  // loops".
  auto counted = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (!repairs.master_loops.empty()) phrases.push_back(counted(repairs.master_loops.size(), "master loop", "master loops"));
  if (repairs.threads > 0)
    phrases.push_back(counted(static_cast<size_t>(repairs.threads), "broken text thread", "broken text threads"));
  std::string joined;
  // Master loops and thread repairs are joined with " and ".
  for (size_t i = 0; i < phrases.size(); ++i) joined += (i ? " and " : "") + phrases[i];
  if (repairs.shape_effects > 0) {
    const size_t n = static_cast<size_t>(repairs.shape_effects);
    std::string sentence = "Removed " + counted(n, "shape effect", "shape effects") + " this version can\u2019t draw";
    if (joined.empty()) return sentence;
    // Example: 1 loop, 3 threads and 2 effects give "Repaired 1 master loop and 3 broken text
    // threads in this file; removed 2 shape effects this version can’t draw".
    sentence[0] = 'r';
    return "Repaired " + joined + " in this file; " + sentence;
  }
  // No repairs at all give an empty string, which opened_message treats as nothing to add.
  return joined.empty() ? "" : "Repaired " + joined + " in this file";
}

std::string opened_message(std::string_view base, const Repairs& repairs) {
  const std::string summary = repair_summary(repairs);
  // Example: base "Opened" with one thread repair gives "Opened. Repaired 1 broken text thread in
  // this file".
  return summary.empty() ? std::string(base) : std::string(base) + ". " + summary;
}

// --- Writing ----------------------------------------------------------------------------

Value republish_live_components(const Value& doc, double now_ms) {
  // Only components whose publishMode is "live" are touched. Their snapshot is the root's current
  // subtree.
  return doc.with("components", map_items(doc["components"], [&](const Value& c) {
    if (c["publishMode"].as_string() != "live") return c;
    const std::string root = c["rootId"].as_string();
    ObjectBuilder nodes;
    for (const auto& id : document::subtree(doc, {root})) nodes.set(id, doc["nodes"][id]);
    const Value current = nodes.build();
    const Value& published = c["published"];
    // An unchanged snapshot leaves the component as it is, so revision and publishedAt advance
    // only when the subtree changed.
    if (published.is_object() && published["rootId"].as_string() == root && published["nodes"] == current) return c;
    // Other fields of the old snapshot are kept; a first snapshot gets revision 0 + 1 = 1.
    ObjectBuilder snapshot(published.is_object() ? published : Value::empty_object());
    snapshot.set("nodes", current);
    snapshot.set("rootId", root);
    snapshot.set("revision", published["revision"].as_number(0) + 1);
    snapshot.set("publishedAt", now_ms);
    if (c.has("props")) snapshot.set("props", c["props"]);
    return c.with("published", snapshot.build());
  }));
}

// For document text that is already serialised; the version is read from that text, and the
// counter is capped at 2^53.
std::string wrap_project(std::string_view document_text, uint64_t id_counter) {
  std::string out = "{\"version\":" + std::to_string(written_version(document_text)) + ",\"idCounter\":";
  append_json_number(out, std::min(static_cast<double>(id_counter), kMaxCounter));
  out += ",\"doc\":";
  out.append(document_text);
  out += '}';
  return out;
}

std::string serialise_project(const Value& doc, uint64_t id_counter, double now_ms) {
  // The document is written after room for the envelope's head, whose length is known
  // only once the version is; the head then goes in place, so a 100 MB document is not
  // copied into a second buffer.
  constexpr size_t kHeadRoom = 64;
  const Value written = republish_live_components(doc, now_ms);
  std::string out;
  out.reserve(kHeadRoom + json_size_hint(written) + 1);
  // The room is filled with spaces; the document JSON follows it directly.
  out.assign(kHeadRoom, ' ');
  append_json(out, written);
  const std::string_view document_text(out.data() + kHeadRoom, out.size() - kHeadRoom);
  std::string head = "{\"version\":" + std::to_string(written_version(document_text)) + ",\"idCounter\":";
  append_json_number(head, std::min(static_cast<double>(id_counter), kMaxCounter));
  head += ",\"doc\":";
  // The head is written flush against the document, at the end of the room. For a 40-byte head it
  // goes at offset 24, and the 24 leading spaces are then erased.
  out.replace(kHeadRoom - head.size(), head.size(), head);
  out.erase(0, kHeadRoom - head.size());
  out += '}';
  return out;
}

// --- Workspace --------------------------------------------------------------------------

std::string serialise_workspace(const Workspace& workspace) {
  // Each tab's document text is inserted verbatim after its own documentVersion, read from that
  // text.
  std::string out = "{\"workspaceVersion\":1,\"activeTabId\":";
  append_json_string(out, workspace.active_tab_id);
  out += ",\"tabs\":[";
  for (size_t i = 0; i < workspace.tabs.size(); ++i) {
    const auto& t = workspace.tabs[i];
    if (i) out += ',';
    std::vector<Value> selection(t.selection.begin(), t.selection.end());
    out += "{\"id\":";
    append_json_string(out, t.id);
    out += ",\"name\":";
    append_json_string(out, t.name);
    out += std::string(",\"dirty\":") + (t.dirty ? "true" : "false") + ",\"lastSavedAt\":";
    // An unset lastSavedAt and surfaceFocus are written as null.
    if (t.last_saved_at) append_json_number(out, *t.last_saved_at);
    else out += "null";
    out += ",\"idCounter\":";
    append_json_number(out, std::min(static_cast<double>(t.id_counter), kMaxCounter));
    out += ",\"selection\":" + to_json(Value::array(std::move(selection))) + ",\"surfaceFocus\":";
    if (t.surface_focus) append_json_string(out, *t.surface_focus);
    else out += "null";
    out += ",\"documentVersion\":" + std::to_string(written_version(t.document_text)) + ",\"doc\":";
    out += t.document_text;
    out += '}';
  }
  out += "]}";
  return out;
}

std::optional<ParsedWorkspace> parse_workspace(std::string_view text) {
  const auto parsed = parse_json(text);
  // Anything but workspaceVersion 1 with a tabs array rejects the whole workspace.
  if (!parsed.ok || parsed.value["workspaceVersion"].as_number() != 1 || !parsed.value["tabs"].is_array()) return std::nullopt;
  ParsedWorkspace out;
  out.active_tab_id = parsed.value["activeTabId"].as_string();
  for (const auto& t : parsed.value["tabs"].items()) {
    const Value& doc = t["doc"];
    // A tab without documentVersion is read as the newest version.
    const double version = t["documentVersion"].as_number(kNewestVersion);
    // Tabs failing these checks are skipped; unlike parse_project, a flows array is not required.
    if (!doc.is_object() || !doc["surfaces"].is_array() || !doc["nodes"].is_object() || !t["id"].is_string() ||
        !(version >= 1 && version <= kNewestVersion))
      continue;
    ParsedWorkspaceTab tab;
    tab.tab.id = t["id"].as_string();
    tab.tab.name = t["name"].as_string();
    tab.tab.dirty = t["dirty"].is_true();
    if (t["lastSavedAt"].is_finite()) tab.tab.last_saved_at = t["lastSavedAt"].as_number();
    for (const auto& s : t["selection"].items())
      if (s.is_string()) tab.tab.selection.push_back(s.as_string());
    if (t["surfaceFocus"].is_string()) tab.tab.surface_focus = t["surfaceFocus"].as_string();
    const double n = t["idCounter"].as_number(0);
    // Same counter rule as parse_project; after migration the tab takes the raised counter.
    tab.project.id_counter = std::isfinite(n) && n > 0 ? static_cast<uint64_t>(std::min(std::floor(n), kMaxCounter)) : 0;
    tab.project.version = static_cast<int>(version);
    tab.project.doc = migrate_document(doc, tab.project.version, tab.project.id_counter, tab.project.repairs);
    tab.tab.id_counter = tab.project.id_counter;
    out.tabs.push_back(std::move(tab));
  }
  // A workspace with no usable tab is rejected; activeTabId is taken as stored and not checked
  // against the tabs.
  if (out.tabs.empty()) return std::nullopt;
  return out;
}

}  // namespace zarv::io
