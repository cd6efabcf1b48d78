/*
 * Holds the settings of sounds, their instances and the manager, and turns script calls into the
 * virtual methods a back end overrides. Property setters refuse or limit bad numbers, store the
 * rest and call an Apply method so that voices already playing follow. An instance does no
 * playback of its own: it hands its calls to its master Sound. A play requested too early waits in
 * an ISoundNotify, which repeats it after the load. Category names live in one process-wide table
 * with its own lock, and they must be registered before a Category is read by name.
 */
#include "engine/audio/Sound.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/audio/AudioStream.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"

namespace Corvane {

namespace {

// Reads a finite float; logs the refusal with the property's name otherwise.
bool ReadFinite(const Variant* value, const char* what, float* out) {
  // A null value counts as 0 and is accepted. On a refusal the target is left as it was, so a
  // caller that returns at once keeps its old setting.
  const float v = value ? value->ToFloat() : 0.0f;
  if (!std::isfinite(v)) {
    CV_LOG(LOG_ERROR, "Corvane::Sound::ReadFinite(28)->ERROR: %s", "%s: %g refused", what, v);
    return false;
  }
  *out = v;
  return true;
}

// Needs lo <= hi. A NaN fails both comparisons and would come back unchanged, which is why the
// setters call ReadFinite first.
float ClampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A function-local static is built on the first call, so categories can be registered even while
// other files' statics are still being set up.
std::mutex& CategoryLock() {
  static std::mutex lock;
  return lock;
}
// One element more than can be filled: names go into 0 to 15, so element 16 stays null and ends
// the list that GetCategoryNames hands out.
char* g_apCategories[SoundManager::MAX_CATEGORIES + 1] = {};

}  // namespace

// ---------------------------------------------------------------------------
// Sound

Sound::Sound() = default;
Sound::~Sound() = default;

void Sound::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "FileName", CV_OFFSET(m_sFileName), 1,
                                          MakeSetter(&Sound::SetFileNameCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Volume", CV_OFFSET(m_fVolume), 1, MakeSetter(&Sound::SetVolumeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Speed", CV_OFFSET(m_fSpeed), 1, MakeSetter(&Sound::SetSpeedCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_ENUM, "Category", CV_OFFSET(m_iCategory), 1, MakeSetter(&Sound::SetCategoryCB)));
  // Priority has no setter, so a change re-applies nothing to voices that are already playing.
  RegisterProperty(typeName, PropertyInfo(PT_INT, "Priority", CV_OFFSET(m_iPriority), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Length", CV_OFFSET(m_fLength), 1, MakeSetter(&Sound::SetLengthCB)));

  // Every script method answers "VOID", which matches the FN handlers below: each one clears its
  // result before it acts.
  auto method = [&](const char* signature, const char* name, uint32_t count, FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, "VOID", count, handler));
  };
  method("()", "Play", 0, MakeHandler(&Sound::PlayFN));
  method("()", "PlayLoop", 0, MakeHandler(&Sound::PlayLoopFN));
  method("(VECTOR3)", "Play3D", 1, MakeHandler(&Sound::Play3DFN));
  method("(VECTOR3)", "PlayLoop3D", 1, MakeHandler(&Sound::PlayLoop3DFN));
  method("()", "Pause", 0, MakeHandler(&Sound::PauseFN));
  method("()", "Stop", 0, MakeHandler(&Sound::StopFN));
}

// The new name is stored before Reload, because loading opens whatever m_sFileName holds. The
// voices are stopped first, since they still play the old file's data.
void Sound::SetFileNameCB(const Variant* value, uint32_t) {
  m_sFileName = value ? value->ToStdString().c_str() : "";
  Stop();
  // Only a sound that holds data reads its file again.
  if (GetLoadingState() != LS_NONE) Reload();
}

// The upper limit lies far above 1 because this is only one factor of the product: a quiet
// category can be made up for here. 1500 is stored as 1000 and -2 as 0.
void Sound::SetVolumeCB(const Variant* value, uint32_t) {
  float volume = 0.0f;
  if (!ReadFinite(value, "Sound Volume", &volume)) return;
  m_fVolume = ClampTo(volume, 0.0f, 1000.0f);
  ApplyVolume();
}

// Goes through a Variant so that a call from code meets the same checks as one from the property
// system.
void Sound::SetSpeed(float speed) {
  const Variant value(speed);
  SetSpeedCB(&value, 0);
}

// A null value means normal speed, 1. A refused value leaves the old speed in place, and there is
// no upper limit.
void Sound::SetSpeedCB(const Variant* value, uint32_t) {
  const float speed = value ? value->ToFloat() : 1.0f;
  // A pitch the device cannot take is refused; 0 stands for 1 when applied.
  if (!std::isfinite(speed) || speed < 0.0f) {
    CV_LOG(LOG_ERROR, "Corvane::Sound::SetSpeedCB(88)->ERROR: %s", "Speed %g of \"%s\" refused", speed,
           GetName().c_str());
    return;
  }
  m_fSpeed = speed;
  ApplySpeed();
}

// Names are looked up in the list as it is now, so a category has to be registered before a sound
// refers to it. The index is stored unchecked; GetCategoryGain masks it before use.
void Sound::SetCategoryCB(const Variant* value, uint32_t) {
  int32_t category = 0;
  if (value) {
    const char* const* names = SoundManager::GetCategoryNames();
    category = value->ToEnum(names);
  }
  m_iCategory = category;
  ApplyVolume();
}

// Unlike the volumes, a negative length is refused and not raised to 0, so the last good length
// stays.
void Sound::SetLengthCB(const Variant* value, uint32_t) {
  const float length = value ? value->ToFloat() : 0.0f;
  if (!std::isfinite(length) || length < 0.0f) {
    CV_LOG(LOG_ERROR, "Corvane::Sound::SetLengthCB(109)->ERROR: %s", "Length %g of \"%s\" refused", length,
           GetName().c_str());
    return;
  }
  m_fLength = length;
}

float Sound::TakeSpeed() {
  if (m_fSpeed == 0.0f) m_fSpeed = 1.0f;
  return m_fSpeed;
}

// With MainVolume 2, a category volume of 0.5, a Volume of 3 and extra 0.5 the answer is 1.5, so a
// caller has to limit it for its device. Without a manager the category part counts as 1.
float Sound::ComputeGain(float extra) const {
  SoundManager* manager = SoundManager::Get();
  const float category = manager ? manager->GetCategoryGain(m_iCategory) : 1.0f;
  return category * m_fVolume * extra;
}

Variant* Sound::PlayFN(Variant* result, uint32_t, Variant*) {
  result->Clear();
  Play(false);
  return result;
}

Variant* Sound::PlayLoopFN(Variant* result, uint32_t, Variant*) {
  result->Clear();
  Play(true);
  return result;
}

// Without an argument there is no place to play at, so the call does nothing.
Variant* Sound::Play3DFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc >= 1) Play3D(argv[0].ToVector3(), false);
  return result;
}

Variant* Sound::PlayLoop3DFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc >= 1) Play3D(argv[0].ToVector3(), true);
  return result;
}

Variant* Sound::PauseFN(Variant* result, uint32_t, Variant*) {
  result->Clear();
  Pause();
  return result;
}

Variant* Sound::StopFN(Variant* result, uint32_t, Variant*) {
  result->Clear();
  Stop();
  return result;
}

// ---------------------------------------------------------------------------
// SoundInstance

SoundInstance::SoundInstance() = default;
SoundInstance::~SoundInstance() = default;

void SoundInstance::RegisterProperties(const char* typeName) {
  TransformableEntityResourceInstance::RegisterProperties(typeName);
  UnregisterProperty(typeName, "Rot");
  UnregisterProperty(typeName, "Scale");
  RegisterProperty(typeName,
                   PropertyInfo(PT_FLOAT, "Volume", CV_OFFSET(m_fVolume), 1, MakeSetter(&SoundInstance::SetVolumeCB)));
  auto method = [&](const char* signature, const char* name, uint32_t count, FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, "VOID", count, handler));
  };
  method("()", "Play", 0, MakeHandler(&SoundInstance::PlayFN));
  method("()", "PlayLoop", 0, MakeHandler(&SoundInstance::PlayLoopFN));
  method("()", "Pause", 0, MakeHandler(&SoundInstance::PauseFN));
  method("(FLOAT)", "Stop", 1, MakeHandler(&SoundInstance::StopFN));
}

// Null when there is no master or when it is not a Sound; the calls below then do nothing.
Sound* SoundInstance::GetSound() const { return dynamic_cast<Sound*>(GetMaster()); }

// Matrices here keep the translation in row 3, with the axes in the rows above it; GetCameraFrame
// reads its axes by the same layout.
Vector3 SoundInstance::GetWorldPosition() const {
  const Matrix world = GetWorldMatrix();
  return Vector3(world.m[3][0], world.m[3][1], world.m[3][2]);
}

void SoundInstance::Play(bool loop) {
  if (Sound* sound = GetSound()) sound->PlayInstance(this, loop);
}

void SoundInstance::PlayAt(const Vector3& position) {
  if (Sound* sound = GetSound()) sound->Play3D(position, false);
}

void SoundInstance::Pause() {
  if (Sound* sound = GetSound()) sound->PauseInstance(this);
}

void SoundInstance::Stop(float fade) {
  if (Sound* sound = GetSound()) sound->StopInstance(this, fade);
}

void SoundInstance::onRemoveFromOwner() { Stop(0.0f); }

// The voice is stopped before the base class detaches, so it does not go on sounding for an object
// that has left its entity.
void SoundInstance::onDetach(Entity* entity) {
  Stop(0.0f);
  TransformableEntityResourceInstance::onDetach(entity);
}

void SoundInstance::SetVolumeCB(const Variant* value, uint32_t) {
  float volume = 0.0f;
  if (!ReadFinite(value, "SoundInstance Volume", &volume)) return;
  m_fVolume = ClampTo(volume, 0.0f, 1000.0f);
  ApplyVolume();
}

Variant* SoundInstance::PlayFN(Variant* result, uint32_t, Variant*) {
  result->Clear();
  Play(false);
  return result;
}

Variant* SoundInstance::PlayLoopFN(Variant* result, uint32_t, Variant*) {
  result->Clear();
  Play(true);
  return result;
}

Variant* SoundInstance::PauseFN(Variant* result, uint32_t, Variant*) {
  result->Clear();
  Pause();
  return result;
}

// A call without a fade time stops with 0.
Variant* SoundInstance::StopFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  Stop(argc >= 1 ? argv[0].ToFloat() : 0.0f);
  return result;
}

// ---------------------------------------------------------------------------
// ISoundNotify

ISoundNotify::ISoundNotify(Sound* sound, const Vector3* position, SoundInstance* instance)
    : m_pSound(sound), m_pInstance(instance), m_iInstanceSerial(instance ? instance->GetSerial() : 0) {
  // NO_POSITION goes into all three elements together, so Notify needs to test only the first one.
  // The references taken below keep the sound and the instance in memory while the load runs.
  m_afPosition[0] = position ? position->x : NO_POSITION;
  m_afPosition[1] = position ? position->y : NO_POSITION;
  m_afPosition[2] = position ? position->z : NO_POSITION;
  if (m_pSound) m_pSound->AddRef();
  if (m_pInstance) m_pInstance->AddRef();
}

ISoundNotify::~ISoundNotify() {
  if (m_pInstance) m_pInstance->Release();
  if (m_pSound) m_pSound->Release();
}

// The serial noted at the request is compared as well as the pointer, so an instance object that
// has since taken another serial is not played by mistake. If the instance no longer fits, the
// play falls back to the stored position, or to none. A deleted sound drops the request.
void ISoundNotify::Notify(int32_t loop) {
  if (!m_pSound || m_pSound->IsDeleted()) return;
  // An instance's play binds its voice to the instance, where it is now.
  if (m_pInstance && !m_pInstance->IsDeleted() && m_pInstance->GetSerial() == m_iInstanceSerial &&
      m_pInstance->GetMaster() == m_pSound) {
    m_pSound->PlayInstance(m_pInstance, loop != 0);
    return;
  }
  if (m_afPosition[0] != NO_POSITION) {
    m_pSound->Play3D(Vector3(m_afPosition[0], m_afPosition[1], m_afPosition[2]), loop != 0);
  } else {
    m_pSound->Play(loop != 0);
  }
}

// ---------------------------------------------------------------------------
// SoundManager

SoundManager::SoundManager() { ServiceSlot<SoundManager>::Set(this); }
SoundManager::~SoundManager() { ServiceSlot<SoundManager>::Clear(this); }
SoundManager* SoundManager::Get() { return ServiceSlot<SoundManager>::Get(); }

void SoundManager::RegisterProperties(const char* typeName) {
  EntityResourceManager::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MainVolume", CV_OFFSET(m_fMainVolume), 1,
                                          MakeSetter(&SoundManager::SetMainVolumeCB)));
  // Registered as an array, so SetVolumeCB receives the index of the element being set.
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Volume", CV_OFFSET(m_afVolume), VOLUME_COUNT,
                                          MakeSetter(&SoundManager::SetVolumeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "RolloffFactor", CV_OFFSET(m_fRolloffFactor), 1,
                                          MakeSetter(&SoundManager::SetRolloffFactorCB)));
  RegisterFunction(typeName, FunctionInfo("(FLOAT)", "StopAll", "VOID", 1, MakeHandler(&SoundManager::StopAllFN)));
}

void SoundManager::onCreate() {
  RegisterPlugin<Sound>(this);
  RegisterPlugin<SoundInstance>(this);
}

// May run before Init, which registers the default categories again; that is harmless because
// RegisterCategory answers the existing index for a known name.
void SoundManager::onAllPluginsInit() {
  OpenDevice();
  RegisterDefaultCategories();
  EntityResourceManager::onAllPluginsInit();
}

void SoundManager::Init() {
  // The list may give categories by name: they exist before it is read.
  RegisterDefaultCategories();
  EntityResourceManager::Init();
}

// The sounds are stopped first; then the names are freed, so a later Init fills the table again
// from index 0.
void SoundManager::Uninit() {
  StopAll(0.0f);
  FreeCategories();
  EntityResourceManager::Uninit();
}

void SoundManager::SetMainVolumeCB(const Variant* value, uint32_t) {
  float volume = 0.0f;
  if (!ReadFinite(value, "MainVolume", &volume)) return;
  m_fMainVolume = ClampTo(volume, 0.0f, MAX_MAIN_VOLUME);
  ApplyVolumes();
}

// An index past the array is ignored without a log entry. These volumes only lower a sound, as
// they end at 1; amplification is left to MainVolume and the sound's own Volume.
void SoundManager::SetVolumeCB(const Variant* value, uint32_t element) {
  if (element >= static_cast<uint32_t>(VOLUME_COUNT)) return;
  float volume = 0.0f;
  if (!ReadFinite(value, "Volume", &volume)) return;
  m_afVolume[element] = ClampTo(volume, 0.0f, 1.0f);
  ApplyVolumes();
}

void SoundManager::SetRolloffFactorCB(const Variant* value, uint32_t) {
  float rolloff = 0.0f;
  if (!ReadFinite(value, "RolloffFactor", &rolloff)) return;
  m_fRolloffFactor = ClampTo(rolloff, 0.0f, MAX_ROLLOFF);
  ApplyRolloff();
}

float SoundManager::GetVolume(int32_t index) const {
  return index >= 0 && index < VOLUME_COUNT ? m_afVolume[index] : 1.0f;
}

// There are sixteen possible categories but eight volumes, so the mask makes them share: category
// 9 uses volume 1. It also keeps a negative index inside the array, -1 becoming 7.
float SoundManager::GetCategoryGain(int32_t category) const { return m_afVolume[category & 7] * m_fMainVolume; }

// The list is held shared for the whole pass, so no resource can leave it while its ApplyVolume
// runs. That method takes any further locks after this one, which keeps the lock order.
void SoundManager::ApplyVolumes() {
  ScopedSharedLock hold(*this);
  for (IAudioResource* resource : m_aAudioResources) resource->ApplyVolume();
}

void SoundManager::StopAll(float) {
  ScopedLock hold(*this);
  for (Resource* resource : m_aUpdateList)
    if (Sound* sound = dynamic_cast<Sound*>(resource)) sound->Stop();
}

// Decoders are children of the manager. The first one that accepts the name creates a fresh
// object, which then loads the file, so the registered decoder itself holds no sound. Load's
// outcome is not reported here: a caller has to look at the data size. The low-memory profile gets
// null without an error entry.
IAudioStream* SoundManager::LoadStream(const char* name) {
  Application* app = Application::Get();
  if (app && app->IsLowMemoryProfile()) return nullptr;
  if (!name) name = "";
  for (const auto& [key, child] : GetChildren()) {
    auto* decoder = dynamic_cast<IAudioStream*>(child);
    if (!decoder || !decoder->CanLoad(name)) continue;
    auto* stream = dynamic_cast<IAudioStream*>(decoder->CreateInstance());
    if (stream) stream->Load(name);
    return stream;
  }
  CV_LOG(LOG_ERROR, "Corvane::SoundManager::LoadStream(379)->ERROR: %s", "Unsupported file format: %s", name);
  return nullptr;
}

// The list holds plain pointers and takes no reference, so a resource has to unregister before it
// goes away. A repeated registration is ignored, which lets one removal be enough.
void SoundManager::RegisterAudioResource(IAudioResource* resource) {
  ScopedLock hold(*this);
  for (IAudioResource* listed : m_aAudioResources)
    if (listed == resource) return;
  m_aAudioResources.push_back(resource);
}

void SoundManager::UnregisterAudioResource(IAudioResource* resource) {
  ScopedLock hold(*this);
  for (size_t i = 0; i < m_aAudioResources.size(); ++i) {
    if (m_aAudioResources[i] != resource) continue;
    m_aAudioResources.erase(m_aAudioResources.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

size_t SoundManager::GetAudioResourceCount() {
  ScopedSharedLock hold(*this);
  return m_aAudioResources.size();
}

Variant* SoundManager::StopAllFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  StopAll(argc >= 1 ? argv[0].ToFloat() : 0.0f);
  return result;
}

// Names fill the table without gaps, so the first empty element ends the search and takes the new
// name. The copy is made by strdup and is therefore released with std::free. A null name gives -1.
int32_t SoundManager::RegisterCategory(const char* name) {
  if (!name) return -1;
  std::lock_guard<std::mutex> hold(CategoryLock());
  int32_t i = 0;
  for (; i < MAX_CATEGORIES && g_apCategories[i]; ++i)
    if (std::strcmp(g_apCategories[i], name) == 0) return i;
  if (i >= MAX_CATEGORIES) return -1;
  g_apCategories[i] = strdup(name);
  return i;
}

const char* const* SoundManager::GetCategoryNames() { return g_apCategories; }

// Pointers into the list stay valid but the names behind them do not. Indexes are given out afresh
// afterwards, in the order of the new registrations.
void SoundManager::FreeCategories() {
  std::lock_guard<std::mutex> hold(CategoryLock());
  for (char*& name : g_apCategories) {
    std::free(name);
    name = nullptr;
  }
}

// The three outputs are written only when the answer is true. The view matrix maps world to
// camera, so its inverse holds the camera's axes in world space, with y in row 1 and z in row 2.
bool SoundManager::GetCameraFrame(Vector3* position, Vector3* forward, Vector3* up) {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  auto* camera = dynamic_cast<Camera*>(scene ? scene->GetActiveCamera() : nullptr);
  if (!camera) return false;
  const Matrix w = MatrixInverse(camera->GetViewMatrix());
  *position = camera->GetPos();
  *forward = Vector3(w.m[2][0], w.m[2][1], w.m[2][2]);
  *up = Vector3(w.m[1][0], w.m[1][1], w.m[1][2]);
  return true;
}

// The order fixes the indexes: they are 0, 1 and 2 only if nothing else was registered before. A
// name registered earlier would take 0 and move these up.
void SoundManager::RegisterDefaultCategories() {
  RegisterCategory("Sound");
  RegisterCategory("Music");
  RegisterCategory("Voice");
}

}  // namespace Corvane
