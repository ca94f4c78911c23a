// Scene scripts come from outside: any text must draw or give a message, never crash or
// run away. Surfaces are kept small so each input stays quick.
#include <cstdint>
#include <string_view>

#include "canvas/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarv::canvas::ScriptOptions options;
  options.max_pixels = 256 * 256;
  options.max_ops = 200;
  const auto result = zarv::canvas::run_script(std::string_view(reinterpret_cast<const char*>(data), size), options);
  if (result.ok && result.value.data.size() != static_cast<size_t>(result.value.width) * result.value.height * 4)
    __builtin_trap();
  return 0;
}
