#include "game/mapobjects/PickupeableActor.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/mapobjects/MapObjectsAuthority.h"

using namespace Corvane;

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

const char* const PickupeableActor::WEAPON_TYPE_NAMES[] = {
    "AK47",         "Cluster_Bomber/1_Launcher", "Desert_Eagle",      "Explosive_Crossbow/1_Launcher",
    "Flamethrower", "Frag_Bomber/1_Launcher",    "Freezing_Spray",    "Friendless_Talvor/1_Launcher",
    "Gravity/1_Launcher", "Healing_Gun",         "Itaka",             "Laser",
    "Minigun",      "Mutilator",                 "Rocket_Launcher/1_Launcher", "Sniper_Rifle",
    "Tesla_Gun/1_Launcher", nullptr};

const char* const PickupeableActor::POWER_UP_TYPE_NAMES[] = {
    "RATE_OF_FIRE_UP", "ACCURACY_UP", "WEAPON_DAMAGE_UP", "MELEE_DAMAGE_UP", "REPEL_AMMO",      "SPEED_UP",
    "AIMING_SPEED_UP", "REVENGE_EXPLOSION", "ARMOR",      "REGENERATION_UP", "SCORE_UP",        "ULTRA_CHARGE_UP",
    nullptr};

const char* const PickupeableActor::GRENADE_TYPE_NAMES[] = {"Standard/1_Throwable", "Burn/1_Throwable",
                                                            "Freeze/1_Throwable", "Stun/1_Throwable", nullptr};

namespace {

constexpr int32_t kHealingGun = 9;
constexpr float kNoticePeriod = 4.0f;

void RunLua(const char* text, PluginNode* self) {
  if (IScriptHost* host = GetScriptHost()) host->RunString(text, self, 0, 0.0f);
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
  const int32_t type = value->ToEnum(names);
  if (type < 0 || type >= count) {
    CV_LOG(LOG_ERROR, "PickupeableActor::Set->ERROR: %s", "No %s %i", what, type);
    return false;
  }
  *field = type;
  return true;
}

void PickupeableActor::SetItemTypeCB(const Variant* value, uint32_t) {
  int32_t type = m_iItemType;
  if (SetBounded(value, ITEM_TYPE_NAMES, ITEM_TYPE_COUNT, "item type", &type)) SetItemType(type);
}

void PickupeableActor::SetWeaponTypeCB(const Variant* value, uint32_t) {
  SetBounded(value, WEAPON_TYPE_NAMES, WEAPON_TYPE_COUNT, "weapon type", &m_iWeaponType);
}

void PickupeableActor::SetPowerUpTypeCB(const Variant* value, uint32_t) {
  SetBounded(value, POWER_UP_TYPE_NAMES, POWER_UP_TYPE_COUNT, "power-up type", &m_iPowerUpType);
}

void PickupeableActor::SetGrenadeTypeCB(const Variant* value, uint32_t) {
  SetBounded(value, GRENADE_TYPE_NAMES, GRENADE_TYPE_COUNT, "grenade type", &m_iGrenadeType);
}

void PickupeableActor::SetTimeToLiveCB(const Variant* value, uint32_t) {
  if (!value) return;
  const float seconds = value->ToFloat();
  m_iPickupTimer = 0;
  m_fTimeToLive = seconds > 0.0f ? seconds : -1.0f;
}

void PickupeableActor::SetItemType(int32_t type) {
  if (type < 0 || type >= ITEM_TYPE_COUNT) {
    CV_LOG(LOG_ERROR, "PickupeableActor::SetItemType->ERROR: %s", "%s", "Unknown item type");
    return;
  }
  m_iItemType = type;
  m_iPickupTimer = 0;
  if (m_bInitialState) SetEnabledValue(this, true);
}

void PickupeableActor::SetEnabledCB(const Variant* value, uint32_t) {
  if (!value) return;
  const bool enabled = value->ToBool();
  if (enabled == m_bEnabled) return;
  m_bEnabled = enabled;
  SetScale(enabled ? Vector3(1.0f, 1.0f, 1.0f) : Vector3(0.0f, 0.0f, 0.0f));
  if (enabled) m_iPickupTimer = 0;
}

void PickupeableActor::SetEnabledValue(PickupeableActor* pickup, bool enabled) {
  if (!pickup) return;
  const Variant value(enabled);
  pickup->SetEnabledCB(&value, 0);
}

// ---------------------------------------------------------------- life cycle

void PickupeableActor::onAddToScene() {
  if (Game* game = Game::Get()) game->RegisterItem(this);
  MapActor::onAddToScene();
  SetActivationType(ACTIVATION_ALWAYS_ACTIVE);
  SetEnabledValue(this, m_bInitialState);
  m_bRespawnPending = false;
  if (!m_sOnEnterScript.IsEmpty()) RunLua(m_sOnEnterScript.c_str(), this);
}

void PickupeableActor::onRemoveFromScene() {
  if (Game* game = Game::Get()) game->UnRegisterItem(this);
  MapActor::onRemoveFromScene();
}

void PickupeableActor::Restart() {
  m_iPickupTimer = 0;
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
  const bool authority = MapObjectsAuthority::IsAuthority();
  if (!m_bEnabled) {
    if (m_bIsDrop) {
      if (IsInScene())
        if (SceneManager* scenes = SceneManager::Get()) scenes->Remove(this);
    } else if (m_bRespawnPending && authority && m_fReSpawnTime > 0.0f && MicrosecondsExceed(timer, m_fReSpawnTime)) {
      SetEnabledValue(this, true);
    }
    return;
  }
  if (m_fTimeToLive > 0.0f && MicrosecondsReach(timer, m_fTimeToLive) && authority) {
    SetEnabledValue(this, false);
    return;
  }
  if (m_iItemType == 7 && m_iWeaponType == kHealingGun) SetItemType(1);
  if (Game* game = Game::Get()) {
    for (int32_t i = 0; i < Game::SLOT_COUNT && m_bEnabled; ++i) {
      auto* character = dynamic_cast<Character*>(game->GetSlot(i).GetCharacter());
      if (!character) continue;
      const float dx = character->GetPos().x - GetPos().x, dz = character->GetPos().z - GetPos().z;
      if (dx * dx + dz * dz < PICK_RADIUS_SQUARED) PickItem(character, m_iItemType, -1, false);
    }
  }
  if (!m_bEnabled) return;
  const float t = MicrosecondsToSeconds(timer);
  SetRot(QuaternionFromEulerDegrees(0.0f, std::fmod(t * 360.0f, 360.0f), 0.0f));
  m_fNoticeTimer += seconds;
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

bool PickupeableActor::PickItem(Character* picker, int32_t itemType, int32_t slot, bool forced) {
  (void)slot;
  const int32_t slotIndex = PlayerSlotOf(picker);
  Game* game = Game::Get();
  if (slotIndex < 0 || !game) return false;
  if (!forced && MapObjectsAuthority::IsNetworkClient()) return false;
  if (itemType < 0 || itemType >= ITEM_TYPE_COUNT) {
    CV_LOG(LOG_ERROR, "PickupeableActor::PickItem->ERROR: %s", "%s", "Unknown item type");
    return false;
  }
  PlayerSlot& playerSlot = game->GetSlot(slotIndex);
  bool taken = false;
  switch (itemType) {
    case 1:
    case 2:
    case 3: {
      const float share = itemType == 1 ? 0.35f : itemType == 2 ? 0.5f : 1.0f;
      const float maximum = picker->GetMaxHealth();
      if (picker->GetHealth() >= maximum) {
        // The local player is told once per notice period.
        m_bHealthNoticeShown = true;
        break;
      }
      SetProperty(Variant(std::min(maximum, picker->GetHealth() + maximum * share)), picker, "Health");
      taken = true;
      break;
    }
    case 4:
      if (playerSlot.uLives < 255) ++playerSlot.uLives;
      taken = true;
      break;
    case 5:
      playerSlot.fUltraCharge += static_cast<float>(m_iAmount);
      taken = true;
      break;
    case 6:
      playerSlot.iScore += 1000;
      taken = true;
      break;
    default:
      // Weapons, power-ups, grenades and turrets need the player's inventory.
      break;
  }
  if (!taken) return false;
  SetEnabledValue(this, false);
  if (!m_sOnPickupScript.IsEmpty()) RunLua(m_sOnPickupScript.c_str(), picker);
  if (m_bOnPickupRemove && IsInScene())
    if (SceneManager* scenes = SceneManager::Get()) scenes->Remove(this);
  m_iPickupTimer = 0;
  m_bRespawnPending = true;
  return true;
}
