/*
 * Chooses, loads and plays the camera fly-throughs tied to a creature type and stage. Loaded paths
 * are owned by the cache; one that is reloaded while an instance still plays it moves to the
 * retired list until no instance points to it. Playing hands an instance to the camera switch, and
 * whatever ends it makes the camera node let go before the instance is deleted. Instances can also
 * be deleted elsewhere, so the stored pointer is checked against the instance list before it is
 * followed.
 */
#include "game/app/ActorCameraPaths.h"

#include <algorithm>
#include <cstdio>

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Variant.h"

using namespace Corvane;

namespace {

// Higher than the types that have paths here, so an actor without the property outranks them in
// PlayActorCameraPath.
constexpr int32_t kNoCreature = 36;

const char* const kPlayerFolders[] = {"models/comunista", "models/americano", "models/Ingles", "models/china"};

}  // namespace

// Clear may still call the camera switch, which must therefore outlive this object or be unset
// first.
ActorCameraPaths::~ActorCameraPaths() { Clear(); }

// Stage 2 of type 28 gives 0x0002001C. Types must lie in 0..65535, or they spill into the stage
// bits.
uint32_t ActorCameraPaths::GetKey(int32_t stage, int32_t creatureType) {
  return static_cast<uint32_t>(creatureType) | (static_cast<uint32_t>(stage) << 16);
}

// Stages outside the known range fall to the nearest case: below 0 counts as 0, and a player type
// at stage 7 gets the same file as at stage 2, though under its own cache key.
std::string ActorCameraPaths::GetPathFile(int32_t stage, int32_t creatureType) {
  if (creatureType >= 0 && creatureType <= 3) {
    const std::string folder = kPlayerFolders[creatureType];
    if (stage <= 0) return folder + "/MissionFail.cam";
    if (stage == 1) return folder + "/MissionEnd.cam";
    return folder + "/Attack_power_A_Cam.cam";
  }
  switch (creatureType) {
    case 28:  // Boss_Mars
      if (stage <= 0) return "models/Boss_Marte/spawn.cam";
      if (stage >= 4) return "models/Boss_Marte/death.cam";
      return "models/Boss_Marte/change_stage_" + std::to_string(stage) + ".cam";
    case 30:  // Boss_Cemetery
      return stage <= 0 ? "models/Boss_Cemetery/spawn.cam" : "models/Boss_Cemetery/Death_Cam.cam";
    case 35:  // Boss_Fred
      return stage <= 0 ? "models/Boss_Farm/Spawn_A.cam" : std::string();
    default:
      return std::string();
  }
}

int32_t ActorCameraPaths::GetCreatureType(const PluginNode* actor) {
  if (!actor || !actor->FindProperty("CreatureType")) return kNoCreature;
  return GetProperty(actor, "CreatureType").ToInt();
}

bool ActorCameraPaths::IsInUse(const CameraPath* path) {
  for (const CameraPathInstance* instance : CameraPath::GetInstances())
    if (instance->m_pPath == path) return true;
  return false;
}

void ActorCameraPaths::FreeRetired() {
  m_aRetired.erase(std::remove_if(m_aRetired.begin(), m_aRetired.end(),
                                  [](const std::unique_ptr<CameraPath>& path) { return !IsInUse(path.get()); }),
                   m_aRetired.end());
}

CameraPath* ActorCameraPaths::FindCached(int32_t stage, int32_t creatureType) const {
  const auto it = m_aCache.find(GetKey(stage, creatureType));
  return it == m_aCache.end() ? nullptr : it->second.get();
}

// The cached entry goes before the new file is tried, so a failed load leaves nothing cached for
// the key. The returned path stays owned by the cache; callers must not delete it.
CameraPath* ActorCameraPaths::LoadActionCameraPath(int32_t stage, int32_t creatureType) {
  FreeRetired();
  const uint32_t key = GetKey(stage, creatureType);
  const auto it = m_aCache.find(key);
  if (it != m_aCache.end()) {
    // A playing instance may still read the old path: it goes when that ends.
    if (IsInUse(it->second.get())) m_aRetired.push_back(std::move(it->second));
    m_aCache.erase(it);
  }
  const std::string file = GetPathFile(stage, creatureType);
  if (file.empty()) return nullptr;
  auto path = std::make_unique<CameraPath>();
  if (!CameraPath::LoadCameraPath(path.get(), file.c_str())) return nullptr;  // the reason is logged
  CameraPath* loaded = path.get();
  m_aCache[key] = std::move(path);
  return loaded;
}

void ActorCameraPaths::DropPlaying() {
  // The node reads its instance every frame: it lets go first.
  if (m_pPlaying && m_pCameras) m_pCameras->ClearActorPath();
  if (m_pPlaying && CameraPath::IsListed(m_pPlaying)) CameraPath::DeleteCameraPathInstance(m_pPlaying);
  m_pPlaying = nullptr;
  m_pTracked = nullptr;
}

bool ActorCameraPaths::PlayActorCameraPath(PluginNode* actor, CameraPathInstance* instance) {
  if (!actor) return false;
  // Instances go with "delete all" on entering play: forget one that went.
  if (m_pPlaying && !CameraPath::IsListed(m_pPlaying)) m_pPlaying = nullptr;
  // A playing boss of type 28 refuses a player of type 0, even one passing null to end it; equal
  // or higher types take over. A refused instance is left as it was.
  if (m_pPlaying && m_pPlaying->m_pOwner && GetCreatureType(m_pPlaying->m_pOwner) > GetCreatureType(actor))
    return false;
  // Starting the instance that already plays must not delete it.
  if (m_pPlaying && m_pPlaying != instance) DropPlaying();
  m_pPlaying = instance;
  if (instance) {
    instance->m_pOwner = actor;
    m_pTracked = actor;
    if (m_pCameras) m_pCameras->ShowActorPath(instance, actor, BLEND_SECONDS);
  } else {
    m_pTracked = nullptr;
    if (m_pCameras) m_pCameras->ShowDefaultCamera(BLEND_SECONDS);
  }
  FreeRetired();
  return true;
}

bool ActorCameraPaths::UpdateActorCameraPath(PluginNode* actor) {
  // The owner is read last, only once the instance is known to be listed.
  if (!actor || !m_pPlaying || !CameraPath::IsListed(m_pPlaying) || m_pPlaying->m_pOwner != actor) return false;
  CameraPath::UpdateCameraPathInstance(m_pPlaying);
  return true;
}

void ActorCameraPaths::StopPlaying() {
  DropPlaying();
  FreeRetired();
}

void ActorCameraPaths::Clear() {
  // End what still plays a path of ours before the paths go.
  std::vector<CameraPathInstance*> users;
  // Users are gathered first so that the instance list is not being walked while instances are
  // deleted. Instances playing paths from elsewhere are left alone.
  for (CameraPathInstance* instance : CameraPath::GetInstances()) {
    bool ours = std::any_of(m_aCache.begin(), m_aCache.end(),
                            [&](const auto& entry) { return entry.second.get() == instance->m_pPath; }) ||
                std::any_of(m_aRetired.begin(), m_aRetired.end(),
                            [&](const auto& path) { return path.get() == instance->m_pPath; });
    if (ours) users.push_back(instance);
  }
  for (CameraPathInstance* instance : users) {
    if (instance == m_pPlaying) {
      if (m_pCameras) m_pCameras->ClearActorPath();
      m_pPlaying = nullptr, m_pTracked = nullptr;
    }
    CameraPath::DeleteCameraPathInstance(instance);
  }
  // With their users gone, the paths can be destroyed without leaving an instance pointing at one.
  m_aCache.clear();
  FreeRetired();
  m_aRetired.clear();
}
