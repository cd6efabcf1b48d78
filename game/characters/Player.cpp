/*
 * Drives a character from a pad or from keyboard and mouse: each logic frame turns device state
 * into movement, aim and action requests on m_Runner, lets the base character update, then
 * refreshes what depends on the new position. Aim runs from the device through SetTargetPos to the
 * reticle, and GetTargetPos reads the reticle back. Weapons sit in a two-slot inventory that
 * stores weapon ids, not pointers. The game, the services and the player slot may be absent, so
 * they are tested before use. The slot is only borrowed: dying or leaving the scene lets go of it.
 */
#include "game/characters/Player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/resources/EntityResource.h"
#include "engine/physics/PhysicBodyInstance.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Camera.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/NetworkSession.h"
#include "engine/render/FiredMaterial.h"
#include "engine/resources/UserData.h"
#include "engine/resources/Scene.h"
#include "engine/ui/Input.h"
#include "game/app/Game.h"
#include "game/app/PlayerSlot.h"
#include "game/characters/CharacterHelpers.h"
#include "game/characters/CharacterServices.h"
#include "game/characters/actions/CombatOwner.h"

using namespace Corvane;
using CharacterHelpers::Finite;
using CharacterHelpers::FloatBits;

namespace {

// Windows virtual-key codes.
enum : uint8_t {
  KEY_SPACE = 0x20,
  KEY_LEFT = 0x25,
  KEY_UP = 0x26,
  KEY_RIGHT = 0x27,
  KEY_DOWN = 0x28,
  KEY_SHIFT = 0x10,
  KEY_LSHIFT = 0xA0,
  KEY_RSHIFT = 0xA1,
  KEY_ESCAPE = 27,
};

// Indexed by cue number: key 1 or d-pad up plays the first, 2 or down the second, 3 or left the
// third, 4 or right the fourth.
constexpr const char* kCues[4] = {"need_health", "regroup", "need_help", "need_backup"};

Vector2 Normalised(const Vector2& v) {
  // A zero vector stays zero instead of dividing by its length, so a centred stick gives no
  // direction.
  const float length = std::sqrt(v.x * v.x + v.y * v.y);
  return length > 0.0f ? Vector2(v.x / length, v.y / length) : Vector2(0.0f, 0.0f);
}

bool PadPressed(const Input::PadRecord& pad, uint16_t mask) {
  // True only in the frame the button goes down: it must be set now and clear in the previous
  // record.
  return (pad.current.uButtons & mask) && !(pad.previous.uButtons & mask);
}

// The held weapon's network id, the shot request's second parameter.
uint32_t WeaponNetworkID(const PluginNode* weapon) {
  const Variant value = weapon ? GetProperty(const_cast<PluginNode*>(weapon), "NetworkID") : Variant();
  return uint32_t(value.ToInt());
}

// The colours of the player characters (creature types 0 to 3).
const Vector4 kPlayerColours[4] = {{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f},
                                   {1.0f, 1.0f, 0.0f, 1.0f}};

constexpr float kStartEffectLife = 5.0f;
constexpr float kPowerUpFadeTime = 5.0f;
constexpr float kGrenadeInHandLife = 0.25f;
// The power-up effect code the regeneration reads.
constexpr int32_t kRegenerationCode = 12;

PluginNode* SelectionCircle() {
  static CharacterHelpers::CachedMaterial s_Material{"GUI/Player_Selection_Circle"};
  return s_Material.Get();
}

PluginNode* TurretPlacementMarker() {
  static CharacterHelpers::CachedMaterial s_Marker{"GUI/Turret_Place_Angle_90"};
  return s_Marker.Get();
}

float GameSeconds() {
  Game* game = Game::Get();
  // Scaled in double and narrowed last, so a long session's microsecond count keeps its precision
  // until the end.
  return game ? float(double(game->GetPlayMicroseconds()) * 1e-6) : 0.0f;
}

}  // namespace

Player::Player() {
  m_bSaveableFlag = false;
  // The inventory is there from the start, for pick-ups and keys before any weapon.
  EnsureInventory();
}

Player::~Player() {
  // The player owns its inventory: only Delete ends it (a Release would leave it alive).
  if (m_pInventory) m_pInventory->Delete();
  // Gives back only the reference taken in UpdateReticle. Taking the reticle out of the scene is
  // RemoveReticle's work, which has run, and cleared the pointer, if the player left its scene
  // first.
  if (m_pReticle) m_pReticle->Release();
}

void Player::RegisterProperties(const char* typeName) {
  Character::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Player Specific Attributes"));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Inventory", CV_OFFSET(m_pInventory), 1,
                                          MakeSetter(&Player::SetInventoryCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "EnableUserControl", CV_OFFSET(m_bEnableUserControl), 1,
                                          MakeSetter(&Player::SetEnableUserControlCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "DebugNetworkMovement", CV_OFFSET(m_bDebugNetworkMovement), 1, nullptr));
  RegisterProperty(typeName, PropertyInfo::Group("Aiming"));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "JoystickAssistAngle", CV_OFFSET(m_fJoystickAssistAngle), 1, nullptr));
  m_bEnableUserControl = true;
  m_bDebugNetworkMovement = false;
  m_fJoystickAssistAngle = 7.5f;
  RegisterFunction(typeName,
                   FunctionInfo("(INT)", "ChangeWeapon", "VOID", 1, MakeHandler(&Player::ChangeWeaponFN)));
  RegisterFunction(typeName, FunctionInfo("(INT)", "AnimEvent", "VOID", 1, MakeHandler(&Player::AnimEventFN)));
}

void Player::SetEnableUserControlCB(const Variant*, uint32_t) {
  // Whatever is written, control comes back on.
  m_bEnableUserControl = true;
  SetUserControl(true);
}

void Player::SetInputSource(Player* player, uint8_t device) {
  if (!player) return;
  // A fresh record, so the pause latch, cue time and control flag return to their initial values
  // even when only the device changes. Devices 0 to 3 are pads and 4 is keyboard with mouse;
  // another value below DEVICE_NONE aims along the runner's AimDirection.
  player->m_pInput = std::make_unique<PlayerInput>();
  player->m_pInput->pOwner = player;
  player->m_pInput->iDevice = device;
}

void Player::SetUserControl(bool enabled) {
  if (m_pInput) m_pInput->bEnabled = enabled;
}

uint8_t Player::GetInputDevice() const {
  // A player without input reports DEVICE_NONE, the value from which UpdateLogic stops reading
  // controls.
  return m_pInput ? static_cast<uint8_t>(std::clamp(m_pInput->iDevice, 0, 255)) : DEVICE_NONE;
}

// The stored vector has two meanings. For mouse and remote steering it is a world point; for a pad
// it is an offset whose length carries the left trigger, which UpdateReticle turns into a
// distance. A point that is not finite is refused and the last good one stays.
bool Player::SetTargetPos(const Vector3& target) {
  if (!Finite(target)) {
    CV_LOG(LOG_ERROR, "Player::SetTargetPos->ERROR: %s", "%s", "The target point is not a finite number");
    return false;
  }
  m_vTargetPos = target;
  m_bTargetSet = true;
  return true;
}

Vector3 Player::GetTargetPos() const {
  // The reticle comes first because it stands at a world position for every device, while
  // m_vTargetPos may hold a pad's offset. Players that are not local get no reticle and use the
  // stored point, or their own position before one is set.
  if (m_pReticle) return m_pReticle->GetPos();
  return m_bTargetSet ? m_vTargetPos : m_vPos;
}

float Player::GetMoveSpeedScale() const {
  Game* game = Game::Get();
  return game ? game->GetGameplaySpeedFactor() * game->GetPlayerSpeedFactor() : 1.0f;
}

// ---------------------------------------------------------------- scene

void Player::onAddToScene() {
  Character::onAddToScene();
  // Only the model's first mesh is drawn.
  CharacterHelpers::SetMeshRenderFlags(GetSkinModel(), 1);
  // No aim has been worked out yet; UpdateShotTarget replaces this once the match runs.
  m_vShotTarget = m_vPos;
  m_bInteractuable = true;
  // The game's setting overrides the 7.5 degrees written at registration.
  if (Game* game = Game::Get()) m_fJoystickAssistAngle = game->GetJoystickAssistAngle();
  // A weapon given before this point is filed now. After an earlier removal the inventory is gone,
  // and OnWeaponHeld makes a new one.
  if (m_pWeapon) OnWeaponHeld();
}

void Player::onRemoveFromScene() {
  m_pSlot = nullptr;
  RemoveReticle();
  if (m_pInventory) {
    // The held weapon is refiled under no inventory while the old one still exists; Delete below
    // ends the object it was filed in.
    if (IPlayerWeapons* weapons = GetPlayerWeapons(); weapons && m_pWeapon)
      weapons->FileHeldWeapon(nullptr, m_pWeapon);
    m_pInventory->Delete();
    m_pInventory = nullptr;
  }
  Character::onRemoveFromScene();
}

void Player::OnDie() {
  Game* game = Game::Get();
  CV_LOG(LOG_INFO, "Info: %s", "|Zenvik OnDie( %d )", game ? game->GetPlayerIndex(this) : -1);
  if (m_pSlot) {
    INetworkSession* session = GetNetworkSession();
    // In game type 1 with a session only the host counts the death. In other types, or without a
    // session, the life is taken right here.
    const bool decides = !game || game->GetGameType() != 1 || !session || session->IsHost();
    // The count must be above zero before the decrement, or it would wrap round.
    if (game && game->GetState() == GS_GAME && decides && m_pSlot->uLives > 0) --m_pSlot->uLives;
    // With the slot gone, a second call finds none and takes no second life.
    m_pSlot = nullptr;
  }
  Character::OnDie();
}

// ---------------------------------------------------------------- frame

void Player::UpdateLogic() {
  Game* game = Game::Get();
  const float dt = GetFrameDeltaSeconds();
  // Id 0 means no id yet, so it must not match a local id that is also still 0.
  if (game) m_Runner.IsLocalPlayer = m_iNetworkID != 0 && m_iNetworkID == game->GetLocalPlayerId();
  if (m_pSlot) m_pSlot->FinishCombo();
  const bool inPlay = game && game->GetState() == GS_GAME;
  // Power-ups run with the match, not through a pause.
  if (inPlay && !game->IsPaused()) UpdatePowerUps(dt);
  // Back to full speed each frame, because ControlFromPad only lowers the factor while the left
  // trigger is pulled.
  m_Runner.SpeedFactor = 1.0f;
  if (inPlay && !m_bDead && m_pInput && m_Runner.IsDecidedHere() && m_pInput->bEnabled &&
      m_pInput->iDevice < DEVICE_NONE) {
    if (game->IsPaused()) {
      // The latch swallows the first frame after a pause, so the press that closed the menu does
      // not also shoot or dash in that frame.
      m_pInput->bPauseLatch = true;
    } else if (m_pInput->bPauseLatch) {
      m_pInput->bPauseLatch = false;
    } else {
      ControlFromInput(*m_pInput);
    }
  }
  if (m_fGrenadeCooldown > 0.0f) m_fGrenadeCooldown -= dt;
  // Controls are read before this, so the directions and requests are in place when the base
  // updates. The circle and reticle come after it and use the position it leaves.
  Character::UpdateLogic();
  QueueGroundCircle();
  UpdateReticle();
  if (!m_bInteractuable) {
    // The player becomes available again after more than one second without carrying; while the
    // carry action runs, the count is held at zero.
    m_fInteractTimer = m_Runner.IsRunning(ACTION_CARRY) ? 0.0f : m_fInteractTimer + dt;
    if (m_fInteractTimer > 1.0f) {
      m_fInteractTimer = 0.0f;
      m_bInteractuable = true;
    }
  }
  if (!inPlay || game->IsPaused()) return;
  if (m_Runner.RemoteSteering) {
    const Quaternion& q = m_qRot;
    // The rotation's forward axis, ten units long: with no rotation the target lies at +10 on z
    // from the player.
    SetTargetPos(m_vPos + Vector3(2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x),
                                  1.0f - 2.0f * (q.x * q.x + q.y * q.y)) * 10.0f);
  }
  // During a weapon change, a cinematic or an ultra the last shot target is kept.
  if (!m_Runner.IsRunning(ACTION_CHANGE_WEAPON) && !m_Runner.IsRunning(ACTION_CINEMATIC) &&
      !m_Runner.IsRunning(ACTION_ULTRA))
    UpdateShotTarget();
  UpdateThrowEvents();
  Regenerate(dt);
  UpdateSilhouette();
}

void Player::Regenerate(float dt) {
  // The shift binds before the mask, so this tests the single regeneration bit.
  if (!(GetActiveMask() >> PowerUp::REGENERATION_UP & 1u) || m_bDead || m_fHealth <= 0.0f) return;
  // Regeneration stops at the maximum health.
  const float health = m_fHealth + dt * GetPowerUpFactor(kRegenerationCode);
  // The inner max keeps health that is already above the maximum from being cut. With a maximum of
  // 100, 99.5 plus 1 gives 100, while 120 stays 120. A maximum of zero or less means no limit.
  m_fHealth = m_fMaxHealth > 0.0f ? std::min(health, std::max(m_fHealth, m_fMaxHealth)) : health;
}

// ---------------------------------------------------------------- looks

Vector4 Player::PlayerColour(int32_t creatureType) {
  // A type outside 0 to 3 takes the first colour, so callers need not check the range.
  return creatureType >= 0 && creatureType < 4 ? kPlayerColours[creatureType] : kPlayerColours[0];
}

void Player::QueueGroundCircle() {
  Game* game = Game::Get();
  IGroundMarks* marks = GetGroundMarks();
  // Only players on the local slot's team are marked.
  if (!game || !marks || m_iTeamID != game->GetSlot(game->GetLocalSlotIndex()).iTeam) return;
  PluginNode* circle = SelectionCircle();
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  Entity* camera = scene ? scene->GetActiveCamera() : nullptr;
  if (!circle || !camera) return;
  const Vector4 colour = PlayerColour(m_iCreatureType);
  const Actions::RunningAction* carry = m_Runner.FindRunningAction(ACTION_CARRY);
  if (!carry || carry->Phase == 4) {
    const Vector3 eye = camera->GetPos();
    // The circle turns with the camera's bearing to the player, not with the player. A player
    // straight along +x from the camera gives an atan2 of 0, and so -180 + 90 = -90 degrees.
    const float a = -std::atan2(m_vPos.z - eye.z, m_vPos.x - eye.x) - 3.14159265f;
    marks->QueueGroundQuad(circle, m_vPos.x - 1.0f, m_vPos.z - 1.0f, m_vPos.x + 1.0f, m_vPos.z + 1.0f,
                           a * 57.29578f + 90.0f, m_vPos.y, colour.x, colour.y, colour.z, colour.w);
  } else if (PluginNode* marker = TurretPlacementMarker()) {
    // The placement marker is 8 units wide against the circle's 2, and turns with the player's
    // heading because it shows the direction of placing.
    marks->QueueGroundQuad(marker, m_vPos.x - 4.0f, m_vPos.z - 4.0f, m_vPos.x + 4.0f, m_vPos.z + 4.0f,
                           GetHeading() - 90.0f, m_vPos.y, colour.x, colour.y, colour.z, colour.w);
  }
}

void Player::UpdateSilhouette() {
  // Written again in each running frame, so the silhouette comes back by itself when the ultra
  // ends and also reaches a weapon model that was swapped in meanwhile.
  const bool show = !m_Runner.IsRunning(ACTION_ULTRA) && !m_Runner.IsRunning(ACTION_DIE);
  for (PluginNode* model : {m_pModel, m_pWeaponModel})
    if (auto* material = model ? dynamic_cast<FiredMaterialInstance*>(GetProperty(model, "Material").ToObject()) : nullptr)
      material->m_bRenderOccluded = show;
}

void Player::onChangeModel(bool flag) {
  const char* const sites[2] = {"Player::onChangeModel(483)->ERROR: %s", "Player::onChangeModel(502)->ERROR: %s"};
  // Same order as the message list above: the index picks both the model and its message.
  PluginNode* const models[2] = {m_pModel, m_pWeaponModel};
  for (int32_t i = 0; i < 2; ++i) {
    // A plain model draws every instance alike: it has no material of its own to colour.
    if (!models[i] || !models[i]->FindProperty("Material")) continue;
    auto* material = dynamic_cast<FiredMaterialInstance*>(CharacterHelpers::MaterialOrResources(models[i]));
    if (!material) {
      CV_LOG(LOG_ERROR, sites[i], "%s", "Weapon model material must be a FiredMaterial");
      continue;
    }
    const Vector4 variation = VariationColour(m_iModelVariation);
    // Variation 0 shows the player's own colour through walls, other variations their variation
    // colour. The colour mask below takes the variation colour in both cases.
    const Vector4 own = m_iModelVariation == 0 ? PlayerColour(m_iCreatureType) : variation;
    material->m_bRenderOccluded = true;
    material->m_vRenderOccludedColor = Vector3(own.x, own.y, own.z);
    material->m_vColorMaskColor = variation;
  }
  Character::onChangeModel(flag);
}

bool Player::Clone(int32_t* outId) {
  // A player is never cloned: the caller gets false and, if it asked for one, id 0.
  if (outId) *outId = 0;
  return false;
}

// ---------------------------------------------------------------- power-ups

void Player::OnPowerUpStart(int32_t type) {
  const PowerUpRecord& row = PowerUp::GetRow(type);
  IGameEffects* effects = GetGameEffects();
  UserDataManager* templates = UserDataManager::Get();
  if (!effects || !templates) return;
  // The effect and bone lists run in parallel: entry i of one belongs to entry i of the other, so
  // a table row needs a bone entry for each named effect.
  for (size_t i = 0; i < row.aAttachedEffects.size(); ++i) {
    if (row.aAttachedEffects[i].empty()) continue;
    Resource* effectTemplate = templates->Find(row.aAttachedEffects[i].c_str());
    Entity* effect = effectTemplate ? effects->CreateFromTemplate(effectTemplate, nullptr) : nullptr;
    // An effect that finds no bone is stopped at once; otherwise it would play on without
    // following the player.
    if (effect && !AttachEntity(effect, row.aAttachBones[i].c_str(), Vector3(), Quaternion()))
      effects->StopEffect(effect, 0.0f);
  }
  if (row.sStartEffect.empty()) return;
  Resource* startTemplate = templates->Find(row.sStartEffect.c_str());
  if (Entity* start = startTemplate ? effects->CreateFromTemplate(startTemplate, nullptr) : nullptr) {
    // The start effect is placed in the world rather than attached, so it stays behind when the
    // player moves and ends by its own life time.
    start->SetPos(m_vPos);
    start->SetRot(m_qRot);
    effects->RequestLifeTime(start, kStartEffectLife);
  }
}

void Player::OnPowerUpEnd(int32_t type) {
  UserDataManager* templates = UserDataManager::Get();
  if (!templates) return;
  // OnPowerUpStart keeps no handles to the effects it attached, so they are found again through
  // their templates. The start effect is left to run out.
  for (const std::string& name : PowerUp::GetRow(type).aAttachedEffects)
    if (!name.empty())
      if (Resource* effectTemplate = templates->Find(name.c_str()))
        StopEffectFromTemplate(effectTemplate, kPowerUpFadeTime);
}

// ---------------------------------------------------------------- grenade events

void Player::AnimEvent(int32_t event) {
  Actions::IActionWeapons* weapons = Actions::GetActionWeapons();
  Actions::WeaponValues grenade;
  // Both events need a grenade that can be described and has a resource, so a call without one
  // does nothing.
  if (!m_pGrenade || !weapons || !weapons->Describe(m_pGrenade, &grenade) || !grenade.bResource) return;
  if (event == 1) {
    if (m_fGrenadeCooldown > 0.0f) return;
    auto* instance = dynamic_cast<ResourceInstance*>(m_pGrenade);
    Scriptable* model = instance && instance->GetMaster() ? GetProperty(instance->GetMaster(), "WeaponModel").ToObject() : nullptr;
    SceneManager* scenes = SceneManager::Get();
    if (model && scenes) {
      // The counter is shared by all players and goes up with each grenade drawn, which keeps the
      // effect names apart; the random part is added on top.
      static uint32_t s_uDrawn = 0;
      char name[64];
      std::snprintf(name, sizeof(name), "ZTemp/FX/%u_%u", ++s_uDrawn, CharacterHelpers::Random15());
      if (Entity* held = scenes->CreateByTypeName("EffectEntity", name, "")) {
        held->SetSaveable(false);
        SetProperty(Variant(model), held, "Resource", 0);
        SetProperty(Variant(kGrenadeInHandLife), held, "TotalLifeTime");
        SetProperty(Variant(kGrenadeInHandLife), held, "LifeTime");
        AttachEntity(held, "Bip01 L Hand", Vector3(), Quaternion());
      }
    }
    // The rate is in throws per minute, the cooldown in seconds: a rate of 30 gives 2 seconds. A
    // zero rate gets 1 second instead of a division by zero.
    m_fGrenadeCooldown = grenade.fRateOfFire != 0.0f ? 60.0f / grenade.fRateOfFire : 1.0f;
  } else if (event == 2) {
    if (grenade.iTriggerType == 2) return;
    // A point 100 units ahead at the player's own height. m_vForward is a ground direction, so its
    // y is the world's z.
    const Vector3 point(m_vPos.x + m_vForward.x * 100.0f, m_vPos.y, m_vPos.z + m_vForward.y * 100.0f);
    weapons->Shoot(m_pGrenade, point, 0, true);
  }
}

Variant* Player::AnimEventFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc == 1 && argv) AnimEvent(argv[0].ToInt());
  return result;
}

void Player::UpdateThrowEvents() {
  const Actions::RunningAction* thrown = m_Runner.FindRunningAction(ACTION_GRENADE);
  // Outside the running phase both bits are cleared, which makes the next throw raise its events
  // afresh.
  if (!thrown || thrown->Phase != Actions::PHASE_RUNNING) {
    m_uThrowEvents = 0;
    return;
  }
  if (!(m_uThrowEvents & 1u)) {
    m_uThrowEvents |= 1u;
    AnimEvent(1);
  }
  // Each event comes at most once in a throw: the first as soon as it runs, the second from its
  // half. With a duration of 1.2 that is at 0.6. If one long frame covers both, they still come in
  // order.
  if (!(m_uThrowEvents & 2u) && thrown->Time >= thrown->Duration * 0.5f) {
    m_uThrowEvents |= 2u;
    AnimEvent(2);
  }
}

// ---------------------------------------------------------------- control

float Player::ApplyDeadzone(int32_t value, int32_t deadzone) {
  const int32_t magnitude = value < 0 ? -value : value;
  if (magnitude <= deadzone) return 0.0f;
  // The dead zone is taken off the magnitude, so the value grows from zero at its edge: with 8000,
  // an input of 10000 gives 2000 and -10000 gives -2000. The result stays in raw stick units,
  // which the callers normalise.
  return float(value >= 0 ? magnitude - deadzone : deadzone - magnitude);
}

// Turns stick or key input into a ground direction (x, z) relative to the camera. The camera's
// forward axis is flattened to (fx, fz), and its right is then (fz, -fx). For a camera looking
// along +x, forward input gives (1, 0) and right input (0, -1). Without a camera the input is
// taken as world axes.
Vector2 Player::CameraBasis(const Quaternion* camera, float right, float forward) {
  if (!camera) return Vector2(right, forward);
  const Quaternion& q = *camera;
  float fx = 2.0f * (q.x * q.z + q.w * q.y);
  float fz = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
  float length = std::sqrt(fx * fx + fz * fz);
  // A camera looking straight up or down has no forward on the ground; dividing by 1 keeps the
  // numbers finite and the result zero.
  if (length == 0.0f) length = 1.0f;
  fx /= length;
  fz /= length;
  return Vector2(right * fz + forward * fx, forward * fz - right * fx);
}

bool Player::MouseAimPoint(const Vector3& eye, const Vector3& underMouse, const Vector2& move, float height,
                           float speed, float dt, Vector3* out) {
  // A ray level with the ground never reaches the plane, and dividing by this height would blow
  // up, so the caller is told to keep its old target.
  const float dy = underMouse.y - eye.y;
  if (std::fabs(dy) < 1e-6f || !Finite(underMouse) || !Finite(eye)) {
    CV_LOG(LOG_ERROR, "Player::MouseAimPoint->ERROR: %s", "%s", "The mouse ray does not meet the aim plane");
    return false;
  }
  // The share of the way from the eye to the point under the mouse at which the aim height is met.
  // An eye at 10, a mouse point at 0 and a plane at 1 give -9 / -10 = 0.9. It may pass 1, since
  // the mouse point only sets the direction.
  const float t = (height - eye.y) / dy;
  Vector3 point = eye + (underMouse - eye) * t;
  // The point is moved on by the distance the player covers in this frame, so that the aim does
  // not trail behind a running player.
  point.x += move.x * speed * dt;
  point.z += move.y * speed * dt;
  point.y = height;
  if (out) *out = point;
  return true;
}

// ---------------------------------------------------------------- weapons

bool Player::EnsureInventory() {
  // May be called repeatedly. The constructor's attempt can come before the weapon service exists,
  // and leaving the scene deletes the inventory, so OnWeaponHeld asks again.
  if (m_pInventory) return true;
  IPlayerWeapons* weapons = GetPlayerWeapons();
  m_pInventory = weapons ? weapons->CreateInventory() : nullptr;
  return m_pInventory != nullptr;
}

void Player::OnWeaponHeld() {
  IPlayerWeapons* weapons = GetPlayerWeapons();
  if (weapons && EnsureInventory()) weapons->FileHeldWeapon(m_pInventory, m_pWeapon);
}

int32_t Player::GetCurrentWeaponSlot() const {
  IPlayerWeapons* weapons = GetPlayerWeapons();
  if (!weapons || !m_pInventory || !m_pWeapon) return -1;
  // Matched by id, since that is what the slots store. A held weapon in neither slot gives -1, as
  // does having no weapon.
  const int32_t id = weapons->GetWeaponId(m_pWeapon);
  if (id < 0) return -1;
  for (int32_t slot = 0; slot < 2; ++slot)
    if (weapons->GetSlotWeapon(m_pInventory, slot) == id) return slot;
  return -1;
}

int32_t Player::GetNextWeaponSlot() const {
  IPlayerWeapons* weapons = GetPlayerWeapons();
  if (!weapons || !m_pInventory) return -1;
  const int32_t current = std::max(GetCurrentWeaponSlot(), 0);
  // Switches between the two slots: 0 gives -1 & 1 = 1, and 1 gives 0. A held weapon without a
  // slot counts as slot 0. An empty other slot gives -1, which EquipWeaponSlot refuses.
  const int32_t next = (current - 1) & 1;
  return weapons->GetSlotWeapon(m_pInventory, next) >= 0 ? next : -1;
}

bool Player::EquipWeaponSlot(int32_t slot) {
  IPlayerWeapons* weapons = GetPlayerWeapons();
  if (!weapons || !m_pInventory || slot < 0 || slot > 1) return false;
  const int32_t id = weapons->GetSlotWeapon(m_pInventory, slot);
  PluginNode* weapon = id >= 0 ? weapons->FindWeapon(id) : nullptr;
  // An id whose weapon cannot be found leaves the current weapon in hand.
  if (!weapon) return false;
  SetWeaponValue(weapon);
  return true;
}

void Player::OnWeaponChanging(Scriptable* weapon) {
  IPlayerWeapons* weapons = GetPlayerWeapons();
  auto* node = dynamic_cast<PluginNode*>(weapon);
  if (!weapons || !m_pInventory || !node) return;
  const int32_t id = weapons->GetWeaponId(node);
  const int32_t slot0 = weapons->GetSlotWeapon(m_pInventory, 0), slot1 = weapons->GetSlotWeapon(m_pInventory, 1);
  // The held weapon is dropped only to make room for a third one. With 3 and 7 in the slots,
  // changing to 9 drops what is held, while changing to 7 is a plain switch.
  if (slot0 >= 0 && slot1 >= 0 && id != slot0 && id != slot1) DropWeapon();
}

int32_t Player::PickUpWeapon(PluginNode* weapon, int32_t slot, bool keepCurrent) {
  IPlayerWeapons* weapons = GetPlayerWeapons();
  const int32_t id = weapons && weapon ? weapons->GetWeaponId(weapon) : -1;
  if (id < 0 || !m_pInventory || slot < 0 || slot > 1) return -1;
  // Must come before the filing: DropWeapon finds its weapon through the slot, and would find the
  // new one there afterwards.
  if (m_pWeapon && GetCurrentWeaponSlot() == slot) DropWeapon();
  // Filed before it is held, so that OnWeaponChanging sees its id in a slot and drops nothing.
  weapons->FileWeapon(m_pInventory, slot, id);
  // With keepCurrent the weapon only goes into the slot; what is in hand stays and no change
  // action is requested.
  if (keepCurrent) return slot;
  SetWeaponValue(weapon);
  // Setting the weapon may leave none in hand; the caller then gets -1 although the slot is filed.
  if (!m_pWeapon) return -1;
  const uint32_t params[2] = {uint32_t(slot), 0};
  m_Runner.RequestAction(ACTION_CHANGE_WEAPON, params);
  return slot;
}

void Player::DropWeapon() {
  IPlayerWeapons* weapons = GetPlayerWeapons();
  if (!weapons || !m_pInventory) return;
  const int32_t slot = GetCurrentWeaponSlot();
  PluginNode* weapon = slot >= 0 ? weapons->FindWeapon(weapons->GetSlotWeapon(m_pInventory, slot)) : nullptr;
  if (!weapon) return;
  // The slot is emptied before the visible part is prepared, so the weapon leaves the inventory
  // even if no model or scene is there to show it falling.
  weapons->EmptySlot(m_pInventory, slot, m_pWeapon);
  PluginNode* model = weapons->GetDropModel(weapon);
  auto* held = dynamic_cast<EntityResourceInstance*>(m_pWeaponModel);
  SceneManager* scenes = SceneManager::Get();
  if (!model || !held || !scenes) return;
  // The weapon falls from the hands as a pick-up model on a box body, pushed and spun.
  Entity* drop = scenes->CreateByTypeName("EffectEntity", "ZTemp/fx/weapon_drop", "");
  if (!drop) return;
  const Matrix world = held->GetWorldMatrix();
  drop->SetSaveable(false);
  // A weapon model whose origin lies at the feet would start the box inside the
  // ground, which it then falls through: it leaves from the hands' height at least.
  drop->SetPos(Vector3(world.m[3][0], std::max(world.m[3][1], m_vPos.y + MuzzleHeight()), world.m[3][2]));
  drop->SetRot(QuaternionFromMatrix(world));
  SetProperty(Variant(static_cast<Scriptable*>(model)), drop, "Resource", 0);
  SetProperty(Variant(true), drop, "CalculateBoundingBox");
  PhysicManager* physics = PhysicManager::Get();
  if (Resource* box = physics ? physics->Find("Adaptables/Body/Box") : nullptr) {
    SetProperty(Variant(static_cast<Scriptable*>(box)), drop, "Resource", 1);
    // The box written above is a resource; reading the property back gives the body instance, and
    // that is what takes the push and spin.
    if (auto* body = dynamic_cast<PhysicBodyInstance*>(GetProperty(drop, "Resource", 1).ToObject())) {
      body->ApplyForce(Vector3(1.0f, 2.0f, 3.0f));
      body->ApplyTorque(Vector3(2.0f, 5.0f, 10.0f));
    }
  }
  SetProperty(Variant(2.0f), drop, "TotalLifeTime");
  SetProperty(Variant(2.0f), drop, "LifeTime");
  SetProperty(Variant(true), drop, "Test");
}

// Runs ahead of the controls in each controlled frame, so an empty weapon is dealt with before a
// shot is requested.
void Player::CheckAmmo() {
  if (!m_pInventory) return;
  Actions::IActionWeapons* weapons = Actions::GetActionWeapons();
  Actions::WeaponValues v;
  const bool stock = m_pWeapon && weapons && weapons->Describe(m_pWeapon, &v) && v.bStock;
  // A negative reserve marks one that does not run out, so it must not be added to the clip.
  const int32_t total = stock ? (v.iReserve < 0 ? v.iClip : v.iClip + v.iReserve) : 0;
  // Clip 0 with reserve 0 drops the weapon and asks for slot 0. Clip 0 with reserve 30, or with a
  // negative reserve, reloads below. With no weapon in hand nothing is dropped, but slot 0 is
  // still asked for.
  if (!stock || (total <= 0 && v.iReserve >= 0)) {
    DropWeapon();
    const uint32_t params[2] = {0, 0};
    m_Runner.RequestAction(ACTION_CHANGE_WEAPON, params);
  } else if (v.iClip <= 0 && !m_Runner.IsRequested(ACTION_RELOAD)) {
    m_Runner.RequestAction(ACTION_RELOAD);
  }
}

float Player::MuzzleHeight() const {
  IPlayerWeapons* weapons = GetPlayerWeapons();
  // The mouse aim plane, the start of the shot line and the lowest height of a dropped weapon all
  // use this value, so the aim point and the shot stay level with each other. Without a weapon it
  // is 1.
  return weapons && m_pWeapon ? weapons->GetMuzzleHeight(m_pWeapon, 1.0f) : 1.0f;
}

void Player::ChangeActionWeapon(int32_t slot) {
  IPlayerWeapons* weapons = GetPlayerWeapons();
  // Has to run before the equip, which may put another weapon into m_pWeapon.
  if (weapons && m_pInventory) weapons->EmptyDrySlot(m_pInventory, 1, m_pWeapon);
  EquipWeaponSlot(slot);
  if (weapons && m_pWeapon) weapons->PlayChangeSound(m_pWeapon, m_vPos);
}

Variant* Player::ChangeWeaponFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  // The script call equips directly; unlike ChangeActionWeapon it does not first clear slot 1.
  // Slots out of range are refused by EquipWeaponSlot.
  if (argc >= 1 && argv) EquipWeaponSlot(argv[0].ToInt());
  if (IPlayerWeapons* weapons = GetPlayerWeapons(); weapons && m_pWeapon)
    weapons->PlayChangeSound(m_pWeapon, m_vPos);
  return result;
}

// Without a slot there is no charge, so a player that has died cannot start an ultra.
bool Player::HasFullUltraCharge() const { return m_pSlot && m_pSlot->fUltraCharge >= 100.0f; }

void Player::RequestWithYaw(int32_t id, uint32_t param1) {
  // Action parameters are unsigned integers, so the heading travels as the bits of its float;
  // whoever reads it must turn the bits back, not convert the number.
  const uint32_t params[2] = {FloatBits(GetHeading()), param1};
  m_Runner.RequestAction(id, params);
}

void Player::RequestDash() {
  const Vector2 move = m_Runner.MoveDirection;
  float heading = GetHeading();
  if (move.x != 0.0f || move.y != 0.0f) {
    // Degrees clockwise from +z, brought into 0 to 360: moving along +x gives 90, along -x gives
    // -90 and so 270. A player standing still dashes the way it faces.
    heading = std::atan2(move.x, move.y) * 57.29578f;
    if (heading < 0.0f) heading += 360.0f;
  }
  const uint32_t params[2] = {FloatBits(heading), 0};
  m_Runner.RequestAction(ACTION_DASH, params);
}

void Player::PlayCue(PlayerInput& input, int32_t cue) {
  if (cue < 0 || cue > 3) return;
  const float now = GameSeconds();
  // The buttons are polled each frame, so without this gap of 0.6 seconds a held one would restart
  // the cue again and again. The time is stored only when a cue plays.
  if (now - input.fLastCueTime <= 0.6f) return;
  input.fLastCueTime = now;
  Game::PlayVoice(this, kCues[cue]);
}

void Player::ControlFromInput(PlayerInput& input) {
  Input* keys = Input::Get();
  if (!keys) return;
  // Read once before any request of this frame, so that the device code decides on the state the
  // frame began with.
  input.bCarrying = m_Runner.IsRunning(ACTION_CARRY);
  CheckAmmo();
  if (input.iDevice >= 0 && input.iDevice < 4) {
    // False means the pad was unplugged. The device is already set to the keyboard, which takes
    // over in the next frame.
    if (!ControlFromPad(input, *keys, m_vForward)) return;
  } else if (input.iDevice == 4) {
    ControlFromKeyboard(input, *keys);
  } else {
    const Vector2 aim = Normalised(m_Runner.AimDirection);
    SetTargetPos(Vector3(m_vPos.x + aim.x * 10.0f, m_vPos.y, m_vPos.z + aim.y * 10.0f));
  }
  // Comes after the controls were read, so a switch takes effect in the next frame and one frame
  // never mixes two devices.
  SwitchDevices(input, *keys);
  Game* game = Game::Get();
  if (game && !game->IsPaused()) {
    const bool escape = Input::IsHeld(keys->GetKeyStates()[KEY_ESCAPE]);
    const bool start = input.iDevice >= 0 && input.iDevice < 4 && keys->IsPadConnected(0) &&
                       PadPressed(keys->GetPadRecord(0), Platform::PAD_START);
    if (escape || start) game->OpenPause();
  }
  const Vector2 move = m_Runner.MoveDirection;
  // Compares the squared length, so the limit is a length of about 0.32.
  if (move.x * move.x + move.y * move.y > 0.1f) m_Runner.RequestBossStage(m_iCreatureType, m_iStage);
}

bool Player::ControlFromPad(PlayerInput& input, Input& keys, const Vector2& forward) {
  Game* game = Game::Get();
  const uint32_t index = uint32_t(input.iDevice);
  if (!keys.IsPadConnected(index)) {
    input.iDevice = 4;
    if (game) {
      // The slot keeps its own copy of the device, which has to change together with the input
      // record.
      game->GetSlot(game->GetLocalSlotIndex()).uInputDevice = 4;
      game->ShowNotice("Joystick disconnected", 5.0f);
    }
    return false;
  }
  const Input::PadRecord& pad = keys.GetPadRecord(index);
  const Platform::PadData& now = pad.current;
  const int32_t deadzone = game ? game->GetJoystickDeadzone() : 8000;
  GameCamera* camera = game ? game->GetGameCamera() : nullptr;
  const Quaternion rotation = camera ? camera->GetRot() : Quaternion();
  const Quaternion* basis = camera ? &rotation : nullptr;
  const Vector2 left = CameraBasis(basis, ApplyDeadzone(now.iThumbLX, deadzone), ApplyDeadzone(now.iThumbLY, deadzone));
  m_Runner.MoveDirection = Normalised(left);
  Vector2 aim = CameraBasis(basis, ApplyDeadzone(now.iThumbRX, deadzone), ApplyDeadzone(now.iThumbRY, deadzone));
  // A stick beyond the dead zone has a length of at least one raw unit, so the small limit only
  // singles out a centred stick, which keeps the present facing.
  aim = aim.x * aim.x + aim.y * aim.y > 0.01f ? Normalised(aim) : forward;
  m_Runner.AimDirection = aim;
  // Runs from 0 to 0.5 over the trigger's travel. Added to 0.5 it becomes the length of the target
  // vector, from which UpdateReticle takes it back out.
  const float t = float(now.uLeftTrigger) / 510.0f;
  SetTargetPos(Vector3(aim.x * (t + 0.5f), 0.0f, aim.y * (t + 0.5f)));
  // Pulling the trigger to aim slows the player: from about 0.94 at a trigger value of 52, the
  // first above the limit, down to 0.3 at 255.
  if (t > 0.1f) m_Runner.SpeedFactor = 1.1f - float(now.uLeftTrigger) * 0.8f / 255.0f;
  if (now.uRightTrigger > 8 && m_pWeapon) RequestWithYaw(ACTION_SHOOT, WeaponNetworkID(m_pWeapon));
  if (now.uButtons & Platform::PAD_RIGHT_SHOULDER) RequestWithYaw(ACTION_GRENADE);
  if ((now.uButtons & Platform::PAD_LEFT_SHOULDER) && HasFullUltraCharge()) {
    const uint32_t params[2] = {FloatBits(m_vForward.x * 8.0f), FloatBits(m_vForward.y * 8.0f)};
    m_Runner.RequestAction(ACTION_ULTRA, params);
  }
  if (now.uButtons & Platform::PAD_B) {
    RequestWithYaw(ACTION_CHARGE);
    if (input.bCarrying) m_Runner.StopAction(ACTION_CARRY);
  }
  if (now.uButtons & Platform::PAD_A) RequestDash();
  // The request is made once; holding the button does not ask again while a reload is pending.
  if ((now.uButtons & Platform::PAD_X) && m_pWeapon && !m_Runner.IsRequested(ACTION_RELOAD))
    m_Runner.RequestAction(ACTION_RELOAD);
  if (now.uButtons & Platform::PAD_Y) {
    // With no weapon in the other slot this sends -1 as an unsigned value.
    const uint32_t params[2] = {uint32_t(GetNextWeaponSlot()), 0};
    m_Runner.RequestAction(ACTION_CHANGE_WEAPON, params);
  }
  const uint16_t dpad[4] = {Platform::PAD_DPAD_UP, Platform::PAD_DPAD_DOWN, Platform::PAD_DPAD_LEFT,
                            Platform::PAD_DPAD_RIGHT};
  // The order of the d-pad list is the order of kCues. The first direction found wins, so there is
  // one cue per frame at most.
  for (int32_t cue = 0; cue < 4; ++cue)
    if (now.uButtons & dpad[cue]) {
      PlayCue(input, cue);
      break;
    }
  return true;
}

void Player::ControlFromKeyboard(PlayerInput& input, Input& keys) {
  Game* game = Game::Get();
  const uint8_t* key = keys.GetKeyStates();
  auto pressed = [&](uint8_t code) { return Input::IsKeyDown(key[code]); };
  auto held = [&](uint8_t code) { return Input::IsHeld(key[code]); };
  if (held('R') && !m_Runner.IsRequested(ACTION_RELOAD)) m_Runner.RequestAction(ACTION_RELOAD);
  if (Input::IsDown(*keys.GetMouseButtonState(2))) {
    if (input.bCarrying)
      m_Runner.StopAction(ACTION_CARRY);
    else
      RequestWithYaw(ACTION_CHARGE);
  }
  const float wheelDeadZone = game ? game->GetMouseWheelDeadZone() : 1.0f;
  // One notch of the wheel (1.0) reaches the default dead zone.
  const float wheel = std::fabs(keys.GetState()->fDZ);
  // The wheel has to have moved at all, or a dead zone set to 0 would change weapon in each frame.
  if (pressed('Q') || (wheel > 0.0f && wheel >= wheelDeadZone)) {
    const uint32_t params[2] = {uint32_t(GetNextWeaponSlot()), 0};
    m_Runner.RequestAction(ACTION_CHANGE_WEAPON, params);
  }
  // The grenade goes before the gun: with both buttons held, only the throw is requested.
  if (pressed('F') || Input::IsHeld(*keys.GetMouseButtonState(1)))
    RequestWithYaw(ACTION_GRENADE);
  else if (Input::IsHeld(*keys.GetMouseButtonState(0)) && m_pWeapon)
    RequestWithYaw(ACTION_SHOOT, WeaponNetworkID(m_pWeapon));
  if ((pressed(KEY_SHIFT) || pressed(KEY_LSHIFT) || pressed(KEY_RSHIFT)) && HasFullUltraCharge()) {
    // This is the reticle as the last frame left it, because UpdateReticle runs after the
    // controls.
    const Vector3 target = GetTargetPos();
    const uint32_t params[2] = {FloatBits(target.x), FloatBits(target.z)};
    m_Runner.RequestAction(ACTION_ULTRA, params);
  }
  for (int32_t cue = 0; cue < 4; ++cue)
    if (pressed(uint8_t('1' + cue))) {
      PlayCue(input, cue);
      break;
    }
  // When opposite keys are held together, forward beats back here and left beats right below.
  const float forward = held('W') || held(KEY_UP) ? 1.0f : held('S') || held(KEY_DOWN) ? -1.0f : 0.0f;
  const float right = held('A') || held(KEY_LEFT) ? -1.0f : held('D') || held(KEY_RIGHT) ? 1.0f : 0.0f;
  GameCamera* camera = game ? game->GetGameCamera() : nullptr;
  const Quaternion rotation = camera ? camera->GetRot() : Quaternion();
  m_Runner.MoveDirection = CameraBasis(camera ? &rotation : nullptr, right, forward);
  // Placed after MoveDirection is set, which RequestDash reads for its heading.
  if (pressed(KEY_SPACE)) RequestDash();
  const Vector3 target = GetTargetPos();
  // Taken from the target before the mouse moves it below, so the aim direction follows the mouse
  // one frame later.
  m_Runner.AimDirection = Vector2(target.x - m_vPos.x, target.z - m_vPos.z);
  if (!camera) return;
  // The aim plane lies at the muzzle's height.
  const float height = m_vPos.y + MuzzleHeight();
  Vector3 underMouse;
  Camera::UnprojectMouse(camera, &underMouse);
  Vector3 aimPoint;
  // If the mouse ray misses the plane, the last target stays in force.
  if (MouseAimPoint(camera->GetPos(), underMouse, m_Runner.MoveDirection, height, m_fCurrentSpeed,
                    GetFrameDeltaSeconds(), &aimPoint))
    SetTargetPos(aimPoint);
}

void Player::SwitchDevices(PlayerInput& input, Input& keys) {
  Game* game = Game::Get();
  // The input record changes even without a game; the slot's copy and the notice need one.
  auto setDevice = [&](int32_t device, const char* notice) {
    input.iDevice = device;
    if (!game) return;
    game->GetSlot(game->GetLocalSlotIndex()).uInputDevice = uint8_t(device);
    game->ShowNotice(notice, 5.0f);
  };
  if (input.iDevice == 4) {
    if (!keys.IsPadConnected(0)) return;
    const Input::PadRecord& pad = keys.GetPadRecord(0);
    const Platform::PadData& p = pad.current;
    auto stick = [](int16_t x, int16_t y) {
      // Half deflection counts as use: the squared length is compared with 0.25, so 16384 on one
      // axis is enough while a slightly drifting stick is not.
      const float fx = float(x) / 32767.0f, fy = float(y) / 32767.0f;
      return fx * fx + fy * fy >= 0.25f;
    };
    // A trigger counts from half its travel, a value of 128. A button counts only if none was down
    // in the previous record, so one that stays held does not take control back from the keyboard.
    const bool active = float(p.uLeftTrigger) / 255.0f >= 0.5f || float(p.uRightTrigger) / 255.0f >= 0.5f ||
                        stick(p.iThumbLX, p.iThumbLY) || stick(p.iThumbRX, p.iThumbRY) ||
                        (p.uButtons != 0 && pad.previous.uButtons == 0);
    if (active) setDevice(0, "Joystick ON");
    return;
  }
  if (input.iDevice < 0 || input.iDevice > 3) return;
  const uint8_t* key = keys.GetKeyStates();
  bool used = false;
  for (int32_t code = 0; code < 256 && !used; ++code)
    used = code != KEY_ESCAPE && Input::IsHeld(key[code]);
  for (uint32_t button = 0; button < 3 && !used; ++button)
    used = (*keys.GetMouseButtonState(button) & (Input::STATE_PRESSED | Input::STATE_RELEASED)) != 0;
  if (used) setDevice(4, "Joystick OFF");
}

// ---------------------------------------------------------------- aiming

void Player::UpdateReticle() {
  SceneManager* scenes = SceneManager::Get();
  // Made here rather than on entering the scene, because whether the player is the local one is
  // worked out in each UpdateLogic from the network ids.
  if (!m_pReticle && m_Runner.IsLocalPlayer && scenes && IsInScene()) {
    char name[160];
    std::snprintf(name, sizeof(name), "Reticle/%s", GetName().c_str());
    m_pReticle = scenes->Create<Actor>(name);
    if (!m_pReticle) return;
    // The player's own reference beside the scene's, given back in RemoveReticle or in the
    // destructor.
    m_pReticle->AddRef();
    auto* meshes = dynamic_cast<ResourceManager*>(GetPluginNodeByName("MeshResourceManager"));
    if (Resource* mesh = meshes ? meshes->Find("gui/Player_Crosshair") : nullptr) {
      Actor::SetResourceValue(m_pReticle, mesh);
      ResourceInstance* instance = m_pReticle->GetResource(0);
      // The default material is put in only where the mesh brought none of its own.
      if (instance && !GetProperty(instance, "Material").ToObject()) {
        auto* materials = dynamic_cast<ResourceManager*>(GetPluginNodeByName("MaterialManager"));
        if (Resource* material = materials ? materials->Find("reticle") : nullptr)
          SetProperty(Variant(static_cast<Scriptable*>(material)), instance, "Material");
      }
      Scriptable* material = instance ? GetProperty(instance, "Material").ToObject() : nullptr;
      if (material && CharacterHelpers::IsOfType(material, "FiredMaterialInstance")) {
        SetProperty(Variant(true), material, "RenderOccluded");
        SetProperty(Variant(Vector3(0.75f, 0.75f, 0.75f)), material, "RenderOccludedColor");
      }
    }
    m_pReticle->SetPos(m_vPos);
    m_pReticle->SetActivationType(Entity::ACTIVATION_MANUAL);
    m_pReticle->SetActive(true);
    m_pReticle->SetSaveable(false);
  }
  if (!m_pReticle) return;
  const bool pad = m_pInput && m_pInput->iDevice >= 0 && m_pInput->iDevice < 4;
  if (pad) {
    const float length = std::sqrt(m_vTargetPos.x * m_vTargetPos.x + m_vTargetPos.y * m_vTargetPos.y +
                                   m_vTargetPos.z * m_vTargetPos.z);
    // The length is 0.5 plus half the trigger's share, so this maps the trigger to a distance:
    // released gives 0 and is raised to 5, half pulled gives about 6, fully pulled 0.5 * 24 = 12.
    const float d = std::clamp((length - 0.5f) * 24.0f, 5.0f, 12.0f);
    m_pReticle->SetPos(m_vPos + Vector3(m_vForward.x * d, 0.0f, m_vForward.y * d));
  } else {
    m_pReticle->SetPos(m_bTargetSet ? m_vTargetPos : m_vPos);
  }
  m_pReticle->SetRot(QuaternionFromEulerDegrees(0.0f, GetHeading() + 180.0f, 0.0f));
  IPlayerWeapons* weapons = GetPlayerWeapons();
  const float range = weapons && m_pWeapon ? weapons->GetRange(m_pWeapon) : -1.0f;
  ResourceInstance* instance = m_pReticle->GetResource(0);
  Scriptable* material = instance ? GetProperty(instance, "Material").ToObject() : nullptr;
  if (range >= 0.0f && material && CharacterHelpers::IsOfType(material, "MaterialInstance")) {
    const Vector3 d = m_pReticle->GetPos() - m_vPos;
    // Squares are compared to save the root. With a range of 10, an offset of (6, 0, 9) gives 117
    // against 100, so the reticle turns half transparent. A negative range leaves the alpha as it
    // is.
    SetProperty(Variant(d.x * d.x + d.y * d.y + d.z * d.z > range * range ? 0.5f : 1.0f), material, "Alpha");
  }
  // With a pad the reticle is hidden but still placed above, since GetTargetPos reads its
  // position.
  m_pReticle->SetActive(!m_Runner.IsRunning(ACTION_ULTRA) && !m_Runner.IsRunning(ACTION_CINEMATIC) && !pad);
}

void Player::RemoveReticle() {
  if (!m_pReticle) return;
  if (SceneManager* scenes = SceneManager::Get()) scenes->Remove(m_pReticle);
  m_pReticle->Release();
  // Cleared so that UpdateReticle builds a new one if the player comes back into a scene.
  m_pReticle = nullptr;
}

void Player::UpdateShotTarget() {
  if (!m_pModel) return;
  const float fx = m_vForward.x, fz = m_vForward.y;
  const Vector3 origin = m_vPos + Vector3(fx, MuzzleHeight(), fz);
  // The fallback when no character qualifies: ten units straight ahead at the player's own height.
  m_vShotTarget = Vector3(m_vPos.x + 10.0f * fx, m_vPos.y, m_vPos.z + 10.0f * fz);
  Game* game = Game::Get();
  GameCamera* camera = game ? game->GetGameCamera() : nullptr;
  if (!camera) return;
  const Quaternion& q = camera->GetRot();
  const Vector3 v(2.0f * q.x * q.z + 2.0f * q.y * q.w, 2.0f * q.y * q.z - 2.0f * q.x * q.w,
                  1.0f - 2.0f * q.x * q.x - 2.0f * q.y * q.y);
  // The cross product of the camera's view and the player's facing: the normal of the plane that
  // holds both. Seen from the camera this plane is the line of fire on the screen, so a character
  // whose body crosses it looks aimed at even when standing higher or lower.
  const Vector3 n(v.y * fz, v.z * fx - v.x * fz, -v.y * fx);
  auto dot = [](const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const float ownFeet = m_vPos.y - m_vModelOffset.y;
  const int32_t team = m_iTeamID;
  // The last character in list order that qualifies wins: the records are
  // walked from the last, under the list lock, and the walk stops at the
  // first that qualifies. Team and plane come from the record; the rest
  // is read of the few characters whose body spans the plane.
  Vector3 aimed;
  const bool found = game->FindLastCharacter([&](const ActorRecord& record, GameActor* actor) {
    // The flag test has to come first, because the pointer that Character::Of returns below is
    // used without a null test.
    if (record.iTeam == team || !(record.uFlags & NODE_FLAG_CHARACTER)) return false;
    const Vector3& foot = record.vFoot;
    const Vector3 head = foot + Vector3(0.0f, record.fHeight, 0.0f);
    const float d0 = dot(foot - origin, n), d1 = dot(head - origin, n);
    // Leaves out whatever is level with or behind the start of the shot line.
    if (dot(foot - origin, Vector3(fx, 0.0f, fz)) <= 0.0f) return false;
    // Foot and head on opposite sides mean the body crosses the plane; either end within 0.1
    // counts as well. The normal is not of unit length, so 0.1 is a true distance only when view
    // and facing are at right angles.
    if (!(d0 * d1 < 0.0f || std::fabs(d1) < 0.1f || std::fabs(d0) < 0.1f)) return false;
    const Character* other = Character::Of(actor);
    if (other == this || !other->IsVisible() || other->IsInvulnerable() ||
        (!other->GetPhysicBody() && !other->GetPhysicBodyAux()))
      return false;
    aimed = foot;
    return true;
  }) != nullptr;
  // Aims as high above the target's feet as the muzzle is above the player's own. A muzzle 1.4
  // above the feet and a target standing at height 3 give 4.4, so the shot also meets characters
  // on other levels.
  if (found) m_vShotTarget = Vector3(aimed.x, aimed.y + origin.y - ownFeet, aimed.z);
}
