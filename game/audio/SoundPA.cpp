/*
 * Plays the engine's sounds on the voices of the PAudio device. A play first passes
 * ParkUntilLoaded, which hands it to the loader while the sound is not ready, and then StartVoice,
 * which starts a device voice and lists it with a ticket. The manager's Update moves the listener
 * and passes changes of time factor and rolloff on to the sounds, while a sound's Update drops
 * voices that ended and moves those of its instances. The voice lists and tickets are shared under
 * one sound lock. OpenDevice also routes the device layer's file reads to the engine's file
 * system.
 */
#include "game/audio/SoundPA.h"

#include <algorithm>

#include "engine/foundation/Application.h"
#include "engine/foundation/Locks.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/filesystem/File.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "game/audio/paudio/PAudio.h"

namespace Corvane {

namespace {

void ReportDamage(const char* text) { CV_LOG(LOG_ERROR, "Corvane::SoundPA::Decode->ERROR: %s", "%s", text); }

// The back end's one sound lock: voice lists and the device calls that start,
// stop or re-tune voices.
ICriticalSection& SoundLock() {
  // Made on first use. The lock has to be re-entrant: StartVoice holds it while NewTicket takes it
  // again, and Update holds it while Holds does the same.
  static ICriticalSection lock;
  return lock;
}

// Per device voice, the ticket of its last start (0: never started).
std::vector<uint32_t> g_aTickets;
uint32_t g_uLastTicket = 0;

// Gives the voice a fresh ticket, which makes the entries of its earlier holders stale. The table
// grows to fit the number: voice 5 on an empty table makes six entries, the other five at 0. When
// the counter wraps it skips 0, which stands for a voice not yet started. A negative voice gets 0
// and changes nothing.
uint32_t NewTicket(int32_t voice) {
  ScopedLock hold(SoundLock());
  if (voice < 0) return 0;
  if (static_cast<size_t>(voice) >= g_aTickets.size()) g_aTickets.resize(static_cast<size_t>(voice) + 1, 0);
  if (++g_uLastTicket == 0) ++g_uLastTicket;
  g_aTickets[static_cast<size_t>(voice)] = g_uLastTicket;
  return g_uLastTicket;
}

// Example: a sound holds voice 3 with ticket 7 and it plays out; another sound then starts on
// voice 3 and gets ticket 8. The first sound's pair no longer matches, so its Stop or volume
// change leaves the new play alone.
bool TicketHolds(int32_t voice, uint32_t ticket) {
  ScopedLock hold(SoundLock());
  return voice >= 0 && static_cast<size_t>(voice) < g_aTickets.size() &&
         g_aTickets[static_cast<size_t>(voice)] == ticket;
}

SoundManagerPA::DeviceMaker g_DeviceMaker = nullptr;
bool g_bRunAudioThread = true;

// The device layer's file operations over the engine's file system, so that
// sounds come from the data folder and its archives alike.
void* EngineOpen(const char* name) {
  FileSystem* files = FileSystem::Get();
  File* file = files ? files->Open(name, 0) : nullptr;
  if (file && file->GetDataSize() == 0 && !file->IsStream()) {
    file->Delete();
    return nullptr;
  }
  return file;
}
// Answers whole items, as fread does: with items of 4 bytes, 39 bytes read count as 9. The byte
// count is worked out in 64 bits and capped at 0x7fffffff, so a huge request comes back short
// instead of wrapping.
size_t EngineRead(void* buffer, size_t size, size_t count, void* handle) {
  if (size == 0 || count == 0) return 0;
  const uint64_t want = static_cast<uint64_t>(size) * count;
  const uint32_t got = static_cast<File*>(handle)->Read(static_cast<uint32_t>(std::min<uint64_t>(want, 0x7fffffff)), buffer);
  return got / size;
}
int EngineSeek(void* handle, int64_t offset, int origin) { return static_cast<File*>(handle)->Seek(offset, origin); }
int EngineClose(void* handle) {
  static_cast<File*>(handle)->Delete();
  return 1;
}
long EngineTell(void* handle) { return static_cast<long>(static_cast<File*>(handle)->Tell()); }

PAudio::IDevice* Device() {
  SoundManagerPA* manager = SoundManagerPA::Get();
  return manager ? manager->GetDevice() : nullptr;
}

float Rolloff() {
  SoundManager* manager = SoundManager::Get();
  return manager ? manager->GetRolloffFactor() : 1.0f;
}

float TimeFactor() {
  SoundManagerPA* manager = SoundManagerPA::Get();
  return manager ? manager->GetAppliedTimeFactor() : 1.0f;
}

// A voice starts at the application's time factor as it stands: one started
// in the frame the game pauses, before the manager's Update, is paused too.
float StartTimeFactor() {
  Application* app = Application::Get();
  return app ? app->GetTimeFactor() : TimeFactor();
}

}  // namespace

// ---------------------------------------------------------------------------
// SoundManagerPA

SoundManagerPA::SoundManagerPA() = default;
SoundManagerPA::~SoundManagerPA() { CloseDevice(); }

SoundManagerPA* SoundManagerPA::Get() { return dynamic_cast<SoundManagerPA*>(SoundManager::Get()); }

void SoundManagerPA::SetDeviceMaker(DeviceMaker maker) { g_DeviceMaker = maker; }
void SoundManagerPA::SetRunAudioThread(bool run) { g_bRunAudioThread = run; }

void SoundManagerPA::onCreate() {
  RegisterPlugin<SoundPA>(this);
  RegisterPlugin<SoundInstancePA>(this);
}

void SoundManagerPA::OpenDevice() {
  if (m_pAudio) return;
  PAudio::IDevice* device = g_DeviceMaker ? g_DeviceMaker() : new PAudio::DeviceAL();
  auto* audio = new PAudio::Audio(device, BUDGET_BYTES, MAX_VOICES, g_bRunAudioThread);
  if (!audio->IsOpen()) {
    auto* al = dynamic_cast<PAudio::DeviceAL*>(device);
    // The text is copied now because deleting audio below also deletes the device, which Audio
    // owns whether it opened or not.
    const std::string reason = al ? al->GetError() : std::string("the device did not open");
    // One line of its own, at a level the default threshold shows: the player hears nothing.
    CV_LOG(LOG_ERROR, "Corvane::SoundManagerPA::OpenDevice(112)->ERROR: %s", "No sound: %s; the game runs silent",
           reason.c_str());
    delete audio;
  } else {
    m_pAudio = audio;
    m_pDevice = device;
  }
  // Set even when the device did not open: a sound's length is still read from its file without a
  // device.
  PAudio::SetFileOperations({EngineOpen, EngineRead, EngineSeek, EngineClose, EngineTell});
  PAudio::SetReportFunction(&ReportDamage);
}

// The order matters. ReleaseAll stops the voices and unlinks the sounds from the device; the
// device-layer sounds are deleted while the device still exists, since a linked one calls into it
// from its destructor; deleting m_pAudio last joins the audio thread and closes the device. A
// second call, as from the destructor after Uninit, finds both pointers null and has no device
// left to close.
void SoundManagerPA::CloseDevice() {
  if (m_pDevice) m_pDevice->ReleaseAll();
  for (Resource* resource : CopyResources()) {
    auto* sound = dynamic_cast<SoundPA*>(resource);
    if (!sound) continue;
    ScopedLock hold(SoundLock());
    delete sound->m_pSound;
    sound->m_pSound = nullptr;
    sound->m_aVoices.clear();
  }
  delete m_pAudio;
  m_pAudio = nullptr;
  m_pDevice = nullptr;
}

void SoundManagerPA::onPreUninit() { SoundManager::onPreUninit(); }

void SoundManagerPA::Uninit() {
  StopAll(0.0f);
  CloseDevice();
  SoundManager::Uninit();
}

void SoundManagerPA::UpdateListener() {
  Vector3 pos, at, up;
  if (!m_pDevice || !GetCameraFrame(&pos, &at, &up)) return;
  const float position[3] = {pos.x, pos.y, pos.z};
  // The view looks down its +z; its handedness is OpenAL's mirrored, which
  // the negated up undoes.
  const float atv[3] = {at.x, at.y, at.z};
  const float upv[3] = {-up.x, -up.y, -up.z};
  m_pDevice->SetListenerPosition(position);
  m_pDevice->SetListenerOrientation(atv, upv);
}

void SoundManagerPA::Update() {
  UpdateListener();
  Application* app = Application::Get();
  const float timeFactor = app ? app->GetTimeFactor() : 1.0f;
  if (timeFactor != m_fTimeFactor) {
    // Stored before the sounds are told, because ApplyPitchLocked reads it back through
    // GetAppliedTimeFactor. Going from 1 to 0 pauses the voices; going back to 1 resumes them
    // unless their sound has a pause mark.
    m_fTimeFactor = timeFactor;
    std::vector<Resource*> resources;
    {
      ScopedSharedLock hold(*this);
      resources = m_aResources;
      for (Resource* resource : resources)
        if (auto* sound = dynamic_cast<Sound*>(resource)) sound->ApplySpeed();
    }
  }
  if (m_fRolloffFactor != m_fRolloff && m_pDevice) {
    m_fRolloff = m_fRolloffFactor;
    for (Resource* resource : CopyResources())
      if (auto* sound = dynamic_cast<Sound*>(resource)) sound->ApplyRolloff();
  }
  SoundManager::Update();
}

// ---------------------------------------------------------------------------
// SoundPA

SoundPA::SoundPA() = default;

SoundPA::~SoundPA() {
  ScopedLock hold(SoundLock());
  delete m_pSound;
  m_pSound = nullptr;
}

bool SoundPA::onLoad() {
  if (!m_pSound && !m_sFileName.IsEmpty()) {
    auto* sound = new PAudio::Sound(m_sFileName.c_str());
    ScopedLock hold(SoundLock());
    m_pSound = sound;
  }
  if (SoundManager* manager = SoundManager::Get()) manager->RegisterAudioResource(this);
  return Sound::onLoad();
}

void SoundPA::onUnload() {
  Stop();
  {
    ScopedLock hold(SoundLock());
    delete m_pSound;
    m_pSound = nullptr;
  }
  if (SoundManager* manager = SoundManager::Get()) manager->UnregisterAudioResource(this);
  m_bPlaying = false;
  Sound::onUnload();
}

// Drops entries whose voice has ended or gone to another play, then moves the voices of the
// instances. m_bPlaying is taken from the list before the drop, so a sound whose last voice ended
// still counts as playing until the next Update.
void SoundPA::Update() {
  PAudio::IDevice* device = Device();
  {
    ScopedLock hold(SoundLock());
    m_bPlaying = m_pSound && !m_aVoices.empty();
    if (m_bPlaying) {
      if (GetLoadingState() == LS_NONE) Load();
      SetIdleTime(0.0f);
      std::vector<Held> kept;
      for (const Held& held : m_aVoices)
        if (Holds(held) && device && (device->IsPlaying(held.voice) || device->IsPaused(held.voice)))
          kept.push_back(held);
      m_aVoices.swap(kept);
    }
    // Tried, not waited for: the sound lock is held here, and waiting would turn the lock order
    // round. When the lock is busy, the positions are brought up to date by a later Update.
    if (GetLock().TryLock(0)) {
      for (ResourceInstance* dependent : m_aInstances) {
        auto* instance = dynamic_cast<SoundInstancePA*>(dependent);
        if (!instance || instance->m_iVoice == -1) continue;
        const bool listed = std::any_of(m_aVoices.begin(), m_aVoices.end(), [&](const Held& held) {
          return held.voice == instance->m_iVoice && held.ticket == instance->m_uTicket;
        });
        if (!listed) {
          instance->Forget();
          continue;
        }
        const Vector3 at = instance->GetWorldPosition();
        const float position[3] = {at.x, at.y, at.z};
        if (device) device->SetVoicePosition(instance->m_iVoice, position);
      }
      GetLock().Unlock();
    }
  }
  Sound::Update();
}

// Called with the sound lock held. An empty error means that no file failure was recorded, for
// example when no voice was left; nothing is logged then, and the flag stays free for a later open
// failure.
void SoundPA::LogOpenFailure() {
  if (m_bFailureLogged || !m_pSound) return;
  const std::string why = m_pSound->GetError();
  if (why.empty()) return;
  m_bFailureLogged = true;
  CV_LOG(LOG_ERROR, "Corvane::SoundPA::Play(274)->ERROR: %s", "%s: %s", m_sFileName.c_str(), why.c_str());
}

// True means the caller must not start a voice now: either the play went to the loader, or the
// sound loaded without a file and has nothing to play. False means that loading has at least begun
// and the device-layer sound exists, so a voice can start at once.
bool SoundPA::ParkUntilLoaded(const Vector3* position, SoundInstancePA* instance, bool loop) {
  bool made = false;
  {
    // A loading thread makes the sound under the lock.
    ScopedLock hold(SoundLock());
    made = m_pSound != nullptr;
  }
  if (GetLoadingState() != LS_NONE && made) return false;
  // Loaded without a file: nothing will ever play.
  if (GetLoadingState() == LS_LOADED) return true;
  if (ResourceLoader* loader = ResourceLoader::Get())
    loader->Load(this, new ISoundNotify(this, position, instance), loop ? 1 : 0);
  return true;
}

// Needs the sound lock. A pitch of 0 becomes a pause: time factor 0.5 and speed 1.2 give pitch
// 0.6, while time factor 0 gives 0 and a paused voice. When time runs again the voice is resumed
// here, but a pause mark on the sound keeps it paused.
void SoundPA::ApplyPitchLocked(PAudio::IDevice* device, int32_t voice) {
  const float pitch = TimeFactor() * TakeSpeed();
  if (pitch > 0.0f && device->IsPaused(voice) && !m_bPauseMark) device->PauseVoice(voice, false);
  device->SetPitch(voice, pitch);
  if (pitch == 0.0f) device->PauseVoice(voice, true);
}

int32_t SoundPA::StartVoice(const Vector3* position, bool loop, float volume, uint32_t* ticket) {
  if (ParkUntilLoaded(position, nullptr, loop)) return -1;
  // An explicit play resumes the sound.
  m_bPauseMark = false;
  int32_t voice = -1;
  {
    ScopedLock hold(SoundLock());
    PAudio::IDevice* device = Device();
    if (device && m_pSound) {
      // Started at its own gain and pitch: a muted sound is never heard, not
      // even for a moment, and at pitch 0 (the game paused) it starts paused.
      const float gain = std::min(1.0f, ComputeGain(volume));
      const float pitch = StartTimeFactor() * TakeSpeed();
      if (position) {
        const float at[3] = {position->x, position->y, position->z};
        voice = device->CreateVoice3D(m_pSound, at, Rolloff(), gain, pitch);
      } else {
        voice = device->CreateVoice(m_pSound, gain, pitch);
      }
      // Comes after the start because the create calls take no loop flag. A streamed sound short
      // enough to be decoded whole at the start still loops, since the refill reads the flag
      // later.
      device->SetLooping(voice, loop);
      if (voice != -1) {
        m_aVoices.push_back(Held{voice, NewTicket(voice)});
        if (ticket) *ticket = m_aVoices.back().ticket;
      } else {
        LogOpenFailure();
      }
    }
  }
  if (GetLoadingState() == LS_NONE) Load();
  SetIdleTime(0.0f);
  return voice;
}

void SoundPA::Play(bool loop) { StartVoice(nullptr, loop); }

void SoundPA::Play3D(const Vector3& position, bool loop) { StartVoice(&position, loop); }

// An instance has one voice at a time. A paused one is resumed and nothing new starts; one still
// playing is stopped and started from the beginning; otherwise a new voice starts at the
// instance's position and volume.
void SoundPA::PlayInstance(SoundInstance* base, bool loop) {
  auto* instance = dynamic_cast<SoundInstancePA*>(base);
  if (!instance) return;
  const Vector3 at = instance->GetWorldPosition();
  // Parked bound to the instance: after the load it loops there.
  if (ParkUntilLoaded(&at, instance, loop)) return;
  SetIdleTime(0.0f);
  PAudio::IDevice* device = Device();
  if (instance->GetVoice() != -1) {
    if (instance->m_bPaused) {
      // While the game is paused the voice stays paused and goes on with the others.
      if (device && StartTimeFactor() * TakeSpeed() != 0.0f) device->PauseVoice(instance->m_iVoice, false);
      instance->m_bPaused = false;
      return;
    }
    StopInstance(instance, 0.0f);
  }
  uint32_t ticket = 0;
  const int32_t voice = StartVoice(&at, loop, instance->GetVolume(), &ticket);
  if (voice == -1) return;
  TakeSpeed();
  ScopedLock hold(SoundLock());
  instance->m_iVoice = voice;
  instance->m_uTicket = ticket;
}

void SoundPA::Stop() {
  // Voices started this frame are in the list already: they stop too.
  {
    ScopedLock hold(SoundLock());
    if (PAudio::IDevice* device = Device())
      for (const Held& held : m_aVoices)
        if (Holds(held)) device->StopVoice(held.voice);
    m_aVoices.clear();
  }
  // The instances must be told as well: a stopped voice keeps its ticket until its next start, so
  // GetVoice would go on answering its number and the instance would count as playing.
  for (ResourceInstance* dependent : CopyInstances())
    if (auto* instance = dynamic_cast<SoundInstancePA*>(dependent)) instance->Forget();
  m_bPlaying = false;
  m_bPauseMark = false;
}

void SoundPA::Pause() {
  if (m_bPlaying || !m_aVoices.empty()) m_bPauseMark = true;
}

void SoundPA::PauseInstance(SoundInstance* base) {
  auto* instance = dynamic_cast<SoundInstancePA*>(base);
  if (!instance || instance->GetVoice() == -1) return;
  if (PAudio::IDevice* device = Device()) device->PauseVoice(instance->m_iVoice, true);
  instance->m_bPaused = true;
}

// The voice is cut at once; the fade time is not used. GetVoice comes first because it lets go of
// a voice that went to another play, which must not be stopped here.
void SoundPA::StopInstance(SoundInstance* base, float) {
  auto* instance = dynamic_cast<SoundInstancePA*>(base);
  if (!instance || instance->GetVoice() == -1) return;
  ScopedLock hold(SoundLock());
  const Held own{instance->m_iVoice, instance->m_uTicket};
  m_aVoices.erase(std::remove_if(m_aVoices.begin(), m_aVoices.end(),
                                 [&](const Held& held) { return held.voice == own.voice && held.ticket == own.ticket; }),
                  m_aVoices.end());
  if (PAudio::IDevice* device = Device()) device->StopVoice(own.voice);
  instance->Forget();
}

void SoundPA::ApplySpeed() {
  TakeSpeed();
  ScopedLock hold(SoundLock());
  PAudio::IDevice* device = Device();
  if (!device) return;
  for (const Held& held : m_aVoices)
    if (Holds(held)) ApplyPitchLocked(device, held.voice);
}

void SoundPA::ApplyRolloff() {
  ScopedLock hold(SoundLock());
  PAudio::IDevice* device = Device();
  if (!device) return;
  const float rolloff = Rolloff();
  for (const Held& held : m_aVoices)
    if (Holds(held)) device->SetRolloff(held.voice, rolloff);
}

// Instances go first, as their voices carry a volume of their own. Their voice numbers are
// gathered in owned, so that the loop at the end gives the sound's plain gain to the remaining
// voices.
void SoundPA::ApplyVolume() {
  std::vector<int32_t> owned;
  if (GetLock().TryLock(0)) {
    for (ResourceInstance* dependent : m_aInstances) {
      auto* instance = dynamic_cast<SoundInstancePA*>(dependent);
      if (!instance) continue;
      instance->ApplyVolume();
      if (instance->GetVoice() != -1) owned.push_back(instance->m_iVoice);
    }
    GetLock().Unlock();
  }
  ScopedLock hold(SoundLock());
  PAudio::IDevice* device = Device();
  if (!device) return;
  const float gain = std::min(1.0f, ComputeGain());
  for (const Held& held : m_aVoices)
    if (Holds(held) && std::find(owned.begin(), owned.end(), held.voice) == owned.end())
      device->SetVolume(held.voice, gain);
}

bool SoundPA::Holds(const Held& held) { return TicketHolds(held.voice, held.ticket); }

std::vector<int32_t> SoundPA::GetVoices() {
  ScopedLock hold(SoundLock());
  std::vector<int32_t> voices;
  for (const Held& held : m_aVoices)
    if (Holds(held)) voices.push_back(held.voice);
  return voices;
}

float SoundPA::GetLength() {
  {
    ScopedLock hold(SoundLock());
    if (m_pSound) {
      const float length = m_pSound->GetLength();
      if (length > 0.0f) return length;
    }
  }
  // Not read yet: the length the list gives.
  return Sound::GetLength();
}

// ---------------------------------------------------------------------------
// SoundInstancePA

SoundInstancePA::SoundInstancePA() = default;
SoundInstancePA::~SoundInstancePA() = default;

// Checks the ticket on every call and lets the voice go once another play has it, so callers that
// use the number next do not touch a foreign voice. A voice that merely played out keeps its
// number until the sound's Update runs or the voice is started again.
int32_t SoundInstancePA::GetVoice() {
  if (m_iVoice != -1 && !TicketHolds(m_iVoice, m_uTicket)) Forget();
  return m_iVoice;
}

void SoundInstancePA::Update() {
  SoundInstance::Update();
  if (GetVoice() == -1) return;
  PAudio::IDevice* device = Device();
  if (!device) return;
  const Vector3 at = GetWorldPosition();
  const float position[3] = {at.x, at.y, at.z};
  device->SetVoicePosition(m_iVoice, position);
}

void SoundInstancePA::ApplyVolume() {
  if (GetVoice() == -1) return;
  auto* sound = dynamic_cast<SoundPA*>(GetSound());
  PAudio::IDevice* device = Device();
  if (sound && device) device->SetVolume(m_iVoice, sound->ComputeGain(m_fVolume));
}

}  // namespace Corvane
