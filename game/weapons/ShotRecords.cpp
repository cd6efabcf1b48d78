/*
 * Keeps the counted references of beam and spray records balanced while they are linked, hit
 * actors and are freed again. Link and the setters take the new reference and let the old one go;
 * Reset gives back whatever is still held and marks the record free. A beam also carries its
 * damage effects as actor and effect pairs, which are added on a hit, pruned against the current
 * hits and released at the end.
 */
#include "game/weapons/ShotRecords.h"

#include <algorithm>

#include "engine/foundation/Math.h"
#include "engine/resources/Entity.h"
#include "engine/resources/GameActor.h"
#include "game/characters/Character.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"

using namespace Corvane;

namespace {

// Uses up the caller's reference even when the effect is already deleted or no effects service
// exists.
void StopAndRelease(Entity* effect) {
  if (!effect) return;
  IGameEffects* effects = GetGameEffects();
  if (effects && !effect->IsDeleted()) effects->StopEffect(effect, 1.0f);
  effect->Release();
}

}  // namespace

// With t 0.25, an end at x 0 and a live aim at x 8 give x 2; without a live aim the end stays put.
Vector3 BeamRecord::GetFollowPoint(float t) const { return pLiveAim ? vEnd + (*pLiveAim - vEnd) * t : vEnd; }

void BeamRecord::SetEnd(const Vector3& end) {
  vEnd = end;
  if (pEndEffect && !pEndEffect->IsDeleted()) pEndEffect->SetPos(end);
}

void BeamRecord::SetFirstHit(Character* character) {
  // Taken before the old reference is let go, so setting the same character again cannot drop its
  // last reference in between.
  if (character) character->AddRef();
  if (pFirstHit) pFirstHit->Release();
  pFirstHit = character;
}

void BeamRecord::Link(WeaponInstance* instance, const Vector3* origin, const Vector3* aim) {
  if (instance) instance->AddRef();
  if (pSource) pSource->Release();
  pSource = instance;
  pLiveOrigin = origin;
  pLiveAim = aim;
}

void BeamRecord::SetEndEffect(Entity* effect) {
  if (effect) effect->AddRef();
  if (pEndEffect) pEndEffect->Release();
  pEndEffect = effect;
}

void BeamRecord::AddHitEffect(GameActor* actor, Entity* effect) {
  if (!actor || !effect) return;
  actor->AddRef();
  effect->AddRef();
  aHitEffects.emplace_back(actor, effect);
}

void BeamRecord::PruneHitEffects(const std::vector<GameActor*>& hits) {
  for (size_t i = 0; i < aHitEffects.size();) {
    GameActor* actor = aHitEffects[i].first;
    Entity* effect = aHitEffects[i].second;
    const bool actorGone = actor->IsDeleted();
    const bool keep = !actorGone && !effect->IsDeleted() && std::find(hits.begin(), hits.end(), actor) != hits.end();
    if (keep) {
      ++i;
      continue;
    }
    // A deleted effect needs no stop; the others fade over a second.
    StopAndRelease(effect);
    actor->Release();
    // The last pair takes this place and is looked at next.
    aHitEffects[i] = aHitEffects.back();
    aHitEffects.pop_back();
  }
}

void BeamRecord::ReleaseHitEffects() {
  StopAndRelease(pEndEffect);
  pEndEffect = nullptr;
  for (auto& pair : aHitEffects) {
    StopAndRelease(pair.second);
    pair.first->Release();
  }
  aHitEffects.clear();
}

void BeamRecord::Reset() {
  iOwnerId = -1;
  fTimeLeft = -1.0f;
  // Cleared before pSource is let go, since they point at the instance's own vectors.
  pLiveOrigin = pLiveAim = nullptr;
  SetFirstHit(nullptr);
  if (pSource) pSource->Release();
  pSource = nullptr;
  ReleaseHitEffects();
  if (pWeapon) pWeapon->Release();
  pWeapon = nullptr;
}

void SprayRecord::Link(WeaponInstance* instance, const Vector3* source, const Vector3* target) {
  if (instance) instance->AddRef();
  if (pSource) pSource->Release();
  pSource = instance;
  pLiveSource = source;
  pLiveTarget = target;
}

void SprayRecord::Reset() {
  iOwnerId = -1;
  fTimeLeft = -1.0f;
  pLiveSource = pLiveTarget = nullptr;
  if (pSource) pSource->Release();
  pSource = nullptr;
  if (pWeapon) pWeapon->Release();
  pWeapon = nullptr;
}
