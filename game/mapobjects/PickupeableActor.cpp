/*
 * Runs an item lying in the level that a player takes by walking near it. The type setters lead to
 * SetItemType, which empties the resource slots, tells the clients and has SetVisuals fill the
 * slots again; SetEnabledCB shows or hides the item. Step then drives it on each logic update: it
 * ends the lifetime, brings a taken item back, offers the item to characters in reach through
 * PickItem, and turns and bobs it. PickItem hands the gift to a helper per kind and disables the
 * item once it is taken. Lifetime, respawn and animation share m_iPickupTimer, in microseconds,
 * which starts again at each enabling and pick.
 */
#include "game/mapobjects/PickupeableActor.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/models/MeshResource.h"
#include "engine/models/Particle.h"
#include "engine/resources/UserData.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/TransformableEntityResourceInstance.h"
#include "game/app/Billboards.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/characters/actions/ActionNetwork.h"
#include "game/mapobjects/EnumValue.h"
#include "game/mapobjects/MapObjectsAuthority.h"
#include "game/weapons/Inventory.h"
#include "game/characters/PowerUp.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;

// The index is the item type used in the switches below and in the network messages, so the order
// must not change. The turret names also serve as weapon names in PickTurret and as the end of
// effect names in SetVisuals.
const char* const PickupeableActor::ITEM_TYPE_NAMES[] = {"None",
                                                         "HP+20",
                                                         "HP+50",
                                                         "HP+100",
                                                         "Live",
                                                         "UltraCharge",
                                                         "Money",
                                                         "Weapon",
                                                         "PowerUp",
                                                         "Grenade",
                                                         "Turret/Sniper_Rifle",
                                                         "Turret/Flamethrower",
                                                         "Turret/Minigun",
                                                         "Turret/Tesla",
                                                         "Turret/Rocket",
                                                         nullptr};

const char* const PickupeableActor::POWER_UP_TYPE_NAMES[] = {
    "RATE_OF_FIRE_UP", "ACCURACY_UP", "WEAPON_DAMAGE_UP", "MELEE_DAMAGE_UP", "REPEL_AMMO",      "SPEED_UP",
    "AIMING_SPEED_UP", "REVENGE_EXPLOSION", "ARMOR",      "REGENERATION_UP", "SCORE_UP",        "ULTRA_CHARGE_UP",
    nullptr};

// The order must match kGrenadeSounds, which the same index reads. SetVisuals puts "FX/Grenade/"
// before these names and PickGrenade "Grenade/".
const char* const PickupeableActor::GRENADE_TYPE_NAMES[] = {"Standard/1_Throwable", "Burn/1_Throwable",
                                                            "Freeze/1_Throwable", "Stun/1_Throwable", nullptr};

const Vector4 PickupeableActor::GREEN(0.31f, 0.94f, 0.19f, 1.0f);
const Vector4 PickupeableActor::BLUE(0.11f, 0.4f, 1.0f, 1.0f);
const Vector4 PickupeableActor::LIGHT_BLUE(0.4f, 0.59f, 1.0f, 1.0f);
const Vector4 PickupeableActor::WHITE(1.0f, 1.0f, 1.0f, 1.0f);

namespace {

// A weapon type, not an item type: it shares the value 9 with kGrenadeItem but is compared with
// m_iWeaponType.
constexpr int32_t kHealingGun = 9;
constexpr int32_t kWeaponItem = 7;
constexpr int32_t kPowerUpItem = 8;
constexpr int32_t kGrenadeItem = 9;
constexpr int32_t kFirstTurretItem = 10;
constexpr int32_t kCarryAction = 19;
constexpr int32_t kTurretType = 22;
constexpr float kNoticePeriod = 4.0f;

// QuaternionFromEulerDegrees (0, yaw, 0) without the two identity turns.
Quaternion SpinQuaternion(float yawDegrees) {
  // A turn about y has only y and w parts, the sine and cosine of half the angle: 90 degrees give
  // about (0, 0.707, 0, 0.707).
  const float radians = yawDegrees * DEGREES_TO_RADIANS;
  if (radians == 0.0f) return Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
  const double half = static_cast<double>(radians) * 0.5;
  return Quaternion(0.0f, static_cast<float>(std::sin(half)), 0.0f, static_cast<float>(std::cos(half)));
}
// Compared with a squared distance, so the reach is 10 units.
constexpr float kPowerUpRadiusSquared = 100.0f;
constexpr int32_t kGrenadesPerPick = 5;

// Tells SetSlotByName where to look a name up: among the meshes, the particles or the user data
// templates.
enum SlotKind : int32_t { KIND_MESH, KIND_PARTICLE, KIND_EFFECT };

void RunLua(const char* text, PluginNode* self) {
  if (IScriptHost* host = GetScriptHost()) host->RunString(text, self, 0, 0.0f);
}

const char* const kGrenadeSounds[] = {"audio/weapons/players/grenades/standard/pickup.ogg",
                                      "audio/weapons/players/grenades/burn/pickup.ogg",
                                      "audio/weapons/players/grenades/freeze/pickup.ogg",
                                      "audio/weapons/players/grenades/stun/pickup.ogg"};

bool IsEffectItem(int32_t type) { return type == 5 || type == kPowerUpItem || type == kGrenadeItem || type >= 10; }

bool IsGameRunning() {
  Game* game = Game::Get();
  return game && game->GetState() == GS_GAME;
}

}  // namespace

void PickupeableActor::RegisterProperties(const char* typeName) {
  MapActor::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  add(PT_BOOL, "InitialState", CV_OFFSET(m_bInitialState));
  add(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), MakeSetter(&PickupeableActor::SetEnabledCB));
  add(PT_FLOAT, "ReSpawnTime", CV_OFFSET(m_fReSpawnTime));
  add(PT_FLOAT, "TimeToLive", CV_OFFSET(m_fTimeToLive), MakeSetter(&PickupeableActor::SetTimeToLiveCB));
  add(PT_BOOL, "OnPickupRemove", CV_OFFSET(m_bOnPickupRemove));
  add(PT_STRING, "OnPickupScript", CV_OFFSET(m_sOnPickupScript));
  add(PT_STRING, "OnEnterScript", CV_OFFSET(m_sOnEnterScript));
  add(PT_ENUM, "ItemType", CV_OFFSET(m_iItemType), MakeSetter(&PickupeableActor::SetItemTypeCB));
  add(PT_ENUM, "WeaponType", CV_OFFSET(m_iWeaponType), MakeSetter(&PickupeableActor::SetWeaponTypeCB));
  add(PT_ENUM, "PowerUpType", CV_OFFSET(m_iPowerUpType), MakeSetter(&PickupeableActor::SetPowerUpTypeCB));
  add(PT_ENUM, "GrenadeType", CV_OFFSET(m_iGrenadeType), MakeSetter(&PickupeableActor::SetGrenadeTypeCB));
  add(PT_INT, "Amount", CV_OFFSET(m_iAmount));
  add(PT_BOOL, "Saveable", CV_OFFSET(m_bSaveableFlag));
}

// ---------------------------------------------------------------- setters

bool PickupeableActor::SetBounded(const Variant* value, const char* const* names, int32_t count, const char* what,
                                  int32_t* field) {
  if (!value) return false;
  int32_t type = -1;
  if (!MapObjectsEnum::ToIndex(*value, names, count, &type)) {
    CV_LOG(LOG_ERROR, "PickupeableActor::Set->ERROR: %s", "No %s %s", what, value->ToStdString().c_str());
    return false;
  }
  *field = type;
  return true;
}

void PickupeableActor::SetItemTypeCB(const Variant* value, uint32_t) {
  // The new type goes into a local first, so that m_iItemType changes only inside SetItemType,
  // together with the slots, the timer and the message.
  int32_t type = m_iItemType;
  if (SetBounded(value, ITEM_TYPE_NAMES, ITEM_TYPE_COUNT, "item type", &type)) SetItemType(type);
}

void PickupeableActor::SetWeaponTypeCB(const Variant* value, uint32_t) {
  if (!value) return;
  // A weapon by its fixed or its shown name.
  bool stored = false;
  // A string is tried with FindWeaponType first. If that finds nothing, or the value is no string,
  // SetBounded checks it against the list of weapon type names and logs a failure.
  if (value->GetType() == PT_STRING) {
    const int32_t type = WeaponManager::FindWeaponType(value->ToStdString().c_str());
    if (type >= 0) {
      m_iWeaponType = type;
      stored = true;
    }
  }
  if (!stored)
    stored = SetBounded(value, WeaponManager::GetWeaponTypeNames(), WeaponManager::PICKUP_WEAPON_COUNT,
                        "weapon type", &m_iWeaponType);
  if (stored) ReapplyItemType(ITEM_WEAPON);
}

void PickupeableActor::SetPowerUpTypeCB(const Variant* value, uint32_t) {
  if (SetBounded(value, POWER_UP_TYPE_NAMES, POWER_UP_TYPE_COUNT, "power-up type", &m_iPowerUpType))
    ReapplyItemType(ITEM_POWER_UP);
}

void PickupeableActor::SetGrenadeTypeCB(const Variant* value, uint32_t) {
  if (SetBounded(value, GRENADE_TYPE_NAMES, GRENADE_TYPE_COUNT, "grenade type", &m_iGrenadeType))
    ReapplyItemType(ITEM_GRENADE);
}

void PickupeableActor::ReapplyItemType(int32_t concerned) {
  // The item shows and gives the new kind: through "None" and back, which
  // also tells the clients (game event 4).
  if (m_iItemType != concerned) return;
  SetItemTypeValue(this, 0);
  SetItemType(concerned);
}

void PickupeableActor::SetTimeToLiveCB(const Variant* value, uint32_t) {
  if (!value) return;
  const float seconds = value->ToFloat();
  m_iPickupTimer = 0;
  // Zero and negative times are stored as -1, which Step reads as no limit.
  m_fTimeToLive = seconds > 0.0f ? seconds : -1.0f;
}

// Like the three functions after it, this wraps the number as an enum value and calls the
// property's setter, so code and scene data go through the same range check.
void PickupeableActor::SetItemTypeValue(PickupeableActor* pickup, int32_t type) {
  if (!pickup) return;
  const Variant value = Variant::Enum(type);
  pickup->SetItemTypeCB(&value, 0);
}

void PickupeableActor::SetWeaponTypeValue(PickupeableActor* pickup, int32_t type) {
  if (!pickup) return;
  const Variant value = Variant::Enum(type);
  pickup->SetWeaponTypeCB(&value, 0);
}

void PickupeableActor::SetPowerUpTypeValue(PickupeableActor* pickup, int32_t type) {
  if (!pickup) return;
  const Variant value = Variant::Enum(type);
  pickup->SetPowerUpTypeCB(&value, 0);
}

void PickupeableActor::SetGrenadeTypeValue(PickupeableActor* pickup, int32_t type) {
  if (!pickup) return;
  const Variant value = Variant::Enum(type);
  pickup->SetGrenadeTypeCB(&value, 0);
}

void PickupeableActor::SetItemType(int32_t type) {
  if (type < 0 || type >= ITEM_TYPE_COUNT) {
    CV_LOG(LOG_ERROR, "PickupeableActor::SetItemType(709)->ERROR: %s", "%s", "Unknown item type");
    return;
  }
  // The slots have to be empty before SetVisuals runs, because a name that is not found leaves a
  // slot as it was and would keep the old item's look.
  ClearSlot(0);
  ClearSlot(1);
  m_iItemType = type;
  m_iPickupTimer = 0;
  // Only the online host of a running game reports the change. Weapon type and item type share one
  // number: weapon type 3 with item type 7 goes out as 3 * 65536 + 7 = 196615.
  if (IsGameRunning() && MapObjectsAuthority::IsOnlineHost())
    if (Actions::IActionSender* sender = Actions::GetActionSender())
      sender->SendGameEvent(4, GetNetworkID(), (m_iWeaponType << 16) | m_iItemType);
  // Resources are attached only to an enabled item in the scene.
  if (IsInScene() && m_bEnabled) SetVisuals(false);
  if (m_bInitialState) SetEnabledValue(this, true);
  if (ResourceInstance* second = GetResource(1); second && second->FindProperty("Enabled"))
    SetProperty(Variant(m_bEnabled), second, "Enabled");
}

void PickupeableActor::SetEnabledCB(const Variant* value, uint32_t) {
  if (!value) return;
  const bool enabled = value->ToBool();
  // Setting the state it already has does nothing at all: the timer runs on and no event goes out.
  if (enabled == m_bEnabled) return;
  m_bEnabled = enabled;
  SetScale(enabled ? Vector3(1.0f, 1.0f, 1.0f) : Vector3(0.0f, 0.0f, 0.0f));
  // Lifetime and animation count from the moment of enabling. Disabling leaves the timer alone,
  // which is why PickItem resets it itself.
  if (enabled) m_iPickupTimer = 0;
  if (ResourceInstance* second = GetResource(1); second && second->FindProperty("Enabled"))
    SetProperty(Variant(enabled), second, "Enabled");
  // The effect items' effects go with the state.
  if (IsEffectItem(m_iItemType) && IsInScene()) {
    // Disabling empties slot 0 of these items, so enabling has to fill it again. Slot 1 stays
    // attached while the item is off and only follows through its "Enabled" property. Type 5 uses
    // slot 0 alone, hence the exception for it.
    if (enabled) {
      ClearSlot(0);
      if (m_iItemType != 5) ClearSlot(1);
      SetVisuals(m_iItemType == 5);
    } else {
      // A template instance applies its values to the pick-up itself: there
      // is no effect entity of its own whose end script would run.
      ClearSlot(0);
    }
  }
  SendEnabledEvent();
}

void PickupeableActor::SendEnabledEvent() {
  if (!IsGameRunning() || !MapObjectsAuthority::IsOnlineHost()) return;
  // The event carries 1 for enabled and 0 for disabled, or -1 when the item has a negative network
  // id.
  if (Actions::IActionSender* sender = Actions::GetActionSender())
    sender->SendGameEvent(5, GetNetworkID(), GetNetworkID() < 0 ? -1 : (m_bEnabled ? 1 : 0));
}

void PickupeableActor::SetEnabledValue(PickupeableActor* pickup, bool enabled) {
  if (!pickup) return;
  const Variant value(enabled);
  pickup->SetEnabledCB(&value, 0);
}

// ---------------------------------------------------------------- visuals

void PickupeableActor::ClearSlot(uint32_t slot) {
  if (!GetResource(slot)) return;
  const Variant none(static_cast<Scriptable*>(nullptr));
  SetResourceCB(&none, slot);
}

// Does not empty the slot itself: with a missing manager or an unknown name the slot keeps what it
// held, so callers use ClearSlot first.
void PickupeableActor::SetSlotByName(uint32_t slot, int32_t kind, const char* name) {
  Resource* master = nullptr;
  if (kind == KIND_MESH) {
    if (MeshResourceManager* meshes = MeshResourceManager::Get()) master = meshes->Find(name);
  } else if (kind == KIND_PARTICLE) {
    if (ParticleManager* particles = ParticleManager::Get()) master = particles->Find(name);
  } else if (UserDataManager* templates = UserDataManager::Get()) {
    master = templates->Find(name);
  }
  // A name that is not found leaves the slot empty.
  if (!master) return;
  const Variant value(static_cast<Scriptable*>(master));
  SetResourceCB(&value, slot);
}

void PickupeableActor::SetVisuals(bool onlyFirst) {
  char name[128];
  const int32_t type = m_iItemType;
  auto second = [&](int32_t kind, const char* text) {
    if (!onlyFirst) SetSlotByName(1, kind, text);
  };
  switch (type) {
    case 1:
    case 2:
    case 3:
      SetSlotByName(0, KIND_MESH, "Items/Medikit_A.obj");
      second(KIND_PARTICLE, "FX/Pickups/Medikit_pickups_fx_1");
      break;
    case 4:
      SetSlotByName(0, KIND_MESH, "Items/Life_A.obj");
      second(KIND_MESH, "Items/Items_Circle_Life.obj");
      break;
    case 5:
      SetSlotByName(0, KIND_EFFECT, "FX/Ultra_Charge/Ultra_charge_drop");
      break;
    case 6:
      SetSlotByName(0, KIND_MESH, "Items/Money.obj");
      break;
    case kWeaponItem: {
      WeaponManager* weapons = WeaponManager::Get();
      // The model is the master of the instance in the weapon's "WeaponPickupModel" property. If
      // the weapon or the model is missing, slot 0 stays empty and the particle below is still
      // set.
      Weapon* weapon = weapons ? weapons->FindWeapon(WeaponManager::GetWeaponTypeNames()[m_iWeaponType]) : nullptr;
      if (weapon)
        if (auto* model = dynamic_cast<ResourceInstance*>(GetProperty(weapon, "WeaponPickupModel").ToObject()))
          if (Resource* master = model->GetMaster()) {
            const Variant value(static_cast<Scriptable*>(master));
            SetResourceCB(&value, 0);
          }
      second(KIND_PARTICLE, "FX/Pickups/Weapon_pickups_fx_1");
      break;
    }
    case kPowerUpItem:
      // Power-up type 8, for example, looks up "FX/PowerUp/ARMOR".
      std::snprintf(name, sizeof(name), "FX/PowerUp/%s", POWER_UP_TYPE_NAMES[m_iPowerUpType]);
      SetSlotByName(0, KIND_EFFECT, name);
      second(KIND_PARTICLE, "FX/Pickups/Weapon_pickups_fx_1");
      break;
    case kGrenadeItem:
      std::snprintf(name, sizeof(name), "FX/Grenade/%s", GRENADE_TYPE_NAMES[m_iGrenadeType]);
      SetSlotByName(0, KIND_EFFECT, name);
      second(KIND_PARTICLE, "FX/Pickups/Weapon_pickups_fx_1");
      break;
    default:
      if (type >= kFirstTurretItem && type < ITEM_TYPE_COUNT) {
        std::snprintf(name, sizeof(name), "FX/Pickups/%s", ITEM_TYPE_NAMES[type]);
        SetSlotByName(0, KIND_EFFECT, name);
        // The common turret effect stands in when the turret's own, such as
        // "FX/Pickups/Turret/Minigun" for type 12, is not found. The test works only because slot
        // 0 was emptied before SetVisuals was called.
        if (!GetResource(0)) SetSlotByName(0, KIND_EFFECT, "FX/Turret");
        second(KIND_PARTICLE, "FX/Pickups/Weapon_pickups_fx_1");
      }
      break;
  }
}

// ---------------------------------------------------------------- life cycle

void PickupeableActor::onAddToScene() {
  if (m_iPowerUpType > 12) m_iPowerUpType = 0;
  if (Game* game = Game::Get()) game->RegisterItem(this);
  MapActor::onAddToScene();
  SetActivationType(ACTIVATION_ALWAYS_ACTIVE);
  // The enabled state is set before the item type, and both after the base class call, because
  // SetItemType calls SetVisuals only for an enabled item that is in the scene.
  SetEnabledValue(this, m_bInitialState);
  const int32_t type = m_iItemType;
  m_iItemType = -1;
  SetItemTypeValue(this, type);
  m_bRespawnPending = false;
  if (!m_sOnEnterScript.IsEmpty()) RunLua(m_sOnEnterScript.c_str(), this);
}

void PickupeableActor::onRemoveFromScene() {
  for (uint32_t slot = 0; slot < 3; ++slot) ClearSlot(slot);
  if (Game* game = Game::Get()) game->UnRegisterItem(this);
  MapActor::onRemoveFromScene();
}

void PickupeableActor::Restart() {
  m_iPickupTimer = 0;
  // A dropped item does not come back with the level: it is disabled here, and the next Step takes
  // it out of the scene.
  SetEnabledValue(this, m_bIsDrop ? false : m_bInitialState);
  m_bHealthNoticeShown = false;
  MapActor::Restart();
}

void PickupeableActor::UpdateLogic() {
  Application* app = Application::Get();
  Step(app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 0.000001) : 0.0f);
  MapActor::UpdateLogic();
}

void PickupeableActor::Step(float seconds) {
  m_iPickupTimer += static_cast<int64_t>(seconds * 1000000.0f);
  const auto timer = static_cast<uint64_t>(std::max<int64_t>(m_iPickupTimer, 0));
  if (!m_bEnabled) {
    // A drop lives once: as soon as it is disabled, by a pick, by its lifetime or by Restart, it
    // leaves the scene instead of waiting to respawn.
    if (m_bIsDrop) {
      if (IsInScene())
        if (SceneManager* scenes = SceneManager::Get()) scenes->Remove(this);
    } else if (m_bRespawnPending && m_fReSpawnTime > 0.0f && MicrosecondsExceed(timer, m_fReSpawnTime) &&
               MapObjectsAuthority::IsAuthority()) {
      // Reached when PickItem has set m_bRespawnPending, ReSpawnTime is above 0 and has run out,
      // and this side has the authority. With a ReSpawnTime of 0 or less a taken item is not
      // brought back here.
      SetEnabledValue(this, true);
    }
    return;
  }
  // Counts from the last enabling. Ending the lifetime does not set m_bRespawnPending; that is
  // left to a pick.
  if (m_fTimeToLive > 0.0f && MicrosecondsReach(timer, m_fTimeToLive) && MapObjectsAuthority::IsAuthority()) {
    SetEnabledValue(this, false);
    return;
  }
  // This weapon is given out as item 1 instead. The change comes before the characters are tested,
  // so the loop below already offers the health item.
  if (m_iItemType == kWeaponItem && m_iWeaponType == kHealingGun) SetItemType(1);
  if (Game* game = Game::Get()) {
    // The loop stops when a pick has disabled the item, so with two characters in reach the one in
    // the lower slot is asked first and a success ends the round. Height plays no part in the
    // distance.
    for (int32_t i = 0; i < Game::SLOT_COUNT && m_bEnabled; ++i) {
      auto* character = dynamic_cast<Character*>(game->GetSlot(i).GetCharacter());
      if (!character) continue;
      const float dx = character->GetPos().x - GetPos().x, dz = character->GetPos().z - GetPos().z;
      if (dx * dx + dz * dz < PICK_RADIUS_SQUARED) PickItem(character, m_iItemType, -1, false);
    }
  }
  if (!m_bEnabled) return;
  const float t = MicrosecondsToSeconds(timer);
  // One turn per second: at t = 1.25 the angle is 450 degrees, which fmod brings down to 90.
  SetRot(SpinQuaternion(std::fmod(t * 360.0f, 360.0f)));
  if (ResourceInstance* first = GetResource(0)) {
    // The height swings between 0.375 and 0.625. Only the local y is replaced, so an x or z offset
    // of the resource stays.
    const float bob = 0.5f + 0.125f * std::sin(5.0f * t);
    if (auto* model = dynamic_cast<TransformableEntityResourceInstance*>(first)) {
      Vector3 local = model->GetPos();
      local.y = bob;
      model->SetPos(local);
    } else if (first->FindProperty("Pos")) {
      Vector3 local = GetProperty(first, "Pos").ToVector3();
      local.y = bob;
      SetProperty(Variant(local), first, "Pos");
    }
  }
  m_fNoticeTimer += seconds;
  // The notice flags keep a player who stands on an item they cannot take from getting a new text
  // at every step. This timer runs on its own and does not start with the notice.
  if (m_fNoticeTimer > kNoticePeriod) {
    m_fNoticeTimer = 0.0f;
    m_bHealthNoticeShown = m_bHandsNoticeShown = false;
  }
}

// ---------------------------------------------------------------- picking

int32_t PickupeableActor::PlayerSlotOf(Character* picker) {
  Game* game = Game::Get();
  if (!game || !picker) return -1;
  for (int32_t i = 0; i < Game::SLOT_COUNT; ++i)
    if (game->GetSlot(i).GetCharacter() == picker) return i;
  return -1;
}

// The shares do not follow the item names: "HP+20" gives 35 percent, "HP+50" 50 and "HP+100" 100,
// each of the maximum health.
int32_t PickupeableActor::HealthPercent(int32_t itemType) {
  return itemType == 1 ? 35 : itemType == 2 ? 50 : itemType == 3 ? 100 : 0;
}

void PickupeableActor::Notice(Character* picker, bool local, const std::string& text, const Vector4& colour) {
  RendererTalvor* renderer = RendererTalvor::Get();
  if (!local || !renderer || !picker) return;
  const Vector3 at = picker->GetPos();
  // The text is added twice: first in black, 0.1 to the side and 0.1 lower as a shadow, then in
  // its colour. Only the local player's picks show one.
  renderer->AddFloatingText(Vector3(at.x + 0.1f, at.y + 1.9f, at.z), text.c_str(), Vector4(0.0f, 0.0f, 0.0f, 1.0f),
                            2.0f, 0.3f);
  renderer->AddFloatingText(Vector3(at.x, at.y + 2.0f, at.z), text.c_str(), colour, 2.0f, 0.3f);
}

void PickupeableActor::PlaySoundAt(const char* name, const Vector3& at) {
  SoundManager* sounds = SoundManager::Get();
  if (auto* sound = dynamic_cast<Sound*>(sounds && name ? sounds->Find(name) : nullptr)) sound->Play3D(at, 0);
}

bool PickupeableActor::PickItem(Character* picker, int32_t itemType, int32_t slot, bool forced) {
  const int32_t slotIndex = PlayerSlotOf(picker);
  Game* game = Game::Get();
  auto* player = dynamic_cast<Player*>(picker);
  // Only players carry an inventory.
  if (slotIndex < 0 || !game || !player || !dynamic_cast<Inventory*>(player->GetInventory())) return false;
  // A network client takes nothing by its own distance test; a pick there needs forced.
  if (!forced && MapObjectsAuthority::IsNetworkClient()) return false;
  if (itemType < 0 || itemType >= ITEM_TYPE_COUNT) {
    CV_LOG(LOG_ERROR, "PickupeableActor::PickItem(364)->ERROR: %s", "%s", "Unknown item type");
    return false;
  }
  const bool local = slotIndex == game->GetLocalSlotIndex() || picker->GetNetworkID() == game->GetLocalPlayerId();
  PlayerSlot& playerSlot = game->GetSlot(slotIndex);
  // Stays -1 unless PickWeapon files a new weapon, so the message sent below names a slot only in
  // that case; more ammunition for a held weapon leaves it at -1.
  m_iLastWeaponSlot = -1;
  bool taken = false;
  switch (itemType) {
    case 1:
    case 2:
    case 3: {
      const float maximum = picker->GetMaxHealth();
      if (picker->GetHealth() >= maximum) {
        if (!m_bHealthNoticeShown) Notice(picker, local, GetBillboardText("HealthFull"), GREEN);
        m_bHealthNoticeShown = true;
        break;
      }
      // With a maximum of 200 and a health of 150, item 2 adds 100, and the sum of 250 is cut to
      // 200.
      const float share = static_cast<float>(HealthPercent(itemType)) / 100.0f;
      SetProperty(Variant(std::min(maximum, picker->GetHealth() + maximum * share)), picker, "Health");
      // Each kind says its own share.
      char text[96];
      std::snprintf(text, sizeof(text), "%s + %i%%", GetBillboardText("Health").c_str(), HealthPercent(itemType));
      Notice(picker, local, text, GREEN);
      if (local) PlaySoundAt("audio/characters/players/all/health.ogg", GetPos());
      taken = true;
      break;
    }
    case 4:
      if (playerSlot.uLives < 255) ++playerSlot.uLives;
      taken = true;
      break;
    case 5:
      // Once, the local picker too.
      playerSlot.AddUltraCharge(static_cast<float>(m_iAmount));
      taken = true;
      break;
    case 6:
      playerSlot.AddScore(1000);
      taken = true;
      break;
    case kWeaponItem:
      taken = PickWeapon(picker, local, slot);
      break;
    case kPowerUpItem:
      taken = PickPowerUp(picker, local, forced);
      break;
    case kGrenadeItem:
      taken = PickGrenade(picker, local);
      break;
    case 0:
      // "None" gives nothing and stays.
      break;
    default:
      taken = PickTurret(picker, local, itemType);
      break;
  }
  if (!taken) return false;
  SetEnabledValue(this, false);
  // The script runs with the picker as its object, whereas OnEnterScript runs with the item. The
  // item is already disabled by then.
  if (!m_sOnPickupScript.IsEmpty()) RunLua(m_sOnPickupScript.c_str(), picker);
  if (m_bOnPickupRemove && IsInScene())
    if (SceneManager* scenes = SceneManager::Get()) scenes->Remove(this);
  if (MapObjectsAuthority::IsOnlineHost())
    if (IPickupMessages* messages = ServiceSlot<IPickupMessages>::Get())
      messages->SendPickItem(GetNetworkID(), picker->GetNetworkID(), itemType, m_iLastWeaponSlot);
  // The respawn time counts from the pick, and disabling the item did not reset the timer.
  m_iPickupTimer = 0;
  m_bRespawnPending = true;
  return true;
}

bool PickupeableActor::PickWeapon(Character* picker, bool local, int32_t slot) {
  auto* player = dynamic_cast<Player*>(picker);
  auto* inventory = player ? dynamic_cast<Inventory*>(player->GetInventory()) : nullptr;
  WeaponManager* weapons = WeaponManager::Get();
  Weapon* weapon = weapons ? weapons->FindWeapon(WeaponManager::GetWeaponTypeNames()[m_iWeaponType]) : nullptr;
  if (!inventory || !weapon) return false;
  const int32_t key = weapon->GetSerial();
  auto* reload = weapon->GetReloadSound();
  // A negative reserve counts as 0 in the sum: reserve -1, clip 10 and a pick-up of 30 make a
  // total of 40. No weapon slot changes on this path.
  if (inventory->FindWeaponSlot(key) >= 0) {
    // Held already: its ammunition grows.
    if (AmmoStock* stock = inventory->FindAmmo(key))
      stock->SetTotal(std::max(stock->iReserve, 0) + stock->iClip + weapon->GetPickupAmmo());
    else
      inventory->AddAmmoStock(key, weapon->GetPickupAmmo(), weapon->GetMaxAmmo(), weapon->GetClipAmmo());
    char text[96];
    std::snprintf(text, sizeof(text), "%s +%i", GetBillboardText("Ammo").c_str(), weapon->GetPickupAmmo());
    Notice(picker, local, text, LIGHT_BLUE);
    if (reload) reload->PlayAt(picker->GetPos());
    return true;
  }
  inventory->AddAmmoStock(key, weapon->GetPickupAmmo(), weapon->GetMaxAmmo(), weapon->GetClipAmmo());
  Notice(picker, local, GetBillboardText(WeaponManager::GetWeaponTypeDisplayNames()[m_iWeaponType]), BLUE);
  // A slot of 0 or 1 from the caller is used as it is; Step passes -1 and leaves the choice to
  // this code.
  if (slot < 0 || slot > 1) {
    slot = inventory->GetFreeWeaponSlot();
    if (slot < 0) {
      const int32_t current = player->GetCurrentWeaponSlot();
      // With no slot free, the weapon in the current slot is replaced, except that slot 0 or no
      // current slot leads to slot 1. A weapon held in slot 0 therefore stays.
      slot = current == 0 || current < 0 ? 1 : current;
    }
  }
  // The player files it there (the weapon filed there before leaves with its
  // ammunition, thrown away when held) and holds it unless carrying a turret.
  player->PickUpWeapon(weapon, slot, picker->GetRunner().IsRunning(kCarryAction));
  m_iLastWeaponSlot = slot;
  return true;
}

bool PickupeableActor::PickPowerUp(Character* picker, bool local, bool forced) {
  Game* game = Game::Get();
  if (!forced && game) {
    // One bit per game slot, set for each character that gets the power-up: slots 0 and 2 give 5.
    // Eight bits are enough only while Game::SLOT_COUNT is at most 8.
    uint8_t mask = 0;
    // Runs over all slots before anything is granted, so characters out of reach are cleared too.
    // With forced, this whole block is skipped and only the text and the effect follow.
    for (int32_t i = 0; i < Game::SLOT_COUNT; ++i)
      if (PowerUp::Powerapeable* part = PowerUp::Of(game->GetSlot(i).GetCharacter())) part->ClearPowerUps();
    for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
      auto* character = dynamic_cast<Entity*>(game->GetSlot(i).GetCharacter());
      PowerUp::Powerapeable* part = PowerUp::Of(character);
      if (!character || !part) continue;
      // Unlike the reach test in Step, this distance includes the height. The picker gets no
      // special treatment and is granted the power-up by distance like the others.
      const Vector3 d = character->GetPos() - GetPos();
      if (d.x * d.x + d.y * d.y + d.z * d.z >= kPowerUpRadiusSquared) continue;
      part->AddPowerUp(m_iPowerUpType);
      mask |= static_cast<uint8_t>(1u << i);
    }
    m_uLastGrantMask = mask;
    if (MapObjectsAuthority::IsOnlineHost())
      if (IPickupMessages* messages = ServiceSlot<IPickupMessages>::Get())
        messages->SendGrantPowerUp(m_iPowerUpType, mask);
  }
  const PowerUpRecord& row = PowerUp::GetRow(m_iPowerUpType);
  // A row without a name falls back to the fixed type name.
  Notice(picker, local, row.sName.empty() ? POWER_UP_TYPE_NAMES[m_iPowerUpType] : row.sName, WHITE);
  if (!row.sStartEffect.empty())
    if (UserDataManager* templates = UserDataManager::Get())
      if (Resource* effectTemplate = templates->Find(row.sStartEffect.c_str()))
        if (IGameEffects* effects = GetGameEffects())
          if (Entity* effect = effects->CreateFromTemplate(effectTemplate, nullptr)) effect->SetPos(GetPos());
  return true;
}

bool PickupeableActor::PickGrenade(Character* picker, bool local) {
  auto* player = dynamic_cast<Player*>(picker);
  auto* inventory = player ? dynamic_cast<Inventory*>(player->GetInventory()) : nullptr;
  if (!inventory) return false;
  inventory->RefillGrenades(m_iGrenadeType);
  char name[96];
  std::snprintf(name, sizeof(name), "Grenade/%s", GRENADE_TYPE_NAMES[m_iGrenadeType]);
  if (WeaponManager* weapons = WeaponManager::Get())
    if (Weapon* grenade = weapons->FindWeapon(name)) SetProperty(Variant(static_cast<Scriptable*>(grenade)), picker, "Grenade");
  Notice(picker, local, GetBillboardText("GrenadeX5"), BLUE);
  PlaySoundAt(kGrenadeSounds[m_iGrenadeType], GetPos());
  static_assert(kGrenadesPerPick == Inventory::MAX_GRENADES, "a pick fills the grenades");
  return true;
}

bool PickupeableActor::PickTurret(Character* picker, bool local, int32_t itemType) {
  Actions::ActionRunner& runner = picker->GetRunner();
  // Refused while a turret is being carried or the carry action cannot start. Returning false
  // keeps the item in place for a later try.
  if (runner.IsRunning(kCarryAction) || !runner.CanRun(kCarryAction)) {
    if (!m_bHandsNoticeShown) Notice(picker, local, GetBillboardText("HandsFull"), GREEN);
    m_bHandsNoticeShown = true;
    return false;
  }
  // The second parameter numbers the turrets from 0: item type 13, "Turret/Tesla", becomes 3.
  const uint32_t params[2] = {static_cast<uint32_t>(kTurretType), static_cast<uint32_t>(itemType - 10)};
  runner.RequestAction(kCarryAction, params);
  Notice(picker, local, GetBillboardText("Turret"), BLUE);
  if (WeaponManager* weapons = WeaponManager::Get())
    if (Weapon* weapon = weapons->FindWeapon(ITEM_TYPE_NAMES[itemType]))
      if (auto* sound = dynamic_cast<SoundInstance*>(GetProperty(weapon, "ChangeSound").ToObject()))
        sound->PlayAt(picker->GetPos());
  return true;
}
