// What the action handlers ask of a character: its animations by channel,
// camera paths, effects, materials, body heat and damage, and its neighbours.
#include <cmath>

#include "engine/models/SkinModelInstance.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/Material.h"
#include "engine/resources/CameraPath.h"
#include "engine/resources/UserData.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"
#include "engine/resources/NetworkSession.h"
#include "game/characters/actions/ActionNetwork.h"
#include "game/characters/actions/CameraEvents.h"

using namespace Corvane;

namespace {

// The cast gives null when what the helper finds is not a fired material, so both blend setters
// below test the result before touching it.
FiredMaterialInstance* FiredMaterialOf(PluginNode* model) {
  return dynamic_cast<FiredMaterialInstance*>(CharacterHelpers::MaterialOrResources(model));
}

}  // namespace

// A negative id stands for "no animation" in the wrappers here, so handlers may pass an unset id
// without testing it. The channel is not tested: a negative one would turn into a very large
// unsigned number.
void Character::PlayActionAnimation(int32_t channel, int32_t id, float blend, bool loop, float start) {
  if (id >= 0) PlayAnimation(static_cast<uint32_t>(channel), id, blend, loop, start);
}

void Character::BlendActionAnimation(int32_t channel, int32_t id, float weight, float blend, bool loop,
                                     float start) {
  if (id >= 0) BlendAnimation(static_cast<uint32_t>(channel), id, weight, blend, loop, start);
}

void Character::StopActionAnimation(int32_t channel, int32_t id, float blend) {
  if (id >= 0) StopAnimation(static_cast<uint32_t>(channel), id, blend, 0.0f);
}

void Character::SetActionAnimationTimeFactor(int32_t id, float factor) {
  if (Corvane::SkinModelInstance* model = GetSkinModel())
    if (id >= 0) model->SetAnimationTimeFactor(id, factor);
}

// Without a model or with a negative id the length is 0, which a caller must not take for a real
// duration.
float Character::GetActionAnimationLength(int32_t id) const {
  Corvane::SkinModelInstance* model = GetSkinModel();
  return model && id >= 0 ? model->GetAnimationDuration(id) : 0.0f;
}

void Character::ClearActionPush() {
  if (m_vPush.x != 0.0f || m_vPush.y != 0.0f) SetPush(Vector2(0.0f, 0.0f));
}

// Picks the nearest living, targetable, interactive character within range and inside the cone.
// The angle is measured to either side of the forward direction, so 60 accepts 60 degrees left and
// 60 right. Height is ignored. The output position is written only when something is found.
bool Character::FindActionInteractTarget(float coneDegrees, float range, Vector3* position) {
  Game* game = Game::Get();
  if (!game || !position) return false;
  const float cosCone = std::cos(coneDegrees * 0.017453292f);
  // Holds the squared distance to beat, and shrinks with each hit. With range 3 it starts at 9; a
  // character 2 away lowers it to 4, and one 2.5 away (6.25) is then skipped.
  float best = range * range;
  bool found = false;
  for (GameActor* actor : game->GetCharacters()) {
    auto* other = dynamic_cast<Character*>(actor);
    if (!other || other == this || other->IsDeleted() || other->IsDead() || other->m_bUnTargeteable ||
        !other->m_bInteractuable)
      continue;
    const float dx = other->m_vPos.x - m_vPos.x, dz = other->m_vPos.z - m_vPos.z;
    const float distanceSq = dx * dx + dz * dz;
    if (distanceSq >= best) continue;
    const float distance = std::sqrt(distanceSq);
    // m_vForward is a ground-plane vector whose y holds world z. The dot product equals the cosine
    // only if that vector has unit length. A target at exactly the same spot has no direction, so
    // it skips the cone test and avoids a division by zero.
    if (distance > 0.0f && (dx * m_vForward.x + dz * m_vForward.y) / distance < cosCone) continue;
    best = distanceSq;
    *position = other->m_vPos;
    found = true;
  }
  return found;
}

// Returns an opaque handle for the three camera path methods below, or null when there is no path
// or it lasts no longer than minSeconds. The duration is written only on success, so callers
// should initialise it.
void* Character::CreateActionCameraPath(int32_t stage, float minSeconds, float* duration) {
  Game* game = Game::Get();
  CameraPath* path = game ? game->GetCameraPaths().LoadActionCameraPath(stage, m_iCreatureType) : nullptr;
  if (!path || path->m_fDuration <= minSeconds) return nullptr;
  CameraPathInstance* instance = CameraPath::CreateCameraPathInstance(path, new Actions::CameraEventListener(this));
  if (instance && duration) *duration = path->m_fDuration;
  return instance;
}

bool Character::PlayActionCameraPath(void* instance) {
  Game* game = Game::Get();
  return game && instance &&
         game->GetCameraPaths().PlayActorCameraPath(this, static_cast<CameraPathInstance*>(instance));
}

// An instance the game is playing is advanced through the game's path manager; otherwise it is
// advanced directly. IsListed is asked first, so a handle that is no longer listed is not updated.
void Character::UpdateActionCameraPath(void* instance) {
  auto* path = static_cast<CameraPathInstance*>(instance);
  Game* game = Game::Get();
  if (game && game->GetCameraPaths().GetPlayingInstance() == path)
    game->GetCameraPaths().UpdateActorCameraPath(this);
  else if (path && CameraPath::IsListed(path))
    CameraPath::UpdateCameraPathInstance(path);
}

void Character::EndActionCameraPath(void* instance) {
  auto* path = static_cast<CameraPathInstance*>(instance);
  Game* game = Game::Get();
  // The game's path blends the camera back; one it refused is deleted here.
  if (game && path && game->GetCameraPaths().GetPlayingInstance() == path)
    game->GetCameraPaths().PlayActorCameraPath(this, nullptr);
  else if (path && CameraPath::IsListed(path))
    CameraPath::DeleteCameraPathInstance(path);
}

void Character::ApplyActionDamage(float amount, int32_t attackerId) {
  ApplyDamage(0, amount, GetHeading(), nullptr, attackerId, false, false, true, 0.0f);
}

// Sets the speed of the model as a whole, whereas SetActionAnimationTimeFactor works on a single
// animation id.
void Character::SetActionAnimationSpeed(float speed) {
  if (SkinModelInstance* model = GetSkinModel()) model->SetTimeFactor(speed);
}

void Character::SetActionBlendMaterial(const char* name) {
  FiredMaterialInstance* material = FiredMaterialOf(GetSkinModel());
  if (!material) return;
  MaterialManager* materials = MaterialManager::Get();
  // A null name or an absent manager still leads to a SetBlendMaterial call, with null as the
  // blend material.
  Resource* blend = name && materials ? materials->Find(name) : nullptr;
  material->SetBlendMaterial(blend);
}

void Character::SetActionBlendFactor(float factor) {
  if (FiredMaterialInstance* material = FiredMaterialOf(GetSkinModel())) material->m_fFactor = factor;
}

// Creates an effect from a named template and hangs it on a bone. Null means nothing stayed
// attached; an effect that could not be attached is stopped at once with no fade.
Entity* Character::AttachActionEffect(const char* templateName, const char* name, const char* bone) {
  IGameEffects* effects = GetGameEffects();
  UserDataManager* templates = UserDataManager::Get();
  Resource* effectTemplate = templates ? templates->Find(templateName) : nullptr;
  if (!effects || !effectTemplate) return nullptr;
  Entity* effect = effects->CreateFromTemplate(effectTemplate, name);
  if (!effect) return nullptr;
  if (!AttachEntity(effect, bone, Vector3(), Quaternion())) {
    effects->StopEffect(effect, 0.0f);
    return nullptr;
  }
  // This reference is the caller's, on top of the one AttachEntity took for the list. It keeps the
  // pointer valid after the list lets go of the effect, and the caller must release it.
  effect->AddRef();
  return effect;
}

// Asks the runner of each living player closer than radius to start the action. Distance here
// includes height, unlike the interact search. The character itself is not excluded, so a player
// calling this also receives the request.
void Character::RequestActionNearPlayers(float radius, int32_t id, const uint32_t* params) {
  Game* game = Game::Get();
  // Written as a negated comparison so that a NaN radius is refused along with zero and negative
  // ones.
  if (!game || !(radius > 0.0f)) return;
  for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
    auto* player = dynamic_cast<Character*>(game->GetSlot(i).pCharacter);
    if (!player || player->IsDeleted() || player->IsDead()) continue;
    const float dx = player->m_vPos.x - m_vPos.x, dy = player->m_vPos.y - m_vPos.y, dz = player->m_vPos.z - m_vPos.z;
    if (dx * dx + dy * dy + dz * dz < radius * radius) player->GetRunner().RequestAction(id, params);
  }
}

void Character::IncrementActionStat(const char* name) {
  if (Actions::IActionSender* sender = Actions::GetActionSender()) sender->IncrementStat(name);
}

// Repacks the entry's parameters into a weapon and shot identity. Call it once per entry: Param0
// goes in as a float heading and comes out as packed bits, which a second call would misread as a
// heading.
void Character::AssignActionShotId(Actions::RunningAction& entry, bool localPlayer) {
  Game* game = Game::Get();
  if (!game) return;
  const float heading = entry.Param0Float();
  // Converting a float outside the integer's range is undefined in C++, so NaN, infinity and
  // anything of magnitude 32768 or more become 0. The fraction is dropped towards zero.
  const int32_t truncated = std::isfinite(heading) && std::fabs(heading) < 32768.0f ? static_cast<int32_t>(heading) : 0;
  const int32_t weaponId =
      m_pWeapon && m_pWeapon->FindProperty("NetworkID") ? GetProperty(m_pWeapon, "NetworkID").ToInt() : 0;
  // Low half heading, high half weapon id. Heading 90.7 with weapon 3 gives 0x0003005A; heading
  // -45.5 is stored as 0xFFD3, so a reader must sign-extend the low half. Weapon ids beyond 16
  // bits lose their upper part.
  entry.Param0 = (static_cast<uint32_t>(truncated) & 0xFFFFu) | static_cast<uint32_t>(weaponId) << 16;
  if (localPlayer) {
    uint32_t slot = 8;
    for (int32_t i = 0; i < Game::SLOT_COUNT; ++i)
      if (game->GetSlot(i).pCharacter == this) slot = static_cast<uint32_t>(i);
    // The slot sits above bit 26 and the counter below it, so slot 2 gives 0x10000000 plus its
    // count. A counter reaching 2^27 would run into the slot bits. A local player found in no slot
    // keeps 8, and 8 << 27 is the same 0x40000000 prefix, with the same counter, as the branch for
    // other characters.
    entry.Param1 = slot << 27 | game->AdvanceShotCounter(slot);
  } else {
    entry.Param1 = 0x40000000u | game->AdvanceShotCounter(8);
  }
}

void Character::UpdateActionRoles() {
  Game* game = Game::Get();
  INetworkSession* session = GetNetworkSession();
  const bool network = game && game->GetGameType() == 1;
  // Id 0 names no player.
  const bool local = game && game->GetLocalPlayerId() != 0 && m_iNetworkID == game->GetLocalPlayerId();
  // Outside network play the last role is true, so this machine acts as its own host. In network
  // play it needs a session that reports being host; a missing session means it is not.
  m_Runner.SetNetworkRoles(network, local, IsPlayer(), !network || (session && session->IsHost()));
}
