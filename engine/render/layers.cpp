// Temporary layers and the pool their images come from.
#include "render/layers_p.h"

namespace zarv::render {

namespace {

// Idle layer images, kept for the next layer so a frame full of groups does not go back to
// the allocator (and the page faults of fresh memory) for each one.
constexpr size_t kIdleLayers = 8;
std::vector<std::unique_ptr<canvas::Image>>& idle_layers() {
  thread_local std::vector<std::unique_ptr<canvas::Image>> idle;
  return idle;
}

// The smallest idle image that holds `bytes`, taken out of the pool; nothing when none does.
std::unique_ptr<canvas::Image> take_idle(size_t bytes) {
  auto& idle = idle_layers();
  size_t best = idle.size();
  for (size_t i = 0; i < idle.size(); ++i)
    if (idle[i]->data.capacity() >= bytes && (best == idle.size() || idle[i]->data.capacity() < idle[best]->data.capacity()))
      best = i;
  if (best == idle.size()) return nullptr;
  std::unique_ptr<canvas::Image> image = std::move(idle[best]);
  idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(best));
  return image;
}

}  // namespace

void release_layer(std::unique_ptr<canvas::Image> image) {
  auto& idle = idle_layers();
  if (!image || idle.size() >= kIdleLayers) return;
  idle.push_back(std::move(image));
}

std::optional<Layer> make_layer(IRect at) {
  if (at.empty()) return std::nullopt;
  // The size check (and its message) stays the compositor's; the caller draws without a layer.
  if (at.w > canvas::kMaxSide || at.h > canvas::kMaxSide || int64_t{at.w} * at.h > canvas::kMaxPixels) return std::nullopt;
  const size_t bytes = static_cast<size_t>(int64_t{at.w} * at.h * 4);
  std::unique_ptr<canvas::Image> image = take_idle(bytes);
  if (image) {
    image->width = at.w;
    image->height = at.h;
    image->data.assign(bytes, 0);
  } else {
    auto made = canvas::create_image(at.w, at.h);
    if (!made.ok) return std::nullopt;
    image = std::make_unique<canvas::Image>(std::move(made.value));
  }
  Layer layer;
  layer.owned = std::move(image);
  layer.at = at;
  layer.ctx = std::make_unique<canvas::Context>(*layer.owned);
  return layer;
}

void composite(Target& t, const canvas::Image& image, IRect at, const LayerStyle& style) {
  canvas::Context& ctx = *t.ctx;
  ctx.save();
  ctx.set_transform(t.base());
  ctx.set_global_alpha(style.alpha);
  ctx.state().op = style.op;
  ctx.state().filters = style.filters;
  ctx.state().smoothing = false;
  ctx.state().shadow_colour = style.shadow_colour;
  ctx.set_shadow_blur(style.shadow_blur);
  ctx.set_shadow_offset(style.shadow_x, style.shadow_y);
  ctx.draw_image(image, at.x, at.y);
  ctx.restore();
}

void composite_part(Target& t, const canvas::Image& image, IRect at, IRect part) {
  const IRect r = intersect(part, at);
  if (r.empty()) return;
  canvas::Context& ctx = *t.ctx;
  ctx.save();
  ctx.set_transform(t.base());
  ctx.state().smoothing = false;
  ctx.draw_image(image, r.x - at.x, r.y - at.y, r.w, r.h, r.x, r.y, r.w, r.h);
  ctx.restore();
}

void multiply_alpha(canvas::Image& image, int32_t ox, int32_t oy, const std::vector<uint8_t>& plane, IRect at,
                    bool inverse) {
  const IRect r = intersect(at, {ox, oy, image.width, image.height});
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* row = image.row(y);
    for (int32_t x = 0; x < image.width; ++x) {
      const int32_t dx = x + ox, dy = y + oy;
      uint32_t a = 0;
      if (dx >= r.x && dy >= r.y && dx < r.x + r.w && dy < r.y + r.h)
        a = plane[static_cast<size_t>(int64_t{dy - at.y} * at.w + (dx - at.x))];
      if (inverse) a = 255 - a;
      if (a == 255) continue;
      uint8_t* p = row + 4 * x;
      for (int k = 0; k < 4; ++k) {
        const uint32_t v = p[k] * a + 128;
        p[k] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
      }
    }
  }
}

}  // namespace zarv::render
