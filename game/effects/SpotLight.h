// A spot light effect: an effect actor that lights the scene with a cone of
// light from a private light resource of its own and shows the cone as a
// translucent mesh ("FX/SpotCone"). Fov, Range and Color go into the light
// and the cone every frame; the effect's fade dims the light with it.
#pragma once
#include <cstdint>

#include "game/effects/EffectEntity.h"

namespace Corvane {
class Light;
class LightInstance;
class MeshResourceInstance;
}

class SpotLight : public EffectEntity {
  CV_CLASS(SpotLight, EffectEntity)
  CV_TYPE_NAME("SpotLight")
  CV_MASTER(SpotLight)

 public:
  static constexpr const char* CONE_NAME = "FX/SpotCone";

  SpotLight();
  ~SpotLight() override;

  const char* GetClassName() const override { return "SpotLight"; }
  void RegisterProperties(const char* typeName) override;
  void UpdateLogic() override;
  void onAddToScene() override;
  void onRemoveFromScene() override;

  // Put a mesh or light resource (or null) into the cone or light slot.
  static void SetConeValue(SpotLight* spot, Corvane::Scriptable* mesh);
  static void SetLightValue(SpotLight* spot, Corvane::Scriptable* light);
  void SetConeCB(const Corvane::Variant* value, uint32_t element);
  void SetLightCB(const Corvane::Variant* value, uint32_t element);

  // The cone mesh's width for an opening and a length.
  static float ConeWidth(float fov, float range);

  Corvane::MeshResourceInstance* GetConeInstance() const;
  Corvane::LightInstance* GetLightInstance() const;
  Corvane::Light* GetInternalLight() const { return m_pInternalLight; }
  float GetFov() const { return m_fFov; }
  float GetRange() const { return m_fRange; }

 private:
  void ReleaseInternalLight(bool removeFromManager);

  float m_fFov = 45.0f;
  float m_fRange = 5.0f;
  Corvane::Vector3 m_vColor{1.0f, 1.0f, 1.0f};
  Corvane::PluginNode* m_pCone = nullptr;
  Corvane::PluginNode* m_pLight = nullptr;
  Corvane::Light* m_pInternalLight = nullptr;
};
