// The character's life in a scene: entering and leaving it, the per-frame
// logic that runs in play, and the ground movement.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/physics/PhysicCharacterInstance.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneLeave.h"
#include "engine/resources/SceneManager.h"
#include "engine/ui/GUIBase.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/characters/Character.h"
#include "game/characters/VolatileEffect.h"
#include "game/characters/CharacterHelpers.h"
#include "game/characters/CreatureTypes.h"

using namespace Corvane;

namespace CharacterHelpers {

float TerrainHeight(Map* map, float x, float z) {
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  return terrain && terrain->IsReady() ? terrain->GetHeight(x, z) : 0.0f;
}

PluginNode* CachedMaterial::Get() {
  // IsAlive is asked first, because GetSerial reads the object itself. The serial then tells the
  // remembered material from a newer object at the same address.
  if (material && (!PluginNode::IsAlive(material) || material->GetSerial() != serial)) material = nullptr;
  // A failed lookup is not remembered, so the next call tries again.
  if (!material)
    if (MaterialManager* materials = MaterialManager::Get()) {
      material = materials->Find(name);
      serial = material ? material->GetSerial() : 0;
    }
  return material;
}

}  // namespace CharacterHelpers

using CharacterHelpers::TerrainHeight;

namespace {

constexpr float kRadiansToDegrees = 57.29578f;

float LengthSq(const Vector2& v) { return v.x * v.x + v.y * v.y; }

// The x and z of the rotation's forward axis, as a 2D vector. No rotation gives (0, 1), and a yaw
// of 90 degrees gives (1, 0).
Vector2 ForwardOf(const Quaternion& q) {
  return Vector2(2.0f * (q.x * q.z + q.w * q.y), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
}

// The power-up effect codes of movement and turning.
constexpr int32_t kSpeedCode = 6;
constexpr int32_t kAimingSpeedCode = 7;

// The material the hostage's circle is drawn with, found again by name when lost.
PluginNode* SelectionCircleMaterial() {
  // Static, so the characters share one lookup.
  static CharacterHelpers::CachedMaterial s_Material{"GUI/Player_Selection_Circle"};
  return s_Material.Get();
}

}  // namespace

// The application's value is used as the length of the frame: 20000 microseconds become 0.02.
// Without an application it is 0, which callers must not divide by.
float Character::GetFrameDeltaSeconds() const {
  Application* app = Application::Get();
  return app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 0.000001) : 0.0f;
}

// Sets the rotation and the forward vector that goes with it, but leaves the runner's aim alone,
// so UpdateMovement can turn in steps towards an aim that stays put.
void Character::SetYaw(float degrees) {
  if (!std::isfinite(degrees)) {
    CV_LOG(LOG_ERROR, "Character::SetYaw->ERROR: %s", "A yaw of %s is not a finite number; %s keeps its heading",
           degrees != degrees ? "NaN" : "infinity", GetName().c_str());
    return;
  }
  SetRot(QuaternionFromEulerDegrees(0.0f, degrees, 0.0f));
  m_vForward = ForwardOf(m_qRot);
  m_uTransformBits |= TRANSFORM_ROT;
}

// Unlike SetYaw, this also points the aim where the character faces; otherwise UpdateMovement
// would turn it back towards the old aim.
void Character::UpdateForwardFromRotation() {
  m_vForward = ForwardOf(m_qRot);
  m_Runner.AimDirection = m_vForward;
}

// Runs the creature's script text first, then the spawner's script, then the spawner's
// LocalScript, so a later one can override what an earlier one set. The maxima at the end are
// taken from the result.
void Character::SetCreatureValues() {
  char text[64];
  if (IsPlayer()) {
    // A player's text carries a second argument: type 2 gives "SetCreatureValues(2,1)", while a
    // creature of type 7 gives "SetCreatureValues(7)". A non-player with m_bSaveableFlag set runs
    // neither.
    std::snprintf(text, sizeof(text), "SetCreatureValues(%i,%i)", m_iCreatureType, 1);
    RunText(text);
  } else if (!m_bSaveableFlag) {
    std::snprintf(text, sizeof(text), "SetCreatureValues(%i)", m_iCreatureType);
    RunText(text);
  }
  // Compared after the creature's text has run, so the AI gets the type as it stands then.
  ICharacterAI* ai = GetCharacterAI();
  if (ai && m_pAIController && ai->GetAIType(m_pAIController) != m_iAIType)
    ai->SetAIType(m_pAIController, m_iAIType, m_iCreatureType);
  // Home is the character's own place unless its spawner is an actor; then the spawner's position
  // replaces it below.
  m_vHome = Vector2(m_vPos.x, m_vPos.z);
  if (m_pSpawner) {
    const char* script = m_pSpawner->GetSpawnScript();
    if (script && *script) RunText(script);
    if (GameActor* spawner = m_pSpawner->AsActor()) {
      if (const Variant* local = spawner->GetLocals().GetField("LocalScript"))
        if (local->GetType() == PT_STRING) RunText(local->ToStdString().c_str());
      // The spawner's attack target, by name (an objective aims its creatures).
      if (const Variant* target = spawner->GetLocals().GetField("TargetName"); target && ai)
        if (target->GetType() == PT_STRING)
          if (Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr)
            if (Entity* found = scene->Find(target->ToStdString().c_str()); found && !found->IsDeleted())
              ai->SetTarget(this, found);
      m_vHome = Vector2(spawner->GetPos().x, spawner->GetPos().z);
    }
  }
  UpdateForwardFromRotation();
  // Whatever health and heat the character has at this point become its maxima, so this must stay
  // after the scripts.
  m_fMaxHealth = m_fHealth;
  m_fMaxBodyHeat = m_fBodyHeat;
  m_uLifeTime = 0;
  // Its score value is read again at its next scoring hit.
  m_iHitScoreType = -2;
}

// ---------------------------------------------------------------- scene

void Character::onAddToScene() {
  // Order matters here: the AI controller is fetched before SetCreatureValues, which gives it its
  // type, and the wading splash comes last because it depends on the health those values leave.
  SetActivationType(ACTIVATION_ALWAYS_ACTIVE);
  m_fUnloadTime = 0.0f;
  // The character holds a reference to itself while it is in the scene; m_bSelfReferenced makes
  // onRemoveFromScene give it back once.
  AddRef();
  m_bSelfReferenced = true;
  // GameActor's step files the character in the map's registry under its id.
  GameActor::onAddToScene();
  if (Game* game = Game::Get()) {
    // The result is kept so that onRemoveFromScene unregisters as an enemy just those that were
    // registered as one.
    if (m_iCreatureType > 3) m_bEnemyRegistered = game->RegisterEnemy(this);
    game->RegisterCharacter(this);
  }
  if (ICharacterAI* ai = GetCharacterAI()) m_pAIController = ai->RegisterCharacter(this);
  m_Runner.SetOwner(this, this);
  UpdateActionRoles();
  SetCreatureValues();
  const int32_t type = m_iCreatureType;
  // A body set earlier is kept, and the listed creature types go without the "Player" body.
  if (!m_pPhysicBody && type != 4 && type != 22 && type != 26 && type != 31 && type != 32)
    if (PhysicManager* physics = PhysicManager::Get())
      if (Resource* body = physics->Find("Player")) SetPhysicBodyValue(body);
  SetCalculateBoundingBox(true);
  // The box is set by hand: UpdateModelBounds writes it from the model.
  SetBoundingBoxType(BOUNDING_BOX_MANUAL);
  PrepareWadingSplash();
}

void Character::onRemoveFromScene() {
  ReleaseWadingSplash();
  RemoveHealthWidget();
  m_Runner.StopAllActions();
  DetachAll();
  if (m_pAIController) {
    if (ICharacterAI* ai = GetCharacterAI()) ai->UnregisterCharacter(this);
    m_pAIController = nullptr;
  }
  if (ICreatureSpawner* spawner = m_pSpawner) {
    // Cleared before the call, so the spawner is told once even if the call leads back here.
    m_pSpawner = nullptr;
    spawner->OnCreatureRemoved(this);
  }
  GameActor::onRemoveFromScene();
  if (Game* game = Game::Get()) {
    if (m_bEnemyRegistered) game->UnregisterEnemy(this);
    m_bEnemyRegistered = false;
    game->UnregisterCharacter(this);
  }
  // This comes last, since Release may destroy the character if this was the final reference; no
  // member may be used after it. The flag is cleared first for the same reason.
  if (m_bSelfReferenced) {
    m_bSelfReferenced = false;
    Release();
  }
}

void Character::Restart() {
  // A character without a spawner is left as it is; a spawned one is killed through the script
  // function, called with no arguments.
  if (m_pSpawner) {
    Variant result;
    KillFN(&result, 0, nullptr);
  }
}

// Takes the character away from the AI while it stays in the scene. With the controller cleared,
// onRemoveFromScene does not unregister it a second time.
void Character::UnregisterFromAI() {
  if (!m_pAIController) return;
  if (ICharacterAI* ai = GetCharacterAI()) ai->UnregisterCharacter(this);
  m_pAIController = nullptr;
}

// Bit n requests action n, from the lowest up and without parameters: bits 0b101 request actions 0
// and 2.
void Character::RequestActions(uint64_t bits) {
  for (int32_t id = 0; id < 64; ++id)
    if (bits >> id & 1u) m_Runner.RequestAction(id);
}

void Character::PlaceOnGround(const Vector3& position) {
  // Where the 2D world put the physics character is no move by code.
  if (auto* body = ptr_cast<PhysicCharacterInstance>(m_pPhysicBody))
    body->WriteOwnerPosition(position);
  else
    SetPos(position);
}

// Moves by a velocity and returns the resulting position without storing it; callers hand it to
// PlaceOnGround. The map must not be null.
Vector3 Character::MoveOverGround(Map* map, float vx, float vz) {
  Vector3 after = Map::MoveCharacter(map, this, vx, vz, m_vModelOffset.y);
  float x = after.x, z = after.z;
  // The clamp changes x and z in place and returns false when the point needed no correction.
  if (!map->ClampToPlayableArea(x, z)) return after;
  // Whatever carried it there (a walk, a dash, a push, a warp), it stands at the edge.
  CV_LOG(LOG_DEBUG, "Character::MoveOverGround->DEBUG: %s", "%s put back inside the level from (%.2f, %.2f) to (%.2f, %.2f)",
         GetName().c_str(), after.x, after.z, x, z);
  // The physics body is moved to the edge as well, or it would still stand outside while the
  // character is placed inside.
  if (auto* body = ptr_cast<PhysicCharacterInstance>(m_pPhysicBody)) body->SetPosition2D(Vector2(x, z));
  // The height is read again at the corrected point, because after.y belongs to the place outside.
  return Vector3(x, TerrainHeight(map, x, z) + m_vModelOffset.y, z);
}

// Gives the physics character a velocity and reads its 2D position back. The 2D y is the world's
// z, and out->y is left as the caller had it. False means there is no physics character, no out,
// or a refused velocity, and out is then unchanged.
bool Character::MoveOnPhysics(float vx, float vz, Vector3* out) {
  auto* body = ptr_cast<PhysicCharacterInstance>(m_pPhysicBody);
  if (!body || !out) return false;
  if (!body->SetVelocity2D(Vector2(vx, vz))) return false;
  const Vector2* position = body->GetPosition2D();
  out->x = position->x;
  out->z = position->y;
  return true;
}

// ---------------------------------------------------------------- per frame

void Character::Update() {
  GameActor::Update();
  // Attachments are placed after the base update, so that they follow the transform it leaves.
  PlaceAttachments();
}

void Character::UpdateModelBounds() {
  SkinModelInstance* model = GetSkinModel();
  if (!model) return;
  const BoundingBox box = model->GetBoundingBox();
  const Vector3 diagonal = box.vMax - box.vMin;
  if (Vector3LengthSq(diagonal) > 1.0f) {
    m_aBoundingBox[0] = box.vMin;
    m_aBoundingBox[1] = box.vMax;
  }
  UpdateWorldCorners();
  for (Vector3& corner : m_aCorners) corner += m_vModelOffset;
  m_aBoundingBox[0] = box.vMin - m_vModelOffset;
  m_aBoundingBox[1] = box.vMax - m_vModelOffset;
}

// One frame in play: body heat, then the actions, then the movement those actions ask for, then
// the hostage, health bar, zones and water, which work from the new position. A pending leave
// replaces the whole frame.
void Character::UpdateLogic() {
  if (m_bLeavePending) {
    OnDie();
    return;
  }
  UpdateModelBounds();
  Game* game = Game::Get();
  // Outside of play, or with a negative creature type, the frame ends with the bounds updated.
  if (m_iCreatureType < 0 || !game || game->GetState() != GS_GAME) return;
  const float dt = GetFrameDeltaSeconds();
  Map* map = game->GetMap();

  // Lasting changes of body heat are applied a quarter second apart.
  if (m_fBodyHeatTimer > 0.0f) m_fBodyHeatTimer -= dt;
  if (m_fPendingBodyHeat != 0.0f && m_fBodyHeatTimer <= 0.0f) ApplyPendingBodyHeat();
  // Done before the runner's update, so that an aim set by an action in this frame is not
  // overwritten.
  if (m_uTransformBits & TRANSFORM_ROT) UpdateForwardFromRotation();

  if (!game->IsPaused()) {
    // Life time is counted in microseconds: a frame of 0.02 seconds adds 20000.
    m_uLifeTime += static_cast<uint64_t>(static_cast<double>(dt) * 1000000.0);
    m_fPushTime += dt;
    // The runner goes first, because UpdateMovement reads its directions and factors.
    m_Runner.Update(dt, IsPlayer());
    m_vFrameMotion = Vector2(0.0f, 0.0f);
    if (UpdateMovement(dt, &m_vFrameMotion)) m_uTransformBits |= TRANSFORM_POS | TRANSFORM_ROT;
    const uint64_t walking = (uint64_t(1) << ACTION_MOVE) | (uint64_t(1) << ACTION_MELEE);
    // Stuck while a walking frame covers less than 0.3 of its speed times the frame's time.
    const float limit = 0.3f * m_fCurrentSpeed * dt;
    if ((m_Runner.RunningMask() & walking) && LengthSq(m_vFrameMotion) < limit * limit)
      m_fStuckTime += dt;
    else
      m_fStuckTime = 0.0f;
    // UpdateMovement gave a velocity; this makes it the distance of the frame: 5 units a second
    // over 0.02 seconds is 0.1.
    m_vFrameMotion = m_vFrameMotion * dt;
    m_vForward = ForwardOf(m_qRot);
    PhysicManager* physics = PhysicManager::Get();
    // With physics missing or switched off, the height is taken from the terrain here.
    if (map && (!physics || !physics->IsEnabled())) {
      m_vPos.y = TerrainHeight(map, m_vPos.x, m_vPos.z) + m_vModelOffset.y;
      m_uTransformBits |= TRANSFORM_POS;
      RefreshRecords();
    }
  } else if (!m_pPhysicBodyAux && map) {
    // A move with no velocity still sets the character on the ground and inside the level while
    // the game is paused.
    PlaceOnGround(MoveOverGround(map, 0.0f, 0.0f));
  }

  UpdateHostage();
  // A hostage still to be found shows through walls until it fades out.
  if (m_iCreatureType == CreatureTypes::HOSTAGE && m_bInteractuable)
    if (SkinModelInstance* model = GetSkinModel())
      if (Scriptable* material = GetProperty(model, "Material").ToObject())
        if (CharacterHelpers::IsOfType(material, "FiredMaterialInstance"))
          SetProperty(Variant(!m_Runner.IsRunning(ACTION_FADE_OUT)), material, "RenderOccluded");
  UpdateHealthWidget();
  ApplyVolatileObjects(dt);
  UpdateWading();
}

float Character::GetMoveSpeedScale() const {
  Game* game = Game::Get();
  return game ? game->GetGameplaySpeedFactor() * game->GetEnemiesSpeedFactor() : 1.0f;
}

// Turns towards the aim, adds up a velocity from walking, a push and the pull to the network
// position, then moves. motion receives the velocity achieved, not the one asked for. The result
// is true when the character moved, turned, walked or was pulled, and UpdateLogic then marks the
// transform as changed.
bool Character::UpdateMovement(float dt, Vector2* motion) {
  Game* game = Game::Get();
  bool turned = false, walked = false, pulled = false;
  Vector2 velocity(0.0f, 0.0f);
  const Vector2 aim = m_Runner.AimDirection;
  if (m_Runner.RotationFactor > 0.0f && LengthSq(aim) > 0.1f) {
    // Rounding can bring the dot product just past 1, where the arc cosine gives NaN, hence the
    // clamp.
    const float dot = Clamp(aim.x * m_vForward.x + aim.y * m_vForward.y, -1.0f, 1.0f);
    // A character facing its aim: every dot above this is an angle below
    // 0.0090, so no turn and no arc cosine.
    constexpr float kFacingDot = 0.99996f;
    const float angle = dot > kFacingDot ? 0.0f : std::fabs(std::acos(dot));
    if (angle > 0.010000001f) {
      float turn = PowerUpFactor(kAimingSpeedCode) * m_Runner.SpeedFactor * m_fTurnRate * m_Runner.RotationFactor * dt;
      // The turn stops at the angle left, so it does not swing past the aim: a step of 0.3 radians
      // with 0.2 to go turns 0.2.
      if (turn > angle) turn = angle;
      // The sign gives the shorter way round. Facing (0, 1) with an aim of (1, 0) gives 1, and the
      // heading grows towards 90. An aim exactly behind gives 0 and turns the negative way.
      const float side = aim.y * -m_vForward.x + aim.x * m_vForward.y;
      if (side <= 0.0f) turn = -turn;
      SetYaw(GetHeading() + turn * kRadiansToDegrees);
      turned = true;
    }
  }
  const Vector2 move = m_Runner.MoveDirection;
  if (m_Runner.TranslationFactor > 0.0f && LengthSq(move) > 0.010000001f) {
    // Kept in a member because UpdateLogic measures being stuck against it; a character that is
    // not walking has 0.
    m_fCurrentSpeed = m_fSpeed * m_Runner.TranslationFactor * PowerUpFactor(kSpeedCode) * GetMoveSpeedScale();
    velocity = move * m_fCurrentSpeed;
    walked = true;
  } else {
    m_fCurrentSpeed = 0.0f;
  }
  // The push fades over 0.3 seconds: at a weight of 1 its factor falls from 8 at once to 2 at the
  // end. The added 0.1 keeps the divisor above 0 at the start, and a weight of 0 is not pushed.
  if (m_Runner.RepelEnabled && m_fWeight > 0.0f && m_fPushTime <= 0.3f && LengthSq(m_vPush) >= 0.010000001f)
    velocity = velocity + m_vPush * (0.8f / ((m_fPushTime + 0.1f) * m_fWeight));

  bool nearNetwork = false;
  const bool localPlayer = IsPlayer() && game && m_iNetworkID == game->GetLocalPlayerId();
  // The local player is not corrected here; its own machine's position stands.
  if (!localPlayer && m_bHasNetworkPosition) {
    const Vector2 difference(m_vNetworkPosition.x - m_vPos.x, m_vNetworkPosition.y - m_vPos.z);
    const float distance = std::sqrt(LengthSq(difference));
    // Far off, the body jumps to the network position: beyond 8 units, or beyond 4 when the
    // character is not visible and the jump goes unseen. Nearer, the gap adds a velocity of 0.7
    // times itself, so 2 units away pulls at 1.4 a second. While action 3 runs there is no pull.
    if (distance > 8.0f || (distance > 4.0f && !m_bVisible)) {
      if (auto* body = ptr_cast<PhysicCharacterInstance>(m_pPhysicBody)) body->SetPosition2D(m_vNetworkPosition);
    } else if (!m_Runner.IsRunning(3)) {
      if (distance > 0.5f) {
        velocity = velocity + difference * 0.7f;
        pulled = true;
      } else {
        nearNetwork = true;
      }
    }
  }

  Map* map = game ? game->GetMap() : nullptr;
  const Vector3 before = m_vPos;
  if (map) {
    const Vector3 after = MoveOverGround(map, velocity.x, velocity.y);
    PlaceOnGround(after);
    // The velocity actually achieved: the displacement over the frame's time.
    velocity = dt > 0.0f ? Vector2((after.x - before.x) / dt, (after.z - before.z) / dt) : Vector2(0.0f, 0.0f);
  } else {
    // Without a map there is nothing to collide with or stand on: the velocity is applied as it is
    // and the height kept.
    SetPos(Vector3(m_vPos.x + velocity.x * dt, m_vPos.y, m_vPos.z + velocity.y * dt));
  }
  if (motion) *motion = velocity;
  // Close to its network position, the wish to walk does not count by itself; real displacement or
  // a turn still does.
  if (nearNetwork) walked = false;
  return LengthSq(velocity) != 0.0f || turned || walked || pulled;
}

void Character::UpdateHostage() {
  if (m_iCreatureType != CreatureTypes::HOSTAGE || !m_Runner.CanRun(ACTION_CARRIED)) return;
  Game* game = Game::Get();
  // The first player slot that qualifies takes the hostage, even if a later player is nearer.
  if (m_bInteractuable && game)
    for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
      auto* player = dynamic_cast<Character*>(game->GetSlot(i).GetCharacter());
      if (!player || player->IsDead() || player->m_fHealth <= 0.0f || !player->m_bInteractuable ||
          !player->m_Runner.CanRun(ACTION_CARRY))
        continue;
      const float dx = player->m_vPos.x - m_vPos.x, dz = player->m_vPos.z - m_vPos.z;
      // The distance is taken on the ground and against the hostage's own melee range, not the
      // player's.
      if (dx * dx + dz * dz >= m_fMeleeRange * m_fMeleeRange) continue;
      // Clearing both flags before the request keeps this player from taking a second hostage and
      // another player from taking this one.
      player->m_bInteractuable = false;
      m_bInteractuable = false;
      // The action gets the carrier's network id, not a pointer.
      const uint32_t params[2] = {static_cast<uint32_t>(player->GetNetworkID()), 0};
      m_Runner.RequestAction(ACTION_CARRIED, params);
      break;
    }
  PluginNode* material = SelectionCircleMaterial();
  auto* loaded = dynamic_cast<ILoadable*>(material);
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  Entity* camera = scene ? scene->GetActiveCamera() : nullptr;
  IGroundMarks* marks = GetGroundMarks();
  // The circle is queued anew on each call, so a missing material, camera or service merely leaves
  // it out for that frame.
  if (!loaded || !loaded->IsLoaded() || !camera || !marks) return;
  const Vector3 eye = camera->GetPos();
  // Turns the mark with the camera's direction. A camera at the same x and a lower z gives -90 -
  // 180 + 90 = -180 degrees.
  const float angle = (-std::atan2(m_vPos.z - eye.z, m_vPos.x - eye.x) - 3.14159265f) * kRadiansToDegrees + 90.0f;
  // The mark is a square 2 units wide, centred on the character at its height.
  marks->QueueGroundQuad(material, m_vPos.x - 1.0f, m_vPos.z - 1.0f, m_vPos.x + 1.0f, m_vPos.z + 1.0f, angle,
                         m_vPos.y, 1.0f, 1.0f, 0.0f, 1.0f);
}

void Character::UpdateHealthWidget() {
  // Losing all health clears the flag itself, so the bar does not return with later healing unless
  // something sets it again.
  if (m_fHealth <= 0.0f) m_bShowHealth = false;
  if (!m_bShowHealth) {
    if (m_pHealthWidget) RemoveHealthWidget();
    return;
  }
  RendererTalvor* renderer = RendererTalvor::Get();
  // Made when first needed. If the service is absent or returns null, the next frame tries again.
  if (!m_pHealthWidget) {
    IHealthBars* bars = GetHealthBars();
    m_pHealthWidget = bars ? bars->CreateHealthBar(this, 128.0f, nullptr) : nullptr;
    if (m_pHealthWidget && renderer) renderer->AddWorldWidget(m_pHealthWidget, Vector3(0.0f, 0.0f, 0.0f));
  }
  // The position is set on each call, in the one that made the bar too, so it does not stay at the
  // origin it was added with.
  if (m_pHealthWidget && renderer)
    renderer->SetWorldWidgetPosition(m_pHealthWidget, Vector3(m_vPos.x, m_vPos.y + m_vCharSize.y + 1.5f, m_vPos.z));
}

void Character::RemoveHealthWidget() {
  GUIBase* widget = m_pHealthWidget;
  if (!widget) return;
  // The character owns the widget. The member is cleared first, and the renderer lets go of the
  // widget before it is deleted.
  m_pHealthWidget = nullptr;
  if (RendererTalvor* renderer = RendererTalvor::Get()) renderer->RemoveWorldWidget(widget);
  delete widget;
}

void Character::ApplyVolatileObjects(float dt) {
  // A copy, since the effects' requests may change the list; kept between
  // frames so that the walk allocates nothing.
  std::vector<Entity*>& objects = m_aVolatileSeen;
  MapRegistry::GetVolatileMapObjects(&objects);
  for (Entity* entity : objects) {
    const IVolatileEffect* object = dynamic_cast<const IVolatileEffect*>(entity);
    if (!object || !object->IsStarted()) continue;
    const float range = object->GetRange();
    const float dx = entity->GetPos().x - m_vPos.x, dz = entity->GetPos().z - m_vPos.z;
    // Range is measured on the ground; a difference in height does not count.
    if (dx * dx + dz * dz > range * range) continue;
    // The owner is looked up by id, as it may have left since the effect was made; a missing or
    // non-player owner is treated as none.
    GameActor* owner = MapRegistry::FindGameActor(object->GetOwnerId());
    auto* player = dynamic_cast<Character*>(owner);
    if (player && !player->IsPlayer()) player = nullptr;
    // Without a player owner the zone is the creatures' own.
    const bool sameSide = player ? player->m_iTeamID == m_iTeamID : m_iCreatureType > 3;
    const int32_t configuration = object->GetFireConfiguration();
    // Configuration 1 affects everybody, 0 the other side and 2 the owner's side. With 0 and no
    // player owner, a creature of type 5 is spared and a character of type 2 is affected.
    const bool affected = configuration == 1 || (configuration == 0 && !sameSide) || (configuration == 2 && sameSide);
    if (!affected) continue;
    const int32_t effect = object->GetGameplayEffect();
    const float damage = object->GetDamage();
    const float heat = object->GetBodyHeat();
    uint32_t params[2] = {0, 0};
    auto bits = [](float f) {
      uint32_t b;
      std::memcpy(&b, &f, sizeof(b));
      return b;
    };
    if (effect == 1 || effect == 2) {
      // Heat is given per second: 10 over a frame of 0.02 seconds adds 0.2. It goes in as a
      // pending change, applied at the next quarter-second step.
      ChangeBodyHeat(effect == 1 ? heat * dt : -(heat * dt), false);
      params[0] = bits(damage);
      params[1] = static_cast<uint32_t>(player ? player->GetNetworkID() : 0);
      m_Runner.RequestAction(ACTION_TEMPERATURE, params);
    } else if (effect == 3) {
      params[0] = bits(damage);
      m_Runner.RequestAction(ACTION_IRRADIATED, params);
    } else if (effect == 4) {
      // The zone's position is packed into one word as two 16-bit numbers in tenths of a unit, the
      // negative ones in two's complement: x 12.5 and z -5 become 125 and -50, giving 0xFFCE007D.
      // The life time goes in hundredths.
      const auto word = [](float f) { return static_cast<uint32_t>(static_cast<int32_t>(f)) & 0xFFFFu; };
      params[0] = word(entity->GetPos().x * 10.0f) | (word(entity->GetPos().z * 10.0f) << 16);
      params[1] = word(object->GetLifeTime() * 100.0f);
      m_Runner.RequestAction(ACTION_PULLED, params);
    }
  }
  // Drops the entity pointers, which may not outlive the frame, but keeps the memory for the next
  // one.
  objects.clear();
}

// Starts the splash when a living character moves with its feet under the water level, and stops
// it when it dies, leaves the water or stands still. m_bWading remembers the state, so both happen
// once per change.
void Character::UpdateWading() {
  Game* game = Game::Get();
  Map* map = game ? game->GetMap() : nullptr;
  IGameEffects* effects = GetGameEffects();
  PluginNode* parts = map ? map->GetWaterParts() : nullptr;
  if (!parts || !map->IsWaterEnabled()) return;
  // The model offset is taken off to get the height of the feet.
  const float ground = m_vPos.y - m_vModelOffset.y;
  const bool moving = m_vFrameMotion.x != 0.0f || m_vFrameMotion.y != 0.0f;
  if (m_fHealth > 0.0f && !m_bWading) {
    if (ground < map->GetWaterLevel() && moving) {
      // Set before the splash is made, so a failure to make one is not repeated until the next
      // wading.
      m_bWading = true;
      // The splash made the first time is kept and started again each time after.
      if (m_pWadingSplash && effects && m_pWadingSplash->IsInScene() && effects->RestartEffect(m_pWadingSplash)) {
        m_bWadingSplashUnstarted = false;
        if (!IsAttached(m_pWadingSplash)) AttachEntity(m_pWadingSplash, nullptr, Vector3(), Quaternion());
        return;
      }
      // Reached when there is no kept splash or it could not be restarted; the old one is let go
      // before a new one takes its place.
      ReleaseWadingSplash();
      Entity* splash = effects ? effects->CreateFromTemplate(parts, nullptr) : nullptr;
      if (splash && AttachEntity(splash, nullptr, Vector3(), Quaternion())) {
        SetProperty(Variant(true), splash, "Test");
        effects->KeepAfterEnd(splash, true);
        // This reference keeps the pointer valid for later restarts; ReleaseWadingSplash gives it
        // back.
        splash->AddRef();
        m_pWadingSplash = splash;
      }
    }
    return;
  }
  if (m_bWading && (m_fHealth <= 0.0f || ground >= map->GetWaterLevel() || !moving)) {
    m_bWading = false;
    // The splash made from the map's water parts, whatever kind of template they are.
    if (!StopEffectFromTemplate(parts, 1.0f) && m_pWadingSplash && effects && !m_pWadingSplash->IsDeleted())
      effects->StopEffect(m_pWadingSplash, 1.0f);
    // The splash stays, idle, for the next wading; a dead character's goes.
    if (m_fHealth <= 0.0f) ReleaseWadingSplash();
  }
}

// Makes the splash when the character enters the scene, so the first wading can restart it instead
// of creating one. Nothing happens if there is one already, if the map has no water in use, or if
// the character has no health.
void Character::PrepareWadingSplash() {
  Game* game = Game::Get();
  Map* map = game ? game->GetMap() : nullptr;
  IGameEffects* effects = GetGameEffects();
  PluginNode* parts = map ? map->GetWaterParts() : nullptr;
  if (m_pWadingSplash || !effects || !parts || !map->IsWaterEnabled() || m_fHealth <= 0.0f) return;
  Entity* splash = effects->CreateFromTemplate(parts, nullptr);
  if (!splash) return;
  // It enters the scene switched off and waits there for the first wading.
  SetProperty(Variant(false), splash, "StartEnabled");
  effects->KeepAfterEnd(splash, true);
  splash->AddRef();
  m_pWadingSplash = splash;
  // Tells ReleaseWadingSplash that the effect has not run yet; UpdateWading clears it at the first
  // restart.
  m_bWadingSplashUnstarted = true;
}

void Character::ReleaseWadingSplash() {
  Entity* splash = m_pWadingSplash;
  if (!splash) return;
  // Cleared first, so a call that leads back here finds nothing to release. Both ways out below
  // give back the one reference taken when the splash was kept.
  m_pWadingSplash = nullptr;
  if (m_bWadingSplashUnstarted) {
    // Never started: nothing to stop or fade, it leaves as it is.
    m_bWadingSplashUnstarted = false;
    if (!splash->IsDeleted()) LeaveScene(splash);
    splash->Release();
    return;
  }
  // No longer kept: once stopped it ends and leaves the scene.
  if (IGameEffects* effects = GetGameEffects(); effects && !splash->IsDeleted()) {
    effects->KeepAfterEnd(splash, false);
    effects->StopEffect(splash, 1.0f);
  }
  splash->Release();
}
