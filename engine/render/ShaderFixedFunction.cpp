/*
 * Copies light, material and fog values into the fixed-function record and marks which parts
 * differ from what it held. SetFixedLights feeds a list of light records through SetFixedLight and
 * then switches off the slots left over. Light and material flags are only raised here, never
 * lowered, so whoever consumes the record has to clear them. The two look-ups at the end return
 * null when their manager or host is absent.
 */
#include "engine/render/ShaderFixedFunction.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/foundation/ServiceSlot.h"
#include "engine/render/GameRenderHost.h"
#include "engine/render/RendererCaps.h"
#include "engine/resources/Light.h"

namespace Corvane {

void SetFixedLight(uint32_t slot, int32_t kind, RendererFixedFunction& record, const Vector3& direction,
                   const Vector3& position, const Vector3& colour, float range, float cone) {
  if (slot >= uint32_t(RendererFixedFunction::LIGHTS)) return;
  RendererFixedFunction::Light light;
  // Clears padding as well as fields, because the comparison below works on raw bytes and must not
  // see leftover stack contents.
  std::memset(static_cast<void*>(&light), 0, sizeof(light));
  light.iKind = kind;
  light.vPosition = position;
  light.vDirection = direction;
  light.vColor = colour;
  light.fRange = range;
  light.fConeCos = cone;
  // A slot that was off counts as changed even if the same light returns to it, since switching it
  // off left its old values in the record.
  if (!record.m_aLightSet[slot]) record.m_aLightChanged[slot] = 1;
  record.m_aLightSet[slot] = 1;
  // With a change already pending the comparison is skipped and the newest values are simply
  // stored.
  if (!record.m_aLightChanged[slot]) {
    if (std::memcmp(&light, &record.m_aLights[slot], sizeof(light)) == 0) return;
    record.m_aLightChanged[slot] = 1;
  }
  record.m_aLights[slot] = light;
}

void SetFixedLights(RendererFixedFunction& record, const LightRecord* const* records, size_t count) {
  // A null array acts as an empty list and switches every slot off. Entries within the count must
  // not be null, as they are dereferenced unchecked.
  const size_t used = records ? std::min<size_t>(count, RendererFixedFunction::LIGHTS) : 0;
  for (size_t i = 0; i < used; ++i) {
    const LightRecord& r = *records[i];
    SetFixedLight(uint32_t(i), r.iType, record, Vector3(r.vDir[0], r.vDir[1], r.vDir[2]),
                  Vector3(r.vPos[0], r.vPos[1], r.vPos[2]), Vector3(r.vColor[0], r.vColor[1], r.vColor[2]), r.fRange,
                  r.fSpotCos);
  }
  // Only slots that were on are flagged. Going from five lights to three writes slots 0 to 2,
  // flags and clears 3 and 4, and leaves the flags of 5 to 7 alone.
  for (size_t i = used; i < size_t(RendererFixedFunction::LIGHTS); ++i) {
    if (record.m_aLightSet[i]) record.m_aLightChanged[i] = 1;
    record.m_aLightSet[i] = 0;
  }
}

bool Vector4Differs(const Vector4& a, const Vector4& b) { return std::memcmp(&a, &b, sizeof(Vector4)) != 0; }

void SetFixedMaterial(RendererFixedFunction& record, const Vector3& ambient, const Vector4& diffuse,
                      const Vector4& specular) {
  const Vector4 oldDiffuse(record.m_aDiffuse[0], record.m_aDiffuse[1], record.m_aDiffuse[2], record.m_aDiffuse[3]);
  const Vector4 oldSpecular(record.m_aSpecular[0], record.m_aSpecular[1], record.m_aSpecular[2], record.m_fPower);
  // Ambient is compared by value, but diffuse and specular by bits, so 0.0 against -0.0 is a
  // change for the latter two only.
  if (record.m_aAmbient[0] != ambient.x || record.m_aAmbient[1] != ambient.y || record.m_aAmbient[2] != ambient.z ||
      Vector4Differs(oldDiffuse, diffuse) || Vector4Differs(oldSpecular, specular))
    record.m_bMaterialChanged = 1;
  // The flag may still be up from an earlier call; the values are then stored whether or not they
  // differ.
  if (!record.m_bMaterialChanged) return;
  record.m_aAmbient[0] = ambient.x;
  record.m_aAmbient[1] = ambient.y;
  record.m_aAmbient[2] = ambient.z;
  record.m_aDiffuse[0] = diffuse.x;
  record.m_aDiffuse[1] = diffuse.y;
  record.m_aDiffuse[2] = diffuse.z;
  record.m_aDiffuse[3] = diffuse.w;
  record.m_aSpecular[0] = specular.x;
  record.m_aSpecular[1] = specular.y;
  record.m_aSpecular[2] = specular.z;
  record.m_fPower = specular.w;
}

void SetFixedFogColor(RendererFixedFunction& record, const Vector3& colour) {
  record.m_bFogColorChanged = record.m_aFogColor[0] != colour.x || record.m_aFogColor[1] != colour.y ||
                                      record.m_aFogColor[2] != colour.z
                                  ? 1
                                  : 0;
  record.m_aFogColor[0] = colour.x;
  record.m_aFogColor[1] = colour.y;
  record.m_aFogColor[2] = colour.z;
}

LightRecord* GetLight(uint32_t i) {
  LightManager* manager = LightManager::Get();
  if (!manager) return nullptr;
  const std::vector<LightRecord*>& lights = manager->GetCollected();
  // The bounds check also covers an empty list.
  return i < lights.size() ? lights[i] : nullptr;
}

Camera* GetShadowmapCamera(bool second) {
  IGameRenderHost* host = GetGameRenderHost();
  return host ? host->GetShadowmapCamera(second ? 1 : 0) : nullptr;
}

}  // namespace Corvane
