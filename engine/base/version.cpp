#include "base/version.h"

#include <hb.h>
#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>
#include <libdeflate.h>
#include <webp/decode.h>

// libjpeg-turbo gives its version as bare tokens (2.1.5), not as text.
#define ZARV_STRINGIFY_(x) #x
#define ZARV_STRINGIFY(x) ZARV_STRINGIFY_(x)
#define LIBJPEG_TURBO_VERSION_TEXT ZARV_STRINGIFY(LIBJPEG_TURBO_VERSION)

namespace zarv {

const char* version() { return ZARV_VERSION; }

std::string library_versions() {
  std::string out = "zlib ";
  out += zlibVersion();
  out += ", HarfBuzz ";
  out += hb_version_string();
  out += ", double-conversion";
  // Both builds compile the same Debian sources, so the two lists must agree.
  const int webp = WebPGetDecoderVersion();
  out += ", libjpeg-turbo " LIBJPEG_TURBO_VERSION_TEXT ", libwebp " + std::to_string(webp >> 16) + "." +
         std::to_string((webp >> 8) & 0xff) + "." + std::to_string(webp & 0xff) + ", libdeflate " LIBDEFLATE_VERSION_STRING;
  return out;
}

}  // namespace zarv
