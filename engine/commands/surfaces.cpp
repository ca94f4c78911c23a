// Surfaces (pages and artboards), flows and canvases.
#include "commands/kernel_impl.h"
#include "document/colour.h"
#include "document/records.h"
#include "document/tree.h"

namespace zarv::commands {

namespace {
// A function-local static, built on first use, that both the setter and normalise_perspective_grid
// share.
PerspectiveGridNormaliser& grid_normaliser() {
  static PerspectiveGridNormaliser n;
  return n;
}
}  // namespace

// Replaces whatever normaliser was installed before; every later normalise call uses the new one.
void set_perspective_grid_normaliser(PerspectiveGridNormaliser normaliser) { grid_normaliser() = std::move(normaliser); }

Value normalise_perspective_grid(const Value& grid, const Value& light) {
  // A grid that is not an object, or an unset normaliser, is returned as given.
  if (!grid.is_object() || !grid_normaliser()) return grid;
  return grid_normaliser()(grid, light);
}

}  // namespace zarv::commands

namespace zarv::commands::detail {
namespace {

using Convert = std::function<Result(const Value& value, const Value& record, const Value& doc)>;

Handler surface_set(std::string cmd_key, std::string field, LabelFn label, Convert convert = nullptr,
                    std::function<bool(const Value&)> deletes = nullptr) {
  FieldRule rule;
  rule.cmd_key = std::move(cmd_key);
  rule.field = std::move(field);
  rule.label = std::move(label);
  rule.convert = std::move(convert);
  rule.deletes = std::move(deletes);
  return field_setter(surface_target(), std::move(rule));
}

// --- addSurface, removeSurface ----------------------------------------------------------------

// A master page without print settings takes those of the first page of its flow that has them.
Value inherit_print(const Value& doc, const Value& surface) {
  // Only a master page with a string flowId and no print key is filled in; every other surface
  // comes back unchanged.
  if (!surface["isMaster"].is_true() || surface.has("print") || !surface["flowId"].is_string()) return surface;
  const int64_t fi = index_by_id(doc["flows"], surface["flowId"].as_string());
  if (fi < 0) return surface;
  // The flow's surfaceIds are walked in order and unknown ids are skipped, so if pages B and C
  // both have print objects, the master takes B's.
  for (const auto& id : doc["flows"].at(static_cast<size_t>(fi))["surfaceIds"].items()) {
    const int64_t si = surface_index(doc, id.as_string());
    if (si < 0) continue;
    const Value& page = doc["surfaces"].at(static_cast<size_t>(si));
    if (page["print"].is_object()) return surface.with("print", page["print"]);
  }
  return surface;
}

// The surface id and every node id it brings must be new to the document; a node may not reuse the
// surface's own id either.
Result check_add_surface(const Value& doc, const Value& cmd) {
  const Value& s = cmd["surface"];
  if (!s.is_object() || !s["id"].is_string()) return fail("addSurface: the surface has no id");
  if (id_in_use(doc, s["id"].as_string())) return fail("addSurface: the id " + s["id"].as_string() + " is already in use");
  for (const auto& [id, n] : cmd["nodes"].fields())
    if (id_in_use(doc, id) || id == s["id"].as_string()) return fail("addSurface: the id " + id + " is already in use");
  return ok(Value());
}

Result apply_add_surface(const Value& doc, const Value& cmd) {
  Result check = check_add_surface(doc, cmd);
  if (!check.ok()) return check;
  // asIs skips print inheritance, so a surface restored by undo comes back exactly as it was
  // removed.
  Value s = cmd["asIs"].is_true() ? cmd["surface"] : inherit_print(doc, cmd["surface"]);
  const Value& list = doc["surfaces"];
  // The requested index is clamped to the list size before the surface is inserted.
  Value out = doc.with("surfaces", list_insert(list, clamp_index(cmd["index"], list.size()), s));
  std::vector<std::pair<std::string, Value>> added(cmd["nodes"].fields().begin(), cmd["nodes"].fields().end());
  // nodesAt is passed through so restored nodes can go back to their earlier places in the node
  // map.
  if (!added.empty()) out = out.with("nodes", add_nodes_to_map(out["nodes"], added, cmd["nodesAt"]));
  return ok(out);
}

Result invert_add_surface(const Value& doc, const Value& cmd) {
  // The invert runs the same checks as apply, so a command that apply would reject also has no
  // undo.
  Result check = check_add_surface(doc, cmd);
  if (!check.ok()) return check;
  return ok(Value::object({{"type", "removeSurface"}, {"surfaceId", cmd["surface"]["id"]}}));
}

Result apply_remove_surface(const Value& doc, const Value& cmd) {
  const int64_t i = surface_index(doc, str(cmd, "surfaceId"));
  // Removing an unknown surface does nothing.
  if (i < 0) return ok(doc);
  // The surface's nodes are found from the document as it was before removal, and are dropped
  // along with it.
  const auto doomed = document::surface_nodes(doc, str(cmd, "surfaceId"));
  return ok(doc.with("surfaces", doc["surfaces"].without_item(static_cast<size_t>(i)))
                .with("nodes", remove_from_map(doc["nodes"], doomed)));
}

Result invert_remove_surface(const Value& doc, const Value& cmd) {
  const int64_t i = surface_index(doc, str(cmd, "surfaceId"));
  if (i < 0) return fail("removeSurface: no surface " + str(cmd, "surfaceId"));
  const auto doomed = document::surface_nodes(doc, str(cmd, "surfaceId"));
  ObjectBuilder nodes;
  // Every doomed node is copied from the current document so that undo can add it back.
  for (const auto& id : doomed) nodes.set(id, node(doc, id));
  Value inv = Value::object({{"type", "addSurface"},
                             {"surface", doc["surfaces"].at(static_cast<size_t>(i))},
                             {"nodes", nodes.build()},
                             {"index", i},
                             {"asIs", true}});
  if (!doomed.empty()) inv = inv.with("nodesAt", nodes_at(doc["nodes"], doomed));
  return ok(inv);
}

// --- setSurfaceBackground: a page coloured by hand stays when its flow shrinks ---------------

Value surface_background(const Value& s, const Value& cmd) {
  Value out = s;
  // The background is replaced only when the value normalises to a six-digit hex; otherwise the
  // old background stays.
  if (const auto hex = document::normalise_hex6(cmd["background"])) out = out.with("background", *hex);
  // addedByFlow follows the command: it is set only when the command says true, and dropped
  // otherwise.
  out = cmd["addedByFlow"].is_true() ? out.with("addedByFlow", true) : out.without("addedByFlow");
  return place_keys(out, cmd["at"]);
}

Handler set_surface_background() {
  const Target t = surface_target();
  Handler h;
  h.apply = [t](const Value& doc, const Value& cmd) {
    const Value s = t.get(doc, cmd);
    // A missing surface leaves the document unchanged.
    if (!s.is_object()) return ok(doc);
    return ok(t.put(doc, cmd, surface_background(s, cmd)));
  };
  h.invert = [t](const Value& doc, const Value& cmd) {
    const Value s = t.get(doc, cmd);
    if (!s.is_object()) return fail("setSurfaceBackground: no surface " + str(cmd, "surfaceId"));
    // The undo command restores the old background, and sets addedByFlow only if the page had it
    // before.
    Value inv = bare(cmd).with("background", s["background"]).without("addedByFlow");
    if (s["addedByFlow"].is_true()) inv = inv.with("addedByFlow", true);
    // Compares the current record with one rebuilt from the bare command; when the result is not
    // null, it is sent as at so that place_keys can put the two keys back where they were.
    const Value at = placement(s, surface_background(s, bare(cmd)), {"background", "addedByFlow"});
    return ok(at.is_null() ? inv : inv.with("at", at));
  };
  h.label = fixed("Fill Artboard");
  return h;
}

// --- patchSurface ---------------------------------------------------------------------------------

bool surface_flag(const std::string& key) {
  // These keys are flags: a page stores them only while they are true.
  return key == "isMaster" || key == "guidesLocked" || key == "pulledOut" || key == "addedByFlow";
}

std::string patch_surface_label(const Value& cmd) {
  const Value& patch = cmd["patch"];
  if (patch.size() == 1 && patch.has("label")) {
    const auto* l = document::find_label(patch["label"].as_string());
    // A lone label key names the label when find_label knows it, and otherwise reads as clearing
    // it.
    return l ? "Label Color: " + std::string(l->name) : std::string("Clear Label Color");
  }
  if (patch.size() == 1 && patch.has("background")) return "Surface Color";
  return "Page Settings";
}

PatchSpec surface_patch() {
  PatchSpec p;
  p.keys = {"label", "flowId", "isMaster", "masterId", "margins", "columns", "baselineGrid", "background",
            "guidesLocked", "pulledOut", "patternRepeat", "addedByFlow"};
  p.deletes = [](const std::string& key, const Value& v) {
    // A flag is deleted unless it is true; any other key is deleted when its value is null or
    // empty.
    if (surface_flag(key)) return !v.is_true();
    return null_or_empty(v);
  };
  // Any edit of the page's settings makes an automatically added page the user's own.
  p.finish = [](const Value&, const Value& after, const Value& patch) {
    // Only a patch that itself sets addedByFlow to true keeps the mark.
    return patch["addedByFlow"].is_true() ? after : after.without("addedByFlow");
  };
  p.label = patch_surface_label;
  return p;
}

// --- setSurfaceCanvas -----------------------------------------------------------------------------

Value canvas_assigned(const Value& s, const Value& canvas, const Value& at) {
  // A non-empty string assigns the canvas; null, an empty string or any other value removes
  // canvasId.
  return canvas.is_string() && !canvas.as_string().empty() ? put(s, "canvasId", canvas, at) : s.without("canvasId");
}

Result apply_surface_canvas(const Value& doc, const Value& cmd) {
  Value surfaces = doc["surfaces"];
  // assignments maps surface ids to canvases; unknown ids are skipped, and each surface gets its
  // own entry from at.
  for (const auto& [id, canvas] : cmd["assignments"].fields()) {
    const int64_t i = index_by_id(surfaces, id);
    if (i < 0) continue;
    const size_t at = static_cast<size_t>(i);
    surfaces = surfaces.with_item(at, canvas_assigned(surfaces.at(at), canvas, cmd["at"][id]));
  }
  return ok(doc.with("surfaces", surfaces));
}

Result invert_surface_canvas(const Value& doc, const Value& cmd) {
  ObjectBuilder old, at;
  for (const auto& [id, canvas] : cmd["assignments"].fields()) {
    const int64_t i = surface_index(doc, id);
    if (i < 0) continue;
    const Value& s = doc["surfaces"].at(static_cast<size_t>(i));
    // The old canvasId is recorded as null when the page had none, so undo removes any canvas the
    // apply added.
    old.set(id, s["canvasId"]);
    // A position is saved only for pages whose canvasId this command removes, so undo can restore
    // the key where it was.
    if (s.has("canvasId") && !canvas_assigned(s, canvas, Value()).has("canvasId"))
      at.set(id, Value::object({{"canvasId", key_index(s, "canvasId")}}));
  }
  Value inv = bare(cmd).with("assignments", old.build());
  return ok(at.size() ? inv.with("at", at.build()) : inv);
}

}  // namespace

void register_surfaces(Table& t) {
  t["addSurface"] = Handler{apply_add_surface, invert_add_surface, fixed("New Surface")};
  t["removeSurface"] = Handler{apply_remove_surface, invert_remove_surface, fixed("Delete Surface")};
  t["setSurfaceFrame"] = surface_set("frame", "frame", fixed("Resize Surface"), [](const Value& v, const Value& s, const Value&) {
    return ok(v.is_object() ? v : s["frame"]);
  });
  t["setSurfaceLocked"] = surface_set("locked", "locked", [](const Value& cmd) {
    return cmd["locked"].is_true() ? std::string("Lock Surface") : std::string("Unlock Surface");
  }, [](const Value& v, const Value&, const Value&) { return ok(v.is_true() ? Value(true) : Value()); });
  t["setSurfaceBackground"] = set_surface_background();
  t["setSurfacePrint"] = surface_set("print", "print", fixed("Surface Settings"));
  t["setSurfaceName"] = surface_set("name", "name", fixed("Rename Surface"), [](const Value& v, const Value& s, const Value&) {
    return ok(v.is_string() ? v : s["name"]);
  });
  t["patchSurface"] = patcher(surface_target(), surface_patch());
  t["setSurfaceGuides"] = surface_set("guides", "guides", fixed("Edit Guides"));
  t["setSurfacePerspective"] = surface_set("grid", "perspectiveGrid", fixed("Edit Perspective Grid"),
                                           [](const Value& v, const Value&, const Value& doc) {
                                             // The grid is normalised against the document's light
                                             // before it is stored.
                                             return ok(normalise_perspective_grid(v, doc["light"]));
                                           });
  t["setSurfaceLayoutGrids"] =
      surface_set("grids", "layoutGrids", fixed("Layout Grid"), nullptr, delete_if_null_or_empty());
  t["setSurfaceGridStyle"] =
      surface_set("styleId", "gridStyleId", by_value("styleId", "Apply Grid Style", "Detach Grid Style"));
  t["setSurfaceVariableModes"] =
      surface_set("modes", "variableModes", fixed("Surface Variable Modes"), nullptr, delete_if_null_or_empty());
  t["setSurfaceCanvas"] = Handler{apply_surface_canvas, invert_surface_canvas, fixed("Move to Canvas")};
  {
    FieldRule rule;
    rule.cmd_key = "canvases";
    rule.field = "canvases";
    // A string label in the command becomes the undo label; otherwise the label reads "Canvases".
    rule.label = [](const Value& cmd) { return cmd["label"].is_string() ? str(cmd, "label") : std::string("Canvases"); };
    t["setCanvasList"] = field_setter(document_target(), rule);
  }
  // Master overrides are entries in a map on the surface, keyed by the command's sourceNodeId.
  MapEntrySpec master{"masterOverrides", "sourceNodeId", "override", nullptr,
                      by_value("override", "Override Master Item", "Remove Master Override")};
  t["setMasterOverride"] = map_entry_setter(surface_target(), master);

  ListSpec flows;
  // Flows live under a fixed document key and can be added, removed or replaced whole.
  flows.list_key = fixed_list("flows");
  flows.record_cmd = "flow";
  flows.id_cmd = "flowId";
  flows.add_type = "addFlow";
  flows.remove_type = "removeFlow";
  t["addFlow"] = list_adder(flows, fixed("New Flow"));
  t["removeFlow"] = list_remover(flows, fixed("Delete Flow"));
  t["updateFlow"] = list_updater(flows, fixed("Edit Flow"));
}

}  // namespace zarv::commands::detail
