/*
 * Runs a box that appears with an animation, turns solid halfway through it, and drops randomly
 * chosen pick-ups once broken. Step drives the cycle: off and counting towards the respawn,
 * appearing, solid, broken, then off again when the broken mesh has faded. SetEnabledCB is the one
 * place that switches between on and off, so it also resets the state the next round needs. The
 * deciding peer rolls a drop, writes it as a message and places it by reading that message back,
 * the same path a received drop takes. The pick-ups placed are remembered by serial until the box
 * next switches on.
 */
#include "game/mapobjects/PickupsBox.h"

#include "game/weapons/Weapon.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/foundation/BitStream.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/models/MeshResource.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "engine/resources/NetworkSession.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/UserData.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/actions/ActionNetwork.h"
#include "game/mapobjects/MapObjectsAuthority.h"
#include "game/mapobjects/PickupeableActor.h"
#include "platform/os/Os.h"

using namespace Corvane;

namespace {

// These three repeat ITEM_WEAPON, ITEM_POWER_UP and ITEM_GRENADE of PickupeableActor and must stay
// equal to them, because the item types compared here are handed to pick-ups unchanged.
constexpr int32_t kItemWeapon = 7;
constexpr int32_t kItemPowerUp = 8;
constexpr int32_t kItemGrenade = 9;
// Writer and reader both use this width. kRecordBits counts 8 bits for each offset, so it has to
// change together with this value.
constexpr uint32_t kDropOffsetBits = 8;
// Id, item and two offsets; the extra byte comes on top for items 7 to 9.
constexpr size_t kRecordBits = 16 + 8 + 8 + 8;

constexpr const char* kDefaultModel = "Items/Pickup_box_1";
constexpr const char* kDefaultBody = "Physic/Box";
constexpr const char* kDefaultMesh = "models/Pickup_box_1/pickup_box_destroy.obj";
constexpr const char* kDefaultExplosion = "FX/Items/Pickup_box_explosion";

// The number of names of an extra value of item type, 0 for other items.
int32_t ExtraCount(int32_t item) {
  switch (item) {
    case kItemWeapon:
      return PickupeableActor::WEAPON_TYPE_COUNT;
    case kItemPowerUp:
      return PickupeableActor::POWER_UP_TYPE_COUNT;
    case kItemGrenade:
      return PickupeableActor::GRENADE_TYPE_COUNT;
    default:
      return 0;
  }
}

// Without a manager the result is null, so ApplyDefaults then passes a null object to the resource
// setter.
Scriptable* FindMaster(ResourceManager* manager, const char* name) {
  return manager ? manager->Find(name) : nullptr;
}

// An element of one of the selection lists from a name or a number; values
// outside the list are logged and refused.
bool SelectionValue(const Variant* value, const char* const* names, int32_t count, const char* what, int32_t* out) {
  if (!value) return false;
  const int32_t index = value->ToEnum(names);
  if (index < 0 || index >= count) {
    CV_LOG(LOG_ERROR, "PickupsBox::SetSelectionCB->ERROR: %s", "No %s %i", what, index);
    return false;
  }
  *out = index;
  return true;
}

}  // namespace

// The base class registers first, then the box adds its own properties. The defaults at the end
// are plain assignments that bypass the setters, so no event is sent and no model is touched here.
void PickupsBox::RegisterProperties(const char* typeName) {
  MapActor::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset, uint32_t count = 1, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, count, setter));
  };
  add(PT_BOOL, "InitialState", CV_OFFSET(m_bInitialState));
  add(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1, MakeSetter(&PickupsBox::SetEnabledCB));
  add(PT_FLOAT, "ReSpawnTime", CV_OFFSET(m_fReSpawnTime));
  add(PT_FLOAT, "Amount", CV_OFFSET(m_fAmount));
  add(PT_FLOAT, "AdditionalPerExtraPlayer", CV_OFFSET(m_fAdditionalPerExtraPlayer));
  add(PT_BOOL, "Saveable", CV_OFFSET(m_bSaveableFlag), 1, MakeSetter(&PickupsBox::SetSaveableCB));
  RegisterProperty(typeName, PropertyInfo::Group("Items Selection"));
  // The four lists run in parallel: element k of ItemType is one possible drop, and element k of
  // the list belonging to that type says which weapon, power-up or grenade it is. The setters
  // receive k as their element argument.
  add(PT_ENUM, "ItemType", CV_OFFSET(m_aiItemType), SELECTION_SIZE, MakeSetter(&PickupsBox::SetItemTypeCB));
  add(PT_ENUM, "WeaponType", CV_OFFSET(m_aiWeaponType), SELECTION_SIZE, MakeSetter(&PickupsBox::SetWeaponTypeCB));
  add(PT_ENUM, "PowerUpType", CV_OFFSET(m_aiPowerUpType), SELECTION_SIZE, MakeSetter(&PickupsBox::SetPowerUpTypeCB));
  add(PT_ENUM, "GrenadeType", CV_OFFSET(m_aiGrenadeType), SELECTION_SIZE, MakeSetter(&PickupsBox::SetGrenadeTypeCB));
  m_bInitialState = m_bEnabled = false;
  // A respawn time of zero or less means the box never comes back by itself, since Step asks for a
  // value above 0.
  m_fReSpawnTime = -1.0f;
  m_fAmount = 1.0f;
  m_fAdditionalPerExtraPlayer = 0.0f;
  m_bSaveableFlag = true;
}

// A switched-off box has scale zero from SetEnabledCB. Full scale is put back before the base
// class writes, so that the zero does not end up in the saved element.
void PickupsBox::WriteUserXML(ITiXMLElement* element) {
  SetScale(Vector3(1.0f, 1.0f, 1.0f));
  MapActor::WriteUserXML(element);
}

// ---------------------------------------------------------------- setters

void PickupsBox::SetSaveableCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_bSaveableFlag = value->ToBool();
  m_bSaveable = m_bSaveableFlag;
}

void PickupsBox::SetItemTypeCB(const Variant* value, uint32_t element) {
  if (element < SELECTION_SIZE)
    SelectionValue(value, PickupeableActor::ITEM_TYPE_NAMES, PickupeableActor::ITEM_TYPE_COUNT, "ItemType",
                   &m_aiItemType[element]);
}

// The bound here is PICKUP_WEAPON_COUNT, while ReadDropRecords checks against
// PickupeableActor::WEAPON_TYPE_COUNT. The first must not exceed the second, or a selectable
// weapon would make the whole drop message be refused.
void PickupsBox::SetWeaponTypeCB(const Variant* value, uint32_t element) {
  if (element < SELECTION_SIZE)
    SelectionValue(value, WeaponManager::GetWeaponTypeNames(), WeaponManager::PICKUP_WEAPON_COUNT, "WeaponType",
                   &m_aiWeaponType[element]);
}

void PickupsBox::SetPowerUpTypeCB(const Variant* value, uint32_t element) {
  if (element < SELECTION_SIZE)
    SelectionValue(value, PickupeableActor::POWER_UP_TYPE_NAMES, PickupeableActor::POWER_UP_TYPE_COUNT, "PowerUpType",
                   &m_aiPowerUpType[element]);
}

void PickupsBox::SetGrenadeTypeCB(const Variant* value, uint32_t element) {
  if (element < SELECTION_SIZE)
    SelectionValue(value, PickupeableActor::GRENADE_TYPE_NAMES, PickupeableActor::GRENADE_TYPE_COUNT, "GrenadeType",
                   &m_aiGrenadeType[element]);
}

// Goes through the property callback, so that switching from code has the same side effects as
// setting the property.
void PickupsBox::SetEnabled(bool enabled) {
  const Variant value(enabled);
  SetEnabledCB(&value, 0);
}

SkinModelInstance* PickupsBox::GetAppearingModel() const { return dynamic_cast<SkinModelInstance*>(m_apResources[0]); }

// Everything below the switchedOn block also runs when the value does not change: setting an
// enabled box to enabled restarts its appearance and arms a new drop. In either case the box ends
// up not solid, with collision group 0 and its breakable mesh at scale zero; BecomeSolid undoes
// that later.
void PickupsBox::SetEnabledCB(const Variant* value, uint32_t) {
  if (!value) return;
  const bool enabled = value->ToBool();
  // Must be worked out before m_bEnabled is overwritten, as it compares the old state with the new
  // one.
  const bool switchedOn = enabled && !m_bEnabled;
  m_bEnabled = enabled;
  if (switchedOn) {
    // What the last break dropped and nobody took goes.
    SceneManager* scenes = SceneManager::Get();
    // Pick-ups are looked up by serial because they can have left the scene since the drop. A
    // stored pointer could dangle here.
    for (int32_t id : m_aDroppedPickupIds) {
      Entity* object = nullptr;
      if (scenes) scenes->FindById(id, &object);
      PickupeableActor::SetEnabledValue(dynamic_cast<PickupeableActor*>(object), false);
    }
    m_aDroppedPickupIds.clear();
  }
  SetScale(enabled ? Vector3(1.0f, 1.0f, 1.0f) : Vector3(0.0f, 0.0f, 0.0f));
  if (m_apResources[1] && m_apResources[1]->FindProperty("Enabled"))
    SetProperty(Variant(enabled), m_apResources[1], "Enabled");
  INetworkSession* session = GetNetworkSession();
  Game* game = Game::Get();
  // Only a host in a running game reports the switch, so setting up a level sends nothing. The
  // value is 1 for on and 0 for off, or -1 when the box has no valid network id.
  if (session && session->IsHost() && game && game->GetState() == GS_GAME)
    if (Actions::IActionSender* sender = Actions::GetActionSender())
      sender->SendGameEvent(5, m_iNetworkID, m_iNetworkID < 0 ? -1 : (enabled ? 1 : 0));
  ResetDestruction();
  if (m_pDestroyablePhysicBody) SetPhysicBodyColGroup(0, m_pDestroyablePhysicBody);
  m_bIsSolid = false;
  m_bObjectiveLock = true;
  if (enabled) {
    // Arms the next drop. Step drops once per appearance and sets this flag afterwards.
    m_bHasDropped = false;
    StartAppearing();
  }
  if (auto* mesh = dynamic_cast<TransformableEntityResourceInstance*>(m_apDestroyableMeshes[0])) {
    mesh->SetScale(Vector3(0.0f, 0.0f, 0.0f));
    mesh->Update();
  }
}

// ---------------------------------------------------------------- life cycle

void PickupsBox::StartAppearing() {
  if (SkinModelInstance* model = GetAppearingModel()) {
    Variant flags(int32_t(1)), result;
    model->SetMeshRenderFlagsFN(&result, 1, &flags);
    model->PlayAnimation(0, 0.0f, false, 0.0f);
  }
}

// Each default is used only where the slot is still empty, so resources chosen in the level
// survive. The explosion, repel and health values belong to the default mesh and are set only
// along with it. Size, position and column mask of the body are set in either case.
void PickupsBox::ApplyDefaults() {
  if (!m_apResources[0]) {
    const Variant model(FindMaster(SkinModelManager::Get(), kDefaultModel));
    SetResourceCB(&model, 0);
    if (SkinModelInstance* instance = GetAppearingModel()) {
      Variant flags(int32_t(0)), result;
      instance->SetMeshRenderFlagsFN(&result, 1, &flags);
      // The box was switched on before it had its model: it appears now, or
      // it would never turn solid.
      if (m_bEnabled && !m_bIsSolid) StartAppearing();
    }
  }
  if (!m_pDestroyablePhysicBody) {
    const Variant body(FindMaster(PhysicManager::Get(), kDefaultBody));
    SetDestroyablePhysicBodyCB(&body, 0);
  }
  if (!m_apDestroyableMeshes[0]) {
    const Variant mesh(FindMaster(MeshResourceManager::Get(), kDefaultMesh));
    SetDestroyableMeshCB(&mesh, 0);
    if (auto* instance = dynamic_cast<TransformableEntityResourceInstance*>(m_apDestroyableMeshes[0]))
      instance->SetScale(Vector3(0.0f, 0.0f, 0.0f));
    m_bExplodable = true;
    m_fExplodeDelay = 0.05f;
    const Variant effect(FindMaster(UserDataManager::Get(), kDefaultExplosion));
    SetToExplodeEffectCB(&effect, 0);
    m_fRepelFactor = 275.0f;
    m_fInitialHealth = m_fHealth = 10.0f;
  }
  if (m_pDestroyablePhysicBody) {
    // A cube of 1.2 centred at height 0.6 reaches from 0 to 1.2, so it stands on the box's origin.
    // BecomeSolid replaces these values when the model has a usable bounding box.
    SetProperty(Variant(Vector3(1.2f, 1.2f, 1.2f)), m_pDestroyablePhysicBody, "Size");
    SetProperty(Variant(Vector3(0.0f, 0.6f, 0.0f)), m_pDestroyablePhysicBody, "Pos");
    SetPhysicBodyColGroup(m_bEnabled ? BODY_GROUP : 0, m_pDestroyablePhysicBody);
    SetProperty(Variant(BODY_MASK), m_pDestroyablePhysicBody, "ColMask");
  }
}

// SetEnabled comes before ApplyDefaults, so a box without its own model is switched on while the
// slot is empty; ApplyDefaults makes up for the missed appearance. Health is restored from the
// initial value first, and ApplyDefaults overrides both with 10 if it has to supply the mesh.
void PickupsBox::onAddToScene() {
  if (Game* game = Game::Get()) game->RegisterItem(this);
  MapActor::onAddToScene();
  SetActivationType(ACTIVATION_ALWAYS_ACTIVE);
  SetEnabled(m_bInitialState);
  m_fHealth = m_fInitialHealth;
  SetProperty(Variant(true), this, "Destroyable");
  ApplyDefaults();
}

void PickupsBox::onRemoveFromScene() {
  if (Game* game = Game::Get()) game->UnRegisterItem(this);
  MapActor::onRemoveFromScene();
}

void PickupsBox::Restart() {
  SetEnabled(m_bInitialState);
  MapActor::Restart();
}

int32_t PickupsBox::OnHit(int32_t kind, void* record, int32_t extra) {
  // A switched-off box takes no hit and answers 0, so it cannot be damaged while it waits for its
  // respawn.
  return m_bEnabled ? MapActor::OnHit(kind, record, extra) : 0;
}

// ---------------------------------------------------------------- update

void PickupsBox::UpdateLogic() {
  MapActor::UpdateLogic();
  Step(FrameSeconds());
}

// Hands over from the appearing model to the breakable mesh: the model's render flags are cleared,
// the mesh gets full scale and the body gets its collision group back. Without a body the method
// stops after the mesh, as the rest only fits the body to the model.
void PickupsBox::BecomeSolid() {
  m_bIsSolid = true;
  m_bObjectiveLock = false;
  if (auto* mesh = dynamic_cast<TransformableEntityResourceInstance*>(m_apDestroyableMeshes[0]))
    mesh->SetScale(Vector3(1.0f, 1.0f, 1.0f));
  if (!m_pDestroyablePhysicBody) return;
  if (SkinModelInstance* model = GetAppearingModel()) {
    Variant flags(int32_t(0)), result;
    model->SetMeshRenderFlagsFN(&result, 1, &flags);
    if (SkinModel* master = model->GetSkinModel()) {
      const BoundingBox box = master->GetBoundingBox();
      const Vector3 size = box.vMax - box.vMin;
      // A box that is flat on some axis is ignored and the body keeps its earlier size. Otherwise
      // corners (-0.5, 0, -0.5) and (0.5, 1, 0.5) give size (1, 1, 1) and centre (0, 0.5, 0).
      if (size.x > 0.0f && size.y > 0.0f && size.z > 0.0f) {
        SetProperty(Variant(size), m_pDestroyablePhysicBody, "Size");
        SetProperty(Variant((box.vMin + box.vMax) * 0.5f), m_pDestroyablePhysicBody, "Pos");
      }
    }
  }
  SetPhysicBodyColGroup(m_bEnabled ? BODY_GROUP : 0, m_pDestroyablePhysicBody);
  SetProperty(Variant(BODY_MASK), m_pDestroyablePhysicBody, "ColMask");
}

bool PickupsBox::IsBroken() const {
  // A box without a breakable mesh is broken when its health is gone.
  return m_apDestroyableMeshes[0] ? m_aBreakers[0].IsAllBroken() : m_fHealth <= 0.0f;
}

void PickupsBox::Step(float seconds) {
  // The timer counts whole microseconds, so a frame of 0.016 s adds 16000. The product is taken in
  // double to keep the rounding of float out of it.
  const auto micros = static_cast<int64_t>(static_cast<double>(seconds) * 1000000.0);
  if (!m_bEnabled) {
    // Only the deciding peer counts towards the respawn, and not while m_bRespawnHold is set. The
    // others leave the switching on to it.
    if (m_bRespawnHold || !MapObjectsAuthority::IsAuthority()) return;
    m_iRespawnTimer += micros;
    // The timer is signed but MicrosecondsExceed is given an unsigned value, so a negative timer
    // is raised to 0 first; cast directly it would look like a huge elapsed time.
    if (m_fReSpawnTime > 0.0f && MicrosecondsExceed(static_cast<uint64_t>(std::max<int64_t>(m_iRespawnTimer, 0)),
                                                    m_fReSpawnTime))
      SetEnabled(true);
    return;
  }
  if (!m_bIsSolid) {
    SkinModelInstance* model = GetAppearingModel();
    // Without an appearing animation (no model, or none loaded with one) the box is solid at once.
    const float duration = model ? model->GetAnimationDuration(0) : 0.0f;
    // With an animation of 2 s the box turns solid at 1 s. A model that is not loaded yet and
    // reports duration 0 matches neither case, so the box waits for it instead of turning solid
    // too early.
    if (!model || (model->IsLoaded() && duration <= 0.0f) ||
        (duration > 0.0f && model->GetAnimationTime(0) >= duration * 0.5f))
      BecomeSolid();
  }
  if (!IsBroken()) return;
  // Time already counts while the broken box fades. As DropPickups sets the timer to 0, the
  // respawn time runs from the drop and not from the moment the box switches off.
  m_iRespawnTimer += micros;
  if (auto* mesh = dynamic_cast<MeshResourceInstance*>(m_apDestroyableMeshes[0]))
    if (auto* material = dynamic_cast<MaterialInstance*>(GetProperty(mesh, "Material").ToObject());
        material && material->GetAlpha() < 0.1f) {
      SetEnabled(false);
      return;
    }
  if (!m_bHasDropped && MapObjectsAuthority::IsAuthority()) {
    DropPickups(nullptr);
    // Set whatever DropPickups returned, so a box with nothing to drop is not rolled again each
    // frame.
    m_bHasDropped = true;
  }
}

// ---------------------------------------------------------------- drops

int32_t PickupsBox::DropCount(int32_t near, float amount, float perExtraPlayer) {
  const double count = std::floor(static_cast<double>(near - 1) * perExtraPlayer + amount);
  // Written as a negated comparison so that NaN also ends up as 0. The upper limit of 255 is what
  // the count byte of the message can hold.
  if (!(count > 0.0)) return 0;
  return count > 255.0 ? 255 : static_cast<int32_t>(count);
}

// Writes the count byte and then the records, without the id of the box, which the caller writes
// in front. The order of fields must match ReadDropRecords exactly, since nothing in the stream
// marks them.
void WriteDropRecords(BitStream& stream, const std::vector<DropRecord>& records) {
  const size_t count = std::min<size_t>(records.size(), 255);
  stream.WriteU8(static_cast<uint8_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const DropRecord& record = records[i];
    stream.WriteU16(static_cast<uint16_t>(record.iNetworkId));
    stream.WriteU8(static_cast<uint8_t>(record.iItemType));
    if (ExtraCount(record.iItemType)) stream.WriteU8(static_cast<uint8_t>(record.iExtra));
    WriteQuantizedFloat(record.fDx, -PickupsBox::DROP_RANGE, PickupsBox::DROP_RANGE, kDropOffsetBits, stream);
    WriteQuantizedFloat(record.fDz, -PickupsBox::DROP_RANGE, PickupsBox::DROP_RANGE, kDropOffsetBits, stream);
  }
}

// Records are collected in a local vector and swapped out only when all of them were read, so a
// refused message leaves the caller's vector untouched. Both records and why may be null.
bool ReadDropRecords(BitStream& stream, std::vector<DropRecord>* records, const char** why) {
  auto refuse = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  constexpr float range = PickupsBox::DROP_RANGE;
  uint8_t count = 0;
  if (!stream.ReadU8(&count)) return refuse("a drop message without its count");
  // Rejects an impossible count before memory is reserved. It uses the smallest record of 40 bits:
  // 3 records need at least 120 unread bits. Extra bytes are not included, so each read below
  // still checks for the end.
  if (static_cast<size_t>(count) * kRecordBits > stream.GetNumberOfUnreadBits())
    return refuse("a drop message with more records than it holds");
  std::vector<DropRecord> read;
  read.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    DropRecord record;
    uint16_t id = 0;
    uint8_t item = 0, extra = 0;
    if (!stream.ReadU16(&id) || !stream.ReadU8(&item)) return refuse("a drop message cut short");
    if (item >= PickupeableActor::ITEM_TYPE_COUNT) return refuse("a drop of an unknown item type");
    if (const int32_t names = ExtraCount(item)) {
      if (!stream.ReadU8(&extra)) return refuse("a drop message cut short");
      if (extra >= names) return refuse("a dropped weapon, power-up or grenade type out of range");
    }
    record.iNetworkId = id;
    record.iItemType = item;
    record.iExtra = extra;
    if (!ReadQuantizedFloat(-range, range, kDropOffsetBits, stream, &record.fDx) ||
        !ReadQuantizedFloat(-range, range, kDropOffsetBits, stream, &record.fDz))
      return refuse("a drop message cut short");
    read.push_back(record);
  }
  if (records) records->swap(read);
  return true;
}

bool PickupsBox::ReadDrop(BitStream& stream, std::vector<DropRecord>* records) {
  const char* why = nullptr;
  if (ReadDropRecords(stream, records, &why)) return true;
  CV_LOG(LOG_ERROR, "PickupsBox::DropPickups->ERROR: %s", "%s", why);
  return false;
}

void PickupsBox::PlaceDrop(const std::vector<DropRecord>& records) {
  SceneManager* scenes = SceneManager::Get();
  if (!scenes) return;
  const std::string name = std::string("ZTemp/") + m_Name.c_str() + "/pickups";
  for (const DropRecord& record : records) {
    // Makes IsBroken true for a box without a breakable mesh on a peer that only received the
    // drop. An empty record list leaves the health alone.
    m_fHealth = 0.0f;
    PickupeableActor* pickup = scenes->Create<PickupeableActor>(name.c_str());
    if (!pickup) return;
    // InitialState stays off while the id, the item and its kind are filled in and goes on only
    // after them, so the pick-up is not marked as initially on with half its values.
    SetProperty(Variant(false), pickup, "InitialState");
    SetProperty(Variant(record.iNetworkId), pickup, "NetworkID");
    SetProperty(Variant(record.iItemType), pickup, "ItemType");
    if (record.iItemType == kItemWeapon) SetProperty(Variant(record.iExtra), pickup, "WeaponType");
    if (record.iItemType == kItemPowerUp) SetProperty(Variant(record.iExtra), pickup, "PowerUpType");
    if (record.iItemType == kItemGrenade) SetProperty(Variant(record.iExtra), pickup, "GrenadeType");
    SetProperty(Variant(true), pickup, "InitialState");
    SetProperty(Variant(false), pickup, "Saveable");
    // Marked as a drop, the pick-up leaves the scene when taken instead of respawning.
    pickup->SetIsDrop(true);
    // This is the serial that SetEnabledCB passes to FindById, not the network id from the record.
    m_aDroppedPickupIds.push_back(pickup->GetSerial());
    pickup->SetPos(Vector3(m_vPos.x + record.fDx, m_vPos.y, m_vPos.z + record.fDz));
  }
}

// With a stream it places a received drop, and the stream must already stand at the count byte,
// past the id of the box. With null it rolls a new drop and then calls itself with the finished
// message. False means a refused message or nothing to drop.
bool PickupsBox::DropPickups(BitStream* stream) {
  m_iRespawnTimer = 0;
  if (stream) {
    std::vector<DropRecord> records;
    if (!ReadDrop(*stream, &records)) return false;
    PlaceDrop(records);
    return true;
  }
  // The deciding peer: how many, of what, where.
  int32_t near = 0;
  if (Game* game = Game::Get())
    for (int32_t s = 0; s < Game::SLOT_COUNT; ++s) {
      auto* character = dynamic_cast<Character*>(game->GetSlot(s).GetCharacter());
      if (!character || character->IsDeleted()) continue;
      const float dx = character->GetPos().x - m_vPos.x, dz = character->GetPos().z - m_vPos.z;
      // Distance is measured on the ground only, so a player on another floor directly above still
      // counts as near.
      if (dx * dx + dz * dz < NEAR_RADIUS_SQUARED) ++near;
    }
  const int32_t count = DropCount(near, m_fAmount, m_fAdditionalPerExtraPlayer);
  std::vector<int32_t> items, weapons, powerUps, grenades;
  for (int32_t k = 0; k < SELECTION_SIZE; ++k) {
    // Type 0 marks an unused selection entry. A type listed twice is twice as likely: entries 7, 7
    // and 1 give a weapon in about two of three drops, and which weapon is then rolled separately
    // from the two listed.
    if (m_aiItemType[k] == 0) continue;
    items.push_back(m_aiItemType[k]);
    if (m_aiItemType[k] == kItemWeapon) weapons.push_back(m_aiWeaponType[k]);
    if (m_aiItemType[k] == kItemPowerUp) powerUps.push_back(m_aiPowerUpType[k]);
    if (m_aiItemType[k] == kItemGrenade) grenades.push_back(m_aiGrenadeType[k]);
  }
  if (items.empty() || count == 0) return false;
  const float startAngle = RandomUnit() * 360.0f;
  auto pick = [](const std::vector<int32_t>& list) {
    // The lists are never empty here: items was checked above, and a type 7, 8 or 9 in items has
    // put an entry into its own list. The unsigned cast keeps the index from going negative.
    return list[static_cast<uint32_t>(Platform::Rand()) % list.size()];
  };
  std::vector<DropRecord> records(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    DropRecord& record = records[static_cast<size_t>(i)];
    // Ids travel as their low 16 bits.
    record.iNetworkId = TakeNetworkID() & 0xFFFF;
    record.iItemType = pick(items);
    if (record.iItemType == kItemWeapon) record.iExtra = pick(weapons);
    if (record.iItemType == kItemPowerUp) record.iExtra = pick(powerUps);
    if (record.iItemType == kItemGrenade) record.iExtra = pick(grenades);
    // Spreads the drops evenly around the box from a random start: 4 drops starting at 10 degrees
    // lie at 10, 100, 190 and 280.
    const float angle = (startAngle + static_cast<float>(i) * 360.0f / static_cast<float>(count)) * DEGREES_TO_RADIANS;
    const float rz = 0.75f + RandomUnit() * 0.25f;
    const float rx = 0.75f + RandomUnit() * 0.25f;
    // The factors of 0.75 to 1 vary the distance but keep each offset within DROP_RANGE, the range
    // the message can express.
    record.fDx = DROP_RANGE * rx * std::cos(angle);
    record.fDz = DROP_RANGE * rz * std::sin(angle);
  }
  BitStream message;
  message.WriteU16(static_cast<uint16_t>(m_iNetworkID));
  WriteDropRecords(message, records);
  // Without a sender nothing goes out, but the drop is still placed locally below.
  if (IBitStreamSender* sender = GetBitStreamSender()) sender->SendBitStream(ID_DROP_PICKUPS, message);
  // Every peer places what the message says, this one too.
  message.ResetReadPointer();
  // Skips the 16-bit id of the box written at the front, so that reading starts at the count byte.
  message.IgnoreBits(16);
  return DropPickups(&message);
}
