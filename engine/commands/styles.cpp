// Swatches, brushes, styles and embedded fonts.
#include "commands/kernel_impl.h"
#include "document/colour.h"

namespace zarv::commands::detail {
namespace {

// Builds a FieldRule for one field of a list item and hands it to field_setter; convert defaults
// to null, so a caller that passes none gets no conversion step in the rule.
Handler item_field(const Target& target, std::string cmd_key, std::string field, LabelFn label,
                   std::function<Result(const Value&, const Value&, const Value&)> convert = nullptr) {
  FieldRule rule;
  rule.cmd_key = std::move(cmd_key);
  rule.field = std::move(field);
  rule.label = std::move(label);
  rule.convert = std::move(convert);
  return field_setter(target, rule);
}

// Packs the usual ListSpec settings for a list whose document key never changes; check_remove and
// carried are left at their defaults, and callers set them afterwards where needed.
ListSpec list(std::string key, std::string record, std::string id, std::string add, std::string remove) {
  ListSpec s;
  s.list_key = fixed_list(std::move(key));
  s.record_cmd = std::move(record);
  s.id_cmd = std::move(id);
  s.add_type = std::move(add);
  s.remove_type = std::move(remove);
  return s;
}

// Picks the style list from the command's kind, so "paragraph" gives "paragraphStyles"; any other
// kind, or a missing one, gives an empty string, which style.get below treats as "no style".
std::string style_list(const Value& cmd) {
  const std::string& kind = str(cmd, "kind");
  if (kind == "character") return "characterStyles";
  if (kind == "paragraph") return "paragraphStyles";
  if (kind == "object") return "objectStyles";
  return {};
}

// How many live paths and saved appearances (object styles) use a brush.
int64_t brush_uses(const Value& doc, const std::string& id) {
  // Counts appearances rather than distinct brushes: each node and each object style adds at most
  // one, even if it names the brush twice.
  int64_t n = 0;
  auto uses = [&](const Value& appearance) {
    const Value& b = appearance["appliedBrush"];
    // appliedBrush is matched in both of its shapes: an object whose brushId is the id, or a bare
    // string equal to the id.
    return b["brushId"].as_string() == id || (b.is_string() && b.as_string() == id);
  };
  for (const auto& [nid, node] : doc["nodes"].fields())
    if (uses(node)) ++n;
  for (const auto& s : doc["objectStyles"].items())
    if (uses(s)) ++n;
  return n;
}

// Serves as the brushes list's check_remove hook: ok(null) lets the removal go ahead, and any use
// refuses it, so two users give "2 live or saved appearances still use it".
Result brush_in_use(const Value& doc, const Value& brush) {
  const int64_t n = brush_uses(doc, brush["id"].as_string());
  if (n == 0) return ok(Value());
  return refuse("Cannot delete brush: " + std::to_string(n) + " live or saved " +
                (n == 1 ? "appearance still uses" : "appearances still use") +
                " it. Expand live paths or remove saved uses first.");
}

// The pattern options live on a pattern swatch's paint.
Handler pattern_options() {
  // The target reaches through a swatch to its paint, so the field setter edits paint.options and
  // writes back the whole swatch.
  const Target swatch = list_item_target("swatches", "swatchId", "swatch");
  Target paint;
  paint.get = [swatch](const Value& doc, const Value& cmd) {
    const Value s = swatch.get(doc, cmd);
    // A swatch whose paint is not a pattern yields a null paint, just as a missing swatch does.
    return s["paint"]["type"].as_string() == "pattern" ? s["paint"] : Value();
  };
  paint.put = [swatch](const Value& doc, const Value& cmd, const Value& p) {
    // The swatch is read again here and only its paint is swapped, so its other fields stay as
    // they are.
    return swatch.put(doc, cmd, swatch.get(doc, cmd).with("paint", p));
  };
  paint.what = "pattern swatch";
  paint.id_key = "swatchId";
  FieldRule rule;
  rule.cmd_key = "options";
  rule.field = "options";
  rule.label = fixed("Edit Pattern Options");
  Handler h = field_setter(paint, rule);
  // A swatch that is not a pattern swatch takes no options: nothing to do, nothing to undo.
  auto inner = h.invert;
  // Only an existing swatch with non-pattern paint takes the bare-command path; a missing swatch
  // is not an object and falls through to the inner invert.
  h.invert = [swatch, inner](const Value& doc, const Value& cmd) {
    const Value s = swatch.get(doc, cmd);
    if (s.is_object() && s["paint"]["type"].as_string() != "pattern") return ok(bare(cmd));
    return inner(doc, cmd);
  };
  return h;
}

// Same as item_field, but the field sits on the document itself, and deletes decides when the
// field is removed rather than set.
Handler doc_field(std::string cmd_key, std::string field, LabelFn label,
                  std::function<bool(const Value&)> deletes = nullptr) {
  FieldRule rule;
  rule.cmd_key = std::move(cmd_key);
  rule.field = std::move(field);
  rule.label = std::move(label);
  rule.deletes = std::move(deletes);
  return field_setter(document_target(), rule);
}

}  // namespace

void register_styles(Table& t) {
  const Target swatch = list_item_target("swatches", "swatchId", "swatch");
  ListSpec swatches = list("swatches", "swatch", "swatchId", "addSwatch", "removeSwatch");
  t["addSwatch"] = list_adder(swatches, fixed("Add Swatch"));
  t["removeSwatch"] = list_remover(swatches, fixed("Delete Swatch"));
  t["setSwatchColor"] = item_field(swatch, "color", "color", fixed("Recolor Swatch"),
                                   [](const Value& v, const Value& s, const Value&) {
                                     // A null colour keeps the swatch's current colour; any other
                                     // value is parsed and stored in the document's own colour
                                     // form.
                                     if (v.is_null()) return ok(s["color"]);
                                     return ok(document::to_value(document::parse_colour(v)));
                                   });
  t["renameSwatch"] = item_field(swatch, "name", "name", fixed("Rename Swatch"), [](const Value& v, const Value& s, const Value&) {
    // A non-string name keeps the old name, so a bad rename changes nothing.
    return ok(v.is_string() ? v : s["name"]);
  });
  t["setSwatchGroup"] = item_field(swatch, "group", "group", fixed("Group Swatch"));
  t["setPatternOptions"] = pattern_options();

  ListSpec brushes = list("brushes", "brush", "brushId", "addBrush", "removeBrush");
  // Removal goes through brush_in_use first, so a brush still used by a path or an object style
  // cannot be deleted.
  brushes.check_remove = brush_in_use;
  t["addBrush"] = list_adder(brushes, fixed("Define Brush"));
  t["removeBrush"] = list_remover(brushes, fixed("Delete Brush"));
  {
    Handler h;
    h.apply = [](const Value& doc, const Value& cmd) {
      const int64_t i = index_by_id(doc["brushes"], str(cmd, "brushId"));
      // An unknown brush id or a def that is not an object leaves the document untouched.
      if (i < 0 || !cmd["def"].is_object()) return ok(doc);
      // The brush keeps its id whatever the new definition says.
      const Value def = cmd["def"].with("id", str(cmd, "brushId"));
      return ok(doc.with("brushes", doc["brushes"].with_item(static_cast<size_t>(i), def)));
    };
    h.invert = [](const Value& doc, const Value& cmd) {
      const int64_t i = index_by_id(doc["brushes"], str(cmd, "brushId"));
      if (i < 0) return fail("updateBrush: no brush " + str(cmd, "brushId"));
      // The undo command carries the whole current brush record as def, so undoing restores every
      // field, not just the changed ones.
      return ok(bare(cmd).with("def", doc["brushes"].at(static_cast<size_t>(i))));
    };
    h.label = fixed("Edit Brush");
    t["updateBrush"] = h;
  }
  t["setBrushGroup"] = item_field(list_item_target("brushes", "brushId", "brush"), "group", "group", fixed("Group Brush"));

  ListSpec styles;
  // The list key is worked out from each command, so the same spec covers all three style lists.
  styles.list_key = style_list;
  styles.record_cmd = "style";
  styles.id_cmd = "styleId";
  styles.add_type = "addStyle";
  styles.remove_type = "removeStyle";
  // kind is listed as carried because the list key depends on it.
  styles.carried = {"kind"};
  t["addStyle"] = list_adder(styles, fixed("Add Style"));
  t["removeStyle"] = list_remover(styles, fixed("Delete Style"));
  t["updateStyle"] = list_updater(styles, fixed("Redefine Style"));
  {
    Target style;
    style.get = [](const Value& doc, const Value& cmd) {
      const std::string key = style_list(cmd);
      // An unknown kind gives an empty key and so index -1, which yields a null style.
      const int64_t i = key.empty() ? -1 : index_by_id(doc[key], str(cmd, "styleId"));
      return i < 0 ? Value() : doc[key].at(static_cast<size_t>(i));
    };
    style.put = [](const Value& doc, const Value& cmd, const Value& rec) {
      const std::string key = style_list(cmd);
      const int64_t i = index_by_id(doc[key], str(cmd, "styleId"));
      // If the style is not found, the document comes back unchanged.
      return i < 0 ? doc : doc.with(key, doc[key].with_item(static_cast<size_t>(i), rec));
    };
    style.what = "style";
    style.id_key = "styleId";
    t["setStyleName"] = item_field(style, "name", "name", fixed("Rename Style"), [](const Value& v, const Value& s, const Value&) {
      return ok(v.is_string() ? v : s["name"]);
    });
  }

  ListSpec grids = list("gridStyles", "style", "styleId", "addGridStyle", "removeGridStyle");
  t["addGridStyle"] = list_adder(grids, fixed("Add Grid Style"));
  t["updateGridStyle"] = list_updater(grids, fixed("Edit Grid Style"));
  t["removeGridStyle"] = list_remover(grids, fixed("Delete Grid Style"));
  // Null or empty table styles remove the field instead of storing an empty value.
  t["setTableStyles"] = doc_field("tableStyles", "tableStyles", fixed("Table Styles"), delete_if_null_or_empty());
  t["setDefaultObjectStyle"] = doc_field("styleId", "defaultObjectStyleId",
                                         by_value("styleId", "Set Default Object Style", "Reset to Basic Look"));
  t["setDefaultParagraphStyle"] =
      doc_field("styleId", "defaultParagraphStyleId",
                by_value("styleId", "Set Default Paragraph Style", "Clear Default Paragraph Style"));
  // Bevel profiles are entries in a document map keyed by the command's id, holding its profile.
  MapEntrySpec bevel{"bevelProfiles", "id", "profile", nullptr, by_value("profile", "Bevel Profile", "Delete Bevel Profile")};
  t["setBevelProfile"] = map_entry_setter(document_target(), bevel);

  ListSpec fonts = list("fonts", "font", "fontId", "addFont", "removeFont");
  t["addFont"] = list_adder(fonts, fixed("Embed Font"));
  t["removeFont"] = list_remover(fonts, fixed("Remove Font"));
}

}  // namespace zarv::commands::detail
