/*
 * Decides which actions a character runs, steps them and tells the other peers. Requests gather in
 * a mask with one bit per action id; Tick weighs them against the running entries using the
 * creature type's ordered list and the couples, then stops, starts or refreshes entries, sends the
 * changes and steps what runs. Entries live in a fixed pool linked by index, and each step
 * rebuilds from them the running, blocked and suppressed masks that the next Tick reads. Received
 * messages feed the same requests, so remote characters pass through the same selection.
 */
#include "game/characters/actions/ActionRunner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/Log.h"
#include "game/characters/actions/ActionData.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionNetwork.h"
#include "game/characters/actions/ActionsManager.h"

namespace Actions {

namespace {

// Vectors of length 0.1 or less stay as they are, which also avoids dividing by zero. (3, 4) has a
// squared length of 25 and becomes (0.6, 0.8).
void NormaliseIfLong(Corvane::Vector2& v) {
  const float lengthSq = v.x * v.x + v.y * v.y;
  if (lengthSq > 0.01f) {
    const float inverse = 1.0f / std::sqrt(lengthSq);
    v.x *= inverse;
    v.y *= inverse;
  }
}

// Reinterprets the bits rather than converting the number; memcpy does so without breaking the
// aliasing rules.
float WordToFloat(uint32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof(f));
  return f;
}

constexpr uint64_t Bit(int32_t id) { return uint64_t(1) << id; }

// The zero test is needed because __builtin_clzll(0) is undefined. Mask 0b1010 has 60 leading
// zeros and gives 3.
int32_t HighestBit(uint64_t mask) { return mask ? 63 - __builtin_clzll(mask) : -1; }

}  // namespace

// An entry without data reads as action 0.
int32_t RunningAction::Id() const { return Data ? Data->Id : 0; }
float RunningAction::Param0Float() const { return WordToFloat(Param0); }
float RunningAction::Param1Float() const { return WordToFloat(Param1); }

ActionRunner::ActionRunner() {
  // -1 means no neighbour, since 0 is a valid slot.
  for (int32_t i = 0; i < MAX_ENTRIES; ++i) m_aPrev[i] = m_aNext[i] = -1;
}

bool ActionRunner::IsDamageDecider() const {
  const int32_t type = GetCreatureType();
  // The unsigned cast turns a negative type into a large number, so this branch takes exactly
  // types 0 to 3.
  if (static_cast<uint32_t>(type) <= 3) return !InNetworkGame || IsLocalPlayer;
  return !IsRemote;
}

void ActionRunner::SetOwner(Corvane::GameActor* owner, IOwner* callbacks) {
  m_pOwner = owner;
  m_pCallbacks = callbacks;
}

void ActionRunner::SetNetworkRoles(bool inNetworkGame, bool localPlayer, bool player, bool host) {
  InNetworkGame = inNetworkGame;
  IsLocalPlayer = localPlayer;
  RemoteSteering = inNetworkGame && player && !localPlayer;
  // On a peer that is not the host, every character but the local player is remote. On the host,
  // only the other peers' players are.
  IsRemote = RemoteSteering || (inNetworkGame && !host && !localPlayer);
}

bool ActionRunner::Ready() const {
  return m_pOwner && m_pCallbacks && m_pCallbacks->HasSkinnedModel() && gActionsManager &&
         gActionsManager->IsReady();
}

void ActionRunner::RequestAction(int32_t id, const uint32_t* params) {
  if (!Valid(id)) return;
  // Noted before the duplicate test: the pending stop will wipe the request mask, so a repeated
  // request must be recorded here even if its bit is already set.
  if (m_bStopAllPending) m_uRequestedSinceStop |= Bit(id);
  if (m_uRequestedMask & Bit(id)) return;
  m_uRequestedMask |= Bit(id);
  // The first request for an id fixes its parameters until the mask is cleared. When the parameter
  // list is full the request still stands, just without parameters.
  if (!params || m_iParamCount >= MAX_REQUEST_PARAMS) return;
  m_aParams[m_iParamCount++] = RequestParam{id, params[0], params[1]};
}

bool ActionRunner::GetRequestParams(int32_t id, uint32_t* param0, uint32_t* param1) const {
  for (int32_t i = 0; i < m_iParamCount; ++i)
    if (m_aParams[i].iAction == id) {
      if (param0) *param0 = m_aParams[i].uParam0;
      if (param1) *param1 = m_aParams[i].uParam1;
      return true;
    }
  return false;
}

void ActionRunner::ClearRequestParams() { m_iParamCount = 0; }

RunningAction* ActionRunner::FindRunningAction(int32_t id) {
  for (int32_t i = m_iHead; i >= 0; i = m_aNext[i])
    if (m_aEntries[i].Id() == id) return &m_aEntries[i];
  return nullptr;
}

void ActionRunner::StopAction(int32_t id) {
  if (!Valid(id)) return;
  m_uRequestedMask &= ~Bit(id);
  if (RunningAction* entry = FindRunningAction(id)) StopRunningAction(*entry);
}

void ActionRunner::MarkRunning(int32_t id, bool running) {
  if (!Valid(id)) return;
  m_uRunningMask = running ? (m_uRunningMask | Bit(id)) : (m_uRunningMask & ~Bit(id));
}

// The same stage maps to different actions: stage 2 asks for 33 on type 28, but for 34 on the
// other four types. Action 1 is asked for in every case.
void ActionRunner::RequestBossStage(int32_t creatureType, int32_t stage) {
  RequestAction(1);
  if (creatureType == 28) {
    if (stage == 2) RequestAction(33);
    if (stage == 3) RequestAction(34);
  } else if (creatureType == 30 || creatureType == 33 || creatureType == 34 || creatureType == 35) {
    if (stage >= 1 && stage <= 3) RequestAction(32 + stage);
  }
}

// Takes the entry through one stopping step at once, so its handler can clean up, then runs its
// stop callback. The entry stays linked; StepRunningActions removes it after it has reached
// PHASE_END, so this may be called while the list is being walked.
void ActionRunner::StopRunningAction(RunningAction& entry) {
  const int32_t id = entry.Id();
  entry.Phase = PHASE_STOPPING;
  entry.Time = entry.AuxTime = 0.1f;
  RunActionStep(entry, 0.0f);
  RunEndCallback(entry);
  if (Valid(id)) m_uRunningMask &= ~Bit(id);
}

void ActionRunner::StopAllActions() {
  // A handler may ask for this in the middle of a step, when unlinking entries would break the
  // walk. The stop is then put off to the end of StepRunningActions. A second request while one is
  // pending keeps the list of later requests.
  if (InStep) {
    if (!m_bStopAllPending) m_uRequestedSinceStop = 0;
    m_bStopAllPending = true;
    return;
  }
  const bool deferred = m_bStopAllPending;
  m_bStopAllPending = false;
  for (int32_t i = m_iHead; i >= 0; i = m_aNext[i]) {
    RunningAction& entry = m_aEntries[i];
    entry.Phase = PHASE_STOPPING;
    entry.Time = entry.AuxTime = 0.1f;
    RunActionStep(entry, 0.0f);
    RunEndCallback(entry);
  }
  for (int32_t i = 0; i < MAX_ENTRIES; ++i) {
    m_aUsed[i] = false;
    m_aPrev[i] = m_aNext[i] = -1;
  }
  m_iHead = m_iTail = -1;
  m_iCount = 0;
  // This also drops whatever the handlers and callbacks in the loop above have just requested.
  m_uRunningMask = m_uRequestedMask = m_uBlockedMask = SuppressedMask = 0;
  // A stop asked for during a step keeps what was asked for after it (a Die).
  if (deferred) m_uRequestedMask = m_uRequestedSinceStop;
  m_uRequestedSinceStop = 0;
}

void ActionRunner::RemoveEntry(int32_t index) {
  const int32_t prev = m_aPrev[index], next = m_aNext[index];
  if (prev >= 0) m_aNext[prev] = next; else m_iHead = next;
  if (next >= 0) m_aPrev[next] = prev; else m_iTail = prev;
  m_aPrev[index] = m_aNext[index] = -1;
  m_aUsed[index] = false;
  --m_iCount;
}

// Does nothing beyond a log line when the creature type has no such action, and returns silently
// when the action is running, is cooling down, or no slot is free.
void ActionRunner::StartAction(int32_t id) {
  ActionData* data = gActionsManager ? gActionsManager->GetActionData(GetCreatureType(), id) : nullptr;
  if (!data) {
    CV_LOG(Corvane::LOG_INFO, "Actions::ActionRunner::StartAction->INFO: %s",
           "Theres no action %i resource defined for creature type %i", id, GetCreatureType());
    return;
  }
  if (IsRunning(id) || IsBlocked(id)) return;
  int32_t slot = -1;
  for (int32_t i = 0; i < MAX_ENTRIES; ++i)
    if (!m_aUsed[i]) {
      slot = i;
      break;
    }
  if (slot < 0) return;
  RunningAction& entry = m_aEntries[slot];
  entry = RunningAction();
  entry.Data = data;
  GetRequestParams(id, &entry.Param0, &entry.Param1);
  m_aUsed[slot] = true;
  // New entries go to the tail, so the list runs from oldest to newest.
  m_aPrev[slot] = m_iTail;
  m_aNext[slot] = -1;
  if (m_iTail >= 0) m_aNext[m_iTail] = slot; else m_iHead = slot;
  m_iTail = slot;
  ++m_iCount;
  m_uRunningMask |= Bit(id);
}

bool ActionRunner::TryRefresh(int32_t id) {
  RunningAction* entry = FindRunningAction(id);
  if (!entry || entry->Phase < PHASE_RUNNING || entry->Phase >= PHASE_COOLDOWN) return false;
  // A refresh counts only in the second half: with a Duration of 2 it is refused at 1.0 and
  // accepted at 1.1.
  if (entry->Time <= 0.5f * entry->Duration) return false;
  entry->Phase = PHASE_REFRESH;
  return true;
}

void ActionRunner::Update(float dt, bool everyFrame) {
  if (!m_pOwner) return;
  NormaliseIfLong(AimDirection);
  NormaliseIfLong(MoveDirection);
  if (PauseTimer > 0.0f) {
    PauseTimer -= dt;
    if (PauseTimer >= 0.0f) {
      // Nothing is stepped during the pause, so the factors are forced to zero here instead of
      // keeping the last step's values.
      RepelEnabled = false;
      HitFactor = TranslationFactor = RotationFactor = 0.0f;
      return;
    }
    PauseTimer = 0.0f;
    if (m_pCallbacks) m_pCallbacks->ResumeTrackedAnimations();
  }
  TickTimer -= dt;
  // With nothing running the selection happens at once, without waiting for the timer, so an idle
  // creature answers a request in the same frame.
  if (TickTimer <= 0.0f || m_uRunningMask == 0) {
    TickTimer = everyFrame ? 0.0f : CREATURE_TICK;
    Tick(dt);
  } else if (m_iCount > 0) {
    // Requests wait for the next Tick. The running mask stands in for them, so a Continuous action
    // that has just begun to stop can resume between ticks.
    StepRunningActions(dt, m_uRunningMask);
  }
}

void ActionRunner::Tick(float dt) {
  if (!Ready()) {
    StopAllActions();
    return;
  }
  StateSendTime += dt;
  m_uAvailableMask = 0;
  if (IsRemote) {
    // The owner's last message replaces local requests. It is read again on every tick, so the
    // actions stay requested until another message arrives.
    m_uRequestedMask = ReceivedRequestMask;
    if (RemoteSteering) {
      MoveDirection = ReceivedMove;
      AimDirection = ReceivedAim;
      if (RemoteMoving) m_uRequestedMask |= Bit(1);
      // The spawn of a remote player is applied once.
      if (ReceivedRequestMask & Bit(12)) ReceivedRequestMask = 0;
    }
  }

  m_uAskedMask = m_uRequestedMask;

  // The dominant running action: greatest priority among entries still running.
  int32_t topId = -1, topPhase = -1, topPriority = -1;
  for (int32_t i = m_iHead; i >= 0; i = m_aNext[i]) {
    const RunningAction& e = m_aEntries[i];
    if (e.Phase >= PHASE_STOPPING || !e.Data || e.Data->Priority < 0) continue;
    // Strictly greater: of two entries with equal priority, the one started earlier leads.
    if (e.Data->Priority > topPriority) {
      topPriority = e.Data->Priority;
      topId = e.Data->Id;
      topPhase = e.Phase;
    }
  }

  // Action 0 is always asked for, as the fallback when nothing else is.
  m_uRequestedMask |= Bit(0);
  m_uRequestedMask &= ~SuppressedMask;

  uint64_t chosen = 0, kept = 0, pending = 0, refreshSet = 0, refreshed = 0;
  if (const ActionsManager::OrderedList* list = gActionsManager->GetOrderedList(GetCreatureType())) {
    for (const ActionData* d : *list) {
      if (!d) continue;
      const uint64_t b = d->Bit();
      if (!b) continue;
      const bool requested = (m_uRequestedMask & b) != 0;
      // Tested before the leader is made available, so a leader may be marked pending as well; the
      // running mask takes it out again further down if it started.
      if (d->Queueable && requested && !(m_uAvailableMask & b)) pending |= b;
      if (!chosen) {
        kept |= b;
        // The leader is whichever comes first in the list: the dominant running action, or a
        // requested one that is not cooling down. A request listed earlier can therefore displace
        // what runs.
        if (d->Id == topId) {
          m_uAvailableMask |= d->Couples | b;
          chosen = b;
          if (topPhase >= PHASE_RUNNING && topPhase < PHASE_STOPPING && !d->Refreshable) m_uRequestedMask |= b;
        } else if (requested && !(m_uBlockedMask & b)) {
          m_uAvailableMask |= d->Couples | b;
          chosen = b;
        } else {
          continue;
        }
      }
      // The leader too: beside it stay its couples and every action of higher priority.
      if (((m_uRequestedMask | m_uRunningMask) & b) && (m_uAvailableMask & b)) {
        chosen |= b;
        // Each companion narrows the set to what it is coupled with as well. If leader 7 is first
        // in the list and couples with 1 and 31, the set is {1, 7, 31}; a requested 1 that couples
        // only with 7 reduces it to {1, 7}, and 31 may no longer run.
        m_uAvailableMask = (m_uAvailableMask & d->Couples) | kept | b;
        kept |= b;
        if (d->Refreshable) refreshSet |= b; else refreshSet &= ~b;
      }
    }
  }

  const int32_t last = HighestBit(chosen | m_uRunningMask);
  for (int32_t i = 0; i <= last; ++i) {
    const uint64_t b = Bit(i);
    const bool running = (m_uRunningMask & b) != 0;
    if (running && !(m_uAvailableMask & b)) {
      if (!(m_uBlockedMask & b))
        if (RunningAction* entry = FindRunningAction(i)) StopRunningAction(*entry);
    } else if ((m_uAvailableMask & b) && (m_uRequestedMask & b)) {
      if (!running) {
        StartAction(i);
      } else if ((refreshSet & b) && (!IsRemote || (ReceivedRefreshMask & b))) {
        if (TryRefresh(i)) refreshed |= b; else refreshed &= ~b;
      }
    }
  }

  // StepRunningActions sets these too, but it is skipped when there are no entries, and old
  // factors would then linger.
  HitFactor = TranslationFactor = RotationFactor = 1.0f;
  RepelEnabled = true;
  // Saved before the mask is cleared, because the step needs it to tell which stopping actions may
  // resume.
  const uint64_t requested = m_uRequestedMask;

  if (!pending) {
    m_uRequestedMask = 0;
    ClearRequestParams();
  } else {
    int32_t kept = 0;
    for (int32_t i = 0; i < m_iParamCount; ++i) {
      const int32_t id = m_aParams[i].iAction;
      // Parameters survive only for queued actions that have not started; the rest are used up by
      // this tick.
      if ((pending & Bit(id)) && !(m_uRunningMask & Bit(id))) m_aParams[kept++] = m_aParams[i];
    }
    m_iParamCount = kept;
    m_uRequestedMask = pending & ~m_uRunningMask;
  }
  ReceivedRefreshMask = 0;

  // Must come before the step: new entries are still in PHASE_START, which is how the shot ids
  // find their entries.
  SendToPeers(refreshed);

  if (m_iCount > 0) StepRunningActions(dt, requested);
}

void ActionRunner::SendToPeers(uint64_t refreshed) {
  if (!InNetworkGame) {
    // Kept level outside a network game, so that old differences are not sent once one begins.
    m_uSentRunningMask = m_uRunningMask;
    return;
  }
  if (IsRemote) return;
  IActionSender* sender = GetActionSender();
  const int32_t networkId = m_pOwner ? m_pOwner->GetNetworkID() : -1;
  if (refreshed && sender) sender->SendGameEvent(15, networkId, static_cast<int32_t>(refreshed & 0xFFFFFFFFu));
  if (m_uRunningMask != m_uSentRunningMask) {
    // The exclusive or marks the actions that began or ended since the last message.
    const uint64_t changed = m_uRunningMask ^ m_uSentRunningMask;
    uint64_t shots = 0;
    for (int32_t id = 0; id < MAX_ACTIONS; ++id)
      if (IsShotAction(id)) shots |= Bit(id);
    if ((changed & shots) && m_pCallbacks)
      for (int32_t i = m_iHead; i >= 0; i = m_aNext[i])
        if (IsShotAction(m_aEntries[i].Id()) && m_aEntries[i].Phase == PHASE_START)
          m_pCallbacks->AssignActionShotId(m_aEntries[i], IsLocalPlayer);
    m_uSentRunningMask = m_uRunningMask;
    // Refreshed ids are left out because the event above has already reported them.
    if (sender) sender->SendCharacterActions(networkId, *this, m_uRunningMask & ~refreshed);
  }
  if (IsLocalPlayer && StateSendTime > 0.1f) {
    if (sender) sender->SendCharacterState(networkId, *this);
    StateSendTime = 0.0f;
  }
}

void ActionRunner::StepRunningActions(float dt, uint64_t requested) {
  if (!Ready()) {
    StopAllActions();
    return;
  }
  HitFactor = TranslationFactor = RotationFactor = 1.0f;
  RepelEnabled = true;
  // The masks are rebuilt from the entries' phases below; the caller passes the requests in
  // because they are needed for resuming.
  SuppressedMask = m_uRunningMask = m_uBlockedMask = 0;
  InStep = true;
  for (int32_t i = m_iHead; i >= 0;) {
    // Read in advance, as RemoveEntry resets the links of this entry.
    const int32_t next = m_aNext[i];
    RunningAction& entry = m_aEntries[i];
    const int32_t id = entry.Id();
    const uint64_t b = Valid(id) ? Bit(id) : 0;
    switch (entry.Phase) {
      case PHASE_STOPPING:
        // A Continuous action that is asked for again while stopping picks up where it was instead
        // of ending and starting anew.
        if ((requested & b) && (m_uAvailableMask & b) && entry.Data && entry.Data->Continuous) {
          entry.Phase = PHASE_RESUME;
          m_uRunningMask |= b;
        }
        RunActionStep(entry, dt);
        break;
      case PHASE_COOLDOWN:
        RunActionStep(entry, dt);
        break;
      case PHASE_END:
        break;
      default:
        RunActionStep(entry, dt);
        m_uRunningMask |= b;
        break;
    }
    // A cooling action no longer counts as running but is blocked, so StartAction refuses it until
    // the cooldown is over.
    if (entry.Phase == PHASE_COOLDOWN) {
      m_uRunningMask &= ~b;
      m_uBlockedMask |= b;
    } else if (entry.Phase >= PHASE_END && entry.Phase < PHASE_END + 10) {
      // The handler gets one last step in the end phase before the slot is freed.
      RunActionStep(entry, dt);
      m_uRunningMask &= ~b;
      RemoveEntry(i);
      i = next;
      continue;
    }
    if ((m_uRunningMask & b) && entry.Data) {
      RepelEnabled = RepelEnabled && entry.Data->RepelEnabled;
      // The hit factor takes the lowest value while the movement factors multiply: 0.5 and 0.8
      // give 0.5 for hits and 0.4 for movement.
      HitFactor = std::min(HitFactor, entry.Data->HitFactor);
      TranslationFactor *= entry.Data->TranslationFactor;
      RotationFactor *= entry.Data->RotationFactor;
    }
    i = next;
  }
  float rotation = 1.0f, translation = 1.0f;
  if (m_pCallbacks && m_pCallbacks->GetWeaponFactors(IsRunning(7), &rotation, &translation)) {
    RotationFactor *= rotation;
    TranslationFactor *= translation;
  }
  InStep = false;
  if (m_bStopAllPending) StopAllActions();
}

void ActionRunner::FinishRunning(RunningAction& entry) {
  // Coming from the running phase the cooldown is counted from zero. Called during a cooldown, the
  // elapsed time is kept, so 2.5 of 2 leads to stopping.
  if (entry.Phase != PHASE_COOLDOWN) entry.Time = 0.0f;
  entry.Phase = entry.Data && entry.Data->Cooldown - entry.Time > 0.0f ? PHASE_COOLDOWN : PHASE_STOPPING;
}

void ActionRunner::FinishStopping(RunningAction& entry) {
  entry.Time = 0.0f;
  // An action that was stopped ends here without a cooldown.
  if (entry.Phase == PHASE_STOPPING || entry.Phase == PHASE_COOLDOWN)
    entry.Phase = PHASE_END;
  else
    entry.Phase = entry.Data && entry.Data->Cooldown > 0.0f ? PHASE_COOLDOWN : PHASE_STOPPING;
}

void ActionRunner::RunEndCallback(RunningAction& entry) {
  if (auto callback = entry.OnStop) {
    // Cleared before the call, so a callback that stops the same entry again does not run twice.
    entry.OnStop = nullptr;
    callback(*this, entry);
  }
}

}  // namespace Actions

namespace Actions {

namespace {

constexpr int32_t MAX_RECEIVED_ID = 50;

bool Finite(const Corvane::Vector2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

// These ids carry whole numbers, whose bits may look like NaN when read as floats: -1 does, for
// instance. ReceiveActions therefore skips the finite test for them.
bool ActionRunner::HasIntegerParams(int32_t id) {
  return id == 7 || id == 8 || (id >= 35 && id <= 44) || id == 10 || id == 19 || id == 28;
}

// Checks the whole message before applying any of it, so a refused one changes nothing. Pairs are
// packed in rising id order for the set bits only: with ids 1 and 7, words 0 and 1 belong to 1 and
// words 2 and 3 to 7.
bool ActionRunner::ReceiveActions(uint64_t mask, const uint32_t* words, uint32_t pairCount) {
  const int32_t type = GetCreatureType();
  uint32_t pairs = 0;
  for (int32_t id = 0; id < MAX_ACTIONS; ++id) {
    if (!(mask & Bit(id))) continue;
    if (id > MAX_RECEIVED_ID || !gActionsManager || !gActionsManager->GetActionData(type, id)) {
      CV_LOG(Corvane::LOG_ERROR, "Actions::ActionRunner::ReceiveActions->ERROR: %s",
             "Action %i is not one of creature type %i; message dropped", id, type);
      return false;
    }
    if (pairs >= pairCount || !words) {
      CV_LOG(Corvane::LOG_ERROR, "Actions::ActionRunner::ReceiveActions->ERROR: %s",
             "Action %i came without its parameters; message dropped", id);
      return false;
    }
    if (!HasIntegerParams(id) &&
        (!std::isfinite(WordToFloat(words[2 * pairs])) || !std::isfinite(WordToFloat(words[2 * pairs + 1])))) {
      CV_LOG(Corvane::LOG_ERROR, "Actions::ActionRunner::ReceiveActions->ERROR: %s",
             "Action %i came with a parameter that is not a finite number; message dropped", id);
      return false;
    }
    ++pairs;
  }
  ReceivedRequestMask = mask;
  pairs = 0;
  for (int32_t id = 0; id <= MAX_RECEIVED_ID; ++id)
    if (mask & Bit(id)) {
      // Called for the parameters above all: Tick takes the mask itself from ReceivedRequestMask.
      RequestAction(id, words + 2 * pairs);
      ++pairs;
    }
  return true;
}

bool ActionRunner::ReceiveState(const Corvane::Vector2& move, const Corvane::Vector2& aim, bool moving) {
  if (!Finite(move) || !Finite(aim)) {
    CV_LOG(Corvane::LOG_ERROR, "Actions::ActionRunner::ReceiveState->ERROR: %s",
           "A direction that is not finite; message dropped");
    return false;
  }
  // Only stored here; Tick copies the directions over when another peer's player steers the
  // character.
  ReceivedMove = move;
  ReceivedAim = aim;
  RemoteMoving = moving;
  return true;
}

bool ActionRunner::ReceiveRefresh(uint32_t mask) {
  const int32_t type = GetCreatureType();
  for (int32_t id = 0; id < 32; ++id)
    if ((mask >> id & 1u) && (!gActionsManager || !gActionsManager->GetActionData(type, id))) {
      CV_LOG(Corvane::LOG_ERROR, "Actions::ActionRunner::ReceiveRefresh->ERROR: %s",
             "Action %i is not one of creature type %i; event dropped", id, type);
      return false;
    }
  // Valid for one selection, since Tick clears the mask after using it.
  ReceivedRefreshMask = mask;
  return true;
}

}  // namespace Actions
