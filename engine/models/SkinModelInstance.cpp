/*
 * Plays animation tracks on skinned Cal3D characters, builds their models per level of detail and
 * offers playback to scripts. Each frame the tracks are stepped, their weights and times go
 * towards the current LOD's mixer, and a due pose is recorded. The costly model update and bone
 * rows wait until drawing, a bone query or a later step needs them. The tracks, the due pose and
 * the queued callbacks are shared under the recursive m_TrackLock, while the master's model lock
 * covers the building of models. Callbacks found during the walk are queued and run after it.
 */
#include "engine/models/SkinModelInstance.h"

#include <cal3d/bone.h>
#include <cal3d/coreanimation.h>
#include <cal3d/coremodel.h>
#include <cal3d/hardwaremodel.h>
#include <cal3d/mesh.h>
#include <cal3d/model.h>
#include <cal3d/renderer.h>
#include <cal3d/skeleton.h>
#include <cal3d/submesh.h>

#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/models/SkinMixer.h"
#include "engine/models/SkinModelManager.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/resources/Entity.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// SkinModelInstance

SkinModelInstance::~SkinModelInstance() {
  // An object still listed in a scene has to be taken out here, or the scene would keep a pointer
  // to freed memory.
  if (m_pRenderScene) {
    CV_LOG(LOG_ERROR, "Corvane::IRenderable::~IRenderable(11)->ERROR: %s",
           "Trying to remove an object while it's in a render scene");
    m_pRenderScene->RemoveRenderable(this);
  }
}

void SkinModelInstance::RegisterProperties(const char* typeName) {
  RenderableEntityResourceInstance::RegisterProperties(typeName);
  // Writes to the material go through SetMaterialCB, while the offset names the field itself.
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1,
                                          MakeSetter(&SkinModelInstance::SetMaterialCB)));
  RegisterFunction(typeName, FunctionInfo("(INT)", "SetMeshRenderFlags", "VOID", 0,
                                          MakeHandler(&SkinModelInstance::SetMeshRenderFlagsFN)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "GetAnim", "INT", 0, MakeHandler(&SkinModelInstance::GetAnimFN)));
  RegisterFunction(typeName, FunctionInfo("(FLOAT)", "SetTimeFactor", "VOID", 0,
                                          MakeHandler(&SkinModelInstance::SetTimeFactorFN)));
  RegisterFunction(typeName, FunctionInfo("(INT,INT)", "SetAnimationTimeFactor", "VOID", 0,
                                          MakeHandler(&SkinModelInstance::SetAnimationTimeFactorFN)));
  RegisterFunction(typeName, FunctionInfo("(INT, FLOAT)", "PlayAnim", "VOID", 0,
                                          MakeHandler(&SkinModelInstance::PlayAnimFN)));
  RegisterFunction(typeName, FunctionInfo("(INT, FLOAT)", "PlayAnimLoop", "VOID", 0,
                                          MakeHandler(&SkinModelInstance::PlayAnimLoopFN)));
  RegisterFunction(typeName, FunctionInfo("(INT, FLOAT, FLOAT)", "BlendAnim", "VOID", 0,
                                          MakeHandler(&SkinModelInstance::BlendAnimFN)));
  RegisterFunction(typeName, FunctionInfo("(INT, FLOAT, FLOAT)", "BlendAnimLoop", "VOID", 0,
                                          MakeHandler(&SkinModelInstance::BlendAnimLoopFN)));
  RegisterFunction(typeName, FunctionInfo("(INT, FLOAT)", "StopAnim", "VOID", 0,
                                          MakeHandler(&SkinModelInstance::StopAnimFN)));
  RegisterFunction(typeName, FunctionInfo("(FLOAT)", "StopAllAnims", "VOID", 0,
                                          MakeHandler(&SkinModelInstance::StopAllAnimsFN)));
}

void SkinModelInstance::SetMaterialCB(const Variant* value, uint32_t) {
  SetInstanceProperty("Material", &m_pMaterial, 0, value);
}

// Update sizes this array to the animation count, so a factor for an id beyond its current size is
// dropped, not kept for later.
void SkinModelInstance::SetAnimationTimeFactor(int32_t id, float factor) {
  if (id >= 0 && static_cast<size_t>(id) < m_aAnimationTimeFactors.size()) m_aAnimationTimeFactors[id] = factor;
}

// The base type has no skeleton to ask, so it gives default values and false; SkinModelInstanceCal
// overrides it.
bool SkinModelInstance::GetBoneTransform(int32_t bone, Vector3& position, Quaternion& rotation) {
  position = Vector3(0.0f, 0.0f, 0.0f);
  rotation = Quaternion();
  return false;
}

// Reduces the posed corners of the bone's box to an axis-aligned range in model space. On failure
// min and max are left untouched.
bool SkinModelInstance::GetBoneBounds(int32_t bone, Vector3& min, Vector3& max) {
  Vector3 corners[8];
  if (!GetBoneBoxCorners(bone, corners)) return false;
  GetBounds(8, corners, min, max);
  return true;
}

// Activates only for an entity that is already in a scene, and marks the whole transform dirty
// because it now follows a new owner.
void SkinModelInstance::onAttach(Entity* entity) {
  if (entity && entity->IsInScene()) SetActive(true);
  m_uTransformDirty = TRANSFORM_ALL;
  RenderableEntityResourceInstance::onAttach(entity);
}

// A time factor set by a script does not outlive the attachment; the next owner starts at normal
// speed.
void SkinModelInstance::onDetach(Entity* entity) {
  m_fTimeFactor = 1.0f;
  SetActive(false);
}

namespace {
// Lets scripts leave out trailing arguments: PlayAnim with just an id gets a fade of 0, and
// BlendAnim with just an id gets weight 1 and fade 0.
float ArgFloat(uint32_t argc, Variant* argv, uint32_t i, float fallback) {
  return argc > i ? argv[i].ToFloat() : fallback;
}
}  // namespace

// Any argument count other than one leaves the flags alone. The new mask reaches drawing with the
// next skinning step, which copies it to m_uLastMeshFlags.
Variant* SkinModelInstance::SetMeshRenderFlagsFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 1) m_uMeshRenderFlags = static_cast<uint32_t>(argv[0].ToInt());
  *result = Variant(0);
  return result;
}
Variant* SkinModelInstance::GetAnimFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(argc ? GetAnimationId(argv[0].ToString().c_str()) : 0);
  return result;
}
Variant* SkinModelInstance::SetTimeFactorFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc) SetTimeFactor(argv[0].ToFloat());
  *result = Variant(0);
  return result;
}
Variant* SkinModelInstance::SetAnimationTimeFactorFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 2) SetAnimationTimeFactor(argv[0].ToInt(), argv[1].ToFloat());
  *result = Variant(0);
  return result;
}
// The result 1 means that an id was passed, not that the animation exists; an unknown id is only
// logged by _RunAnimation.
Variant* SkinModelInstance::PlayAnimFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc) PlayAnimation(argv[0].ToInt(), ArgFloat(argc, argv, 1, 0.0f), false, 0.0f);
  *result = Variant(argc ? 1 : 0);
  return result;
}
Variant* SkinModelInstance::PlayAnimLoopFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc) PlayAnimation(argv[0].ToInt(), ArgFloat(argc, argv, 1, 0.0f), true, 0.0f);
  *result = Variant(argc ? 1 : 0);
  return result;
}
Variant* SkinModelInstance::BlendAnimFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc)
    BlendAnimation(argv[0].ToInt(), ArgFloat(argc, argv, 1, 1.0f), ArgFloat(argc, argv, 2, 0.0f), false, 0.0f);
  *result = Variant(argc ? 1 : 0);
  return result;
}
Variant* SkinModelInstance::BlendAnimLoopFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc)
    BlendAnimation(argv[0].ToInt(), ArgFloat(argc, argv, 1, 1.0f), ArgFloat(argc, argv, 2, 0.0f), true, 0.0f);
  *result = Variant(argc ? 1 : 0);
  return result;
}
Variant* SkinModelInstance::StopAnimFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc) StopAnimation(argv[0].ToInt(), ArgFloat(argc, argv, 1, 0.0f), 0.0f);
  *result = Variant(argc ? 1 : 0);
  return result;
}
Variant* SkinModelInstance::StopAllAnimsFN(Variant* result, uint32_t argc, Variant* argv) {
  StopAllAnimations(ArgFloat(argc, argv, 0, 0.0f), 0.0f);
  *result = Variant(1);
  return result;
}

// ---------------------------------------------------------------------------
// SkinModelInstanceCal: playback

SkinModelInstanceCal::~SkinModelInstanceCal() {
  for (int32_t n = 0; n < 4; ++n) {
    if (!m_cb[n].empty()) {
      // onUnload normally empties these lists, so buffers left at this point are worth a warning
      // before they are released.
      CV_LOG(LOG_WARNING, "Corvane::SkinModelInstanceCal::~SkinModelInstanceCal(46)->Warning: %s", "m_cb.size() > 0");
      for (ShaderConstantBuffer* cb : m_cb[n]) cb->Release();
      m_cb[n].clear();
    }
    // Deleting the model also deletes its mixer, so the entries of m_apMixers must not be deleted
    // separately.
    delete m_apModels[n];
    m_apModels[n] = nullptr;
  }
}

void SkinModelInstanceCal::Init() {
  m_uLod = 0;
  m_uLastMeshFlags = 0;
  SkinModelInstance::Init();
}

// Tells whether there is a model to drive. UpdateTrack keeps a track's clock running without one,
// so playback can begin before the load is done.
bool SkinModelInstanceCal::IsLive() const { return IsLoaded() && m_apModels[m_uLod]; }

// This and the queries below ask the master about the current LOD, and answer -1, 0 or an empty
// string when there is no master.
int32_t SkinModelInstanceCal::GetAnimationId(const char* name) {
  SkinModel* m = GetSkinModel();
  return m ? m->GetAnimationId(m_uLod, name) : -1;
}
float SkinModelInstanceCal::GetAnimationDuration(int32_t id) {
  SkinModel* m = GetSkinModel();
  return m ? m->GetAnimationDuration(m_uLod, id) : 0.0f;
}
int32_t SkinModelInstanceCal::GetAnimationCount() {
  SkinModel* m = GetSkinModel();
  return m ? m->GetAnimationCount(m_uLod) : 0;
}
std::string SkinModelInstanceCal::GetAnimationName(int32_t id) {
  SkinModel* m = GetSkinModel();
  return m ? m->GetAnimationName(m_uLod, id) : std::string();
}
int32_t SkinModelInstanceCal::GetBoneCount() {
  SkinModel* m = GetSkinModel();
  return m ? m->GetBoneCount(m_uLod) : 0;
}
int32_t SkinModelInstanceCal::GetBoneId(const char* name) {
  SkinModel* m = GetSkinModel();
  return m ? m->GetBoneId(m_uLod, name) : -1;
}

// Playing means full weight with the replace composition; BlendAnimation takes the caller's weight
// and averages.
void SkinModelInstanceCal::PlayAnimation(int32_t id, float fade, bool loop, float delay) {
  _RunAnimation(id, fade, 1.0f, SkinMixer::COMPOSITION_REPLACE, loop ? 1 : 0, delay);
}
void SkinModelInstanceCal::BlendAnimation(int32_t id, float weight, float fade, bool loop, float delay) {
  _RunAnimation(id, fade, weight, SkinMixer::COMPOSITION_AVERAGE, loop ? 1 : 0, delay);
}
void SkinModelInstanceCal::StopAnimation(int32_t id, float fade, float delay) { StopTrack(id, fade, delay); }
// StopTrack changes a track's state but never erases it, so the index walk stays valid. It takes
// the lock again, which the recursive mutex allows.
void SkinModelInstanceCal::StopAllAnimations(float fade, float delay) {
  std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
  for (size_t i = 0; i < m_aTracks.size(); ++i) StopTrack(m_aTracks[i].AnimationId, fade, delay);
}
float SkinModelInstanceCal::GetAnimationTime(int32_t id) {
  std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
  for (const AnimationTrack& t : m_aTracks)
    if (t.AnimationId == id) return t.Time;
  return 0.0f;
}

// Keeps at most one track per animation id: a running one is redirected, otherwise a new one is
// appended. While the model is not loaded the id cannot be checked, so the track is accepted and
// LoadLod later drops it if the id is out of range.
void SkinModelInstanceCal::_RunAnimation(int32_t id, float fade, float weight, uint8_t composition, uint32_t flags,
                                         float delay) {
  const bool loop = flags & 1;
  if (IsLoaded()) {
    CalModel* model = m_apModels[m_uLod];
    if (!model) return;
    if (id < 0 || id >= model->getCoreModel()->getCoreAnimationCount()) {
      CV_LOG(LOG_ERROR, "Corvane::SkinModelInstanceCal::_RunAnimation(699)->ERROR: %s", "Animation not found: %i", id);
      return;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
  for (AnimationTrack& t : m_aTracks) {
    if (t.AnimationId != id) continue;
    t.State = STATE_PLAYING;
    // Blending starts from the weight shown now, so a restart does not jump. In the playing state
    // StateTime counts down the rest of the blend. The delay argument is not used for a track that
    // already exists.
    t.Weight = t.CurrentWeight;
    t.TargetWeight = weight;
    t.StateTime = fade;
    t.Composition = composition;
    t.Loop = loop;
    // A looping track keeps its place in the cycle, while a one-shot starts from the beginning.
    if (!loop) t.Time = 0.0f;
    if (weight == 0.0f) {
      // In a fade-out StateTime is the track time at which the weight reaches zero. With Time 2.0
      // and fade 0.5 it is 2.5, so at time 2.25 half of Weight is left.
      t.StateTime = t.Time + fade;
      t.FadeOut = fade;
      t.State = STATE_FADE_OUT;
    }
    return;
  }
  AnimationTrack t;
  t.AnimationId = id;
  t.Delay = delay > 0.0f ? delay : 0.0f;
  t.Weight = t.TargetWeight = weight;
  t.FadeIn = fade;
  // A loop has no end to fade towards. A one-shot uses the same fade at both ends: with duration 2
  // and fade 0.25, the fade-out starts once the time passes 1.75.
  t.FadeOut = loop ? 0.0f : fade;
  t.Composition = composition;
  t.Loop = loop;
  m_aTracks.push_back(t);
}

void SkinModelInstanceCal::StopTrack(int32_t id, float fade, float delay) {
  std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
  for (AnimationTrack& t : m_aTracks) {
    if (t.AnimationId != id) continue;
    // Fading starts from the weight on show, even if a fade-in or a blend was still under way.
    t.Weight = t.CurrentWeight;
    // Time stands still while a delay runs, so the fade computed below begins only after it.
    t.Delay = delay;
    t.FadeOut = fade;
    if (fade > 0.0f) {
      t.StateTime = t.Time + fade;
      t.State = STATE_FADE_OUT;
    } else {
      t.StateTime = 0.0f;
      // The next walk removes a finished track, unless it is the last one. Going straight to this
      // state skips the end callbacks that a completed fade-out queues.
      t.State = STATE_FINISHED;
    }
    return;
  }
}

// Passes on a time that the playing state put off. The time belongs to the mixer of the LOD it was
// noted for, which may no longer be the current one. Callers hold m_TrackLock.
void SkinModelInstanceCal::WriteDueTime(AnimationTrack& t) {
  if (t.TimeDueLod == NO_LOD) return;
  if (SkinMixer* mixer = t.TimeDueLod < 4 ? m_apMixers[t.TimeDueLod] : nullptr)
    mixer->setManualAnimationTime(t.AnimationId, t.TimeDue);
  t.TimeDueLod = NO_LOD;
}

void SkinModelInstanceCal::WriteDueTimes() {
  std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
  for (AnimationTrack& t : m_aTracks) WriteDueTime(t);
}

// Due times are written first, so a caller reading the mixer sees where the tracks really are.
SkinMixer* SkinModelInstanceCal::GetMixer(int32_t lod) {
  if (lod < 0 || lod >= 4) return nullptr;
  WriteDueTimes();
  return m_apMixers[lod];
}

void SkinModelInstanceCal::AddToMixer(SkinMixer* mixer, AnimationTrack& t, float time, float weight) {
  if (!mixer) return;
  // An older due time has to go out first; written later, it would overwrite the time set below.
  WriteDueTime(t);
  mixer->addManualAnimation(t.AnimationId);
  mixer->setManualAnimationOn(t.AnimationId, true);
  mixer->setManualAnimationTime(t.AnimationId, time);
  mixer->setManualAnimationWeight(t.AnimationId, weight);
  mixer->setManualAnimationScale(t.AnimationId, 1.0f);
  mixer->setManualAnimationCompositionFunction(t.AnimationId, t.Composition);
  if (t.Composition != SkinMixer::COMPOSITION_AVERAGE) mixer->setManualAnimationRampValue(t.AnimationId, weight);
}

// Despite its name this only queues the texts, since the caller is inside the track walk and holds
// the lock. Without a script host nothing is queued.
void SkinModelInstanceCal::RunCallbacks(const AnimationTrack& t, uint32_t kind, float from, float to) {
  SkinModel* master = GetSkinModel();
  const SkinModel::CallbackList* list = master ? master->GetCallbacks(m_uLod, t.AnimationId) : nullptr;
  if (!list || !GetScriptHost()) return;
  for (const SkinModel::AnimationCallback& cb : *list) {
    if (cb.Kind != kind) continue;
    // Half-open: a callback on a frame's exact time runs once, not never.
    if (kind == SkinModel::CALLBACK_TIME && !(cb.Time > from && cb.Time <= to)) continue;
    m_aDueCallbacks.push_back(cb.Text);
  }
}

// Advances one track and returns true when the caller must erase it. The order matters: delay,
// removal of finished tracks, clock, end or wrap, start, callbacks, and then the weight for the
// resulting state.
bool SkinModelInstanceCal::UpdateTrack(AnimationTrack& t, float dt, bool onlyTrack) {
  // A waiting track moves neither its time nor its weight.
  if (t.Delay > dt) {
    t.Delay -= dt;
    return false;
  }
  const bool live = IsLive();
  SkinMixer* mixer = live ? m_apMixers[m_uLod] : nullptr;
  // Without a live model the real length is unknown; the large value keeps tracks from wrapping or
  // ending before LoadLod can correct them.
  const float duration = live ? GetAnimationDuration(t.AnimationId) : 100000.0f;
  // A finished track kept as the last one holds its pose; its end has run.
  if (t.State == STATE_FINISHED) {
    if (onlyTrack) return false;
    WriteDueTime(t);
    if (mixer) mixer->removeManualAnimation(t.AnimationId);
    return true;
  }
  t.Delay = 0.0f;
  const float previous = t.Time;
  t.Time += dt;
  bool looped = false;
  if (t.State != STATE_FADE_OUT) {
    if (t.Loop && t.Time > duration) {
      t.Time = 0.0f;
      looped = true;
    } else if (!t.Loop && t.FadeOut + t.Time > duration) {
      t.StateTime = duration;
      t.State = STATE_FADE_OUT;
    }
  }
  const bool started = t.State == STATE_NEW;
  if (started) {
    t.State = t.FadeIn > 0.0f ? STATE_FADE_IN : STATE_PLAYING;
    // The first step only puts the track into the mixer at time 0; the dt added above is
    // discarded.
    t.Time = 0.0f;
    t.StateTime = 0.0f;
    t.CurrentWeight = t.FadeIn > 0.0f ? 0.0f : t.Weight;
    if (live) AddToMixer(mixer, t, t.Time, t.CurrentWeight);
  } else if (live) {
    // A wrap runs the callbacks between the old time and the end.
    RunCallbacks(t, SkinModel::CALLBACK_TIME, previous, looped ? duration + dt : t.Time);
    if (looped) RunCallbacks(t, SkinModel::CALLBACK_LOOP, 0.0f, 0.0f);
  }
  // Tracks that do not average carry a ramp value in the mixer, which has to follow every change
  // of weight.
  const bool ramp = t.Composition != SkinMixer::COMPOSITION_AVERAGE;
  switch (t.State) {
    case STATE_FADE_IN:
      // The fade runs on its own clock: a looping track's time wraps before
      // a fade longer than the animation ends.
      if (!started) t.StateTime += dt;
      // FadeIn cannot be zero here, because the start above enters this state only for a positive
      // fade. At StateTime 0.1 with FadeIn 0.5 the weight is 0.2 of Weight.
      t.CurrentWeight = t.StateTime / t.FadeIn * t.Weight;
      WriteDueTime(t);
      if (mixer) {
        mixer->setManualAnimationTime(t.AnimationId, t.Time);
        mixer->setManualAnimationWeight(t.AnimationId, t.CurrentWeight);
        if (ramp) mixer->setManualAnimationRampValue(t.AnimationId, t.CurrentWeight);
      }
      if (t.CurrentWeight >= t.Weight) {
        t.State = STATE_PLAYING;
        t.StateTime = 0.0f;
      }
      break;
    case STATE_PLAYING:
      // The time goes to the mixer when it is next read: a model nobody
      // poses (off screen) leaves its mixer untouched frame after frame.
      if (mixer) {
        // There is one slot per track for a due time, so one noted for another LOD is written
        // before it is replaced.
        if (t.TimeDueLod != m_uLod) WriteDueTime(t);
        t.TimeDue = t.Time;
        t.TimeDueLod = m_uLod;
      }
      if (t.StateTime > 0.0f) {
        // Taking dt's share of the remaining time gives a straight line. From 0 to 1 with 0.4 left
        // and dt 0.1, f is 0.25 and the weight 0.25; next f is 0.1 / 0.3 and the weight 0.5.
        const float f = dt / t.StateTime;
        t.Weight = (1.0f - f) * t.Weight + f * t.TargetWeight;
        t.CurrentWeight = t.Weight;
        t.StateTime -= dt;
        if (mixer) {
          if (ramp) mixer->setManualAnimationRampValue(t.AnimationId, t.CurrentWeight);
          mixer->setManualAnimationWeight(t.AnimationId, t.CurrentWeight);
        }
      }
      break;
    case STATE_FADE_OUT: {
      t.CurrentWeight = t.FadeOut > 0.0f ? (t.StateTime - t.Time) / t.FadeOut * t.Weight : 0.0f;
      // The wrap above is skipped in this state so that the fade can be measured on Time. The
      // mixer therefore gets the time folded into the loop, or held at the last frame for a
      // one-shot.
      const float time = t.Loop ? std::fmod(t.Time, duration) : std::min(t.Time, duration);
      const float weight = t.FadeOut > 0.0f ? t.CurrentWeight : 0.0f;
      WriteDueTime(t);
      if (mixer) {
        mixer->setManualAnimationTime(t.AnimationId, time);
        mixer->setManualAnimationWeight(t.AnimationId, weight);
        if (ramp) mixer->setManualAnimationRampValue(t.AnimationId, weight);
      }
      if (t.CurrentWeight <= 0.0f || t.FadeOut == 0.0f) {
        t.CurrentWeight = 0.0f;
        t.State = STATE_FINISHED;
        // With no model there is no mixer entry to clear, so the track can go at once.
        if (!live) return true;
        RunCallbacks(t, SkinModel::CALLBACK_END, 0.0f, 0.0f);
        // The last track stays in the list as finished, so the character holds its final pose;
        // PoseAndSkin gives it full weight again.
        if (onlyTrack) return false;
        mixer->removeManualAnimation(t.AnimationId);
        return true;
      }
      break;
    }
    default: break;
  }
  return false;
}

// Returns the sum of the track weights, which PoseAndSkin needs in order to normalise them.
float SkinModelInstanceCal::StepTracks(float dt) {
  float sum = 0.0f;
  {
    std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
    sum = StepTracksLocked(dt);
  }
  RunDueCallbacks();
  return sum;
}

void SkinModelInstanceCal::RunDueCallbacks() {
  // Outside the lock and the walk: a callback may start or stop tracks, or
  // take the locks of the script and the scene.
  std::vector<std::string> due;
  // Swapping empties the member first, so callbacks that step tracks themselves queue into a fresh
  // list and no text runs twice.
  due.swap(m_aDueCallbacks);
  if (IScriptHost* host = due.empty() ? nullptr : GetScriptHost())
    for (const std::string& text : due) host->RunString(text.c_str(), this, 0, 0.0f);
}

float SkinModelInstanceCal::StepTracksLocked(float dt) {
  float sum = 0.0f;
  for (size_t i = 0; i < m_aTracks.size();) {
    AnimationTrack& t = m_aTracks[i];
    // Each animation has its own speed on top of the instance's: a factor of 2 turns a dt of 0.016
    // into 0.032. Ids outside the array run at 1.
    const float f = t.AnimationId >= 0 && static_cast<size_t>(t.AnimationId) < m_aAnimationTimeFactors.size()
                        ? m_aAnimationTimeFactors[t.AnimationId]
                        : 1.0f;
    // The size is read anew for each track. If two tracks end in the same step, the first is
    // erased and the second then counts as the only one and is kept.
    const bool remove = UpdateTrack(t, f * dt, m_aTracks.size() == 1);
    // Must come before the erase, after which t would refer to the next track.
    sum += t.CurrentWeight;
    if (remove) {
      m_aTracks.erase(m_aTracks.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return sum;
}

namespace {
std::atomic<bool> s_bPoseOnDemand{true};
std::atomic<uint64_t> s_uPosesMade{0}, s_uPosesUnmade{0};
}  // namespace

void SkinModelInstanceCal::SetPoseOnDemand(bool onDemand) { s_bPoseOnDemand.store(onDemand); }
uint64_t SkinModelInstanceCal::GetPosesMade() { return s_uPosesMade.load(); }
uint64_t SkinModelInstanceCal::GetPosesUnmade() { return s_uPosesUnmade.load(); }

// A due pose may be dropped only if the new step covers its work: same LOD, same mesh flags, and
// an advance and bone rows wherever the old one had them. A due pose with rows is not replaced by
// a step without rows, or those rows would be lost.
bool SkinModelInstanceCal::DuePoseReplacedBy(bool advance, bool rows) const {
  const DuePose& due = m_DuePose;
  return due.uLod == m_uLod && due.uFlags == m_uMeshRenderFlags && (advance || !due.bAdvance) && (rows || !due.bRows);
}

void SkinModelInstanceCal::MakeDuePose() {
  // Read, taken and cleared under the lock the skinning step sets it under,
  // so a due pose is made once.
  std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
  if (!m_DuePose.bDue) return;
  // Works from the LOD, flags and dt recorded with the pose, since the instance's own may have
  // changed since then.
  const DuePose due = m_DuePose;
  m_DuePose.bDue = false;
  CalModel* model = IsLoaded() ? m_apModels[due.uLod] : nullptr;
  if (!model) return;
  // The order is fixed: the mixer needs the track times before the model update reads them, and
  // the bone rows are taken from the skeleton that this update leaves.
  WriteDueTimes();
  if (due.bAdvance) model->update(due.fDt);
  if (due.bRows)
    if (const SkinModelCal::LodData* lod = HardwareLod(due.uLod)) WriteBoneRows(*lod, false, due.uLod, due.uFlags);
  s_uPosesMade.fetch_add(1, std::memory_order_relaxed);
}

// Records the pose for the step instead of making it, but sets the drawing flags right away.
// Render and the bone queries call MakeDuePose before they use the model.
void SkinModelInstanceCal::PoseAndSkin(float dt, float sum) {
  CalModel* model = IsLoaded() ? m_apModels[m_uLod] : nullptr;
  SkinMixer* mixer = m_apMixers[m_uLod];
  if (!model || !mixer) return;
  std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
  const bool advance = m_fTimeFactor > 0.0f;
  const bool hardware = HardwarePath();
  const bool rows = hardware && BoneRowsWantedLocked(m_uLod);
  // What this step leaves of a pose still due is made before the weights
  // below change the mixer; the rest it replaces.
  if (m_DuePose.bDue) {
    if (DuePoseReplacedBy(advance, rows)) {
      m_DuePose.bDue = false;
      s_uPosesUnmade.fetch_add(1, std::memory_order_relaxed);
    } else {
      MakeDuePose();
    }
  }
  if (sum < 1.0f) {
    for (const AnimationTrack& t : m_aTracks) {
      // Shares are scaled to add up to 1: weights 0.2 and 0.3 become 0.4 and 0.6. A sum of zero
      // splits evenly, which gives a single finished track weight 1. With no tracks the loop does
      // not run, so there is no division by zero.
      const float w = sum > 0.0f ? t.CurrentWeight / sum : 1.0f / static_cast<float>(m_aTracks.size());
      mixer->setManualAnimationWeight(t.AnimationId, w);
      if (t.Composition != SkinMixer::COMPOSITION_AVERAGE) mixer->setManualAnimationRampValue(t.AnimationId, w);
    }
  }
  m_DuePose = DuePose{true, advance, rows, m_uLod, m_uMeshRenderFlags, dt};
  // The skinning step's flags as ComputeBoneMatrices leaves them.
  if (rows) {
    if (const SkinModelCal::LodData* lod = HardwareLod(m_uLod)) {
      m_uBoneRowMeshes = static_cast<uint32_t>(lod->HardwareMeshes.size());
      m_bSkinningReady = true;
    }
  }
  // On the hardware path without new rows the old flags stay, as they describe the rows that are
  // still in the buffers.
  if (rows || !hardware) m_uLastMeshFlags = m_uMeshRenderFlags;
  if (!hardware) m_bSkinningReady = true;
  // A LOD whose submeshes keep their own vertices is posed in every step, because replacing a due
  // pose would drop its dt from the springs.
  if (!s_bPoseOnDemand.load(std::memory_order_relaxed) || m_abOwnVertices[m_uLod]) MakeDuePose();
}

// A time factor of zero or less pauses the tracks, but a visible, active character still goes
// through the skinning step.
void SkinModelInstanceCal::UpdateAnimations(float seconds) {
  const float dt = seconds * m_fTimeFactor;
  const bool advance = m_fTimeFactor > 0.0f;
  float sum = 0.0f;
  // One hold for the pose still due, the tracks' walk and, unless the walk
  // left callbacks to run outside it, the skinning step.
  std::unique_lock<std::recursive_mutex> lock(m_TrackLock);
  // A pose still due is made before the tracks move the mixer on, unless
  // this update poses the model again.
  if (m_DuePose.bDue) {
    Entity* owner = GetOwnerEntity();
    const bool poses = IsActive() && owner && owner->IsVisible() && IsLoaded() && m_apModels[m_uLod];
    // If this update will not pose the model, or its pose would not cover the due one, the due one
    // has to be made while the mixer still matches it.
    if (!poses || !DuePoseReplacedBy(advance, HardwarePath() && BoneRowsWantedLocked(m_uLod))) MakeDuePose();
  }
  if (advance) sum = StepTracksLocked(dt);
  if (advance && !m_aDueCallbacks.empty()) {
    // Callbacks run without the lock, and PoseAndSkin takes it again itself.
    lock.unlock();
    RunDueCallbacks();
  }
  // Activity and owner are read after the callbacks, since a script may have changed either of
  // them.
  if (!IsActive()) return;
  Entity* owner = GetOwnerEntity();
  if (!owner || !owner->IsVisible() || !IsLoaded()) {
    // Zero flags make Render skip every mesh until the character is posed again.
    m_uLastMeshFlags = 0;
    return;
  }
  PoseAndSkin(dt, sum);
}

void SkinModelInstanceCal::Update() {
  SkinModel* master = GetSkinModel();
  if (GetOwnerEntity()) {
    const int32_t count = master ? master->GetAnimationCount(SkinModelManager::Get() ? SkinModelManager::Get()->GetLod() : 0) : 0;
    // Resizing keeps the factors already set and gives new animations normal speed.
    if (m_aAnimationTimeFactors.size() != static_cast<size_t>(count)) m_aAnimationTimeFactors.resize(count, 1.0f);
    // The LOD changes before the tracks are stepped, so this frame's weights go to the mixer that
    // will be posed.
    if (SkinModelManager* manager = SkinModelManager::Get(); manager && manager->GetLod() != m_uLod)
      SwitchLod(manager->GetLod());
    Application* app = Application::Get();
    // Converts microseconds to seconds: 16667 becomes about 0.0167.
    UpdateAnimations(app ? static_cast<float>(app->GetTimeMicroseconds()) * 1e-6f : 0.0f);
  }
  if (master) {
    m_uRenderMask = static_cast<uint32_t>(master->GetRenderMask());
    m_uLightMask = static_cast<uint32_t>(master->GetLightMask());
  }
  TransformableEntityResourceInstance::Update();
}

void SkinModelInstanceCal::SwitchLod(int32_t n) {
  // While a load builds the models on a loader thread there is nothing to switch to.
  if (n < 0 || n > 3 || n == m_uLod || !IsLoaded() || !m_apModels[n]) return;
  m_uLod = static_cast<uint8_t>(n);
  SkinMixer* mixer = m_apMixers[n];
  const int count = m_apModels[n]->getCoreModel()->getCoreAnimationCount();
  std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
  std::vector<bool> added(static_cast<size_t>(count), false);
  // In start order, so the mixer's newest animation is the newest track.
  for (AnimationTrack& t : m_aTracks) {
    // A track that has not started is left out, because UpdateTrack adds it to the current mixer
    // on its first step.
    if (t.AnimationId < 0 || t.AnimationId >= count || t.State == STATE_NEW) continue;
    added[t.AnimationId] = true;
    AddToMixer(mixer, t, t.Time, t.CurrentWeight);
  }
  // Clears animations that this mixer may still hold from the last time its LOD was in use.
  for (int i = 0; i < count; ++i)
    if (!added[i]) mixer->removeManualAnimation(i);
}

// Builds the model, mixer, constant buffers and first pose of one LOD, replacing what an earlier
// load left. Tracks started before the load are checked and brought into line with the real
// animation lengths.
bool SkinModelInstanceCal::LoadLod(int32_t n) {
  SkinModelCal* master = GetCal();
  if (!master || !master->IsLoaded()) return CheckMasterLoaded();
  const SkinModelCal::LodData* lod = master->GetLod(n);
  if (!lod) {
    CV_LOG(LOG_ERROR, "Corvane::SkinModelInstanceCal::LoadLod(278)->ERROR: %s", "Error loading Cal Model: %s",
           GetName().c_str());
    return false;
  }
  {
    // Exclusive, so that WriteBoneRows and onAttach, which take the lock shared, do not meet a
    // model that is half built.
    std::unique_lock<std::shared_mutex> lock(master->GetModelLock());
    delete m_apModels[n];
    m_apModels[n] = new CalModel(lod->CoreModel);
    m_apModels[n]->setUserData(this);
    // The model owns its mixer from here on; Cal3D 0.11 does not delete the
    // default mixer it replaces.
    CalAbstractMixer* replaced = m_apModels[n]->getAbstractMixer();
    m_apMixers[n] = new SkinMixer(m_apModels[n]);
    m_apModels[n]->setAbstractMixer(m_apMixers[n]);
    delete replaced;
    for (int m = 0; m < lod->CoreModel->getCoreMeshCount(); ++m) m_apModels[n]->attachMesh(m);
    // Cal3D 0.11 leaves the tangent rows of submeshes that keep their own
    // vertices (those with springs) empty, and its physique writes through
    // them: they are sized here.
    m_abOwnVertices[n] = false;
    for (CalMesh* mesh : m_apModels[n]->getVectorMesh())
      for (CalSubmesh* sub : mesh->getVectorSubmesh()) {
        m_abOwnVertices[n] = m_abOwnVertices[n] || sub->hasInternalData();
        for (int map = 0; sub->hasInternalData() && map < static_cast<int>(sub->getVectorVectorTangentSpace().size());
             ++map)
          if (sub->isTangentsEnabled(map)) sub->enableTangents(map, true);
      }
  }
  // The master may have been unloaded while the model was built, so it is checked again before
  // more is made from its data.
  if (!master->IsLoaded()) {
    CV_LOG(LOG_ERROR, "Corvane::SkinModelInstanceCal::LoadLod(310)->ERROR: %s", "Master unloaded");
    return false;
  }
  for (ShaderConstantBuffer* cb : m_cb[n]) cb->Release();
  m_cb[n].clear();
  ReserveBoneRows(*lod);
  for (size_t i = 0; i < lod->HardwareMeshes.size(); ++i) {
    ShaderConstantBuffer* cb = GetPlugin<ShaderConstantBuffer>();
    if (!cb) continue;
    cb->Allocate(BONE_BLOCK_BYTES);
    m_cb[n].push_back(cb);
  }
  // Nothing may be drawn from the new buffers until a skinning step has filled them.
  m_bSkinningReady = false;
  const int count = lod->CoreModel->getCoreAnimationCount();
  {
    // The main thread may play, stop or step tracks meanwhile.
    std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
    // LOD 0 starts the initial animation, and only if nothing has been started in the meantime.
    // The later LODs find that track in the list and add it to their own mixers.
    if (n == 0 && master->GetInitialAnimation() >= 0 && m_aTracks.empty() && count > 0)
      PlayAnimation(master->GetInitialAnimation(), 0.0f, true, 0.0f);
    for (size_t i = 0; i < m_aTracks.size();) {
      AnimationTrack& t = m_aTracks[i];
      if (t.AnimationId < 0 || t.AnimationId >= count) {
        m_aTracks.erase(m_aTracks.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      AddToMixer(m_apMixers[n], t, t.Time, t.FadeIn > 0.0f ? 0.0f : t.Weight);
      const float d = lod->CoreModel->getCoreAnimation(t.AnimationId)->getDuration();
      // Clocks ran without a known length during the load. A loop at 5.3 with length 2 continues
      // at 1.3. A one-shot at 1.8 with fade 0.5 goes into its fade-out, and one already past 2 is
      // removed.
      if (t.Loop && t.Time > d) {
        t.Time = std::fmod(t.Time, d);
      } else if (!t.Loop && t.FadeOut + t.Time > d) {
        if (t.Time > d) {
          m_apMixers[n]->removeManualAnimation(t.AnimationId);
          m_aTracks.erase(m_aTracks.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        t.StateTime = d;
        t.State = STATE_FADE_OUT;
      }
      ++i;
    }
    // The skeleton needs a first pose before the bone matrices are read from it. All meshes are
    // written, so switching one on later does not find empty rows.
    m_apModels[n]->update(1.0f / 60.0f);
    ComputeBoneMatrices(true, static_cast<uint8_t>(n));
  }
  return true;
}

// LOD 0 is required and the others are optional. Whatever the outcome, the transform is marked
// dirty and the base class finishes the load.
bool SkinModelInstanceCal::onLoad() {
  SkinModelCal* master = GetCal();
  if (!master || !master->IsLoaded()) return SkinModelInstance::onLoad();
  if (!master->GetLod(0)) {
    // The low-memory profile loads skinned masters without data on purpose.
    const Application* app = Application::Get();
    if (!app || !app->IsLowMemoryProfile())
      CV_LOG(LOG_ERROR, "Corvane::SkinModelInstanceCal::onLoad(454)->ERROR: %s", "Error loading Cal Model: %s",
             GetName().c_str());
    m_uTransformDirty = TRANSFORM_ALL;
    return SkinModelInstance::onLoad();
  }
  if (LoadLod(0)) {
    static const char* const kSites[] = {nullptr, "Corvane::SkinModelInstanceCal::onLoad(471)->ERROR: %s",
                                         "Corvane::SkinModelInstanceCal::onLoad(480)->ERROR: %s",
                                         "Corvane::SkinModelInstanceCal::onLoad(489)->ERROR: %s"};
    for (int32_t n = 1; n < 4; ++n) {
      // A LOD without a file is passed over, while one that fails to load ends the loop and the
      // higher ones are not tried.
      if (master->GetFile(n).IsEmpty()) continue;
      if (!LoadLod(n)) {
        CV_LOG(LOG_ERROR, kSites[n], "Error loading Cal Model lod %i: %s", n, GetName().c_str());
        break;
      }
    }
  } else {
    CV_LOG(LOG_ERROR, "Corvane::SkinModelInstanceCal::onLoad(462)->ERROR: %s", "Error loading Cal Model: %s", GetName().c_str());
  }
  m_uTransformDirty = TRANSFORM_ALL;
  return SkinModelInstance::onLoad();
}

void SkinModelInstanceCal::onUnload() {
  // A pose still due refers to a model that is about to be deleted, so it is dropped rather than
  // made.
  m_DuePose.bDue = false;
  for (int32_t n = 0; n < 4; ++n) {
    for (ShaderConstantBuffer* cb : m_cb[n]) cb->Release();
    m_cb[n].clear();
    delete m_apModels[n];
    m_apModels[n] = nullptr;
    // The mixer was deleted together with its model, so only the pointer is cleared.
    m_apMixers[n] = nullptr;
  }
  m_aBoneRows.clear();
  m_uBoneRowMeshes = 0;
  m_bSkinningReady = false;
  SkinModelInstance::onUnload();
}

void SkinModelInstanceCal::onAttach(Entity* entity) {
  SkinModelCal* master = GetCal();
  CalModel* model0 = nullptr;
  bool animated = false;
  if (master) {
    // A loader thread may be making the models meanwhile (LoadLod).
    std::shared_lock<std::shared_mutex> models(master->GetModelLock());
    model0 = m_apModels[0];
    animated = model0 && model0->getCoreModel()->getCoreAnimationCount() > 0;
    // A model without animations has its first eight meshes marked for drawing here, before any
    // update has run.
    if (model0 && !animated) m_uLastMeshFlags = 255;
  }
  // Taken only after the model lock is released. MakeDuePose takes the track lock first and the
  // model lock inside it, so nesting them the other way round here could deadlock.
  std::unique_lock<std::recursive_mutex> lock(m_TrackLock);
  if (IsLoaded() && master && master->IsLoaded() && master->GetInitialAnimation() >= 0 && m_aTracks.empty() &&
      animated)
    PlayAnimation(master->GetInitialAnimation(), 0.0f, true, 0.0f);
  lock.unlock();
  // Each attachment starts at LOD 0, and the next Update switches to the manager's LOD if that
  // differs.
  m_uLod = 0;
  UpdateBoundingBox();
  SkinModelInstance::onAttach(entity);
}

void SkinModelInstanceCal::onDetach(Entity* entity) {
  // A due pose depends on the tracks and mixers that are cleared below, so it is made while they
  // still exist.
  MakeDuePose();
  m_bSkinningReady = false;
  m_uLastMeshFlags = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
    m_aTracks.clear();
  }
  if (IsLoaded())
    for (int32_t n = 0; n < 4; ++n) {
      if (!m_apModels[n]) continue;
      const int count = m_apModels[n]->getCoreModel()->getCoreAnimationCount();
      // With all animations removed, the update after this loop puts the skeleton back into its
      // rest pose, so the next owner does not inherit the old one.
      for (int i = 0; i < count; ++i) m_apMixers[n]->removeManualAnimation(i);
      m_apModels[n]->update(1.0f / 60.0f);
    }
  SkinModelInstance::onDetach(entity);
}

bool SkinModelInstanceCal::GetBoneTransform(int32_t bone, Vector3& position, Quaternion& rotation) {
  // Defaults come first, so both outputs are defined even when the call returns false.
  position = Vector3(0.0f, 0.0f, 0.0f);
  rotation = Quaternion();
  MakeDuePose();
  CalModel* model = IsLoaded() ? m_apModels[m_uLod] : nullptr;
  if (bone < 0 || !model) return false;
  std::vector<CalBone*>& bones = model->getSkeleton()->getVectorBone();
  if (static_cast<size_t>(bone) >= bones.size()) return false;
  const CalVector& t = bones[bone]->getTranslationAbsolute();
  // Negating x matches the mirrored drawing, so things placed by this transform sit on the visible
  // bone.
  position = Vector3(-t.x, t.y, t.z);
  const CalQuaternion& r = bones[bone]->getRotationAbsolute();
  const Quaternion q = QuaternionMultiply(QuaternionFromEulerDegrees(0.0f, 90.0f, 90.0f), Quaternion(r.x, r.y, r.z, -r.w));
  const Matrix m = QuaternionToMatrix(q);
  // A mirrored rotation is no longer a rotation and cannot be stored as a quaternion. So only two
  // axes are mirrored, (0.6, 0.8, 0) becoming (-0.6, 0.8, 0), and a proper rotation is rebuilt
  // from them.
  const Vector3 up(-m.m[1][0], m.m[1][1], m.m[1][2]);
  const Vector3 forward(-m.m[2][0], m.m[2][1], m.m[2][2]);
  rotation = QuaternionFromAxes(forward, up);
  return true;
}

}  // namespace Corvane
