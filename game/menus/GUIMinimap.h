// The HUD's minimap at the bottom right: the level's minimap picture turned so
// that the camera's view points up, centred on the local player, with icons
// for objective markers, pick-ups and players; and, over the whole view,
// markers at the screen border for teammates and objective targets out of
// view (icon, arrow towards the target, health bar). Takes no input.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/render/Texture.h"
#include "engine/resources/ObjectRef.h"
#include "engine/ui/GUIRect.h"

namespace Corvane {

// One screen-edge marker, built per frame.
struct MinimapMarker {
  uint32_t kind = 0;  // icon grid cell: column kind & 31, row kind >> 5
  Vector3 position;
  Vector4 colour;
  float progress = -1.0f;  // health 0..1 for the bar; -1 none
};

// Where a marker is drawn.
struct MinimapMarkerLayout {
  float opacity, x, y, size, angle;
};

// The crossing of segments A1-A2 and B1-B2; false for none.
bool IntersectSegments(const Vector2& a1, const Vector2& a2, const Vector2& b1, const Vector2& b2, Vector2* out);
// Where the ray from p0 through p1 leaves a W x H screen (top, left, right,
// bottom tested in that order); p0 when it crosses none.
Vector2 ClipToScreenEdge(float W, float H, const Vector2& p0, const Vector2& p1);

class GUIMinimap : public GUIRect {
 public:
  static constexpr float WORLD_SPAN = 500.0f;

  explicit GUIMinimap(const char* name);
  ~GUIMinimap() override;
  void Render() override;
  int32_t OnInput(int32_t, int32_t, int32_t) override { return 0; }

  // The projection of world points onto a minimap rectangle around the player.
  struct Projection {
    float px = 0, pz = 0, x0 = 0, y0 = 0, w = 1, h = 1, angle = 0;
    // angle = -(camera yaw in degrees) x 0.017453292.
    static Projection Make(float px, float pz, float x0, float y0, float w, float h, float yawDegrees);
    Vector2 Project(float X, float Z) const;
    Vector2 Clamp(const Vector2& p) const;
  };

  // The layout of one marker on a W x H screen: viewProjection maps world to
  // clip space, player is the player's world position.
  static MinimapMarkerLayout LayoutMarker(const Matrix& viewProjection, const Vector3& player,
                                          const MinimapMarker& marker, float W, float H, float minimum,
                                          float maximum);
  // Screen rectangles (back-buffer pixels) the edge markers keep out of: the
  // objective line, the HUD panels, the minimap. A marker on the screen's edge
  // that would stand in one moves along that edge past it.
  static void SetMarkerKeepOut(const std::vector<GUIRectF>& rects);
  static const std::vector<GUIRectF>& GetMarkerKeepOut();
  // Where a marker's health bar's centre lies (below, or above near the bottom).
  static float HealthBarY(float y, float size, float H);

  class Minimap : public GUIBase {
   public:
    explicit Minimap(const char* name) : GUIBase(name) {}
    void Render() override;
    static void DrawEdgeMarkers(const Matrix& viewProjection, const Vector3& player,
                                const std::vector<MinimapMarker>& markers, float minimum, float maximum);
  };

  Texture* GetFrameTexture();
  Texture* GetIconsTexture();
  Minimap* GetContents() const { return m_pContents; }

 private:
  Minimap* m_pContents = nullptr;
  // Held while they live; a deleted one is found or loaded again by its GUI name.
  NamedResourceRef<Texture> m_Frame;
  NamedResourceRef<Texture> m_Icons;
};

}  // namespace Corvane
