// Display objects of the sprite files: shared value types, atlas tiles,
// key-framed animations with their easings, and the player items embed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace FennickFramework {

class Image;
class SpriteBatch;
class SpriteFL2;
class FlashItem;

struct Rect {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  Rect() = default;
  Rect(float fx, float fy, float fw, float fh) : x(fx), y(fy), width(fw), height(fh) {}
  bool IsEmpty() const { return width == 0.0f || height == 0.0f; }
  bool Contains(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

struct Color {
  float a = 1.0f, r = 1.0f, g = 1.0f, b = 1.0f;
  Color() = default;
  Color(float fa, float fr, float fg, float fb) : a(fa), r(fr), g(fg), b(fb) {}
  // From packed ARGB, alpha in the highest byte.
  static Color FromARGB(uint32_t argb);
  Color operator*(const Color& o) const { return Color(a * o.a, r * o.r, g * o.g, b * o.b); }
};

struct Float3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct DisplayTransform {
  Float3 rotation;  // degrees; only z is used
  Float3 pivot;
  Float3 scale{1.0f, 1.0f, 0.0f};
  Float3 position;
  Color color;
};

enum TweenEasing : int32_t { EASE_LINEAR = 0, EASE_IN_QUAD = 1, EASE_OUT_QUAD = 2 };

float EaseLinear(float a, float b, float t, float d);
float EaseInQuad(float a, float b, float t, float d);
float EaseOutQuad(float a, float b, float t, float d);
float EaseHold(float a, float b, float t, float d);
// The easing of a code (any unknown code holds).
float Ease(int32_t easing, float a, float b, float t, float d);

enum DisplayKind : int32_t {
  KIND_TILE = 1,
  KIND_ANIM = 2,
  KIND_CONTAINER = 3,
  KIND_BUTTON = 4,
  KIND_LABEL = 5,
  KIND_SLIDER = 6,
  KIND_TEXTBOX = 7,
  KIND_SWITCH = 8,
};

class DisplayObjectFL2 {
 public:
  explicit DisplayObjectFL2(int32_t kind) : m_iKind(kind) {}
  virtual ~DisplayObjectFL2() = default;
  DisplayObjectFL2(const DisplayObjectFL2&) = default;
  DisplayObjectFL2& operator=(const DisplayObjectFL2&) = default;

  virtual void Draw(SpriteBatch* batch, const DisplayTransform& transform) = 0;
  void Delete() { delete this; }

  int32_t m_iKind;
  std::string m_sName;
  bool m_bVisible = false;
  DisplayTransform m_Transform;
  Rect m_Bounds;
  uint32_t m_uTime = 0;
  SpriteFL2* m_pOwnerSprite = nullptr;
};

struct SpriteVertex {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  uint32_t color = 0xFFFFFFFFu;
  float u = 0.0f, v = 0.0f;
};
static_assert(sizeof(SpriteVertex) == 24, "sprite vertices are 24 bytes");

// Corners top-left, top-right, bottom-left, bottom-right.
struct SpriteQuad {
  SpriteVertex v[4];
};

class TileFL2 : public DisplayObjectFL2 {
 public:
  TileFL2();
  void Draw(SpriteBatch* batch, const DisplayTransform& transform) override;
  // Places the quad from the tile's pixel rectangle in an image of the size.
  void BuildQuad(uint32_t imageWidth, uint32_t imageHeight);

  // The atlas of the owner sprite (images live as long as their registry).
  Image* m_pImage = nullptr;
  int32_t m_iTileIndex = 0;
  int32_t m_iX = 0, m_iY = 0, m_iW = 0, m_iH = 0, m_iCX = 0, m_iCY = 0;
  SpriteQuad m_Quad;
};

struct KeyFrame {
  DisplayObjectFL2* child = nullptr;
  int32_t easing = 0;
  DisplayTransform transform;
  uint32_t time = 0;
  std::string instanceName;

  static KeyFrame Interpolate(const KeyFrame& a, const KeyFrame& b, uint32_t t);
};

struct LayerFL {
  std::vector<KeyFrame> keyFrames;
  bool hasKeyFrames = false;
  std::string name;
};

class AnimFL2 : public DisplayObjectFL2 {
 public:
  AnimFL2() : DisplayObjectFL2(KIND_ANIM) {}
  ~AnimFL2() override;
  void Draw(SpriteBatch* batch, const DisplayTransform& transform) override;
  // A copy whose item children are the owner's children of the same
  // instance names (shared without an owner); nested anims are copied too.
  AnimFL2* Clone(FlashItem* owner) const;
  // The time shown for the anim's clock.
  uint32_t ShownTime() const;

  bool m_bLoop = false;
  uint32_t m_uLength = 0;
  std::vector<LayerFL> m_aLayers;
  // Nested anims this copy made (a clone's own copies).
  std::vector<AnimFL2*> m_aOwnedAnims;
};

struct AnimPlayer {
  enum State : int32_t { NONE = 0, HIDDEN = 1, PLAYING = 2, PAUSED = 3, FINISHED = 4 };
  AnimFL2* anim = nullptr;
  uint32_t time = 0;
  float rate = 50.0f;
  bool loop = false;
  int32_t state = NONE;

  // Plays anim from its start when it is a different one.
  void Assign(AnimFL2* next);
  void Restart() {
    time = 0;
    state = PLAYING;
  }
  void Update(uint32_t dt);
  void Draw(SpriteBatch* batch, const DisplayTransform& transform);
};

}  // namespace FennickFramework
