#pragma once
// The record shapes of a document and their constructors: the empty document, surfaces,
// nodes of every kind with their defaults, stories, styles and built-in geometry. Every
// constructor returns a fresh Value; ids come from the document's own generator.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/matrix.h"
#include "base/value.h"
#include "document/ids.h"

namespace zarv::document {

// --- Enumerations ---------------------------------------------------------------------

// Blend modes in their stepping order (next/previous blend mode walks this list).
inline constexpr std::array<std::string_view, 16> kBlendModes = {
    "normal",  "darken",      "multiply",   "color-burn", "lighten",    "screen",
    "color-dodge", "overlay", "soft-light", "hard-light", "difference", "exclusion",
    "hue",     "saturation",  "color",      "luminosity"};
bool is_blend_mode(std::string_view mode);
// The mode `steps` places after (or before, when negative) `mode`, wrapping around.
std::string_view step_blend_mode(std::string_view mode, int steps);

struct LabelColour {
  std::string_view id, name, hex;
};
inline constexpr std::array<LabelColour, 16> kLabelColours = {{
    {"red", "Red", "#E5484D"},         {"orange", "Orange", "#F76B15"},
    {"amber", "Amber", "#FFB224"},     {"yellow", "Yellow", "#EBD22F"},
    {"lime", "Lime", "#A5C818"},       {"green", "Green", "#46A758"},
    {"emerald", "Emerald", "#12A594"}, {"cyan", "Cyan", "#00AEDB"},
    {"sky", "Sky", "#3EA0F7"},         {"blue", "Blue", "#3E63DD"},
    {"indigo", "Indigo", "#6E56CF"},   {"violet", "Violet", "#9A5CD0"},
    {"plum", "Plum", "#C44BC4"},       {"magenta", "Magenta", "#E93D82"},
    {"brown", "Brown", "#AD7F58"},     {"slate", "Slate", "#8B8D98"},
}};
const LabelColour* find_label(std::string_view id);

inline constexpr std::array<std::string_view, 5> kNodeKinds = {"group", "path", "text", "raster",
                                                               "reference"};
bool is_node_kind(std::string_view kind);

// --- Transform records [a, b, c, d, e, f] --------------------------------------------

// Six finite numbers, or nothing (transforms read from outside must be exactly that).
std::optional<Matrix> read_affine(const Value& v);
Value affine_value(const Matrix& m);

// --- Constructors -----------------------------------------------------------------------

Value empty_document();

struct SurfaceOptions {
  std::string background = "#fbfbfd";
  std::string color_mode = "rgb";
};
Value make_surface(IdGenerator& ids, std::string_view name, double x, double y, double w, double h,
                   const SurfaceOptions& options = {});

Value make_base_node(IdGenerator& ids, std::string_view kind, std::string_view name);
Value make_group(IdGenerator& ids, std::string_view name = "Group");
Value make_reference(IdGenerator& ids, std::string_view component_id, std::string_view name = "Component");
// fill: absent gives the default solid #5B8CFF; a null Value means "no fill".
Value make_path(IdGenerator& ids, const Value& geometry, std::string_view name = "Path",
                std::optional<Value> fill = std::nullopt, const Value& stroke = Value());
Value make_raster(IdGenerator& ids, std::string_view asset_id, double w, double h, std::string_view name = "Image");
Value make_text(IdGenerator& ids, std::string_view story_ref, const Value& frame, std::string_view name = "Text");

// One paragraph per line of `text`, each with a single run.
Value make_story(IdGenerator& ids, std::string_view text = "", std::string_view id = "");
Value make_character_style(IdGenerator& ids, std::string_view name, const Value& attrs);
Value make_paragraph_style(IdGenerator& ids, std::string_view name, const Value& para_attrs, const Value& char_attrs);
Value make_object_style(IdGenerator& ids, std::string_view name, const Value& fields);
Value make_grid_style(IdGenerator& ids, std::string_view name, const Value& grids);

// --- Built-in geometry -------------------------------------------------------------------

inline constexpr double kCircleHandle = 0.5522847498307936;
Value rect_geometry(double x, double y, double w, double h);
Value ellipse_geometry(double cx, double cy, double rx, double ry);
Value rounded_rect_geometry(double x, double y, double w, double h, double radius);
Value polygon_geometry(double cx, double cy, double radius, int sides);

// A physical length as document units: mm × dpi / 25.4, in × dpi, px as is.
double to_units(double value, std::string_view unit, double dpi = 96);

}  // namespace zarv::document
