// zarv-cli: the engine, natively and headless, for scripts. Every command answers on
// stdout, reports problems as one sentence on stderr, and exits 0 on success, 1 when the
// input was refused and 2 when the command line itself was wrong.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "text/shaper.h"

namespace {

constexpr const char* kUsage =
    "Usage: zarv-cli <command> [arguments]\n"
    "\n"
    "Commands:\n"
    "  --version              print the version\n"
    "  --help                 print this help\n"
    "  libraries              print the library releases the engine was built with\n"
    "  shape FONT TEXT [--face N]\n"
    "                         shape TEXT in the font file FONT and print the glyphs as JSON\n"
    "                         (glyph id, UTF-16 cluster, advance, x and y offsets, font units)\n";

int usage_error(const std::string& message) {
  std::cerr << "zarv-cli: " << message << "\n" << kUsage;
  return 2;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int cmd_shape(const std::vector<std::string_view>& args) {
  std::vector<std::string_view> positional;
  uint32_t face = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--face") {
      if (i + 1 >= args.size()) return usage_error("--face needs a number.");
      const std::string value(args[++i]);
      char* end = nullptr;
      const unsigned long n = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n > 0xFFFF) return usage_error("--face needs a number.");
      face = static_cast<uint32_t>(n);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) return usage_error("shape takes a font file and a text.");
  std::vector<uint8_t> font;
  if (!read_file(std::string(positional[0]), font)) {
    std::cerr << "zarv-cli: " << positional[0] << " could not be read.\n";
    return 1;
  }
  const auto result = zarv::text::shape_run(font, face, positional[1]);
  if (!result.ok) {
    std::cerr << "zarv-cli: " << result.error << "\n";
    return 1;
  }
  std::cout << "{\"unitsPerEm\":" << result.units_per_em << ",\"glyphs\":[";
  for (size_t i = 0; i < result.glyphs.size(); ++i) {
    const auto& g = result.glyphs[i];
    std::cout << (i ? "," : "") << '[' << g.glyph << ',' << g.cluster << ',' << g.advance << ','
              << g.offset_x << ',' << g.offset_y << ']';
  }
  std::cout << "]}\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command given.");
  const std::string_view command = argv[1];
  const std::vector<std::string_view> args(argv + 2, argv + argc);
  if (command == "--version" || command == "version") {
    std::cout << "Zarv " << zarv::version() << "\n";
    return 0;
  }
  if (command == "--help" || command == "help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "libraries") {
    std::cout << zarv::library_versions() << "\n";
    return 0;
  }
  if (command == "shape") return cmd_shape(args);
  return usage_error("unknown command \"" + std::string(command) + "\".");
}
