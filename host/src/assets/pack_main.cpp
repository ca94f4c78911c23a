// zarv-pack-assets OUT ROOT FILE...: packs the editor bundle for embedding. Paths are stored
// relative to ROOT. Without files (the editor has not been built yet) it packs a single page
// that says so, so a host built before the editor still starts and explains itself.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "assets/bundle.h"

namespace fs = std::filesystem;

static const char kMissingEditorPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zarv</title></head>"
    "<body><h1>Zarv</h1><p>This build of Zarv was made without the editor. Run <code>make editor</code>, "
    "then build the host again.</p></body></html>\n";

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: zarv-pack-assets OUT ROOT [FILE...]\n";
    return 2;
  }
  const fs::path out_path = argv[1];
  const fs::path root = fs::weakly_canonical(argv[2]);
  std::vector<zarv::assets::PackInput> files;
  for (int i = 3; i < argc; ++i) {
    const fs::path file = fs::weakly_canonical(argv[i]);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "zarv-pack-assets: cannot read " << file << "\n";
      return 1;
    }
    zarv::assets::PackInput input;
    input.path = file.lexically_relative(root).generic_string();
    if (input.path.empty() || input.path.rfind("..", 0) == 0) {
      std::cerr << "zarv-pack-assets: " << file << " is outside " << root << "\n";
      return 1;
    }
    input.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    files.push_back(std::move(input));
  }
  if (files.empty()) {
    std::cerr << "zarv-pack-assets: no editor files in " << root << "; packing a placeholder page\n";
    files.push_back({"index.html", {std::begin(kMissingEditorPage), std::end(kMissingEditorPage) - 1}});
  }
  const auto packed = zarv::assets::pack_bundle(files, 11);
  const fs::path tmp = out_path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    if (!out) {
      std::cerr << "zarv-pack-assets: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, out_path);
  return 0;
}
