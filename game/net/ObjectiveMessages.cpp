/*
 * Turns the objective list and the objective event into bytes and back, and applies received ones
 * to the objective system. A received message passes a chain of checks: an objective system
 * exists, this peer is a client and the sender is the host, the bytes parse, and the ids or the
 * event kind are known. Only then is the system called, so a refused message changes nothing. One
 * instance serves the whole process, reached by the objective code through the service slot.
 */
#include "game/net/ObjectiveMessages.h"

#include <memory>

#include "engine/foundation/Log.h"
#include "game/net/AchievementsManager.h"
#include "game/net/GameMessages.h"
#include "engine/foundation/BitStream.h"
#include "game/app/GameMenus.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveSystem.h"

namespace {

// Owns the instance; the service slot is given only its raw pointer, so the two have to be changed
// together.
std::unique_ptr<ObjectiveMessages> g_pMessages;

// Always returns false, so a caller can log the reason and fail in one statement.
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

void ObjectiveMessages::Install() {
  auto fresh = std::make_unique<ObjectiveMessages>();
  // The slot is switched to the new object before the assignment below destroys the old one, so it
  // is not left pointing at a deleted object.
  Corvane::ServiceSlot<IObjectiveMessages>::Set(fresh.get());
  g_pMessages = std::move(fresh);
}

void ObjectiveMessages::Uninstall() {
  // The slot is cleared while the object still exists; after the reset its pointer would dangle.
  if (g_pMessages) Corvane::ServiceSlot<IObjectiveMessages>::Clear(g_pMessages.get());
  g_pMessages.reset();
}

ObjectiveMessages* ObjectiveMessages::Get() { return g_pMessages.get(); }

std::vector<uint8_t> ObjectiveMessages::PackActiveObjectives(const std::vector<int32_t>& ids) {
  GameMessages::ActiveObjectives message;
  // Ids travel as 16 bits, so only values from 0 to 65535 arrive unchanged.
  for (int32_t id : ids) message.ids.push_back(static_cast<uint16_t>(id));
  return GameMessages::Pack(message);
}

std::vector<uint8_t> ObjectiveMessages::PackObjectiveEvent(uint32_t word, int32_t second) {
  GameMessages::GameEvent event;
  event.code = EVENT_OBJECTIVE;
  event.first = word;
  // The cast keeps the bits: -1 travels as 0xFFFFFFFF and ReadObjectiveEvent casts it back to -1.
  event.second = static_cast<uint32_t>(second);
  return GameMessages::Pack(event);
}

bool ObjectiveMessages::ReadActiveObjectives(const uint8_t* bytes, size_t size, size_t maxCount,
                                             std::vector<int32_t>& ids) {
  // Cleared before the first check, so a failed read leaves an empty list and not the caller's old
  // ids.
  ids.clear();
  GameMessages::ActiveObjectives message;
  if (!GameMessages::Read(bytes, size, &message, nullptr)) return false;
  // The caller's limit and the fixed one both apply; the smaller of the two decides.
  if (message.ids.size() > maxCount || message.ids.size() > MAX_OBJECTIVES) return false;
  for (uint16_t id : message.ids) ids.push_back(id);
  return true;
}

bool ObjectiveMessages::ReadObjectiveEvent(const uint8_t* bytes, size_t size, uint32_t& word, int32_t& second) {
  GameMessages::GameEvent event;
  // Other game events can share this message format, so the code has to match as well. On failure
  // word and second keep their values.
  if (!GameMessages::Read(bytes, size, &event, nullptr) || event.code != static_cast<uint32_t>(EVENT_OBJECTIVE))
    return false;
  word = event.first;
  second = static_cast<int32_t>(event.second);
  return true;
}

// Both go to every peer through the network manager's senders.
void ObjectiveMessages::SendActiveObjectives(const std::vector<int32_t>& ids) {
  IBitStreamSender* sender = GetBitStreamSender();
  if (!sender) return;
  // The payload after the id byte: the count, then the ids.
  const std::vector<uint8_t> bytes = PackActiveObjectives(ids);
  // The id is passed as its own argument, so the packed id byte is skipped: three ids pack into 1
  // + 4 + 6 = 11 bytes, of which 10 are handed over.
  sender->SendBitStream(ID_ACTIVE_OBJECTIVES, BitStream(bytes.data() + 1, bytes.size() - 1));
}

void ObjectiveMessages::SendObjectiveEvent(uint32_t word) {
  if (IGameNetwork* network = GetGameNetwork()) network->SendGameEvent(EVENT_OBJECTIVE, static_cast<int32_t>(word), 0);
}

void ObjectiveMessages::OnMissionCompleted(bool won) {
  if (AchievementsManager* achievements = AchievementsManager::Get()) achievements->OnMissionCompleted(won);
}

bool ObjectiveMessages::ReceiveActiveObjectives(int32_t sender, const uint8_t* bytes, size_t size) {
  ObjectiveSystem* system = ObjectiveSystem::Get();
  if (!system) return Refuse("no objective system");
  if (!FromTheHost(sender)) return false;
  std::vector<int32_t> ids;
  if (!ReadActiveObjectives(bytes, size, system->GetObjectiveCount(), ids))
    return Refuse("an objective list of the wrong size or with more ids than objectives");
  // Every id is looked up before the list is applied, so one unknown id refuses the whole list and
  // none of it takes effect.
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
  // The kind is the upper half of the word: 0x00020005 has kind 2. The whole word is passed on to
  // the system.
  const uint32_t kind = word >> 16;
  if (kind < ObjectiveSystem::EVENT_ENABLED || kind > ObjectiveSystem::EVENT_LOST)
    return Refuse("an objective event of an unknown kind");
  system->OnNetworkEvent(word, second);
  return true;
}
