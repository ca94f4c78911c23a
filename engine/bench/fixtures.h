/*
 * Builds a whole project file as one JSON string by concatenation. Each page gets ten group nodes,
 * each owning nineteen path nodes, all in one flat nodes map keyed by id, and the page lists its
 * groups by id. Image assets follow, holding base64 of random bytes. One seeded generator drives
 * the coordinates and then the pixels, so the same arguments always give the same text.
 */
#pragma once
// Generated fixtures shared by the benchmarks: a project file text with `surface_count`
// pages of 10 groups x 19 paths each, and `image_count` embedded 1 MB images.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"

namespace zarv::bench {

inline std::string generated_document_text(int surface_count, int image_count, int deep_count = 0) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(-2000, 2000);
  std::string nodes, surfaces, assets;
  int node_count = 0;
  // Each page adds 10 × (19 + 1) = 200 nodes, so 50 pages give 10,000.
  for (int s = 0; s < surface_count; ++s) {
    std::string children;
    for (int g = 0; g < 10; ++g) {
      const std::string gid = "g" + std::to_string(s) + "_" + std::to_string(g);
      std::string kids;
      for (int p = 0; p < 19; ++p) {
        const std::string pid = "p" + std::to_string(s) + "_" + std::to_string(g) + "_" + std::to_string(p);
        char geometry[512];
        // %.17g writes each double with enough digits to read back exactly, whereas the
        // transform's std::to_string keeps only six decimals.
        std::snprintf(geometry, sizeof geometry,
                      R"({"subpaths":[{"closed":true,"anchors":[{"point":{"x":%.17g,"y":%.17g},"inHandle":null,"outHandle":{"x":%.17g,"y":%.17g}},{"point":{"x":%.17g,"y":%.17g},"inHandle":null,"outHandle":null}]}]})",
                      coord(rng), coord(rng), coord(rng), coord(rng), coord(rng), coord(rng));
        // Only the very first path gets no leading comma; each group is written after its own
        // paths, so its comma is always needed.
        nodes += (node_count++ ? "," : "") + std::string("\"") + pid + R"(":{"id":")" + pid +
                 R"(","kind":"path","name":"Path","transform":[1,0,0,1,)" + std::to_string(coord(rng)) + "," +
                 std::to_string(coord(rng)) +
                 R"(],"opacity":0.8,"visible":true,"locked":false,"blend":"multiply","effects":[{"type":"shadow","color":"#112233","blur":4}],"geometry":)" +
                 geometry + R"(,"fill":{"type":"linear","stops":[{"offset":0,"color":"#5b8cff"},{"offset":1,"color":{"space":"cmyk","components":[0.1,0.2,0.3,0.4],"alpha":1}}],"from":{"x":0,"y":0},"to":{"x":1,"y":0}},"stroke":null})";
        kids += (p ? ",\"" : "\"") + pid + "\"";
      }
      nodes += ",\"" + gid + R"(":{"id":")" + gid +
               R"(","kind":"group","name":"Group","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,"locked":false,"blend":"normal","effects":[],"children":[)" +
               kids + "]}";
      ++node_count;
      children += (g ? ",\"" : "\"") + gid + "\"";
    }
    surfaces += (s ? "," : "") + std::string(R"({"id":"s)") + std::to_string(s) + R"(","name":"Page","frame":{"x":0,"y":0,"w":800,"h":600},"background":"#fbfbfd","children":[)" + children + R"(],"flowId":null})";
  }
  std::vector<uint8_t> pixels(1000 * 1000);
  for (int a = 0; a < image_count; ++a) {
    // The pixels come from the same generator as the coordinates, so the image bytes change
    // whenever the page count does.
    for (auto& b : pixels) b = static_cast<uint8_t>(rng());
    assets += (a ? "," : "") + std::string("\"img") + std::to_string(a) + R"(":{"id":"img)" + std::to_string(a) +
              R"(","src":"data:image/png;base64,)" + zarv::base64_encode(pixels) + R"(","w":500,"h":500)" +
              (a < deep_count ? R"(,"deep":{"depth":32,"w":500,"h":500,"data":"data:application/x-zarv-f32;base64,)" +
                                    zarv::base64_encode(pixels) + R"(","base":"fp:1:00000000:00000000"})"
                              : std::string()) +
              "}";
  }
  return R"({"version":12,"idCounter":99999,"doc":{"nodes":{)" + nodes + R"(},"surfaces":[)" + surfaces +
         R"(],"flows":[],"assets":{)" + assets + "}}}";
}

// Runs engine/bench/json_peer.mjs on `path`; the milliseconds it reports, or -1.
inline double node_json_peer_ms(const std::string& path) {
  const std::string command = "node " ZARV_BENCH_DIR "/json_peer.mjs " + path + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  double ms = -1;
  if (pipe) {
    // Any failure, from a pipe that cannot start to output that is not a number, leaves -1; node's
    // exit status is never looked at.
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    pclose(pipe);
  }
  return ms;
}

}  // namespace zarv::bench
