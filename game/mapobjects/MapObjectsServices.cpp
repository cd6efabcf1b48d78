/*
 * Implements three service interfaces with static objects without data that translate calls into
 * GroundMesh, VolatileMapObject and MapActor terms. Install puts their addresses into the service
 * slots, through which callers reach map objects without knowing their classes.
 */
#include "game/mapobjects/MapObjectsServices.h"

#include "game/characters/CharacterServices.h"
#include "game/characters/CombatServices.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/PickupsBox.h"
#include "game/mapobjects/VolatileMapObject.h"
#include "game/weapons/EffectVolumes.h"

using namespace Corvane;

namespace {

class GroundMarks final : public IGroundMarks {
 public:
  // The corners are stored in reverse: a quad from (2, 3) to (4, 5) at height 1 gets vCorner0 =
  // (4, 1, 5) and vCorner1 = (2, 1, 3). The height goes into both corners and into fHeight.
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
  // Spawn takes effect, position and radius; the rest of the spec is set afterwards on the volume
  // it returns. False means that nothing was spawned.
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

// What the combat actions ask of the map objects they strike or stand before.
class CombatMapActors final : public ICombatMapActors {
 public:
  bool IsMapActor(GameActor* actor) override { return dynamic_cast<MapActor*>(actor) != nullptr; }
  bool IsDestroyable(GameActor* actor) override {
    auto* mapActor = dynamic_cast<MapActor*>(actor);
    return mapActor && mapActor->IsDestroyable();
  }
  bool IsPickupsBox(GameActor* actor) override { return dynamic_cast<PickupsBox*>(actor) != nullptr; }
  void TakeHit(GameActor* actor, const Quaternion& rotation, const Vector3& point, float amount,
               int32_t attackerId) override {
    // MapActor takes the point before the rotation, the other way round from this interface.
    if (auto* mapActor = dynamic_cast<MapActor*>(actor)) mapActor->TakeHit(point, rotation, amount, attackerId);
  }
};

CombatMapActors g_Combat;

}  // namespace

namespace MapObjectsServices {

void Install() {
  ServiceSlot<IGroundMarks>::Set(&g_Marks);
  ServiceSlot<IEffectVolumes>::Set(&g_Volumes);
  ServiceSlot<ICombatMapActors>::Set(&g_Combat);
}

}  // namespace MapObjectsServices
