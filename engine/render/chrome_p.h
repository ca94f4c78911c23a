#pragma once
// The stage chrome: everything the painter draws for editing rather than for the document.
// Internal to engine/render; the colours are public in render/chrome.h.
//
// A frame is drawn in this order (painter.cpp):
//   draw_pasteboard                      the ground below every surface
//   per surface: paint_background        its shadow and its background (or the checks)
//                the content             content_p.h
//                draw_surface_chrome     its border, name and layout aids
//   draw_overlays                        the overlays over the whole frame, bottom to top
//
// A new overlay is a function of the ChromeFrame, added as a row of the overlay table in
// chrome.cpp with the function that says how far it reaches; what it shows comes in through
// SceneOptions (scene.h), which the backend's frame signature covers field by field.
#include <optional>
#include <string>
#include <vector>

#include "render/painter_p.h"

namespace zarv::render {

// A selected node that shows (visible, on a surface) and its box on the device.
struct SelectedNode {
  const Value* node = nullptr;
  Box box;
};

// One frame's chrome: where it is drawn and from what.
class ChromeFrame {
 public:
  ChromeFrame(canvas::Context& ctx, const Scene& scene, const PainterSetup& setup, const Viewport& viewport);

  canvas::Context& ctx;         // the frame's context, clipped to the region being repainted
  const Scene& scene;           // the document, the surfaces drawn and the options
  const PainterSetup& setup;    // the theme and the interface font
  const Matrix device;  // document units to device pixels
  const double dpr;             // device pixels per CSS pixel: chrome keeps its size on screen
  const double zoom;            // CSS pixels per document unit

  const Value& doc() const { return scene.document; }
  const SceneOptions& options() const { return scene.options; }
  const Theme& theme() const { return setup.theme; }
  // The editing chrome shows at all: the options ask for it and no surface is presented.
  bool editing() const { return options().chrome && !options().presentation; }
  // A surface's own space to device pixels.
  Matrix surface_matrix(const Value& surface) const;
  // The selected nodes that show, in the selection's order; worked out once per frame.
  const std::vector<SelectedNode>& selection() const;

 private:
  mutable std::optional<std::vector<SelectedNode>> selection_;
};

// The pasteboard (or the presentation background) over the whole frame; exports leave the
// frame clear.
void draw_pasteboard(const ChromeFrame& frame);

// A surface's background under matrix `m`: its colour, or the checks where it has none (not in
// exports), with the page shadow on the stage when `shadow`; only the shadow unless `fill`.
// `zoom` keeps the checks' size on screen.
void paint_background(canvas::Context& ctx, const Value& surface, const Matrix& m, double zoom, double dpr,
                      bool shadow, bool exporting, const Theme& theme, bool fill = true);

// A surface's own chrome over its content: the hairline border, its name and its layout aids.
void draw_surface_chrome(const ChromeFrame& frame, const Value& surface, const Matrix& sm);

// The overlays over the whole frame, while editing.
void draw_overlays(const ChromeFrame& frame);

// The device rectangle the overlays that follow the editing tools (the selection, hover,
// guides, band, label and preview) cover, with their lines' width; empty when none shows.
// Frame outlines and isolation follow the document and the view, so they are left out: a
// frame that changes only the tools' overlays repaints this rectangle, old and new.
IRect overlays_extent(const ChromeFrame& frame);

// The tools' overlays (chrome_overlays.cpp), each with the device box of its geometry.
void draw_shape_preview(const ChromeFrame& frame);
void draw_size_label(const ChromeFrame& frame);
void draw_hover_outline(const ChromeFrame& frame);
void draw_snap_guides(const ChromeFrame& frame);
void draw_select_band(const ChromeFrame& frame);
Box shape_preview_extent(const ChromeFrame& frame);
Box size_label_extent(const ChromeFrame& frame);
Box hover_outline_extent(const ChromeFrame& frame);
Box snap_guides_extent(const ChromeFrame& frame);
Box select_band_extent(const ChromeFrame& frame);
Box selection_extent(const ChromeFrame& frame);

}  // namespace zarv::render
