#include "game/mapobjects/MapObjectsServices.h"

#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "game/characters/CharacterServices.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/VolatileMapObject.h"
#include "game/weapons/EffectVolumes.h"

using namespace Corvane;

namespace {

class GroundMarks final : public IGroundMarks {
 public:
  void QueueGroundQuad(PluginNode* material, float x0, float z0, float x1, float z1, float angle, float height,
                       float r, float g, float b, float a) override {
    // The queue takes a master material's id and the angle in degrees.
    auto* instance = dynamic_cast<ResourceInstance*>(material);
    Scriptable* master = instance ? static_cast<Scriptable*>(instance->GetMaster()) : material;
    if (!master) return;
    GroundMesh::QueueGroundMesh(Vector2(x1, z1), Vector2(x0, z0), master->GetSerial(), angle, 0.0f, &height,
                                nullptr, r, g, b, a);
  }
};

GroundMarks g_Marks;

// The volumes weapons leave where their shots land.
class EffectVolumes final : public IEffectVolumes {
 public:
  bool SpawnVolume(const EffectVolumeSpec& spec) override {
    VolatileMapObject* volume = VolatileMapObject::Spawn(spec.iEffect, spec.vPosition, spec.fRadius);
    if (!volume) return false;
    volume->SetLifeTime(spec.fLifeTime);
    volume->SetOwnerId(spec.iOwnerId);
    volume->SetFireConfiguration(spec.iFireConfiguration);
    volume->SetDamage(spec.fDamage);
    volume->SetBodyHeat(spec.fBodyHeat);
    volume->SetStartTime(spec.uStartMicroseconds);
    return true;
  }
};

EffectVolumes g_Volumes;

}  // namespace

namespace MapObjectsServices {

void Install() {
  ServiceSlot<IGroundMarks>::Set(&g_Marks);
  ServiceSlot<IEffectVolumes>::Set(&g_Volumes);
}

}  // namespace MapObjectsServices
