#include "game/net/ObjectiveMessages.h"

#include <memory>

#include "engine/foundation/Log.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveSystem.h"

namespace {

std::unique_ptr<ObjectiveMessages> g_pMessages;

void PutWord(std::vector<uint8_t>& out, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(word >> shift));
}

uint32_t GetWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

bool Refuse(const char* why) {
  CV_LOG(Corvane::LOG_ERROR, "ObjectiveMessages::Receive->ERROR: %s", "%s", why);
  return false;
}

// The message is the host's and this peer follows it.
bool FromTheHost(int32_t sender) {
  if (!ObjectiveAuthority::IsNetworkClient()) return Refuse("objective messages are the host's: not applied here");
  if (sender != 0) return Refuse("an objective message from a peer other than the host");
  return true;
}

// No list is longer, whatever the count says.
constexpr size_t MAX_OBJECTIVES = 4096;

}  // namespace

// Each program run starts with nothing sent and no mission counted: a run
// before it in the process leaves none of its messages behind.
void ObjectiveMessages::Install() {
  auto fresh = std::make_unique<ObjectiveMessages>();
  Corvane::ServiceSlot<IObjectiveMessages>::Set(fresh.get());
  g_pMessages = std::move(fresh);
}

void ObjectiveMessages::Uninstall() {
  if (g_pMessages) Corvane::ServiceSlot<IObjectiveMessages>::Clear(g_pMessages.get());
  g_pMessages.reset();
}

ObjectiveMessages* ObjectiveMessages::Get() { return g_pMessages.get(); }

std::vector<uint8_t> ObjectiveMessages::PackActiveObjectives(const std::vector<int32_t>& ids) {
  std::vector<uint8_t> bytes{ID_ACTIVE_OBJECTIVES};
  PutWord(bytes, static_cast<uint32_t>(ids.size()));
  for (int32_t id : ids) {
    bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(id) >> 8));
    bytes.push_back(static_cast<uint8_t>(id));
  }
  return bytes;
}

std::vector<uint8_t> ObjectiveMessages::PackObjectiveEvent(uint32_t word, int32_t second) {
  std::vector<uint8_t> bytes{ID_GAME_EVENT};
  PutWord(bytes, EVENT_OBJECTIVE);
  PutWord(bytes, word);
  PutWord(bytes, static_cast<uint32_t>(second));
  return bytes;
}

bool ObjectiveMessages::ReadActiveObjectives(const uint8_t* bytes, size_t size, size_t maxCount,
                                             std::vector<int32_t>& ids) {
  ids.clear();
  if (!bytes || size < 5 || bytes[0] != ID_ACTIVE_OBJECTIVES) return false;
  const uint32_t count = GetWord(bytes + 1);
  if (count > maxCount || count > MAX_OBJECTIVES || size != 5 + 2 * static_cast<size_t>(count)) return false;
  for (uint32_t i = 0; i < count; ++i)
    ids.push_back(static_cast<int32_t>(bytes[5 + 2 * i]) << 8 | bytes[6 + 2 * i]);
  return true;
}

bool ObjectiveMessages::ReadObjectiveEvent(const uint8_t* bytes, size_t size, uint32_t& word, int32_t& second) {
  if (!bytes || size != EVENT_SIZE || bytes[0] != ID_GAME_EVENT) return false;
  if (GetWord(bytes + 1) != static_cast<uint32_t>(EVENT_OBJECTIVE)) return false;
  word = GetWord(bytes + 5);
  second = static_cast<int32_t>(GetWord(bytes + 9));
  return true;
}

void ObjectiveMessages::SendActiveObjectives(const std::vector<int32_t>& ids) {
  m_aSent.push_back(PackActiveObjectives(ids));
}

void ObjectiveMessages::SendObjectiveEvent(uint32_t word) { m_aSent.push_back(PackObjectiveEvent(word, 0)); }

void ObjectiveMessages::OnMissionCompleted(bool won) { ++(won ? m_iMissionsWon : m_iMissionsLost); }

bool ObjectiveMessages::ReceiveActiveObjectives(int32_t sender, const uint8_t* bytes, size_t size) {
  ObjectiveSystem* system = ObjectiveSystem::Get();
  if (!system) return Refuse("no objective system");
  if (!FromTheHost(sender)) return false;
  std::vector<int32_t> ids;
  if (!ReadActiveObjectives(bytes, size, system->GetObjectiveCount(), ids))
    return Refuse("an objective list of the wrong size or with more ids than objectives");
  for (int32_t id : ids)
    if (!system->FindRegistered(id)) return Refuse("an objective list naming an unknown objective");
  system->SetActiveObjectives(ids);
  return true;
}

bool ObjectiveMessages::ReceiveObjectiveEvent(int32_t sender, const uint8_t* bytes, size_t size) {
  ObjectiveSystem* system = ObjectiveSystem::Get();
  if (!system) return Refuse("no objective system");
  if (!FromTheHost(sender)) return false;
  uint32_t word = 0;
  int32_t second = 0;
  if (!ReadObjectiveEvent(bytes, size, word, second)) return Refuse("an objective event of the wrong size or kind");
  const uint32_t kind = word >> 16;
  if (kind < ObjectiveSystem::EVENT_ENABLED || kind > ObjectiveSystem::EVENT_LOST)
    return Refuse("an objective event of an unknown kind");
  system->OnNetworkEvent(word, second);
  return true;
}
