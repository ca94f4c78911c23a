// Image assets and the image layers that show them.
#include "commands/kernel_impl.h"

namespace zarv::commands::detail {
namespace {

// Sets each of `keys` the command carries (null deletes); answers the record unchanged
// when it carries none.
Value fields_from(const Value& rec, const Value& cmd, std::initializer_list<const char*> keys, const Value& at) {
  // Starts from the whole record, so keys outside `keys` pass through untouched and only the
  // listed ones can change.
  Value out = rec;
  for (const char* k : keys)
    if (cmd.has(k)) out = cmd[k].is_null() ? out.without(k) : out.with(k, cmd[k]);
  // `at` is a placement as built by the invert functions; callers that want no reordering pass a
  // null Value().
  return place_keys(out, at);
}

// Copies the record's current value of each key into the inverse, so running fields_from with that
// inverse writes the old values back; a key that reads as null there is deleted again.
Value old_fields(Value inv, const Value& rec, std::initializer_list<const char*> keys) {
  for (const char* k : keys) inv = inv.with(k, rec[k]);
  return inv;
}

// The `at` placement goes to put so that undoing removeAsset can put the record back at its old
// position among the assets.
Result apply_add_asset(const Value& doc, const Value& cmd) {
  const Value& a = cmd["asset"];
  if (!a.is_object() || !a["id"].is_string()) return fail("addAsset: the asset has no id");
  const std::string& id = a["id"].as_string();
  if (id_in_use(doc, id)) return fail("addAsset: the id " + id + " is already in use");
  return ok(doc.with("assets", put(doc["assets"], id, a, cmd["at"])));
}

// Runs apply first, so an inverse exists only for a command that would succeed; the inverse needs
// just the id, since apply stores the asset under that id.
Result invert_add_asset(const Value& doc, const Value& cmd) {
  Result check = apply_add_asset(doc, cmd);
  if (!check.ok()) return check;
  return ok(Value::object({{"type", "removeAsset"}, {"assetId", cmd["asset"]["id"]}}));
}

Result apply_remove_asset(const Value& doc, const Value& cmd) {
  // Removing an asset that is not there succeeds without changing the document, while
  // invert_remove_asset fails in that case because there is nothing to restore.
  if (!doc["assets"].has(str(cmd, "assetId"))) return ok(doc);
  return ok(doc.with("assets", doc["assets"].without(str(cmd, "assetId"))));
}

Result invert_remove_asset(const Value& doc, const Value& cmd) {
  const std::string& id = str(cmd, "assetId");
  if (!doc["assets"].has(id)) return fail("removeAsset: no asset " + id);
  // The inverse re-adds the whole stored record, with `at` mapping the id to its current key index
  // so the re-added asset keeps its place.
  return ok(Value::object({{"type", "addAsset"},
                           {"asset", doc["assets"][id]},
                           {"at", Value::object({{id, key_index(doc["assets"], id)}})}}));
}

// setAssetSrc, setAssetImage: a new asset record with new pixels.
Handler asset_pixels(std::initializer_list<const char*> keys, bool missing_gives_empty, LabelFn label) {
  // Copies the keys into a vector because the lambdas outlive this call, and the array behind an
  // initializer_list does not.
  std::vector<const char*> list(keys);
  Handler h;
  h.apply = [list](const Value& doc, const Value& cmd) {
    const Value& a = doc["assets"][str(cmd, "assetId")];
    if (!a.is_object()) return ok(doc);
    Value out = a;
    for (const char* k : list)
      if (cmd.has(k) && !cmd[k].is_null()) out = out.with(k, cmd[k]);
    return ok(doc.with("assets", doc["assets"].with(str(cmd, "assetId"), out)));
  };
  h.invert = [list, missing_gives_empty](const Value& doc, const Value& cmd) {
    const Value& a = doc["assets"][str(cmd, "assetId")];
    // A missing asset makes setAssetImage answer an empty compound and setAssetSrc fail, depending
    // on `missing_gives_empty`.
    if (!a.is_object()) {
      if (missing_gives_empty) return ok(empty_compound());
      return fail(str(cmd, "type") + ": no asset " + str(cmd, "assetId"));
    }
    Value inv = bare(cmd);
    for (const char* k : list)
      if (a.has(k)) inv = inv.with(k, a[k]);
    return ok(inv);
  };
  h.label = std::move(label);
  return h;
}

// New pixels and the layer's size and placement in one step.
Result apply_resize(const Value& doc, const Value& cmd) {
  const Value& a = doc["assets"][str(cmd, "assetId")];
  if (!a.is_object()) return ok(doc);
  // Asset fields are written with no placement; `cmd["at"]` is kept for the node's keys below.
  Value out = doc.with("assets", doc["assets"].with(str(cmd, "assetId"), fields_from(a, cmd, {"src", "w", "h"}, Value())));
  const Value& n = node(out, str(cmd, "nodeId"));
  // The node's size and transform change only when the node is a raster; for any other kind only
  // the asset changes.
  if (n["kind"].as_string() == "raster")
    out = with_node(out, str(cmd, "nodeId"), fields_from(n, cmd, {"size", "transform"}, cmd["at"]));
  return ok(out);
}

Result invert_resize(const Value& doc, const Value& cmd) {
  const Value& a = doc["assets"][str(cmd, "assetId")];
  if (!a.is_object()) return fail("resizeRaster: no asset " + str(cmd, "assetId"));
  // The inverse carries the old asset pixels and dimensions, then the raster node's old size and
  // transform when the node is a raster.
  Value inv = old_fields(bare(cmd), a, {"src", "w", "h"});
  const Value& n = node(doc, str(cmd, "nodeId"));
  if (n["kind"].as_string() == "raster") {
    inv = old_fields(inv, n, {"size", "transform"});
    // placement compares the node with what fields_from builds from the bare command over the same
    // two keys; the result is kept only when it is not null.
    const Value at = placement(n, fields_from(n, bare(cmd), {"size", "transform"}, Value()), {"size", "transform"});
    if (!at.is_null()) inv = inv.with("at", at);
  }
  return ok(inv);
}

Result apply_raster_asset(const Value& doc, const Value& cmd) {
  const Value& n = node(doc, str(cmd, "nodeId"));
  // Any node kind other than raster leaves the document unchanged.
  if (n["kind"].as_string() != "raster") return ok(doc);
  return ok(with_node(doc, str(cmd, "nodeId"), fields_from(n, cmd, {"assetId", "size", "transform"}, cmd["at"])));
}

Result invert_raster_asset(const Value& doc, const Value& cmd) {
  const Value& n = node(doc, str(cmd, "nodeId"));
  if (!n.is_object()) return fail("setRasterAsset: no node " + str(cmd, "nodeId"));
  // An existing node that is not a raster gets the bare command as its inverse, so undo also
  // changes nothing.
  if (n["kind"].as_string() != "raster") return ok(bare(cmd));
  Value inv = old_fields(bare(cmd), n, {"assetId", "size", "transform"});
  const Value at = placement(n, fields_from(n, bare(cmd), {"assetId", "size", "transform"}, Value()),
                             {"assetId", "size", "transform"});
  return ok(at.is_null() ? inv : inv.with("at", at));
}

Handler asset_field(std::string cmd_key, std::string field, LabelFn label) {
  // The asset's `field` is set from the command's `cmd_key` through the shared field setter, which
  // is aimed at the asset target.
  FieldRule rule;
  rule.cmd_key = std::move(cmd_key);
  rule.field = std::move(field);
  rule.label = std::move(label);
  return field_setter(asset_target(), rule);
}

std::string image_frame_label(const Value& cmd) {
  // Without flatEdit the command only edits masks. Null, empty or false flatEdit means leaving
  // flat editing, and any other value means entering it.
  if (!cmd.has("flatEdit")) return "Image Mask";
  return null_or_empty(cmd["flatEdit"]) || (cmd["flatEdit"].is_bool() && !cmd["flatEdit"].is_true()) ? "Finish Editing Flat"
                                                                                                 : "Edit Image Flat";
}

}  // namespace

void register_assets(Table& t) {
  t["addAsset"] = Handler{apply_add_asset, invert_add_asset, fixed("Import Image")};
  t["removeAsset"] = Handler{apply_remove_asset, invert_remove_asset, fixed("Remove Image")};
  t["setAssetSrc"] = asset_pixels({"src"}, false, fixed("Paint"));
  // setAssetImage also restores `w` and `h`, and for a missing asset it answers an empty undo
  // rather than failing.
  t["setAssetImage"] = asset_pixels({"src", "w", "h"}, true, fixed("Relink Image"));
  t["resizeRaster"] = Handler{apply_resize, invert_resize, fixed("Paint")};
  // node_scoped wraps the handler that works on the node named by the command.
  t["setRasterAsset"] = node_scoped(Handler{apply_raster_asset, invert_raster_asset, fixed("Warp Image")});
  // by_value picks one of the two labels from the command's link value.
  t["setAssetLink"] = asset_field("link", "link", by_value("link", "Link Image", "Embed Image"));
  t["setAssetDeep"] = asset_field("deep", "deep", fixed("Image Precision"));
  PatchSpec frame;
  frame.patch_key = "";
  frame.keys = {"flatEdit", "sourceMasks"};
  // setImageFrame patches flatEdit and sourceMasks on raster nodes only.
  frame.applies = kind_is({"raster"});
  frame.label = image_frame_label;
  t["setImageFrame"] = patcher(node_target(), frame);
}

}  // namespace zarv::commands::detail
