// The tool's drawing of a sprite item: the menu framework draws it into a
// sprite batch whose sink paints the quads into a picture.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "menuframework/FlashItem.h"
#include "menuframework/MenuHost.h"
#include "menuframework/SpriteBatch.h"
#include "menuframework/SpriteFL2.h"
#include "tools/ttr2/Ttr2.h"

namespace Ttr2 {

namespace {

using namespace FennickFramework;

// The atlas is the only image the tool knows; every name gives it.
class AtlasHost : public IMenuHost {
 public:
  explicit AtlasHost(const Picture& atlas) : m_Atlas(atlas) {}
  // The caller gets only an id and the size; the pixels stay in the Picture, which PictureSink
  // samples directly.
  bool LoadImage(const char*, int32_t& id, uint16_t& width, uint16_t& height) override {
    id = 1;
    width = uint16_t(m_Atlas.width);
    height = uint16_t(m_Atlas.height);
    return true;
  }
  Corvane::Font* GetMenuFont(int32_t, int32_t) override { return nullptr; }
  // A key serves as its own text; null becomes an empty string, since std::string cannot be built
  // from a null pointer.
  std::string GetMenuText(const char* key) override { return key ? key : ""; }

 private:
  const Picture& m_Atlas;
};

// Holds references to both pictures, so it must be detached from the batch before either of them
// goes away.
class PictureSink : public ISpriteSink {
 public:
  PictureSink(const Picture& atlas, Picture& target, float sampleOffset)
      : m_Atlas(atlas), m_Target(target), m_fOffset(sampleOffset) {}

  // A record names a run of the quads, first to first + count - 1, that share one blend mode.
  void DrawQuads(const SpriteQuad* quads, uint32_t, const DrawRecord& record) override {
    for (int32_t q = record.first; q < record.first + record.count; ++q) Paint(quads[q], record.blend);
  }

 private:
  // Bilinear, clamped to the atlas's edges; channels 0..1.
  void Sample(float u, float v, float out[4]) const {
    // Texel centres lie at half positions: with a width of 4, u = 0.375 gives tx = 1.0, exactly
    // texel 1 with no share of its neighbour.
    const float tx = u * float(m_Atlas.width) - 0.5f, ty = v * float(m_Atlas.height) - 0.5f;
    // Floor, not a cast: u = 0 gives tx = -0.5, which must become texel -1 with weight 0.5; a cast
    // would give texel 0 and a negative weight.
    const float fx = std::floor(tx), fy = std::floor(ty);
    const float ax = tx - fx, ay = ty - fy;
    auto texel = [&](int32_t x, int32_t y, int c) {
      x = std::clamp(x, 0, int32_t(m_Atlas.width) - 1);
      y = std::clamp(y, 0, int32_t(m_Atlas.height) - 1);
      return float(m_Atlas.At(uint32_t(x), uint32_t(y))[c]) / 255.0f;
    };
    const int32_t x0 = int32_t(fx), y0 = int32_t(fy);
    for (int c = 0; c < 4; ++c) {
      const float top = texel(x0, y0, c) * (1 - ax) + texel(x0 + 1, y0, c) * ax;
      const float bottom = texel(x0, y0 + 1, c) * (1 - ax) + texel(x0 + 1, y0 + 1, c) * ax;
      out[c] = top * (1 - ay) + bottom * ay;
    }
  }

  void Paint(const SpriteQuad& quad, int32_t blend) {
    const SpriteVertex &a = quad.v[0], &b = quad.v[1], &c = quad.v[2];
    // p = a + s (b - a) + t (c - a): the quad is a parallelogram.
    const float ex = b.x - a.x, ey = b.y - a.y, fx = c.x - a.x, fy = c.y - a.y;
    // Twice the signed area. A mirrored quad has a negative one and still works, as s and t are
    // divided by it; a collapsed quad would divide by zero.
    const float det = ex * fy - ey * fx;
    if (det == 0.0f || m_Atlas.rgba.empty()) return;
    const float xs[4] = {a.x, b.x, c.x, quad.v[3].x}, ys[4] = {a.y, b.y, c.y, quad.v[3].y};
    // The box only limits the search, hence the spare pixel on each side; the s and t test below
    // decides. Clipping to the target keeps At in range, and a quad wholly outside leaves an empty
    // loop.
    const int32_t left = std::max(0, int32_t(std::floor(*std::min_element(xs, xs + 4))) - 1);
    const int32_t right = std::min(int32_t(m_Target.width) - 1, int32_t(std::ceil(*std::max_element(xs, xs + 4))) + 1);
    const int32_t top = std::max(0, int32_t(std::floor(*std::min_element(ys, ys + 4))) - 1);
    const int32_t bottom = std::min(int32_t(m_Target.height) - 1, int32_t(std::ceil(*std::max_element(ys, ys + 4))) + 1);
    // The colour is packed as 0xAARRGGBB and is reordered here to match the picture's RGBA. The
    // first corner's colour tints the whole quad.
    const float colour[4] = {float((a.color >> 16) & 0xFF) / 255.0f, float((a.color >> 8) & 0xFF) / 255.0f,
                             float(a.color & 0xFF) / 255.0f, float(a.color >> 24) / 255.0f};
    for (int32_t y = top; y <= bottom; ++y)
      for (int32_t x = left; x <= right; ++x) {
        const float px = float(x) + m_fOffset - a.x, py = float(y) + m_fOffset - a.y;
        // Solves the two equations for s and t. With a = (10,10), b = (14,10), c = (10,12), det is
        // 8; pixel (11,10) at offset 0.5 gives s = 3/8 and t = 2/8.
        const float s = (px * fy - py * fx) / det, t = (ex * py - ey * px) / det;
        // Half-open ranges, so that a pixel exactly on the edge shared by two adjoining quads is
        // not blended twice.
        if (s < 0.0f || s >= 1.0f || t < 0.0f || t >= 1.0f) continue;
        float texel[4];
        Sample(a.u + s * (b.u - a.u), a.v + t * (c.v - a.v), texel);
        uint8_t* dst = m_Target.At(uint32_t(x), uint32_t(y));
        const float alpha = texel[3] * colour[3];
        for (int ch = 0; ch < 3; ++ch) {
          const float src = texel[ch] * colour[ch], old = float(dst[ch]) / 255.0f;
          // Modes 1 and 2 add light, the others cover. With old 0.5, src 0.8 and alpha 0.5, adding
          // gives 0.9 and covering 0.65.
          const float mixed = blend == 1 || blend == 2 ? old + src * alpha : src * alpha + old * (1 - alpha);
          dst[ch] = uint8_t(std::lround(std::clamp(mixed, 0.0f, 1.0f) * 255.0f));
        }
        const float oldAlpha = float(dst[3]) / 255.0f;
        dst[3] = uint8_t(std::lround(std::clamp(alpha + oldAlpha * (1 - alpha), 0.0f, 1.0f) * 255.0f));
      }
  }

  const Picture& m_Atlas;
  Picture& m_Target;
  float m_fOffset;
};

}  // namespace

// A file that cannot be read leaves out untouched; a later failure leaves it holding just the
// background.
bool RenderItem(const std::string& ttr2Path, const std::string& atlasPath, const RenderOptions& options, Picture& out,
                std::string& error) {
  Picture atlas;
  if (!ReadPicture(atlasPath, atlas)) {
    error = atlasPath + ": cannot read the atlas";
    return false;
  }
  std::ifstream in(ttr2Path, std::ios::binary);
  if (!in) {
    error = ttr2Path + ": cannot open";
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();

  AtlasHost host(atlas);
  // The slot now points at a local object, so every path from here must reach the Set at the end.
  IMenuHost* previous = Corvane::ServiceSlot<IMenuHost>::Exchange(&host);
  out.width = options.width;
  out.height = options.height;
  out.rgba.resize(size_t(out.width) * out.height * 4);
  for (size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = options.background[i % 4];

  bool ok = false;
  {
    // The inner block destroys the sprite and its item while the host is still in its slot.
    SpriteFL2 sprite;
    sprite.m_sName = ttr2Path;
    // A name of its own, so that a second render with another atlas makes a new image.
    sprite.SetImage("ttr2 atlas " + atlasPath + " " + std::to_string(atlas.width) + "x" + std::to_string(atlas.height));
    if (!sprite.LoadFromMemory(bytes.str(), ttr2Path)) {
      error = sprite.GetError();
    } else if (std::unique_ptr<FlashItem> item{sprite.InstantiateItem(options.item)}; !item) {
      error = ttr2Path + ": no item " + std::to_string(options.item);
    } else {
      SpriteBatch* batch = SpriteBatch::GetInstance();
      batch->SetSink(std::make_unique<PictureSink>(atlas, out, options.sampleOffset));
      DisplayTransform place;
      place.position.x = options.x;
      place.position.y = options.y;
      place.scale.x = place.scale.y = options.scale;
      item->Draw(batch, place);
      // Quads still waiting in the batch must reach the sink before it is removed.
      batch->Flush();
      // The batch outlives this call, while the sink refers to the local atlas.
      batch->SetSink(nullptr);
      ok = true;
    }
  }
  Corvane::ServiceSlot<IMenuHost>::Set(previous);
  return ok;
}

}  // namespace Ttr2
