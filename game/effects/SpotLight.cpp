/*
 * Lights the scene with a spot light and draws its cone as a mesh, both shaped by Fov, Range and
 * Color. Entering the scene fills the cone slot; the light is made later, in UpdateLogic, under a
 * numbered name so that effects do not share one. Each update then copies the properties into the
 * light, its instance and the cone. Leaving the scene empties both slots before the light is
 * removed and released.
 */
#include "game/effects/SpotLight.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/render/FiredMaterial.h"
#include "engine/resources/Light.h"

using namespace Corvane;

namespace {

// Numbers the internal lights of every spot light.
std::atomic<int32_t> g_iNextLight{0};

}  // namespace

SpotLight::SpotLight() = default;

// Drops only the counted reference; taking the light out of the manager is left to
// onRemoveFromScene.
SpotLight::~SpotLight() { ReleaseInternalLight(false); }

void SpotLight::RegisterProperties(const char* typeName) {
  EffectEntity::RegisterProperties(typeName);
  UnregisterProperty(typeName, "Resource");
  UnregisterProperty(typeName, "StartTime");
  UnregisterProperty(typeName, "EndTime");
  RegisterProperty(typeName, PropertyInfo::Group("Spot light"));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Fov", CV_OFFSET(m_fFov), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Range", CV_OFFSET(m_fRange), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Color", CV_OFFSET(m_vColor), 1));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Cone", CV_OFFSET(m_pCone), 1, MakeSetter(&SpotLight::SetConeCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_OBJECT, "Light", CV_OFFSET(m_pLight), 1, MakeSetter(&SpotLight::SetLightCB)));
}

// A null value, or one that holds no object, empties the slot.
void SpotLight::SetConeCB(const Variant* value, uint32_t) {
  Scriptable* mesh = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  SetEntityResource(this, &m_pCone, mesh, FindProperty("Cone"), 0);
}

void SpotLight::SetLightCB(const Variant* value, uint32_t) {
  Scriptable* light = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  SetEntityResource(this, &m_pLight, light, FindProperty("Light"), 0);
}

void SpotLight::SetConeValue(SpotLight* spot, Scriptable* mesh) {
  if (!spot) return;
  const Variant value(mesh);
  spot->SetConeCB(&value, 0);
}

void SpotLight::SetLightValue(SpotLight* spot, Scriptable* light) {
  if (!spot) return;
  const Variant value(light);
  spot->SetLightCB(&value, 0);
}

// Takes fov in degrees. An opening of 60 with a range of 5 gives (1 - 0.5) * 5 * 4 = 10; an
// opening of 0 gives no width.
float SpotLight::ConeWidth(float fov, float range) {
  return (1.0f - std::cos(fov * 0.017453292f)) * range * 4.0f;
}

MeshResourceInstance* SpotLight::GetConeInstance() const { return dynamic_cast<MeshResourceInstance*>(m_pCone); }

LightInstance* SpotLight::GetLightInstance() const { return dynamic_cast<LightInstance*>(m_pLight); }

// Clears the member first, so a second call does nothing. The manager is told while the reference
// is still held, because the serial is read from the light.
void SpotLight::ReleaseInternalLight(bool removeFromManager) {
  Light* light = m_pInternalLight;
  m_pInternalLight = nullptr;
  if (!light) return;
  if (removeFromManager)
    if (LightManager* lights = LightManager::Get()) lights->Remove(light->GetSerial());
  light->Release();
}

void SpotLight::onAddToScene() {
  MeshResourceManager* meshes = GetPlugin<MeshResourceManager>();
  SetConeValue(this, meshes ? meshes->Find(CONE_NAME) : nullptr);
  EffectEntity::onAddToScene();
}

void SpotLight::onRemoveFromScene() {
  SetLightValue(this, nullptr);
  SetConeValue(this, nullptr);
  ReleaseInternalLight(true);
  EffectEntity::onRemoveFromScene();
}

void SpotLight::UpdateLogic() {
  // A light deleted elsewhere is replaced by one with a fresh number. If none can be made, the
  // next update tries again.
  if (!m_pInternalLight || m_pInternalLight->IsDeleted()) {
    ReleaseInternalLight(false);
    char name[32];
    std::snprintf(name, sizeof(name), "_int/light_%i", static_cast<int>(g_iNextLight++));
    LightManager* lights = LightManager::Get();
    Light* light = lights ? dynamic_cast<Light*>(lights->GetOrCreate(name, "Light")) : nullptr;
    if (light) {
      SetProperty(Variant(2), light, "Type");
      SetProperty(Variant(true), light, "UpdateCamera");
      light->SetSaveable(false);
      // Pairs with the Release in ReleaseInternalLight.
      light->AddRef();
      m_pInternalLight = light;
      SetLightValue(this, light);
    }
  }
  // The light and its cone are not among the faded slots: they keep their colour.
  if (LightInstance* instance = GetLightInstance()) {
    SetProperty(Variant(m_vColor), instance, "Color");
    SetProperty(Variant(2.0f * m_fRange), instance, "Range");
    instance->SetActive(true);
  }
  // The angle is set on the light itself rather than its instance; the light is private, so no
  // other effect changes with it.
  if (m_pInternalLight) SetProperty(Variant(m_fFov), m_pInternalLight, "SpotAngle");
  if (MeshResourceInstance* cone = GetConeInstance()) {
    cone->SetRot(QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f));
    const float w = ConeWidth(m_fFov, m_fRange);
    cone->SetScale(Vector3(w, m_fRange, w));
    // The mesh's first material is used only while the instance has none, so one already set is
    // kept.
    if (!cone->GetMaterialObject())
      if (MeshResource* mesh = cone->GetMesh()) {
        const Variant material(static_cast<Scriptable*>(mesh->GetMaterial(0)));
        cone->SetMaterialCB(&material, 0);
      }
    if (auto* fired = dynamic_cast<FiredMaterialInstance*>(cone->GetMaterialObject()))
      fired->m_vColor = Vector4(m_vColor.x, m_vColor.y, m_vColor.z, 1.0f);
  }
  EffectEntity::UpdateLogic();
}
