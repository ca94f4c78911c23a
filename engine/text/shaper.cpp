/*
 * Shapes one run of UTF-8 text with HarfBuzz into glyph ids, UTF-16 clusters and positions in font
 * units for one face of a font file. Every HarfBuzz object is held by a unique_ptr whose deleter
 * calls the matching destroy function, so each early return releases what was created. The steps
 * run from blob to face to font. A buffer filled with the text as UTF-16 is then shaped, and its
 * glyph infos and positions are copied into a ShapedRun. Every failure becomes a Result with a
 * sentence for the user.
 */
#include "text/shaper.h"

#include <hb.h>

#include <memory>

#include "base/utf.h"

namespace zarv::text {
namespace {

// A unique_ptr deleter that calls the HarfBuzz destroy function given as its template argument.
template <typename T, void (*Destroy)(T*)>
struct HbDeleter {
  void operator()(T* p) const { Destroy(p); }
};
using Blob = std::unique_ptr<hb_blob_t, HbDeleter<hb_blob_t, hb_blob_destroy>>;
using Face = std::unique_ptr<hb_face_t, HbDeleter<hb_face_t, hb_face_destroy>>;
using Font = std::unique_ptr<hb_font_t, HbDeleter<hb_font_t, hb_font_destroy>>;
using Buffer = std::unique_ptr<hb_buffer_t, HbDeleter<hb_buffer_t, hb_buffer_destroy>>;

}  // namespace

Result<ShapedRun> shape_run(std::span<const uint8_t> font, uint32_t face_index, std::string_view utf8) {
  auto fail = [](const char* message) { return Result<ShapedRun>::failure(message); };
  // HarfBuzz takes the blob length as unsigned, so a larger size could not be passed through the
  // cast below.
  if (font.size() > UINT32_MAX) return fail("The font file is too large.");
  // The caller keeps the bytes alive for the whole call, so HarfBuzz may read them in place.
  Blob blob(hb_blob_create(reinterpret_cast<const char*>(font.data()),
                           static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY, nullptr,
                           nullptr));
  // The face count is checked before any face is created, so a bad index never reaches
  // hb_face_create.
  const unsigned faces = hb_face_count(blob.get());
  if (faces == 0 || face_index >= faces)
    return fail(faces == 0 ? "The font file could not be read." : "The font file has no such face.");
  Face face(hb_face_create(blob.get(), face_index));
  // A face with no glyphs is reported with the same message as an unreadable file.
  if (hb_face_get_glyph_count(face.get()) == 0) return fail("The font file could not be read.");
  Font hb_font(hb_font_create(face.get()));
  ShapedRun run;
  run.units_per_em = hb_face_get_upem(face.get());

  const std::u16string units = utf8_to_utf16(utf8);
  // The length is passed to HarfBuzz as int below, so it is bounded well inside that range first.
  if (units.size() > INT32_MAX / 2) return fail("The text is too long to shape in one run.");
  Buffer buffer(hb_buffer_create());
  // The whole text is both context and item, so every code unit is shaped. Clusters come out as
  // UTF-16 offsets because the buffer holds UTF-16.
  hb_buffer_add_utf16(buffer.get(), reinterpret_cast<const uint16_t*>(units.data()),
                      static_cast<int>(units.size()), 0, static_cast<int>(units.size()));
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(hb_font.get(), buffer.get(), nullptr, 0);
  // Shaping may fail to allocate without returning an error, so the buffer is checked afterwards.
  if (!hb_buffer_allocation_successful(buffer.get())) return fail("There was not enough memory to shape the text.");

  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
  // Both calls report the buffer's glyph count, so the infos and positions pair up index by index.
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &count);
  run.glyphs.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    run.glyphs.push_back(
        {info[i].codepoint, info[i].cluster, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset});
  }
  return Result<ShapedRun>::success(std::move(run));
}

}  // namespace zarv::text
