/*
 * Plays sounds through OpenAL. The manager owns the device, a fixed set of sources and a table of
 * handles; a voice is a handle, and it can lose its source to another voice, so the source is
 * looked up again at each use. A sound that is not streamed keeps its data in one buffer shared by
 * many voices, while a streamed one has a single voice fed from two buffers that a thread refills.
 * That thread takes the manager lock and then the audio lock, so code holding the audio lock must
 * not wait for the manager lock.
 */
#include "engine/audio/SoundAL.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "engine/audio/AudioStream.h"
#include "engine/audio/SourceStart.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Locks.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/ResourceLoader.h"
#include "platform/waveout/OpenALExit.h"

namespace Corvane {

namespace {

// The back end's audio lock.
ICriticalSection& AudioLock() {
  // Guards the source and handle tables, the voice lists and the AL calls on them. AllocateHandle,
  // ReleaseHandle and the methods ending in Locked do not take it themselves: their caller must
  // hold it.
  static ICriticalSection lock;
  return lock;
}

// A device and context handed in before the start. OpenDevice takes the pair once and clears it,
// and from then on the manager closes them like its own.
ALCdevice* g_pGivenDevice = nullptr;
ALCcontext* g_pGivenContext = nullptr;
bool g_bRunStreamThread = true;

SoundManagerAL* Manager() { return SoundManagerAL::Get(); }

// OpenAL numbers its four basic formats in a row from AL_FORMAT_MONO8, 0x1100: mono 16, stereo 8
// and stereo 16 follow. A stream format of 3 thus gives 0x1103, AL_FORMAT_STEREO16.
int32_t FormatOf(const IAudioStream* stream) { return 0x1100 + (stream->GetFormat() & 3); }

}  // namespace

// Reading the error also clears it, and OpenAL keeps only the first one since the last read. A
// report can therefore come from any AL call since then, not just the latest. Places that expect
// harmless errors call alGetError alone to drop them.
bool alCheckError() {
  switch (alGetError()) {
    case AL_INVALID_NAME:
      CV_LOG(LOG_ERROR, "Corvane::alCheckError(22)->ERROR: %s", "%s", "AL_INVALID_NAME");
      return false;
    case AL_INVALID_ENUM:
      CV_LOG(LOG_ERROR, "Corvane::alCheckError(25)->ERROR: %s", "%s", "AL_INVALID_ENUM");
      return false;
    case AL_INVALID_VALUE:
      CV_LOG(LOG_ERROR, "Corvane::alCheckError(28)->ERROR: %s", "%s", "AL_INVALID_VALUE");
      return false;
    case AL_INVALID_OPERATION:
      CV_LOG(LOG_ERROR, "Corvane::alCheckError(31)->ERROR: %s", "%s", "AL_INVALID_OPERATION");
      return false;
    case AL_OUT_OF_MEMORY:
      CV_LOG(LOG_ERROR, "Corvane::alCheckError(34)->ERROR: %s", "%s", "AL_OUT_OF_MEMORY");
      return false;
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// SoundManagerAL

SoundManagerAL::SoundManagerAL() = default;
SoundManagerAL::~SoundManagerAL() { CloseDevice(); }

// Null while there is no manager or when the current one belongs to another back end.
SoundManagerAL* SoundManagerAL::Get() { return dynamic_cast<SoundManagerAL*>(SoundManager::Get()); }

void SoundManagerAL::SetDevice(ALCdevice* device, ALCcontext* context) {
  g_pGivenDevice = device;
  g_pGivenContext = context;
}

// Read only by OpenDevice, so it has to be set before that. Without the thread, streams get new
// data only when something else calls RefillStreams.
void SoundManagerAL::SetRunStreamThread(bool run) { g_bRunStreamThread = run; }

// Does not call the base version: these two classes take the place of the plain Sound and
// SoundInstance masters.
void SoundManagerAL::onCreate() {
  RegisterPlugin<SoundAL>(this);
  RegisterPlugin<SoundInstanceAL>(this);
}

// Does nothing when a context is already open. On failure both pointers end up null, which leaves
// the manager running without sound: StartVoice then answers 0.
void SoundManagerAL::OpenDevice() {
  if (m_pContext) return;
  if (g_pGivenDevice) {
    m_pDevice = g_pGivenDevice;
    m_pContext = g_pGivenContext;
    g_pGivenDevice = nullptr;
    g_pGivenContext = nullptr;
  } else {
    m_pDevice = alcOpenDevice(nullptr);
    if (m_pDevice) m_pContext = alcCreateContext(m_pDevice, nullptr);
  }
  if (!m_pDevice || !m_pContext) {
    CV_LOG(LOG_WARNING, "Corvane::SoundManagerAL::OpenDevice(95)->Warning: %s", "%s",
           "No sound: no audio output device could be opened");
    if (m_pDevice) alcCloseDevice(m_pDevice);
    m_pDevice = nullptr;
    m_pContext = nullptr;
    return;
  }
  alcMakeContextCurrent(m_pContext);
  // The streaming thread refills under the manager's lock: held through exit once closed.
  Platform::CloseAtExit(m_pDevice, m_pContext, [this] {
    m_bRunning.store(false);
    Enter();
  });
  // Source 0 is created too but AllocateHandle starts at 1, because slot 0 means "no source".
  // GetSource can thus answer a valid name even for a handle that has lost its source.
  for (int32_t i = 0; i < SOURCE_COUNT; ++i) {
    m_aSources[i] = SourceSlot{};
    alGenSources(1, &m_aSources[i].uSource);
  }
  for (Handle& handle : m_aHandles) handle = Handle{};
  m_iActiveSources = m_iRefusedSources = 0;
  alCheckError();
  // Set before the thread starts; otherwise ThreadMain could find it false and end at once.
  m_bRunning.store(true);
  if (g_bRunStreamThread) m_Thread = std::thread(&SoundManagerAL::ThreadMain, this);
}

void SoundManagerAL::ThreadMain() {
  while (m_bRunning.load()) {
    RefillStreams();
    std::this_thread::sleep_for(std::chrono::milliseconds(STREAM_PERIOD_MS));
  }
}

// The manager lock is held across the pass, so no sound can leave m_aStreams while its
// RefillStream is running.
void SoundManagerAL::RefillStreams() {
  ScopedLock hold(*this);
  for (SoundAL* sound : m_aStreams) sound->RefillStream();
}

// The thread is joined before the audio lock is taken: its pass needs that lock, so joining while
// holding it could wait forever. The same holds for a caller with the manager lock. A second call
// finds no context and returns.
void SoundManagerAL::CloseDevice() {
  m_bRunning.store(false);
  if (m_Thread.joinable()) m_Thread.join();
  if (!m_pContext) return;
  {
    ScopedLock hold(AudioLock());
    for (SourceSlot& slot : m_aSources) {
      alSourceStop(slot.uSource);
      // The buffer is detached from each source because OpenAL refuses to delete a buffer that is
      // still attached.
      alSourcei(slot.uSource, AL_BUFFER, 0);
      alDeleteSources(1, &slot.uSource);
      slot = SourceSlot{};
    }
    alGetError();
  }
  Platform::ForgetAtExit(m_pDevice);
  // A context must not be current when it is destroyed, and the device can be closed only after
  // its contexts are gone.
  if (alcGetCurrentContext() == m_pContext) alcMakeContextCurrent(nullptr);
  alcDestroyContext(m_pContext);
  alcCloseDevice(m_pDevice);
  m_pContext = nullptr;
  m_pDevice = nullptr;
}

void SoundManagerAL::onPreUninit() {
  // The streaming thread ends after its current pass.
  m_bRunning.store(false);
  if (m_Thread.joinable()) m_Thread.join();
  SoundManager::onPreUninit();
}

// The order matters: voices stop, loaded sounds delete their buffers, then the context goes, and
// only then does the base class continue its own shutdown.
void SoundManagerAL::Uninit() {
  StopAll(0.0f);
  // Sounds let their buffers go while the context is there.
  for (Resource* resource : CopyResources())
    if (resource->GetLoadingState() == LS_LOADED) resource->onUnload();
  CloseDevice();
  SoundManager::Uninit();
}

// Finds the first free handle, then a source for it. Handle 0 is never given out, so 0 can mean
// "none" to the callers. The handle may come back without a source when every owner has a higher
// priority; GetHandleState then reports it as stopped.
int32_t SoundManagerAL::AllocateHandle(int32_t priority) {
  for (int32_t h = 1; h < HANDLE_COUNT; ++h) {
    Handle& handle = m_aHandles[h];
    if (handle.bInUse) continue;
    handle.bInUse = true;
    handle.iPriority = priority;
    handle.iSlot = 0;
    int32_t slot = 0;
    for (int32_t s = 1; s < SOURCE_COUNT && !slot; ++s)
      if (!m_aSources[s].bInUse) slot = s;
    // Runs only if no source was free. The first owner whose priority is not above the new one
    // loses its source: for a request of 5 with owners 7, 5 and 3, the 7 is passed over and the 5
    // gives way, because the search ends at the first match.
    for (int32_t s = 1; s < SOURCE_COUNT && !slot; ++s) {
      Handle& owner = m_aHandles[m_aSources[s].iHandle];
      if (owner.iPriority > priority) continue;
      // Taken away: the old handle keeps no source and falls silent.
      alSourceStop(m_aSources[s].uSource);
      alSourcei(m_aSources[s].uSource, AL_BUFFER, 0);
      owner.iSlot = 0;
      slot = s;
    }
    if (slot) {
      m_aSources[slot].bInUse = true;
      m_aSources[slot].iHandle = h;
      handle.iSlot = slot;
    }
    // Counts handles in use, including those without a source.
    ++m_iActiveSources;
    alGetError();
    return h;
  }
  // Counts the requests that found no free handle; Update sets it back to 0.
  ++m_iRefusedSources;
  return 0;
}

// Accepts 0, numbers outside the table and a handle that is already free, so callers need not
// check first. The source is stopped and its buffer detached before the slot is offered to the
// next voice.
void SoundManagerAL::ReleaseHandle(int32_t h) {
  if (h <= 0 || h >= HANDLE_COUNT) return;
  Handle& handle = m_aHandles[h];
  if (handle.bInUse) --m_iActiveSources;
  handle.bInUse = false;
  handle.iPriority = 0;
  if (handle.iSlot > 0 && handle.iSlot < SOURCE_COUNT) {
    SourceSlot& slot = m_aSources[handle.iSlot];
    alSourceStop(slot.uSource);
    alSourcei(slot.uSource, AL_BUFFER, 0);
    slot.bInUse = false;
    slot.iHandle = 0;
  }
  handle.iSlot = 0;
  alGetError();
}

int32_t SoundManagerAL::GetSourceSlot(int32_t h) const {
  if (h <= 0 || h >= HANDLE_COUNT) return 0;
  return m_aHandles[h].iSlot;
}

// A handle without a source gives source 0's name, so settings made through it never reach the
// voice that took the source away. Use GetSourceSlot to learn whether the handle really has one.
uint32_t SoundManagerAL::GetSource(int32_t h) const {
  if (h < 0 || h >= HANDLE_COUNT) return 0;
  const int32_t slot = m_aHandles[h].iSlot;
  return slot >= 0 && slot < SOURCE_COUNT ? m_aSources[slot].uSource : 0;
}

// A voice that lost its source counts as stopped, which lets SoundAL::Update clear it away like
// one that has ended.
int32_t SoundManagerAL::GetHandleState(int32_t h) const {
  if (GetSourceSlot(h) == 0) return AL_STOPPED;
  ALint state = AL_STOPPED;
  alGetSourcei(GetSource(h), AL_SOURCE_STATE, &state);
  return state;
}

// Waits for the manager lock, so the caller must not hold the audio lock. A sound that is listed
// already is not added twice.
void SoundManagerAL::AddStream(SoundAL* sound) {
  ScopedLock hold(*this);
  if (std::find(m_aStreams.begin(), m_aStreams.end(), sound) == m_aStreams.end()) m_aStreams.push_back(sound);
}

// Only tries the lock, because a sound may be stopping while the streaming thread holds it. On
// false the sound is still listed and the caller has to ask again later.
bool SoundManagerAL::TryRemoveStream(SoundAL* sound) {
  if (!TryEnter(1)) return false;
  m_aStreams.erase(std::remove(m_aStreams.begin(), m_aStreams.end(), sound), m_aStreams.end());
  Leave();
  return true;
}

void SoundManagerAL::Update() {
  Vector3 pos, forward, up;
  if (m_pContext && GetCameraFrame(&pos, &forward, &up)) {
    // OpenAL wants the viewing direction followed by the up vector, and the view's z axis points
    // the other way. A z axis of (0, 0, 1) with up (0, 1, 0) gives (0, 0, -1, 0, 1, 0), OpenAL's
    // default listener.
    const ALfloat orientation[6] = {-forward.x, -forward.y, -forward.z, up.x, up.y, up.z};
    ScopedLock hold(AudioLock());
    alListener3f(AL_POSITION, pos.x, pos.y, pos.z);
    alListenerfv(AL_ORIENTATION, orientation);
    alCheckError();
  }
  Application* app = Application::Get();
  const float timeFactor = app ? app->GetTimeFactor() : 1.0f;
  // The last factor is remembered so that the pass over all sounds runs only when it changes, not
  // on each Update. The rolloff below works the same way.
  if (timeFactor != m_fTimeFactor) {
    m_fTimeFactor = timeFactor;
    for (Resource* resource : CopyResources())
      if (auto* sound = dynamic_cast<Sound*>(resource)) sound->ApplySpeed();
  }
  if (m_fRolloffFactor != m_fRolloff) {
    m_fRolloff = m_fRolloffFactor;
    for (Resource* resource : CopyResources())
      if (auto* sound = dynamic_cast<Sound*>(resource)) sound->ApplyRolloff();
  }
  {
    ScopedLock hold(AudioLock());
    for (int32_t h = 1; h < HANDLE_COUNT; ++h)
      if (!m_aHandles[h].bInUse && m_aHandles[h].iSlot) ReleaseHandle(h);
    if (GetActiveSourceCount() > ACTIVE_SOURCE_LIMIT)
      CV_LOG(LOG_ERROR, "Corvane::SoundManagerAL::Update(816)->ERROR: %s", "Active sources > %i -> (%i)",
             ACTIVE_SOURCE_LIMIT, GetActiveSourceCount());
    m_iRefusedSources = 0;
  }
  SoundManager::Update();
}

// ---------------------------------------------------------------------------
// SoundAL

SoundAL::SoundAL() = default;
SoundAL::~SoundAL() { FreeStream(); }

void SoundAL::FreeStream() {
  // A decoder object is a plug-in node: its life ends through Delete.
  if (m_pStream) m_pStream->Delete();
  m_pStream = nullptr;
}

bool SoundAL::IsStereo() const { return m_pStream && (m_pStream->GetFormat() & IAudioStream::FORMAT_STEREO); }

// The manager's stream list holds plain pointers, so a sound whose stream still has a handle must
// stay alive.
bool SoundAL::CanDelete() {
  if (m_iStreamHandle != 0) return false;
  return Sound::CanDelete();
}

// Loads the data only once: an existing decoder is kept. A missing decoder or closed device does
// not stop the load; the sound then has no playable data and StartVoice or ParkUntilLoaded drops
// its plays.
bool SoundAL::onLoad() {
  SoundManagerAL* manager = Manager();
  if (!m_pStream && !m_sFileName.IsEmpty() && manager) {
    IAudioStream* stream = manager->LoadStream(m_sFileName.c_str());
    if (stream && stream->GetDataSize() > 0 && manager->IsOpen()) {
      ScopedLock hold(AudioLock());
      if (stream->IsStreamed()) {
        alGenBuffers(2, m_auStreamBuffers);
      } else {
        alGenBuffers(1, &m_uBuffer);
        alBufferData(m_uBuffer, FormatOf(stream), stream->GetData(), static_cast<ALsizei>(stream->GetDataSize()),
                     static_cast<ALsizei>(stream->GetSampleRate()));
        // alBufferData has copied the samples, so the decoder's block is taken over and freed to
        // avoid keeping them twice.
        std::free(stream->TakeData());
      }
      alCheckError();
    }
    // Assigned after the buffers are filled, because ParkUntilLoaded treats a set m_pStream as
    // permission to play.
    m_pStream = stream;
  }
  if (manager) manager->RegisterAudioResource(this);
  return Sound::onLoad();
}

// Voices have to stop first, since a buffer in use by a source cannot be deleted. The sound then
// leaves the stream list before its decoder is freed, as the streaming thread reads from that
// decoder.
void SoundAL::onUnload() {
  Stop();
  {
    ScopedLock hold(AudioLock());
    if (m_auStreamBuffers[0]) alDeleteBuffers(2, m_auStreamBuffers);
    if (m_uBuffer) alDeleteBuffers(1, &m_uBuffer);
    m_auStreamBuffers[0] = m_auStreamBuffers[1] = 0;
    m_uBuffer = 0;
    alGetError();
  }
  LeaveStreamList();
  FreeStream();
  if (SoundManager* manager = SoundManager::Get()) manager->UnregisterAudioResource(this);
  m_bPlaying = false;
  Sound::onUnload();
}

// False means the caller may start the voice now; true means it must return, as the play is either
// parked with the loader or dropped. It is dropped when the sound counts as loaded but has no
// decoder, because another load request would not help.
bool SoundAL::ParkUntilLoaded(const Vector3* position, SoundInstance* instance, bool loop) {
  if (GetLoadingState() != LS_NONE && m_pStream) return false;
  if (GetLoadingState() == LS_LOADED) return true;
  if (ResourceLoader* loader = ResourceLoader::Get())
    loader->Load(this, new ISoundNotify(this, position, instance), loop ? 1 : 0);
  return true;
}

// Sets what each new or resumed voice needs. A time factor of 0.5 with a Speed of 2 gives pitch 1;
// a computed gain of 1.5 is set as 1.
void SoundAL::TuneLocked(int32_t handle, float gain) {
  SoundManagerAL* manager = Manager();
  const uint32_t source = manager->GetSource(handle);
  Application* app = Application::Get();
  const float pitch = (app ? app->GetTimeFactor() : 1.0f) * TakeSpeed();
  alSourcef(source, AL_GAIN, std::min(1.0f, gain));
  // OpenAL requires a pitch above 0. A time factor of 0 is shown by pausing the source instead, in
  // PlayLocked and ApplySpeed.
  if (pitch > 0.0f) alSourcef(source, AL_PITCH, pitch);
  alSourcef(source, AL_ROLLOFF_FACTOR, manager->GetRolloffFactor());
  alCheckError();
}

void SoundAL::PlayLocked(uint32_t source, bool fresh, float gain) {
  Application* app = Application::Get();
  if (!app || app->GetTimeFactor() > 0.0f) {
    alSourcePlay(source);
    return;
  }
  if (!fresh) return;  // stays paused; the unpause plays it on
  // Even a voice that begins while time stands still must end up paused. ApplySpeed restarts only
  // AL_PAUSED sources, and Update releases stopped ones, so a source left unstarted would never be
  // heard.
  StartSourcePaused(source, std::min(1.0f, gain));
}

// Answers the new handle, or 0 when nothing was started: the play was parked, the device is
// closed, there is no data, no handle was free or the stream is busy. A null position means the
// voice is not placed. The volume is an extra gain factor, used for the instance's Volume.
int32_t SoundAL::StartVoice(const Vector3* position, bool loop, float volume) {
  if (ParkUntilLoaded(position, nullptr, loop)) return 0;
  SoundManagerAL* manager = Manager();
  if (!manager || !manager->IsOpen() || !m_pStream || m_pStream->GetDataSize() == 0) return 0;
  const bool streamed = m_pStream->IsStreamed();
  // A stream has one read position and one pair of buffers, so it cannot sound twice at once. Only
  // a paused stream goes on, to be resumed below.
  if (streamed && m_iStreamHandle && !m_bStreamPaused) return 0;
  int32_t handle = 0;
  bool joinStreams = false, fresh = true;
  {
    ScopedLock hold(AudioLock());
    if (!streamed) {
      handle = manager->AllocateHandle(m_iPriority);
      if (handle) {
        const uint32_t source = manager->GetSource(handle);
        alSourceStop(source);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(m_uBuffer));
        alSourcei(source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
        alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
        m_aVoices.push_back(handle);
        m_bPlaying = true;
      }
    } else if (m_iStreamHandle && m_bStreamPaused) {
      // Resuming keeps the old handle, the queued data and the loop setting of the first play; the
      // loop argument is not used here.
      m_bStreamPaused = false;
      handle = m_iStreamHandle;
      fresh = false;
    } else {
      handle = manager->AllocateHandle(SoundManagerAL::STREAM_PRIORITY);
      if (handle) {
        m_iStreamHandle = handle;
        m_bStreamLoop = loop;
        const uint32_t source = manager->GetSource(handle);
        alSourceStop(source);
        // Detaching first empties the source, which may have held a whole buffer from its last
        // user; OpenAL does not let buffers be queued on such a source.
        alSourcei(source, AL_BUFFER, 0);
        // Looping is left to RefillStream, which rewinds the decoder. With AL_LOOPING set the
        // source would repeat its two queued blocks and never mark them as processed.
        alSourcei(source, AL_LOOPING, AL_FALSE);
        alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
        m_pStream->Seek(0);
        std::vector<uint8_t> block(SoundManagerAL::STREAM_BLOCK);
        for (uint32_t& buffer : m_auStreamBuffers) {
          const uint32_t got = m_pStream->Read(SoundManagerAL::STREAM_BLOCK, block.data());
          // A very short file may fill only one of the two buffers; the other then stays out of
          // the queue.
          if (got == 0) break;
          alBufferData(buffer, FormatOf(m_pStream), block.data(), static_cast<ALsizei>(got),
                       static_cast<ALsizei>(m_pStream->GetSampleRate()));
          alSourceQueueBuffers(source, 1, &buffer);
        }
        m_bPlaying = true;
        joinStreams = true;
      }
    }
    if (handle) {
      const float gain = ComputeGain(volume);
      TuneLocked(handle, gain);
      const uint32_t source = manager->GetSource(handle);
      // Not placed: distance never lowers it.
      alSourcef(source, AL_MIN_GAIN, std::min(1.0f, gain));
      if (position) {
        alSource3f(source, AL_POSITION, position->x, position->y, position->z);
        alSourcef(source, AL_MIN_GAIN, 0.0f);
      }
      // Started only once its gain, pitch and place are set.
      PlayLocked(source, fresh, gain);
      alCheckError();
    }
  }
  // The streaming thread takes the manager lock before the audio lock: the
  // sound joins the stream list after the audio lock is let go.
  if (joinStreams) manager->AddStream(this);
  if (GetLoadingState() == LS_NONE) Load();
  SetIdleTime(0.0f);
  return handle;
}

void SoundAL::Play(bool loop) { StartVoice(nullptr, loop); }

void SoundAL::Play3D(const Vector3& position, bool loop) { StartVoice(&position, loop); }

// The instance goes along with a parked play, so the voice is bound to it later. An instance has
// at most one voice: a running one is stopped before a new one starts.
void SoundAL::PlayInstance(SoundInstance* base, bool loop) {
  auto* instance = dynamic_cast<SoundInstanceAL*>(base);
  if (!instance) return;
  const Vector3 at = instance->GetWorldPosition();
  if (ParkUntilLoaded(&at, instance, loop)) return;
  SoundManagerAL* manager = Manager();
  if (!manager) return;
  if (instance->m_iHandle) {
    if (instance->m_bPaused) {
      ScopedLock hold(AudioLock());
      PlayLocked(manager->GetSource(instance->m_iHandle), false, 0.0f);
      alCheckError();
      instance->m_bPaused = false;
      return;
    }
    StopInstance(instance, 0.0f);
  }
  const float volume = instance->GetVolume();
  // OpenAL does not place stereo buffers in space, so a stereo sound is started without a
  // position.
  const int32_t handle = IsStereo() ? StartVoice(nullptr, loop, volume) : StartVoice(&at, loop, volume);
  if (!handle) return;
  instance->m_iHandle = handle;
}

// Gives back every handle of the sound and rewinds a stream. The stream list is not touched here,
// because that needs the manager lock while the audio lock is held; m_bLeaving notes that it is
// still to be done.
void SoundAL::StopLocked() {
  SoundManagerAL* manager = Manager();
  if (!manager) return;
  if (m_iStreamHandle) {
    const uint32_t source = manager->GetSource(m_iStreamHandle);
    if (manager->GetSourceSlot(m_iStreamHandle)) {
      alSourceStop(source);
      alSourcei(source, AL_BUFFER, 0);
    }
    manager->ReleaseHandle(m_iStreamHandle);
    m_iStreamHandle = 0;
    m_bStreamPaused = false;
    if (m_pStream) m_pStream->Seek(0);
    m_bLeaving = true;
  }
  for (int32_t handle : m_aVoices) manager->ReleaseHandle(handle);
  m_aVoices.clear();
  alGetError();
}

// Call it without the audio lock. If the manager lock is busy, m_bLeaving stays set and a later
// Update, Stop or unload tries again.
void SoundAL::LeaveStreamList() {
  SoundManagerAL* manager = Manager();
  if (!m_bLeaving || !manager) return;
  if (manager->TryRemoveStream(this)) m_bLeaving = false;
}

void SoundAL::Stop() {
  if (!m_bPlaying && !m_bLeaving && m_aVoices.empty() && !m_iStreamHandle) return;
  {
    ScopedLock hold(AudioLock());
    StopLocked();
  }
  LeaveStreamList();
  // The handles are free now and may soon be given to other sounds, so no instance may keep its
  // old number.
  for (ResourceInstance* dependent : CopyInstances()) {
    if (auto* instance = dynamic_cast<SoundInstanceAL*>(dependent)) {
      instance->m_iHandle = 0;
      instance->m_bPaused = false;
    }
  }
  m_bPlaying = false;
}

// Acts on the streamed voice only; voices that play from a whole buffer go on.
void SoundAL::Pause() {
  SoundManagerAL* manager = Manager();
  if (!manager || !m_iStreamHandle || !m_bPlaying) return;
  ScopedLock hold(AudioLock());
  alSourcePause(manager->GetSource(m_iStreamHandle));
  alCheckError();
  m_bStreamPaused = true;
}

void SoundAL::PauseInstance(SoundInstance* base) {
  auto* instance = dynamic_cast<SoundInstanceAL*>(base);
  SoundManagerAL* manager = Manager();
  if (!instance || !manager || !m_bPlaying || !instance->m_iHandle) return;
  ScopedLock hold(AudioLock());
  // Stopped: a later resume starts the sound from its beginning.
  if (manager->GetSourceSlot(instance->m_iHandle)) alSourceStop(manager->GetSource(instance->m_iHandle));
  alCheckError();
  instance->m_bPaused = true;
}

void SoundAL::StopInstance(SoundInstance* base, float) {
  auto* instance = dynamic_cast<SoundInstanceAL*>(base);
  SoundManagerAL* manager = Manager();
  if (!instance || !manager || !instance->m_iHandle) return;
  // A stream has just one voice, so stopping the instance means stopping the whole sound.
  if (m_pStream && m_pStream->IsStreamed()) {
    Stop();
    instance->m_iHandle = 0;
    return;
  }
  ScopedLock hold(AudioLock());
  // Released only if the sound still lists it: Update may have freed the handle already, and the
  // number could belong to another sound by now.
  auto at = std::find(m_aVoices.begin(), m_aVoices.end(), instance->m_iHandle);
  if (at != m_aVoices.end()) {
    m_aVoices.erase(at);
    manager->ReleaseHandle(instance->m_iHandle);
  }
  instance->m_iHandle = 0;
  instance->m_bPaused = false;
}

// TakeSpeed never answers 0, so a pitch of 0 comes from the time factor alone and means pause. A
// factor of 0.5 with a Speed of 3 plays at 1.5.
void SoundAL::ApplySpeed() {
  SoundManagerAL* manager = Manager();
  if (!manager) return;
  const float pitch = manager->GetAppliedTimeFactor() * TakeSpeed();
  ScopedLock hold(AudioLock());
  std::vector<int32_t> handles = m_aVoices;
  if (m_iStreamHandle) handles.push_back(m_iStreamHandle);
  for (int32_t handle : handles) {
    const uint32_t source = manager->GetSource(handle);
    if (pitch > 0.0f) {
      alSourcef(source, AL_PITCH, pitch);
      ALint state = 0;
      alGetSourcei(source, AL_SOURCE_STATE, &state);
      // Voices halted by the time factor go on again, but a stream paused through Pause stays
      // silent until it is played.
      if (state == AL_PAUSED && !(handle == m_iStreamHandle && m_bStreamPaused)) alSourcePlay(source);
    } else if (manager->GetSourceSlot(handle)) {
      // A time factor of 0 pauses the voice.
      alSourcePause(source);
    }
  }
  alGetError();
}

void SoundAL::ApplyRolloff() {
  SoundManagerAL* manager = Manager();
  if (!manager) return;
  ScopedLock hold(AudioLock());
  std::vector<int32_t> handles = m_aVoices;
  if (m_iStreamHandle) handles.push_back(m_iStreamHandle);
  for (int32_t handle : handles) alSourcef(manager->GetSource(handle), AL_ROLLOFF_FACTOR, manager->GetRolloffFactor());
  alCheckError();
}

// Instances set their own gain, because it includes their own Volume. Their handles are collected
// in owned so that the plain gain of the sound does not overwrite it in the loop below.
void SoundAL::ApplyVolume() {
  SoundManagerAL* manager = Manager();
  if (!manager || !manager->IsOpen()) return;
  std::vector<int32_t> owned;
  if (GetLock().TryLock(1)) {
    for (ResourceInstance* dependent : m_aInstances) {
      auto* instance = dynamic_cast<SoundInstanceAL*>(dependent);
      if (!instance) continue;
      instance->ApplyVolume();
      if (instance->m_iHandle) owned.push_back(instance->m_iHandle);
    }
    GetLock().Unlock();
  }
  const float gain = std::min(1.0f, ComputeGain());
  ScopedLock hold(AudioLock());
  for (int32_t handle : m_aVoices)
    if (std::find(owned.begin(), owned.end(), handle) == owned.end())
      alSourcef(manager->GetSource(handle), AL_GAIN, gain);
  if (m_iStreamHandle) {
    const uint32_t source = manager->GetSource(m_iStreamHandle);
    alSourcef(source, AL_MIN_GAIN, gain);
    alSourcef(source, AL_GAIN, gain);
    alSourcef(source, AL_MAX_GAIN, gain);
  }
  alCheckError();
}

float SoundAL::GetLength() {
  if (m_pStream && m_pStream->GetDataSize() > 0) return m_pStream->GetLength();
  return Sound::GetLength();
}

std::vector<int32_t> SoundAL::GetVoices() {
  ScopedLock hold(AudioLock());
  return m_aVoices;
}

// Drops the voices that have ended, then brings the instances up to date with the list that is
// left. A playing sound resets its idle time on each pass.
void SoundAL::Update() {
  SoundManagerAL* manager = Manager();
  if (m_bPlaying && manager) {
    if (GetLoadingState() == LS_NONE) Load();
    SetIdleTime(0.0f);
    ScopedLock hold(AudioLock());
    std::vector<int32_t> kept;
    for (int32_t handle : m_aVoices) {
      if (manager->GetHandleState(handle) == AL_STOPPED) {
        manager->ReleaseHandle(handle);
      } else {
        kept.push_back(handle);
      }
    }
    m_aVoices.swap(kept);
    // The sound's lock is only tried here, as the audio lock is already held and ApplyVolume takes
    // the two the other way round. Waiting could block both threads for good; a missed pass is
    // made up by a later Update.
    if (GetLock().TryLock(1)) {
      const bool stereo = IsStereo();
      for (ResourceInstance* dependent : m_aInstances) {
        auto* instance = dynamic_cast<SoundInstanceAL*>(dependent);
        if (!instance || !instance->m_iHandle) continue;
        // The instance's voice is no longer among the sound's, so its number is forgotten before
        // it can be given out again and moved by mistake.
        if (instance->m_iHandle != m_iStreamHandle &&
            std::find(m_aVoices.begin(), m_aVoices.end(), instance->m_iHandle) == m_aVoices.end()) {
          instance->m_iHandle = 0;
          continue;
        }
        if (stereo) continue;
        const Vector3 at = instance->GetWorldPosition();
        alSource3f(manager->GetSource(instance->m_iHandle), AL_POSITION, at.x, at.y, at.z);
      }
      GetLock().Unlock();
    }
    alGetError();
    m_bPlaying = !m_aVoices.empty() || m_iStreamHandle != 0;
    if (!m_bPlaying && m_pStream && m_pStream->IsStreamed()) m_bLeaving = true;
  }
  if (!m_bPlaying) LeaveStreamList();
  Sound::Update();
}

// Runs on the streaming thread through RefillStreams, with the manager lock held. It swaps played
// blocks for new ones. A paused stream or one that lost its source is left alone, though its idle
// time is still reset.
void SoundAL::RefillStream() {
  SoundManagerAL* manager = Manager();
  if (!manager || !m_bPlaying || !m_iStreamHandle || !m_pStream) return;
  SetIdleTime(0.0f);
  if (m_bStreamPaused) return;
  ScopedLock hold(AudioLock());
  if (!manager->GetSourceSlot(m_iStreamHandle)) return;
  const uint32_t source = manager->GetSource(m_iStreamHandle);
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  if (processed <= 0) return;
  std::vector<uint8_t> block(SoundManagerAL::STREAM_BLOCK);
  for (ALint i = 0; i < processed; ++i) {
    ALuint done = 0;
    alSourceUnqueueBuffers(source, 1, &done);
    if (m_bStreamLoop && m_pStream->IsAtEnd()) m_pStream->Seek(0);
    uint32_t got = m_pStream->Read(SoundManagerAL::STREAM_BLOCK, block.data());
    // The last block ended exactly at the end: a loop goes on from the start.
    if (got == 0 && m_bStreamLoop) {
      m_pStream->Seek(0);
      got = m_pStream->Read(SoundManagerAL::STREAM_BLOCK, block.data());
    }
    // At the end of a play without a loop the emptied buffer is not queued again, so the queue
    // runs out and the source stops by itself.
    if (got == 0 || !done) continue;
    alBufferData(done, FormatOf(m_pStream), block.data(), static_cast<ALsizei>(got),
                 static_cast<ALsizei>(m_pStream->GetSampleRate()));
    alSourceQueueBuffers(source, 1, &done);
  }
  // When both blocks finish before this pass comes round, the source has stopped although new data
  // was just queued, and OpenAL does not restart it by itself.
  ALint state = 0, queued = 0;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
  // A source that ran dry goes on with what is queued now.
  if (state == AL_STOPPED && queued > 0) alSourcePlay(source);
  alCheckError();
}

// ---------------------------------------------------------------------------
// SoundInstanceAL

void SoundInstanceAL::Update() {
  // Moves the voice along with its object. Stereo sounds are skipped because they were started
  // without a position.
  SoundInstance::Update();
  if (!m_iHandle) return;
  auto* sound = dynamic_cast<SoundAL*>(GetSound());
  SoundManagerAL* manager = SoundManagerAL::Get();
  if (!sound || !manager || sound->IsStereo()) return;
  const Vector3 at = GetWorldPosition();
  ScopedLock hold(AudioLock());
  alSource3f(manager->GetSource(m_iHandle), AL_POSITION, at.x, at.y, at.z);
  alCheckError();
}

void SoundInstanceAL::ApplyVolume() {
  if (!m_iHandle) return;
  auto* sound = dynamic_cast<SoundAL*>(GetSound());
  SoundManagerAL* manager = SoundManagerAL::Get();
  if (!sound || !manager) return;
  ScopedLock hold(AudioLock());
  alSourcef(manager->GetSource(m_iHandle), AL_GAIN, std::min(1.0f, sound->ComputeGain(m_fVolume)));
  alCheckError();
}

}  // namespace Corvane
