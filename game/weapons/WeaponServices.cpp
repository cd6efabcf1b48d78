/*
 * Connects characters, damage and inventory code to the weapon system through small adapter
 * objects placed in service slots. The adapters hold no data of their own: a call casts the
 * generic node or record it gets to a weapon type, then reads or changes the weapon, the shoot
 * manager or the inventory. Arguments that fail the cast give null, false, -1 or a fallback
 * instead of an error. Ammunition stocks belong to the inventory, and a held weapon instance keeps
 * only a raw pointer to one, so filing and emptying slots must keep that pointer in step. Services
 * answer calls only between Install and Uninstall.
 */
#include "game/weapons/WeaponServices.h"

#include <algorithm>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "game/app/CombatHooks.h"
#include "game/app/GameCharacters.h"
#include "engine/audio/Sound.h"
#include "engine/foundation/Log.h"
#include "game/characters/CharacterServices.h"
#include "game/characters/Damage.h"
#include "game/weapons/WeaponInstance.h"
#include "engine/resources/GameActor.h"
#include "game/weapons/EffectVolumes.h"
#include "game/weapons/Inventory.h"
#include "game/characters/PowerUp.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/WeaponActionHooks.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"
#include "engine/audio/Sound.h"

using namespace Corvane;

namespace {

// One object serves two interfaces, so it is put into two service slots and has to be taken out of
// both.
class GameCombat : public IGameShots, public IGamePowerUps {
 public:
  void ClearShots() override {
    // The manager is looked up at call time, so with no manager there are no shots to clear and
    // the call does nothing.
    if (ShootManager* shots = ShootManager::Get()) shots->ClearAll();
  }
  void LoadPowerUps(const Struct& table) override { PowerUp::LoadPowerUps(table); }
};

// Reads the hit records the shoot manager passes to OnHit.
class WeaponHits : public IWeaponHits {
 public:
  // The kind alone decides what record is cast to, and a static cast can't detect a mismatch, so
  // the caller must pass the record type that belongs to the kind. Every false return comes before
  // the first write to out. On success only the fields that suit the kind are written; the others,
  // such as vDirection for a detonation, keep what the caller put there.
  bool DescribeHit(int32_t kind, void* record, WeaponHit* out) override {
    if (!record || !out) return false;
    switch (kind) {
      case HIT_SHOT: {
        const BulletRecord* bullet = static_cast<const BulletRecord*>(record);
        if (!bullet->pWeapon) return false;
        bullet->pWeapon->ReadDamageValues(&out->weapon);
        out->vPoint = bullet->vPosition;
        out->vDirection = bullet->vDirection;
        out->iAttackerId = bullet->iOwnerId;
        return true;
      }
      case HIT_DETONATION: {
        const ExplosionRecord* explosion = static_cast<const ExplosionRecord*>(record);
        if (!explosion->pWeapon) return false;
        explosion->pWeapon->ReadDamageValues(&out->weapon);
        // The blast's centre: the struck character is pushed away from it.
        out->vPoint = explosion->vPosition;
        out->iAttackerId = explosion->iOwnerId;
        return true;
      }
      case HIT_BEAM: {
        const BeamRecord* beam = static_cast<const BeamRecord*>(record);
        if (!beam->pWeapon) return false;
        beam->pWeapon->ReadDamageValues(&out->weapon);
        // The point is the far end of the beam, where it strikes; the source goes separately into
        // vOrigin.
        out->vPoint = beam->vEnd;
        out->vOrigin = beam->GetOrigin();
        out->iAttackerId = beam->iOwnerId;
        return true;
      }
      case HIT_AREA_SHOT: {
        const SprayRecord* spray = static_cast<const SprayRecord*>(record);
        if (!spray->pWeapon) return false;
        spray->pWeapon->ReadDamageValues(&out->weapon);
        // The spray's source: the struck character is pushed away from it.
        out->vPoint = spray->GetSource();
        out->iAttackerId = spray->iOwnerId;
        return true;
      }
      case HIT_MESH_BULLET: {
        MeshBulletHit bullet;
        IMeshBullets* bullets = GetMeshBullets();
        // Mesh bullet records are opaque here, so the mesh bullet service translates them. Without
        // that service the hit can't be described.
        if (!bullets || !bullets->Describe(record, &bullet)) return false;
        bullet.pWeapon->ReadDamageValues(&out->weapon);
        out->vPoint = bullet.vPosition;
        // This is the velocity as it stands, so its length is the bullet's speed; don't rely on a
        // unit vector.
        out->vDirection = bullet.vVelocity;
        out->iAttackerId = bullet.iOwnerId;
        return true;
      }
      default:
        return false;
    }
  }
  Entity* SpawnDamageFX(PluginNode* weapon, const Vector3& position, const Quaternion& rotation) override {
    // The impact sound plays even for a weapon without a damage effect.
    auto* w = dynamic_cast<Weapon*>(weapon);
    return w ? w->SpawnDamageFX(position, rotation) : nullptr;
  }
  void AddBeamHitEffect(void* beam, GameActor* actor, Entity* effect) override {
    // The beam keeps the effect while it hits the actor and stops it once it does not.
    auto* record = static_cast<BeamRecord*>(beam);
    if (!record || !actor || !effect) return;
    // A missing effects service only skips the lifetime request; the beam still takes the effect.
    if (IGameEffects* effects = GetGameEffects()) effects->RequestLifeTime(effect, ShootManager::CONTINUOUS_LIFE);
    record->AddHitEffect(actor, effect);
  }
};

// What characters fire and read of weapons.
class CharacterWeapons : public ICharacterWeapons {
 public:
  // Lets callers pass either a held instance or the weapon master itself. Any other object, or
  // null, gives null.
  static Weapon* MasterOf(Scriptable* object) {
    if (auto* instance = dynamic_cast<WeaponInstance*>(object)) return instance->GetWeapon();
    return dynamic_cast<Weapon*>(object);
  }
  bool DescribeWeapon(Scriptable* object, WeaponShape* out) override {
    Weapon* weapon = MasterOf(object);
    if (!weapon || !out) return false;
    out->iWeaponType = weapon->GetWeaponType();
    out->iBulletCount = weapon->GetBulletCount();
    out->iBulletSpread = weapon->GetBulletSpread();
    out->iFireConfiguration = weapon->GetFireConfiguration();
    out->fBulletSpeed = weapon->GetBulletSpeed();
    out->fMeshSpeedZ = weapon->GetMeshSpeed().z;
    return true;
  }
  // Needs a held instance, because the muzzle samples live there; a weapon master gives false.
  bool GetShotOrigin(Scriptable* held, Vector3* out) override {
    auto* instance = dynamic_cast<WeaponInstance*>(held);
    if (!instance || !out) return false;
    *out = instance->GetShotOrigin();
    return true;
  }
  void FireBullet(Scriptable* object, const Vector3& start, const Vector3& end, int32_t ownerId) override {
    ShootManager* shots = ShootManager::Get();
    Weapon* weapon = MasterOf(object);
    if (!shots || !weapon) return;
    // The owner is written after the bullet is added, and only if the manager returned a record.
    // DescribeHit later reports this id as the attacker.
    if (BulletRecord* bullet = shots->AddBullet(weapon, start, end, 1.0f, nullptr)) bullet->iOwnerId = ownerId;
  }
  // Mesh bullets come with their own entity; until then nothing is fired.
  void FireMeshBullet(Scriptable*, const Vector3&, const Vector3&, Character*) override {}
  void Detonate(Scriptable* object, const Vector3& point, int32_t ownerId) override {
    if (Weapon* weapon = MasterOf(object)) weapon->Detonate(point, ownerId);
  }
  void PlayShootSound(Scriptable* object, const Vector3& point) override {
    Weapon* weapon = MasterOf(object);
    // Uses the master's sound at the given point, not the sound instance a held weapon keeps for
    // itself.
    if (SoundInstance* sound = weapon ? weapon->GetShootSound() : nullptr) sound->PlayAt(point);
  }
};

// A player's weapon slots and stocks, kept in its inventory.
class PlayerWeapons : public IPlayerWeapons {
 public:
  PluginNode* CreateInventory() override { return new Inventory(); }
  int32_t GetSlotWeapon(PluginNode* node, int32_t slot) override {
    auto* inventory = dynamic_cast<Inventory*>(node);
    return inventory ? inventory->GetSlotWeapon(slot) : -1;
  }
  PluginNode* FindWeapon(int32_t id) override {
    WeaponManager* manager = WeaponManager::Get();
    // Negative ids stop here, so the -1 that GetSlotWeapon gives without an inventory can be
    // passed straight in and yields null.
    return manager && id >= 0 ? dynamic_cast<Weapon*>(manager->FindById(id)) : nullptr;
  }
  int32_t GetWeaponId(PluginNode* node) override {
    // An instance is swapped for its master first, so both give the same id. If the instance has
    // no master, the cast below receives null and the result is -1.
    if (auto* instance = dynamic_cast<WeaponInstance*>(node)) node = instance->GetWeapon();
    auto* weapon = dynamic_cast<Weapon*>(node);
    return weapon ? weapon->GetSerial() : -1;
  }
  // Puts the held weapon into the inventory and points the instance at the matching stock. A
  // weapon already in a slot gains no pickup ammunition: its stock is reloaded if the clip is
  // empty, or created if absent. A weapon in no slot is given one, and its pickup ammunition is
  // added to any stock left from before.
  void FileHeldWeapon(PluginNode* node, PluginNode* held) override {
    auto* inventory = dynamic_cast<Inventory*>(node);
    auto* instance = dynamic_cast<WeaponInstance*>(held);
    Weapon* weapon = instance ? instance->GetWeapon() : nullptr;
    // Without an inventory no stock can back the instance, so its pointer is dropped before
    // returning.
    if (instance && !inventory) instance->SetAmmoStock(nullptr);
    if (!inventory || !weapon) return;
    const int32_t id = weapon->GetSerial();
    AmmoStock* stock = inventory->FindAmmo(id);
    if (inventory->FindWeaponSlot(id) >= 0) {
      if (stock && stock->iClip <= 0) {
        stock->Reload();
        instance->PlayReloadSound();
      } else if (!stock) {
        CV_LOG(LOG_INFO, "Info: %s", "%s", "No estoy seguro que esto deba pasar ...");
        stock = inventory->AddAmmoStock(id, weapon->GetPickupAmmo(), weapon->GetMaxAmmo(), weapon->GetClipAmmo());
      }
    } else {
      const int32_t slot = inventory->GetFreeWeaponSlot();
      // A stock can exist though the weapon is in no slot. A negative reserve counts as zero: clip
      // 5, reserve 20 and pickup 30 give a total of 55, while reserve -1 gives 35.
      if (stock)
        stock->SetTotal(stock->iClip + std::max(stock->iReserve, 0) + weapon->GetPickupAmmo());
      else
        stock = inventory->AddAmmoStock(id, weapon->GetPickupAmmo(), weapon->GetMaxAmmo(), weapon->GetClipAmmo());
      // A negative result means no slot is free, and the weapon then goes into slot 1.
      inventory->FileWeapon(slot < 0 ? 1 : slot, id);
      // Looked up again after filing, so the instance gets the stock the inventory holds now, or
      // null if there is none.
      stock = inventory->FindAmmo(id);
    }
    instance->SetAmmoStock(stock);
  }
  void PlayChangeSound(PluginNode* held, const Vector3& point) override {
    auto* instance = dynamic_cast<WeaponInstance*>(held);
    Weapon* weapon = instance ? instance->GetWeapon() : nullptr;
    // The change sound is read as a property by name; a missing object or one of another type ends
    // in null and silence.
    auto* sound = weapon ? dynamic_cast<SoundInstance*>(GetProperty(weapon, "ChangeSound").ToObject()) : nullptr;
    if (!sound) return;
    sound->PlayAt(point);
  }
  float GetMuzzleHeight(PluginNode* held, float fallback) override {
    auto* instance = dynamic_cast<WeaponInstance*>(held);
    Entity* owner = instance ? instance->GetOwner() : nullptr;
    // Height over the owner's feet: a shot origin at y 3.2 with the owner at y 2.0 gives 1.2. The
    // fallback is for a node that isn't a held instance or has no owner.
    return owner ? instance->GetShotOrigin().y - owner->GetPos().y : fallback;
  }
  float GetRange(PluginNode* held) override {
    auto* instance = dynamic_cast<WeaponInstance*>(held);
    // Here -1 means that held is not a weapon instance; a weapon master gets it too.
    return instance ? instance->GetShotRange() : -1.0f;
  }
  bool FileWeapon(PluginNode* node, int32_t slot, int32_t id) override {
    auto* inventory = dynamic_cast<Inventory*>(node);
    return inventory && inventory->FileWeapon(slot, id);
  }
  // Empties the slot whatever ammunition is left. When a stock is removed, held loses its stock
  // pointer without a check that it used that stock, so pass the instance whose weapon fills this
  // slot.
  bool EmptySlot(PluginNode* node, int32_t slot, PluginNode* held) override {
    auto* inventory = dynamic_cast<Inventory*>(node);
    const int32_t id = inventory ? inventory->GetSlotWeapon(slot) : -1;
    if (id < 0) return false;
    if (inventory->RemoveAmmoStock(id))
      if (auto* instance = dynamic_cast<WeaponInstance*>(held)) instance->SetAmmoStock(nullptr);
    inventory->FileWeapon(slot, -1);
    return true;
  }
  // Empties the slot only when its weapon has nothing left to fire; a weapon without a stock
  // counts as dry. False means the slot was already empty or ammunition remains.
  bool EmptyDrySlot(PluginNode* node, int32_t slot, PluginNode* held) override {
    auto* inventory = dynamic_cast<Inventory*>(node);
    const int32_t id = inventory ? inventory->GetSlotWeapon(slot) : -1;
    if (id < 0) return false;
    const AmmoStock* stock = inventory->FindAmmo(id);
    if (stock && stock->GetTotal() > 0) return false;
    auto* instance = dynamic_cast<WeaponInstance*>(held);
    // Compared before the removal, while the stock pointer is still good; afterwards only this
    // flag is used. An instance drawing on another stock keeps it.
    const bool heldUsesIt = stock && instance && instance->GetAmmoStock() == stock;
    if (stock) inventory->RemoveAmmoStock(id);
    if (heldUsesIt) instance->SetAmmoStock(nullptr);
    inventory->FileWeapon(slot, -1);
    return true;
  }
  PluginNode* GetDropModel(PluginNode* node) override {
    auto* weapon = dynamic_cast<Weapon*>(node);
    if (!weapon) return nullptr;
    // The pickup model comes first, and the weapon model stands in when there is none. The caller
    // gets the model's master, not the instance.
    ResourceInstance* model = weapon->GetWeaponPickupModel() ? weapon->GetWeaponPickupModel() : weapon->GetWeaponModel();
    return model ? model->GetMaster() : nullptr;
  }
};

// These objects have static lifetime, so the pointers handed to the service slots stay valid while
// the program runs.
GameCombat s_Combat;
CharacterWeapons s_CharacterWeapons;
WeaponHits s_Hits;
PlayerWeapons s_PlayerWeapons;

}  // namespace

namespace WeaponServices {

void Register(Plugins* root) {
  RegisterPlugin<ShootManager>(root);
  RegisterPlugin<WeaponManager>(root);
  RegisterPlugin<Inventory>(root);
  Install();
}

// Can be called without Register, since the adapters look up the shoot and weapon managers on each
// call and cope with their absence.
void Install() {
  SetGameShots(&s_Combat);
  ServiceSlot<IGamePowerUps>::Set(&s_Combat);
  ServiceSlot<IWeaponHits>::Set(&s_Hits);
  ServiceSlot<ICharacterWeapons>::Set(&s_CharacterWeapons);
  WeaponActionHooks::Install();
  ServiceSlot<IPlayerWeapons>::Set(&s_PlayerWeapons);
}

// Mirrors Install: a service added there needs its matching removal here.
void Uninstall() {
  ServiceSlot<IGameShots>::Clear(&s_Combat);
  ServiceSlot<IGamePowerUps>::Clear(&s_Combat);
  ServiceSlot<IWeaponHits>::Clear(&s_Hits);
  ServiceSlot<ICharacterWeapons>::Clear(&s_CharacterWeapons);
  WeaponActionHooks::Uninstall();
  ServiceSlot<IPlayerWeapons>::Clear(&s_PlayerWeapons);
}

}  // namespace WeaponServices
