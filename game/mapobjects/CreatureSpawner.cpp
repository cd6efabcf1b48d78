/*
 * Places creatures in the level on a timer, within a limit on those alive together and a quota for
 * the whole run. Step adds up the time and calls TrySpawn, which checks the limits, has
 * PickSpawnPosition find a free place and leaves the creation to SpawnCreatureAt. Creatures join
 * m_aCreatures through AddCreature and leave it through OnCreatureRemoved, which also ends the run
 * when the last one goes and the quota is spent. Both limits grow with the number of players. The
 * enabled state is changed through SetEnabledCB, because that also sets the timer.
 */
#include "game/mapobjects/CreatureSpawner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/ResourceInstance.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CreatureTypes.h"
#include "game/mapobjects/MapObjectsAuthority.h"

using namespace Corvane;

// The order must follow the values RADIAL to NEAR_PLAYER, since SetDistributionTypeCB uses the
// index found here as the type. The null ends the list.
const char* const CreatureSpawner::DISTRIBUTION_NAMES[] = {"Radial", "Square", "Point", "NearPlayer", nullptr};

// The term -1 + NetworkID % 3 is -1, 0 or 1, which spreads speed, turn rate, awareness and
// shooting range to 0.8, 1 or 1.2 times their value. Network id 6 with Speed 10 and SpeedFactor 2
// gives 10 * 0.8 * 2 = 16. The spread hangs on the id and not on a random draw, so the same id
// gives the same result. A TeamID below 0 leaves the creature's own team, and an empty RallyPoint
// sends it nowhere.
const char* const CreatureSpawner::DEFAULT_SPAWN_SCRIPT =
    "local s = this.GetSpawner()\n"
    "Health=Health*s.HealthFactor\n"
    "Speed = (Speed\t+ (0.2 * Speed * ( -1 + NetworkID % 3) ) ) * s.SpeedFactor \n"
    "TurnRate = (TurnRate + (0.2 * TurnRate * ( -1 + NetworkID % 3) ) ) * s.TurnRateFactor \n"
    "AwarenessRadius = (AwarenessRadius\t+ (0.2 * AwarenessRadius * ( -1 + NetworkID % 3) ) ) * s.AwarenessFactor \n"
    "Rot = s.UseSpawnerRotation and s.Rot or Quaternion(RandWithSeed(NetworkID*35, 0, 360),0,0)\n"
    "ShootRange = (ShootRange + (0.2 * ShootRange * ( -1 + NetworkID % 3) ) ) \n"
    "if s.TeamID >= 0 then TeamID=s.TeamID end\n"
    "if s.RallyPoint ~= '' then\n"
    "  local target = gSceneManager[s.RallyPoint]\n"
    "  if target then\n"
    "    GetAI().RunScript('GOTO,'..tostring(target.Pos.x)..','..tostring(target.Pos.z))\n"
    "  end\n"
    "end";

namespace {

// A point of the unit disc from two draws of -1000..999 (outside points folded back in).
void DrawDisc(float* gx, float* hz) {
  const float g = static_cast<float>(std::rand() % 2000 - 1000);
  const float h = static_cast<float>(std::rand() % 2000 - 1000);
  const float r = std::sqrt(g * g + h * h);
  // A point at radius r (in units of 1000) beyond the disc is moved to r * (2 - r), which is never
  // more than 1. The draw (900, 800) has r = 1.204 and lands at about (0.716, 0.637), 0.958 from
  // the middle.
  const float m = r < 1000.0f ? 0.001f : (2.0f - 0.001f * r) * 0.001f;
  *gx = g * m;
  *hz = h * m;
}

float Distance(const Vector3& a, const Vector3& b) {
  const Vector3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// The characters of the player slots that exist and are not deleted, in slot order.
std::vector<GameActor*> PlayerCharacters() {
  std::vector<GameActor*> players;
  Game* game = Game::Get();
  // Without a game the list is empty, which the callers have to expect.
  if (!game) return players;
  for (int32_t i = 0; i < Game::SLOT_COUNT; ++i)
    if (auto* actor = dynamic_cast<GameActor*>(game->GetSlot(i).GetCharacter())) players.push_back(actor);
  return players;
}

void RunLua(const char* text, PluginNode* self, float delay) {
  if (IScriptHost* host = GetScriptHost()) host->RunString(text, self, 0, delay);
}

}  // namespace

// Cuts just the links that still point here; a creature since handed to another spawner keeps that
// one.
CreatureSpawner::~CreatureSpawner() {
  // The creatures must not call back into a spawner that is gone.
  for (Character* creature : m_aCreatures)
    if (creature->GetSpawnerLink() == this) creature->SetSpawner(nullptr);
}

void CreatureSpawner::RegisterProperties(const char* typeName) {
  MapActor::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  RegisterProperty(typeName, PropertyInfo::Group("Spawner attributes"));
  add(PT_BOOL, "InitialState", CV_OFFSET(m_bInitialState));
  add(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), MakeSetter(&CreatureSpawner::SetEnabledCB));
  add(PT_BOOL, "Finalized", CV_OFFSET(m_bFinalized));
  add(PT_BOOL, "FirstEnemyAtCenter", CV_OFFSET(m_bFirstEnemyAtCenter));
  add(PT_BOOL, "UseSpawnerRotation", CV_OFFSET(m_bUseSpawnerRotation));
  add(PT_BOOL, "StartInmediately", CV_OFFSET(m_bStartInmediately));
  add(PT_FLOAT, "TimerThreashold", CV_OFFSET(m_fTimerThreashold));
  add(PT_INT, "MaxCreaturesAtOnce", CV_OFFSET(m_iMaxCreaturesAtOnce),
      MakeSetter(&CreatureSpawner::SetMaxCreaturesAtOnceCB));
  add(PT_INT, "MinSpawnedThreshold", CV_OFFSET(m_iMinSpawnedThreshold));
  add(PT_INT, "MaxCreaturesToSpawn", CV_OFFSET(m_iMaxCreaturesToSpawn));
  add(PT_STRING, "RallyPoint", CV_OFFSET(m_sRallyPoint));
  add(PT_STRING, "EndScript", CV_OFFSET(m_sEndScript));
  RegisterProperty(typeName, PropertyInfo::Group("Distribution things"));
  add(PT_FLOAT, "SpawnRadius", CV_OFFSET(m_fSpawnRadius));
  add(PT_FLOAT, "AreaSize", CV_OFFSET(m_fAreaSize));
  add(PT_FLOAT, "Granularity", CV_OFFSET(m_fGranularity), MakeSetter(&CreatureSpawner::SetGranularityCB));
  add(PT_ENUM, "DistributionType", CV_OFFSET(m_iDistributionType),
      MakeSetter(&CreatureSpawner::SetDistributionTypeCB));
  add(PT_FLOAT, "NearPlayerKillRadius", CV_OFFSET(m_fNearPlayerKillRadius));
  RegisterProperty(typeName, PropertyInfo::Group("Multiplayer settings"));
  add(PT_FLOAT, "MaxCreaturesMultiplier", CV_OFFSET(m_fMaxCreaturesMultiplier));
  add(PT_FLOAT, "MaxAtOnceMultiplier", CV_OFFSET(m_fMaxAtOnceMultiplier));
  RegisterProperty(typeName, PropertyInfo::Group("Visual"));
  add(PT_OBJECT, "SpawnFX", CV_OFFSET(m_pSpawnFX), MakeSetter(&CreatureSpawner::SetSpawnFXCB));
  RegisterProperty(typeName, PropertyInfo::Group("Creature things"));
  add(PT_ENUM, "CreatureType", CV_OFFSET(m_iCreatureType), MakeSetter(&CreatureSpawner::SetCreatureTypeCB));
  add(PT_INT, "TeamID", CV_OFFSET(m_iTeamID));
  add(PT_FLOAT, "HealthFactor", CV_OFFSET(m_fHealthFactor));
  add(PT_FLOAT, "SpeedFactor", CV_OFFSET(m_fSpeedFactor));
  add(PT_FLOAT, "TurnRateFactor", CV_OFFSET(m_fTurnRateFactor));
  add(PT_FLOAT, "AwarenessFactor", CV_OFFSET(m_fAwarenessFactor));
  add(PT_STRING, "SpawnScript", CV_OFFSET(m_sSpawnScript));
  RegisterProperty(typeName, PropertyInfo::Group("Utils"));
  RegisterFunction(typeName,
                   FunctionInfo("()", "SpawnCreature", "BOOL", 0, MakeHandler(&CreatureSpawner::SpawnCreatureFN)));
  RegisterFunction(typeName, FunctionInfo("()", "Reset", "VOID", 0, MakeHandler(&CreatureSpawner::ResetFN)));
  // Written to the object this runs on, as the default for the SpawnScript property registered
  // above.
  m_sSpawnScript = DEFAULT_SPAWN_SCRIPT;
}

void CreatureSpawner::Init() {
  MapActor::Init();
  // Follows the base Init, so that nothing the base sets there can replace it.
  SetActivationType(ACTIVATION_ALWAYS_ACTIVE);
}

// ---------------------------------------------------------------- setters

void CreatureSpawner::SetEnabledCB(const Variant* value, uint32_t) {
  if (!value) return;
  const bool enabled = value->ToBool();
  // Compared before m_bEnabled is overwritten, so enabling a spawner that already runs does not
  // disturb its timer. With StartInmediately the timer starts with a whole period on it and the
  // next step tries to spawn; otherwise the first try comes one period later.
  if (enabled != m_bEnabled) m_iSpawnTimer = m_bStartInmediately ? PeriodMicroseconds() : 0;
  m_bEnabled = enabled;
}

void CreatureSpawner::SetSpawnFXCB(const Variant* value, uint32_t element) {
  ILoadable::SetInstance(this, &m_pSpawnFX, FindProperty("SpawnFX")->uid, static_cast<int32_t>(element),
                         value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr);
}

// Lets the code here change the state by the same path as a property write, so the timer rule of
// SetEnabledCB holds for both.
void CreatureSpawner::SetEnabledValue(CreatureSpawner* spawner, bool enabled) {
  if (!spawner) return;
  const Variant value(enabled);
  spawner->SetEnabledCB(&value, 0);
}

void CreatureSpawner::SetMaxCreaturesAtOnceCB(const Variant* value, uint32_t) {
  if (!value) return;
  // Sets the refill threshold too, so a different MinSpawnedThreshold has to be written after this
  // property. With both equal, a single loss is enough for refilling to begin.
  m_iMaxCreaturesAtOnce = m_iMinSpawnedThreshold = value->ToInt();
}

void CreatureSpawner::SetGranularityCB(const Variant* value, uint32_t) {
  if (!value) return;
  const float given = value->ToFloat();
  if (!std::isfinite(given) || given < 0.0f) {
    CV_LOG(LOG_ERROR, "CreatureSpawner::SetGranularity->ERROR: %s", "%s", "Granularity must be a number of 0 or more");
    return;
  }
  // Rounds down to a square number, as SQUARE needs a grid of n by n cells: 10 gives n = 3 and is
  // stored as 9. The cap of a million keeps n at 1000 or less, so n * n fits the integer.
  const int32_t n = static_cast<int32_t>(std::sqrt(std::min(given, 1.0e6f)));
  m_fGranularity = static_cast<float>(n * n);
}

void CreatureSpawner::SetDistributionTypeCB(const Variant* value, uint32_t) {
  if (!value) return;
  const int32_t type = value->ToEnum(DISTRIBUTION_NAMES);
  // A refused value leaves the type as it was, so the switch in DrawCandidate does not meet a
  // number outside the list by this path.
  if (type < RADIAL || type > NEAR_PLAYER) {
    CV_LOG(LOG_ERROR, "CreatureSpawner::SetDistributionType->ERROR: %s", "No distribution type %i", type);
    return;
  }
  m_iDistributionType = type;
}

void CreatureSpawner::SetCreatureTypeCB(const Variant* value, uint32_t) {
  if (!value) return;
  const int32_t type = value->ToEnum(CreatureTypes::NAMES);
  if (type < 0 || type >= CreatureTypes::COUNT) {
    CV_LOG(LOG_ERROR, "CreatureSpawner::SetCreatureType->ERROR: %s", "No creature type %i", type);
    return;
  }
  m_iCreatureType = type;
}

// ---------------------------------------------------------------- life cycle

void CreatureSpawner::onAddToScene() {
  SetEnabledValue(this, false);
  m_bFinalized = false;
  MapActor::onAddToScene();
  // Has to come after SetEnabledValue, which rewrites the timer when the state changes.
  m_iSpawnTimer = PeriodMicroseconds();
}

void CreatureSpawner::Restart() {
  // Creatures still alive stay on the list and count towards the limit at once, while the quota
  // starts again from 0.
  SetEnabledValue(this, m_bInitialState);
  m_bFinalized = false;
  m_uSpawnedCount = 0;
  m_uRemovedCount = 0;
  MapActor::Restart();
}

void CreatureSpawner::Reset() {
  SetEnabledValue(this, false);
  // Cleared before the creatures die. If their removal is reported during the loop, a spawned
  // count of 0 stays below a quota of, say, 10, so the last death does not finish the spawner or
  // run EndScript.
  m_uSpawnedCount = 0;
  m_uRemovedCount = 0;
  // A copy, because a death may lead to OnCreatureRemoved, which erases from m_aCreatures while
  // the loop runs.
  const std::vector<Character*> creatures = m_aCreatures;
  for (Character* creature : creatures)
    if (!creature->IsDead()) creature->Die(true, false);
  // Comes last, so that it also clears removals counted during the loop and then applies
  // InitialState.
  Restart();
}

void CreatureSpawner::UpdateLogic() {
  Application* app = Application::Get();
  // Scaled as a double and narrowed afterwards, which keeps the precision of large microsecond
  // counts. Without an application no time passes.
  Step(app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 0.000001) : 0.0f);
  MapActor::UpdateLogic();
}

void CreatureSpawner::Step(float seconds) {
  const bool authority = MapObjectsAuthority::IsAuthority();
  Game* game = Game::Get();
  const bool paused = game && game->IsPaused();
  if (m_bEnabled && !paused && authority) {
    m_iSpawnTimer += static_cast<int64_t>(seconds * 1000000.0f);
    if (MicrosecondsReach(static_cast<uint64_t>(std::max<int64_t>(m_iSpawnTimer, 0)), m_fTimerThreashold)) {
      TrySpawn(false);
      // Cleared whether or not a creature came, so a refused try waits another whole period. Time
      // beyond the period is dropped, and a long frame brings one try, not several.
      m_iSpawnTimer = 0;
    }
  }
  // Stands outside the test above, so far creatures are removed even while the spawner is disabled
  // or the game is paused.
  if (authority && m_iDistributionType == NEAR_PLAYER) CullFarCreatures();
}

// ---------------------------------------------------------------- spawning

int32_t CreatureSpawner::PlayerCount() const {
  Game* game = Game::Get();
  // The limits are scaled by (players - 1), so the count is held at 1 or more; no game counts as
  // one player.
  return std::clamp(game ? game->GetPlayerCount() : 1, 1, 4);
}

int64_t CreatureSpawner::PeriodMicroseconds() const {
  return m_fTimerThreashold > 0.0f ? static_cast<int64_t>(m_fTimerThreashold * 1000000.0f) : 0;
}

float CreatureSpawner::GetMaxCreaturesToSpawn(float players) const {
  // A negative setting means no quota and is passed on as -1 unscaled. Otherwise a setting of 10
  // with a multiplier of 0.5 and three players gives (2 * 0.5 + 1) * 10 = 20.
  if (m_iMaxCreaturesToSpawn < 0) return -1.0f;
  return ((players - 1.0f) * m_fMaxCreaturesMultiplier + 1.0f) * static_cast<float>(m_iMaxCreaturesToSpawn);
}

float CreatureSpawner::GetMaxCreaturesAtOnce(float players) const {
  if (m_iMaxCreaturesAtOnce < 0) return GetMaxCreaturesToSpawn(players);
  return ((players - 1.0f) * m_fMaxAtOnceMultiplier + 1.0f) * static_cast<float>(m_iMaxCreaturesAtOnce);
}

bool CreatureSpawner::TrySpawn(bool force) {
  const float players = static_cast<float>(PlayerCount());
  const float atOnceScale = (players - 1.0f) * m_fMaxAtOnceMultiplier + 1.0f;
  const float totalScale = (players - 1.0f) * m_fMaxCreaturesMultiplier + 1.0f;
  // Fractions are cut off, so 5 at a scale of 1.5 allows 7. A negative setting becomes 0 here, but
  // the sign tests below keep it from acting as a limit.
  const auto atOnceLimit = static_cast<uint32_t>(std::max(0.0f, std::trunc(m_iMaxCreaturesAtOnce * atOnceScale)));
  const auto refill = static_cast<uint32_t>(std::max(0.0f, std::trunc(m_iMinSpawnedThreshold * atOnceScale)));
  const auto quota = static_cast<uint32_t>(std::max(0.0f, std::trunc(m_iMaxCreaturesToSpawn * totalScale)));
  const auto live = static_cast<uint32_t>(m_aCreatures.size());
  const bool atOnceReached = m_iMaxCreaturesAtOnce >= 0 && live >= atOnceLimit;
  const bool quotaReached = m_iMaxCreaturesToSpawn >= 0 && m_uSpawnedCount >= quota;
  // Makes spawning come in waves. With 6 at once and a threshold of 2, the sixth creature stops it
  // and the latch falls; at 5, 4 and 3 alive it stays down, at 2 it rises, and spawning goes on
  // until 6 are alive again. A negative threshold raises it at the next try.
  if (!m_bRefillLatch) m_bRefillLatch = m_iMinSpawnedThreshold < 0 || live <= refill;
  // A forced spawn passes the limits but is still counted below, so it uses up the quota.
  if (!force && (atOnceReached || quotaReached || !m_bRefillLatch)) {
    m_bRefillLatch = false;
    return false;
  }
  // Counted before the place is chosen, because the test for the first creature at the centre
  // expects 1 here.
  ++m_uSpawnedCount;
  if (m_iDistributionType != NEAR_PLAYER) {
    SpawnCreatureAt(m_bFirstEnemyAtCenter && m_uSpawnedCount == 1 ? GetPos() : PickSpawnPosition());
    return true;
  }
  const Vector3 candidate = PickSpawnPosition();
  // Both tests are needed although candidates are drawn close to a player: the player may be far
  // from the spawner, and PickSpawnPosition may fall back to the spawner's own place. True then
  // means that the limits let the try through, not that a creature was placed.
  if (!(Distance(candidate, GetPos()) < m_fSpawnRadius)) return true;
  for (GameActor* player : PlayerCharacters()) {
    // The same radius as in CullFarCreatures, so a creature is not placed where the next cull
    // would remove it.
    if (Distance(player->GetPos(), candidate) <= m_fNearPlayerKillRadius) {
      SpawnCreatureAt(candidate);
      return true;
    }
  }
  return true;
}

bool CreatureSpawner::SpawnCreature() {
  // Clients are turned away before TrySpawn, so their counters and latch stay untouched.
  if (MapObjectsAuthority::IsNetworkClient()) return false;
  return TrySpawn(true);
}

bool CreatureSpawner::DrawCandidate(Vector3* candidate) {
  *candidate = GetPos();
  float gx = 0.0f, hz = 0.0f;
  switch (m_iDistributionType) {
    case RADIAL:
      DrawDisc(&gx, &hz);
      candidate->x += gx * m_fSpawnRadius;
      candidate->z += hz * m_fSpawnRadius;
      return true;
    case SQUARE: {
      const int32_t n = static_cast<int32_t>(std::sqrt(std::max(m_fGranularity, 0.0f)));
      // A single cell is the spawner's own place; false tells the caller to use that without
      // further tries.
      if (n <= 1) return false;
      const int32_t cell = std::rand() % (n * n);
      // AreaSize is an area, not an edge. With 36 and 9 cells an edge is 2; cell 5 lies in column
      // 2, row 1, which puts the candidate at x + 2 and z + 0, the centre of that cell.
      const float side = std::sqrt(std::max(m_fAreaSize, 0.0f) / static_cast<float>(n * n));
      const float half = static_cast<float>(n) * 0.5f;
      candidate->x += (static_cast<float>(cell % n) - half + 0.5f) * side;
      candidate->z += (static_cast<float>(cell / n) - half + 0.5f) * side;
      return true;
    }
    case NEAR_PLAYER: {
      const std::vector<GameActor*> players = PlayerCharacters();
      // Without a player character nothing is placed anyway: draw around the spawner.
      const Vector3 base =
          players.empty() ? GetPos() : players[static_cast<size_t>(std::rand()) % players.size()]->GetPos();
      DrawDisc(&gx, &hz);
      // Half the radius keeps the draw well inside the distance at which CullFarCreatures removes
      // creatures.
      const float scale = m_fNearPlayerKillRadius * 0.5f;
      *candidate = Vector3(base.x + gx * scale, base.y, base.z + hz * scale);
      return true;
    }
    default:
      return true;
  }
}

bool CreatureSpawner::IsOccupied(const Vector3& point) const {
  PhysicManager* physics = PhysicManager::Get();
  // Without physics each place counts as free. Otherwise a square of half a metre around the point
  // must give no hits, whatever the height.
  if (!physics) return false;
  return !physics->Query2D(Vector2(point.x - 0.25f, point.z - 0.25f), Vector2(point.x + 0.25f, point.z + 0.25f), 1, 7)
              .empty();
}

Vector3 CreatureSpawner::PickSpawnPosition() {
  // The tries are bounded, so a crowded area cannot hold up the frame. When they run out the
  // spawner's own place is used, even if it is occupied too.
  for (int32_t attempt = 0; attempt < MAX_CANDIDATES; ++attempt) {
    Vector3 candidate;
    if (!DrawCandidate(&candidate)) return GetPos();
    if (IsOccupied(candidate)) continue;
    const float dx = candidate.x - GetPos().x, dz = candidate.z - GetPos().z;
    if (m_iDistributionType == RADIAL && Distance(candidate, GetPos()) > m_fSpawnRadius) return GetPos();
    const float side = std::sqrt(std::max(m_fAreaSize, 0.0f));
    // Cell centres lie within half an edge of the whole area, so a regular grid passes: in the
    // example of DrawCandidate the offset is at most 2 against a limit of 6.
    if (m_iDistributionType == SQUARE && (std::fabs(dx) > side || std::fabs(dz) > side)) return GetPos();
    return candidate;
  }
  return GetPos();
}

Character* CreatureSpawner::SpawnCreatureAt(const Vector3& point) {
  Game* game = Game::Get();
  if (!game || MapObjectsAuthority::IsNetworkClient()) return nullptr;
  float yaw = 0.0f;
  QuaternionToEuler(GetRot(), nullptr, &yaw, nullptr);
  // The game's spawn call places the creature on the ground, gives it a new
  // network id and, on a host, sends it to the clients with this spawner as owner.
  auto* creature = dynamic_cast<Character*>(
      game->SpawnCreature(Vector2(point.x, point.z), yaw, m_iCreatureType, 0, GetNetworkID()));
  // A failed creation leaves the list alone, but the count raised in TrySpawn stays.
  if (!creature) return nullptr;
  creature->SetSpawner(this);
  SetProperty(Variant(false), creature, "Saveable");
  // The spawn effect stands on the spawn point, turned at random.
  IGameEffects* effects = GetGameEffects();
  // Made after the creature is known to exist, so a failed spawn shows no effect. It needs both a
  // template and the effects service.
  if (Entity* effect = m_pSpawnFX && effects ? effects->CreateFromTemplate(m_pSpawnFX, nullptr) : nullptr) {
    effect->SetPos(point);
    effect->SetRot(QuaternionFromEulerDegrees(0.0f, static_cast<float>(std::rand() % 360), 0.0f));
  }
  AddCreature(creature);
  return creature;
}

void CreatureSpawner::AddCreature(Character* creature) {
  if (!creature) return;
  // Keeps the list free of duplicates; a second entry would hold a place under the limit after the
  // creature is gone.
  if (std::find(m_aCreatures.begin(), m_aCreatures.end(), creature) == m_aCreatures.end())
    m_aCreatures.push_back(creature);
  creature->SetSpawner(this);
}

void CreatureSpawner::OnCreatureRemoved(Character* creature) {
  auto it = std::find(m_aCreatures.begin(), m_aCreatures.end(), creature);
  // A creature that is not on the list changes no counter, so a second report of the same removal
  // has no effect.
  if (it == m_aCreatures.end()) return;
  ++m_uRemovedCount;
  // Tested before the erase, so a size of 1 means that this is the last one. A spawner without a
  // quota does not finish here.
  if (m_aCreatures.size() == 1 && m_iMaxCreaturesToSpawn > 0) {
    const float total = (static_cast<float>(PlayerCount()) - 1.0f) * m_fMaxCreaturesMultiplier + 1.0f;
    const auto quota = static_cast<uint32_t>(std::max(0.0f, std::trunc(m_iMaxCreaturesToSpawn * total)));
    // With a quota of 10, losing the last creature after 7 spawns changes nothing; after 10 it
    // disables the spawner, marks it finalized and starts EndScript with a delay.
    if (m_uSpawnedCount >= quota) {
      SetEnabledValue(this, false);
      m_bFinalized = true;
      if (!m_sEndScript.IsEmpty()) RunLua(m_sEndScript.c_str(), this, 0.1f);
    }
  }
  m_aCreatures.erase(std::find(m_aCreatures.begin(), m_aCreatures.end(), creature));
}

void CreatureSpawner::CullFarCreatures() {
  const std::vector<GameActor*> players = PlayerCharacters();
  // Copied for the same reason as in Reset: a death may shorten m_aCreatures during the loop.
  const std::vector<Character*> creatures = m_aCreatures;
  for (Character* creature : creatures) {
    if (creature->IsDead()) continue;
    // Stays false when there are no player characters, so then the living creatures all die.
    bool near = false;
    for (GameActor* player : players)
      if (Distance(player->GetPos(), creature->GetPos()) <= m_fNearPlayerKillRadius) near = true;
    if (!near) creature->Die(false, false);
  }
}

// ---------------------------------------------------------------- script

Variant* CreatureSpawner::SpawnCreatureFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(SpawnCreature());
  return result;
}

Variant* CreatureSpawner::ResetFN(Variant* result, uint32_t, Variant*) {
  // The script gets no word of the outcome, unlike SpawnCreature, which hands back whether the try
  // was let through.
  Reset();
  *result = Variant();
  return result;
}
