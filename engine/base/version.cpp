#include "base/version.h"

#include <hb.h>
#include <zlib.h>

namespace zarv {

const char* version() { return ZARV_VERSION; }

std::string library_versions() {
  std::string out = "zlib ";
  out += zlibVersion();
  out += ", HarfBuzz ";
  out += hb_version_string();
  out += ", double-conversion";
  return out;
}

}  // namespace zarv
