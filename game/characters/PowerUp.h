// Power-ups: the twelve rows of the power-up table (filled by the game's start
// script through gGame.SetPowerUps) and the part of a player that keeps its
// active power-ups, their time left and the factors they multiply.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {
class PluginNode;
class Struct;
}

struct PowerUpRecord {
  std::string sName;
  int32_t iEffectCode = 0;
  float fFactor = 1.0f;
  float fDuration = 10.0f;
  float fValue = 10.0f;
  std::string sStartEffect;
  std::string sSecondEffect;
  std::vector<std::string> aAttachedEffects;
  std::vector<std::string> aAttachBones;
};

class PowerUp {
 public:
  class Powerapeable;
  static constexpr int32_t TYPE_COUNT = 12;
  enum Type : int32_t {
    RATE_OF_FIRE_UP,
    ACCURACY_UP,
    WEAPON_DAMAGE_UP,
    MELEE_DAMAGE_UP,
    REPEL_AMMO,
    SPEED_UP,
    AIMING_SPEED_UP,
    REVENGE_EXPLOSION,
    ARMOR,
    REGENERATION_UP,
    SCORE_UP,
    ULTRA_CHARGE_UP,
  };
  // The values a row's effect code multiplies (each its type's number plus one).
  enum EffectCode : int32_t {
    EFFECT_NONE = 0,
    EFFECT_RATE_OF_FIRE = 1,
    EFFECT_ACCURACY = 2,
    EFFECT_WEAPON_DAMAGE = 3,
    EFFECT_MELEE_DAMAGE = 4,
    EFFECT_REPEL = 5,
    EFFECT_SPEED = 6,
    EFFECT_AIMING_SPEED = 7,
    EFFECT_REVENGE = 8,
    EFFECT_ARMOR = 9,
    EFFECT_REGENERATION = 10,
    EFFECT_SCORE = 11,
    EFFECT_ULTRA_CHARGE = 12,
  };
  // Null-ended names of the types, in order.
  static const char* const TYPE_NAMES[];

  // Rows 0 to 11 from the entries "1" to "12" of table, up to the first missing
  // one. A factor that is not finite or is negative, or an effect code outside
  // 0..12, is refused (logged, naming the value): the row keeps 1.0 or code 0.
  static void LoadPowerUps(const Corvane::Struct& table);
  static const PowerUpRecord& GetRow(int32_t type);
  static bool IsValidType(int32_t type) { return type >= 0 && type < TYPE_COUNT; }
  // Message 135 (grant power-up) as received: the players of the mask (bit n =
  // player slot n) lose their power-ups and get the type. A type outside
  // 0..11 is refused (logged) and changes nothing; false then.
  static bool OnGrantPowerUp(int32_t type, uint8_t playerMask, Powerapeable* const players[4]);
  // Every row back to the values of a missing key (tests and a new game data set).
  static void ResetTable();
  // The power-up part of an actor (a player carries one); null for anything else.
  static Powerapeable* Of(const Corvane::PluginNode* actor);

  // The power-up part of a player.
  class Powerapeable {
   public:
    struct Active {
      int32_t iType;
      float fTimeLeft;
    };

    virtual ~Powerapeable() = default;
    virtual void OnPowerUpStart(int32_t type) = 0;
    virtual void OnPowerUpEnd(int32_t type) = 0;

    // Starts the type for its row's duration unless it is active already;
    // a type outside 0..11 is refused (logged).
    bool AddPowerUp(int32_t type);
    // dt seconds pass; ended power-ups are ended in order.
    void UpdatePowerUps(float dt);
    void ClearPowerUps();
    // The product of the factors of the active power-ups with that effect code.
    float GetPowerUpFactor(int32_t effectCode) const;
    uint32_t GetActiveMask() const { return m_uActiveMask; }
    const std::vector<Active>& GetActive() const { return m_aActive; }

   private:
    std::vector<Active> m_aActive;
    uint32_t m_uActiveMask = 0;
  };
};
