/*
 * Keeps a table of hand-driven animations, indexed by core animation id, and poses the model's
 * skeleton from it. Callers add an id, then set its state; those calls store values or move the id
 * in the blending order, and touch no bone. updateSkeleton walks that order and hands each
 * switched-on entry to Blend, which shares one attenuation value per bone across the whole pass.
 * The table does not shrink, so an id stays a valid index after its animation is removed.
 */
#include "engine/models/SkinMixer.h"

#include <cal3d/bone.h>
#include <cal3d/coreanimation.h>
#include <cal3d/coremodel.h>
#include <cal3d/coretrack.h>
#include <cal3d/model.h>
#include <cal3d/skeleton.h>

#include <algorithm>

namespace Corvane {

// Adding an id again resets its entry and moves it to the front. A new entry is off with weight 0,
// so it changes no bone until it is switched on and given a weight.
bool SkinMixer::addManualAnimation(int id) {
  CalCoreModel* core = m_pModel ? m_pModel->getCoreModel() : nullptr;
  if (!core || id < 0 || id >= core->getCoreAnimationCount()) return false;
  // The id is the index: adding 5 to an empty table makes six slots, and slots 0 to 4 stay not
  // present, which Find reports as null.
  if (static_cast<size_t>(id) >= m_aAnimations.size()) m_aAnimations.resize(id + 1);
  m_aAnimations[id] = Manual();
  m_aAnimations[id].bPresent = true;
  Unlist(id);
  m_aOrder.insert(m_aOrder.begin(), id);
  return true;
}

bool SkinMixer::removeManualAnimation(int id) {
  Manual* m = Find(id);
  if (!m) return false;
  *m = Manual();
  Unlist(id);
  return true;
}

void SkinMixer::Unlist(int id) { m_aOrder.erase(std::remove(m_aOrder.begin(), m_aOrder.end(), id), m_aOrder.end()); }

SkinMixer::Manual* SkinMixer::Find(int id) {
  if (id < 0 || static_cast<size_t>(id) >= m_aAnimations.size() || !m_aAnimations[id].bPresent) return nullptr;
  return &m_aAnimations[id];
}
const SkinMixer::Manual* SkinMixer::Find(int id) const { return const_cast<SkinMixer*>(this)->Find(id); }

bool SkinMixer::setManualAnimationOn(int id, bool on) {
  Manual* m = Find(id);
  return m ? (m->bOn = on, true) : false;
}
bool SkinMixer::setManualAnimationTime(int id, float time) {
  Manual* m = Find(id);
  return m ? (m->fTime = time, true) : false;
}
bool SkinMixer::setManualAnimationWeight(int id, float weight) {
  Manual* m = Find(id);
  return m ? (m->fWeight = weight, true) : false;
}
bool SkinMixer::setManualAnimationScale(int id, float scale) {
  Manual* m = Find(id);
  return m ? (m->fScale = scale, true) : false;
}
bool SkinMixer::setManualAnimationRampValue(int id, float ramp) {
  Manual* m = Find(id);
  return m ? (m->fRamp = ramp, true) : false;
}
bool SkinMixer::setManualAnimationCompositionFunction(int id, int32_t composition) {
  Manual* m = Find(id);
  if (!m) return false;
  // Repeating the current composition keeps the place in the order, so a caller may set it every
  // frame without reshuffling the blend.
  if (m->iComposition == composition) return true;
  // A change of composition makes the animation the newest of its kind.
  m->iComposition = composition;
  Unlist(id);
  if (composition == COMPOSITION_REPLACE)
    m_aOrder.insert(m_aOrder.begin(), id);
  else
    m_aOrder.push_back(id);
  return true;
}

bool SkinMixer::HasAnimation(int id) const { return Find(id) != nullptr; }
float SkinMixer::GetWeight(int id) const { const Manual* m = Find(id); return m ? m->fWeight : 0.0f; }
float SkinMixer::GetTime(int id) const { const Manual* m = Find(id); return m ? m->fTime : 0.0f; }
float SkinMixer::GetRampValue(int id) const { const Manual* m = Find(id); return m ? m->fRamp : 0.0f; }
size_t SkinMixer::GetActiveCount() const {
  size_t n = 0;
  for (const Manual& m : m_aAnimations) n += m.bPresent && m.bOn;
  return n;
}

void SkinMixer::Blend(int id, const Manual& m) {
  CalSkeleton* skeleton = m_pModel->getSkeleton();
  CalCoreAnimation* animation = m_pModel->getCoreModel()->getCoreAnimation(id);
  if (!skeleton || !animation) return;
  const bool replace = m.iComposition == COMPOSITION_REPLACE;
  const float ramp = replace ? std::clamp(m.fRamp, 0.0f, 1.0f) : 1.0f;
  const float weight = m.fWeight * m.fScale * ramp;
  std::vector<CalBone*>& bones = skeleton->getVectorBone();
  for (CalCoreTrack* track : animation->getListCoreTrack()) {
    const int boneId = track->getCoreBoneId();
    if (boneId < 0 || static_cast<size_t>(boneId) >= bones.size()) continue;
    float& attenuation = m_aAttenuation[boneId];
    // Taken before this animation lowers the attenuation, or it would weaken itself. With weight
    // and scale 1, a replace at ramp 0.25 blends at 0.25 and leaves 0.75, so a later average of
    // weight 1 gets 0.75.
    const float w = weight * attenuation;
    if (replace) attenuation *= 1.0f - ramp;
    if (w <= 0.0f) continue;
    CalVector translation;
    CalQuaternion rotation;
    if (!track->getState(m.fTime, translation, rotation)) continue;
    bones[boneId]->blendState(w, translation, rotation);
  }
}

void SkinMixer::updateSkeleton() {
  CalSkeleton* skeleton = m_pModel ? m_pModel->getSkeleton() : nullptr;
  if (!skeleton) return;
  skeleton->clearState();
  m_aAttenuation.assign(skeleton->getVectorBone().size(), 1.0f);
  for (int id : m_aOrder) {
    // An id is listed only once its slot exists and is unlisted on removal, so the index needs no
    // check.
    const Manual& m = m_aAnimations[id];
    if (m.bOn) Blend(id, m);
  }
  skeleton->lockState();
  skeleton->calculateState();
}

}  // namespace Corvane
