/*
 * Keeps an AI's target as a short list of entries, the last counted one being current. Setting a
 * target clears the old entries first, so each counted reference is released before a new one is
 * taken. Reads go through Get(), which notices a deleted actor, drops the reference and leaves the
 * last stored position behind.
 */
#include "game/ai/AITarget.h"

#include "engine/resources/GameActor.h"

using Corvane::GameActor;

GameActor* TrackedActorRef::Get() {
  if (!pActor) return nullptr;
  if (pActor->IsDeleted()) {
    pActor->Release();
    pActor = nullptr;
    iValid = 0;
    bGone = true;
    return nullptr;
  }
  iValid = -1;
  return pActor;
}

void TrackedActorRef::GetLastPosition(float* outX, float* outZ) {
  if (GameActor* actor = Get()) {
    x = actor->GetPos().x;
    z = actor->GetPos().z;
  }
  if (outX) *outX = x;
  if (outZ) *outZ = z;
}

// x and z are left alone, which is how Hold can swap the actor and still keep the old position.
void TrackedActorRef::Clear() {
  if (pActor) pActor->Release();
  pActor = nullptr;
  iValid = 0;
  bGone = false;
}

void TrackedActorRef::Hold(GameActor* actor) {
  Clear();
  if (actor && !actor->IsDeleted()) {
    actor->AddRef();
    pActor = actor;
    iValid = 1;
  }
}

void TrackedActorRef::SetActor(GameActor* actor) {
  Hold(actor);
  if (!pActor) return;
  x = pActor->GetPos().x;
  z = pActor->GetPos().z;
}

void AITarget::Clear() {
  m_iMode = MODE_NONE;
  m_iCount = 0;
  for (TrackedActorRef& entry : m_aEntries) entry.Clear();
}

// A null or deleted actor still sets the mode and a count of 1; the entry is empty, so GetCurrent
// answers null while GetMode keeps the request.
bool AITarget::SetObject(GameActor* actor, int32_t mode) {
  Clear();
  m_iMode = mode;
  m_iCount = 1;
  m_aEntries[0].SetActor(actor);
  return m_aEntries[0].pActor != nullptr;
}

void AITarget::SetPoint(float x, float z, int32_t mode) {
  Clear();
  m_iMode = mode;
  m_iCount = 1;
  m_aEntries[0].x = x;
  m_aEntries[0].z = z;
  // Non-zero without an actor is what makes GetCurrent accept the entry as a point.
  m_aEntries[0].iValid = -1;
}

void AITarget::SetEntryObject(int32_t entry, GameActor* actor) { Entry(entry).Hold(actor); }

TrackedActorRef* AITarget::GetCurrent() {
  if (m_iCount <= 0) return nullptr;
  TrackedActorRef& entry = m_aEntries[m_iCount - 1];
  if (entry.pActor) return entry.Get() ? &entry : nullptr;
  return entry.iValid != 0 ? &entry : nullptr;
}

GameActor* AITarget::GetCurrentActor() {
  TrackedActorRef* entry = GetCurrent();
  return entry ? entry->pActor : nullptr;
}

bool AITarget::GetCurrentPosition(float* x, float* z) {
  // The call that finds the actor deleted still answers its last position;
  // the emptied entry answers nothing from then on.
  if (m_iCount > 0) {
    TrackedActorRef& current = m_aEntries[m_iCount - 1];
    if (current.pActor && current.pActor->IsDeleted()) {
      current.Get();
      if (x) *x = current.x;
      if (z) *z = current.z;
      return true;
    }
  }
  TrackedActorRef* entry = GetCurrent();
  if (!entry) {
    if (x) *x = 0.0f;
    if (z) *z = 0.0f;
    return false;
  }
  entry->GetLastPosition(x, z);
  return true;
}
