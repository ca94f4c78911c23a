// JPEG through libjpeg-turbo. libjpeg reports errors by calling a function that must not
// return, so each entry point owns a setjmp frame with nothing but trivially destructible
// state between it and the library calls; results are built after the frame is left.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <jpeglib.h>

#include "io/image_codecs.h"
#include "io/image_codecs_p.h"

namespace zarv::io {
namespace {

// Progressive files may hold any number of scans, each a full pass over the coefficients;
// a few hundred is far past what any encoder writes and keeps a hostile file from spinning.
constexpr long kMaxScans = 256;

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (a truncated file, a bad Huffman code) still leave a picture; browsers show it,
// and so do we.
void on_message(j_common_ptr, int) {}

void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "too many progressive scans");
    std::longjmp(err->jump, 1);
  }
}

struct HeaderRead {
  int32_t width = 0, height = 0;
  int orientation = 1;
};

// Reads markers up to the first scan. Also used by describe_image: no pixel memory yet.
bool read_header(jpeg_decompress_struct& cinfo, HeaderRead& out) {
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) {
      const int o = exif_orientation({m->data, m->data_length});
      if (o != 0) {
        out.orientation = o;
        break;
      }
    }
  }
  out.width = static_cast<int32_t>(cinfo.image_width);
  out.height = static_cast<int32_t>(cinfo.image_height);
  return true;
}

}  // namespace

Result<ImageInfo> describe_jpeg(std::span<const uint8_t> bytes) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  HeaderRead header;
  bool read = false;
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
    read = read_header(cinfo, header);
  } else {
    jpeg_destroy_decompress(&cinfo);
    return Result<ImageInfo>::failure(std::string("not a readable JPEG: ") + err.message);
  }
  jpeg_destroy_decompress(&cinfo);
  if (!read) return Result<ImageInfo>::failure("not a readable JPEG: the header is incomplete");
  ImageInfo info;
  info.format = ImageFormat::Jpeg;
  info.mime_type = "image/jpeg";
  info.orientation = header.orientation;
  const bool turned = header.orientation >= 5;
  info.width = turned ? header.height : header.width;
  info.height = turned ? header.width : header.height;
  return Result<ImageInfo>::success(info);
}

Result<DecodedImage> decode_jpeg(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  auto fail = [](std::string m) { return Result<DecodedImage>::failure(std::move(m)); };
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  progress.progress_monitor = on_progress;
  // Filled inside the frame; plain data so a jump out of the library leaves nothing to undo
  // but the library's own state.
  DecodedImage* out = new DecodedImage();
  HeaderRead header;
  JOCTET* icc = nullptr;
  unsigned int icc_length = 0;
  const char* refusal = nullptr;
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
    if (!read_header(cinfo, header)) {
      refusal = "not a readable JPEG: the header is incomplete";
    } else if (header.width <= 0 || header.height <= 0 || int64_t{header.width} * header.height > limits.max_pixels) {
      refusal = "image is too large";
    } else {
      if (jpeg_read_icc_profile(&cinfo, &icc, &icc_length) && icc) out->icc.assign(icc, icc + icc_length);
      std::free(icc);
      icc = nullptr;
      // CMYK files come out as CMYK; everything else libjpeg turns into RGBA for us.
      const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
      cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
      jpeg_start_decompress(&cinfo);
      const size_t w = cinfo.output_width, h = cinfo.output_height;
      out->rgba.assign(w * h * 4, 0);
      while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->rgba.data() + static_cast<size_t>(cinfo.output_scanline) * w * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
      }
      if (cmyk) {
        // CMYK files in the wild store their inks inverted (255 = no ink), and libjpeg hands
        // back both kinds that way; multiplying by K gives the visible colour.
        for (size_t i = 0; i < w * h * 4; i += 4) {
          uint8_t* p = out->rgba.data() + i;
          const unsigned k = p[3];
          p[0] = static_cast<uint8_t>((p[0] * k + 127) / 255);
          p[1] = static_cast<uint8_t>((p[1] * k + 127) / 255);
          p[2] = static_cast<uint8_t>((p[2] * k + 127) / 255);
          p[3] = 255;
        }
      }
      jpeg_finish_decompress(&cinfo);
    }
  } else {
    std::free(icc);
    jpeg_destroy_decompress(&cinfo);
    const std::string message = err.message;
    delete out;
    return fail("not a readable JPEG: " + message);
  }
  jpeg_destroy_decompress(&cinfo);
  std::unique_ptr<DecodedImage> owned(out);
  if (refusal) return fail(refusal);
  int32_t w = header.width, h = header.height;
  apply_orientation(owned->rgba, w, h, header.orientation);
  owned->info.format = ImageFormat::Jpeg;
  owned->info.mime_type = "image/jpeg";
  owned->info.width = w;
  owned->info.height = h;
  owned->info.orientation = header.orientation;
  return Result<DecodedImage>::success(std::move(*owned));
}

std::string encode_jpeg(const uint8_t* rgba, int32_t w, int32_t h, int quality, int orientation) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::string exif = orientation > 1 && orientation <= 8 ? exif_with_orientation(orientation) : std::string();
  if (setjmp(err.jump) == 0) {
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (!exif.empty())
      jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()), static_cast<unsigned>(exif.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(rgba + static_cast<size_t>(cinfo.next_scanline) * static_cast<size_t>(w) * 4);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
  } else {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return {};
  }
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

}  // namespace zarv::io
