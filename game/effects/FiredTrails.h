// Ribbon trails: while its entity moves, a FiredTrailsInstance records a
// point (the entity's position and its three axes) each time the entity has
// moved far enough; points age and go after LifeTime seconds. The points are
// drawn oldest to newest as three crossing ribbons, coloured by their life
// left through a colour curve or a three-colour blend.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/String.h"
#include "engine/render/RenderableEntityResourceInstance.h"
#include "engine/resources/EntityResource.h"
#include "game/effects/ColorsCurve.h"
#include "game/effects/FiredParticle.h"

namespace Corvane {
class MaterialInstance;
}

struct FiredTrailPoint {
  Corvane::Vector3 position;
  Corvane::Vector3 axisZ;  // the axes times half the ribbon's width
  Corvane::Vector3 axisX;
  Corvane::Vector3 axisY;
  float life = -1.0f;  // seconds left; -1 never written
};

class FiredTrails : public Corvane::EntityResource {
  CV_CLASS(FiredTrails, Corvane::EntityResource)
  CV_TYPE_NAME("FiredTrails")
  CV_MASTER(FiredTrails)

 public:
  static constexpr int32_t MAX_POINTS = 512;

  FiredTrails();
  ~FiredTrails() override;
  const char* GetClassName() const override { return "FiredTrails"; }
  const char* GetInstanceTypeName() const override { return "FiredTrailsInstance"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;
  Corvane::BoundingBox GetBoundingBox() override;

  // The ring's size for the settings: MaxPoints, else LifeTime x 60, at least 1.
  int32_t GetRingSize() const;
  // The colour of a point with life seconds left.
  Corvane::Vector4 ColorForLife(float life);

  void SetMaxPointsCB(const Corvane::Variant* value, uint32_t element);
  void SetMaterialCB(const Corvane::Variant* value, uint32_t element);
  void SetColorsCurveCB(const Corvane::Variant* value, uint32_t element);
  void SetIgnoredCB(const Corvane::Variant* value, uint32_t element) {}

  ColorsCurve& GetCurve() { return m_Curve; }

  Corvane::MaterialInstance* m_pMaterial = nullptr;
  int32_t m_iMaxPoints = 128;
  float m_fLifeTime = 1.0f;
  float m_fMinEmitSpeed = 0.0f;
  float m_fAnimSpeed = 0.0f;
  Corvane::Vector2 m_vSize{1.0f, 1.0f};
  Corvane::Vector4 m_vStartColor{1.0f, 1.0f, 1.0f, 1.0f};
  Corvane::Vector4 m_vMidColor{1.0f, 1.0f, 1.0f, 1.0f};
  Corvane::Vector4 m_vEndColor{1.0f, 1.0f, 1.0f, 1.0f};
  Corvane::Vector4 m_vColors{0.0f, 0.0f, 0.0f, 0.0f};
  Corvane::String m_sColorsCurve;
  Corvane::Vector2 m_vAlpha{1.0f, 1.0f};
  int32_t m_iRenderMask = 1;

 private:
  ColorsCurve m_Curve;
};

class FiredTrailsInstance : public FiredEffectInstance {
  CV_CLASS(FiredTrailsInstance, FiredEffectInstance)
  CV_TYPE_NAME("FiredTrailsInstance")
  CV_MASTER(FiredTrailsInstance)

 public:
  FiredTrailsInstance();
  ~FiredTrailsInstance() override;
  const char* GetClassName() const override { return "FiredTrailsInstance"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;
  void Update() override;
  void onDetach(Corvane::Entity* entity) override;
  void UpdateBoundingBox() override;
  Corvane::BoundingBox GetBoundingBox() override;
  void Render() override;
  // A material that reads the scene's depth may read it anywhere: the
  // particles' box is their owner's, not where they fly.
  void AddSceneReads(uint32_t passMask, Corvane::ScreenRegion& region) override;
  void DrawSubset(uint32_t subset) override;

  FiredTrails* GetTrails() const;
  // One update of dt seconds with the entity at position p turned by q.
  void Advance(float dt, const Corvane::Vector3& p, const Corvane::Quaternion& q);
  // Emits the ribbons' triangles into the immediate renderer's open batch;
  // answers the vertex count.
  uint32_t EmitRibbons();

  int32_t GetRingSize() const { return static_cast<int32_t>(m_aRing.size()); }
  // The i-th oldest point.
  const FiredTrailPoint& GetPoint(int32_t i) const {
    return m_aRing[(size_t(m_iHead) + size_t(i)) % m_aRing.size()];
  }
  uint32_t GetNewest() const { return m_uNewest; }
  float GetRadius() const { return m_fRadius; }
  bool IsEnabled() const { return m_bEnabled; }

 private:
  void ResetRing(size_t size);

  std::vector<FiredTrailPoint> m_aRing;
  // EmitRibbons' colour of each ring slot, packed once for the three ribbons.
  std::vector<uint32_t> m_aPackedColours;
  int32_t m_iHead = 0;
  uint32_t m_uNewest = 0xFFFFFFFFu;
  Corvane::Vector3 m_vNewestPos{0.0f, 0.0f, 0.0f};
  float m_fRadius = 0.0f;
  bool m_bEnabled = true;
};
