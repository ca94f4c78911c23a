/*
 * Parses the bundle between the zarv_assets_begin and zarv_assets_end symbols once per process
 * under call_once. Every caller then shares that one static result, and a failure message is
 * repeated to each caller who asks.
 */
#include <mutex>

#include "assets/bundle.h"

extern "C" const std::uint8_t zarv_assets_begin[];
extern "C" const std::uint8_t zarv_assets_end[];

namespace zarv::assets {

const AssetBundle* embedded_bundle(std::string* error) {
  static std::once_flag once;
  static std::optional<AssetBundle> bundle;
  static std::string problem;
  std::call_once(once, [] {
    bundle = AssetBundle::parse(zarv_assets_begin, static_cast<std::size_t>(zarv_assets_end - zarv_assets_begin),
                                &problem);
  });
  if (!bundle && error) *error = problem;
  return bundle ? &*bundle : nullptr;
}

}  // namespace zarv::assets
