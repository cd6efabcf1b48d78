#include "game/mapobjects/MapObjectsServices.h"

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
    GroundMesh::Entry entry;
    entry.vCorner0 = Vector3(x1, height, z1);
    entry.vCorner1 = Vector3(x0, height, z0);
    entry.fAngle = angle;
    entry.vColor = Vector4(r, g, b, a);
    entry.fHeight = height;
    GroundMesh::QueueGroundMesh(material, entry);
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
