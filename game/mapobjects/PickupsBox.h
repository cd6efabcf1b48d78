// A breakable crate that drops pick-ups. Switched on, it plays its skinned
// model's appearing animation and turns solid half-way through it; then it
// breaks like any destroyable map actor. The deciding peer drops pick-ups
// from the box's item selection, more with more players near, and sends the
// drop (message 134) with its positions quantised; every peer, the deciding
// one included, places what the message says. The broken box fades, switches
// itself off and comes back after ReSpawnTime, taking back its pick-ups that
// nobody took.
#pragma once
#include <cstdint>
#include <vector>

#include "game/mapobjects/DropRecords.h"
#include "game/mapobjects/MapActor.h"

class BitStream;
namespace Corvane {
class SkinModelInstance;
}

class PickupsBox : public MapActor {
  CV_CLASS(PickupsBox, MapActor)
  CV_TYPE_NAME("PickupsBox")
  CV_MASTER(PickupsBox)

 public:
  static constexpr uint8_t ID_DROP_PICKUPS = 134;
  static constexpr int32_t SELECTION_SIZE = 4;
  // Ground distance within which a player counts as near (squared).
  static constexpr float NEAR_RADIUS_SQUARED = 900.0f;
  // Drop offsets are quantised over [-DROP_RANGE, DROP_RANGE] in 8 bits.
  static constexpr float DROP_RANGE = 4.0f;
  static constexpr int32_t BODY_GROUP = 4;
  static constexpr int32_t BODY_MASK = 58;

  // One dropped pick-up of a message.
  using DropRecord = ::DropRecord;

  const char* GetClassName() const override { return "PickupsBox"; }
  void RegisterProperties(const char* typeName) override;
  void WriteUserXML(Corvane::ITiXMLElement* element) override;
  bool IsSaveable() const override { return m_bSaveableFlag; }
  void UpdateLogic() override;
  void onAddToScene() override;
  void onRemoveFromScene() override;
  void Restart() override;
  int32_t OnHit(int32_t kind, void* record, int32_t extra) override;

  // Steps the box by seconds: switching on again, turning solid, the drop, the fade.
  void Step(float seconds);
  void SetEnabled(bool enabled);
  // Without a stream: decides a drop and sends it, then applies its own
  // message. With one (read past the box id): applies the drop it holds; a
  // message cut short or holding a value out of range is logged and changes
  // nothing (false).
  bool DropPickups(BitStream* stream);
  // The records of a drop message read past the box id; false (logged) when
  // it is cut short or holds a value out of range.
  static bool ReadDrop(BitStream& stream, std::vector<DropRecord>* records);
  // How many pick-ups a break drops with near players close: floor((near - 1)
  // x perExtraPlayer + amount), within 0..255.
  static int32_t DropCount(int32_t near, float amount, float perExtraPlayer);

  bool IsEnabled() const { return m_bEnabled; }
  bool IsSolid() const { return m_bIsSolid; }
  bool HasDropped() const { return m_bHasDropped; }
  bool GetRespawnHold() const { return m_bRespawnHold; }
  void SetRespawnHold(bool hold) { m_bRespawnHold = hold; }
  int64_t GetRespawnTimer() const { return m_iRespawnTimer; }
  const std::vector<int32_t>& GetDroppedPickupIds() const { return m_aDroppedPickupIds; }
  int32_t GetItemType(int32_t k) const { return m_aiItemType[k & 3]; }
  int32_t GetWeaponType(int32_t k) const { return m_aiWeaponType[k & 3]; }
  int32_t GetPowerUpType(int32_t k) const { return m_aiPowerUpType[k & 3]; }
  int32_t GetGrenadeType(int32_t k) const { return m_aiGrenadeType[k & 3]; }

  void SetEnabledCB(const Corvane::Variant* value, uint32_t element);
  void SetSaveableCB(const Corvane::Variant* value, uint32_t element);
  void SetItemTypeCB(const Corvane::Variant* value, uint32_t element);
  void SetWeaponTypeCB(const Corvane::Variant* value, uint32_t element);
  void SetPowerUpTypeCB(const Corvane::Variant* value, uint32_t element);
  void SetGrenadeTypeCB(const Corvane::Variant* value, uint32_t element);

 private:
  // The first resource slot's skinned model instance, or null.
  Corvane::SkinModelInstance* GetAppearingModel() const;
  // Shows the skinned model's first sub-mesh and plays its animation 0 from the start.
  void StartAppearing();
  // Fills the slots the scene left empty with the box's own resources.
  void ApplyDefaults();
  void BecomeSolid();
  bool IsBroken() const;
  // Applies records (already checked).
  void PlaceDrop(const std::vector<DropRecord>& records);

  bool m_bInitialState = false;
  bool m_bEnabled = false;
  float m_fReSpawnTime = -1.0f;
  float m_fAmount = 1.0f;
  float m_fAdditionalPerExtraPlayer = 0.0f;
  bool m_bSaveableFlag = true;
  int32_t m_aiItemType[SELECTION_SIZE] = {};
  int32_t m_aiWeaponType[SELECTION_SIZE] = {};
  int32_t m_aiPowerUpType[SELECTION_SIZE] = {};
  int32_t m_aiGrenadeType[SELECTION_SIZE] = {};

  bool m_bIsSolid = false;
  bool m_bHasDropped = false;
  bool m_bRespawnHold = false;
  int64_t m_iRespawnTimer = 0;
  std::vector<int32_t> m_aDroppedPickupIds;
};
