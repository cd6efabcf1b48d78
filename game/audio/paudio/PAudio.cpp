/*
 * Decodes Ogg Vorbis sounds and plays them through OpenAL. A play finds a free voice, opens the
 * sound and then either loads it whole into one buffer, which later plays share, or, when it is
 * large or the memory budget is spent, streams it through a slot of two buffers. Audio owns the
 * device and can run a thread that refills the streams through UpdateStreams, where a stream also
 * loops or comes to its end. The device's lock is taken before a sound's lock, and a sound linked
 * to a device makes it forget the sound before the sound goes.
 */
#include "game/audio/paudio/PAudio.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/audio/SourceStart.h"
#include "platform/waveout/OpenALExit.h"

namespace PAudio {

namespace {

void* DefaultOpen(const char* name) { return std::fopen(name, "rb"); }
size_t DefaultRead(void* buffer, size_t size, size_t count, void* handle) {
  return std::fread(buffer, size, count, static_cast<std::FILE*>(handle));
}
int DefaultSeek(void* handle, int64_t offset, int origin) {
  return std::fseek(static_cast<std::FILE*>(handle), static_cast<long>(offset), origin);
}
int DefaultClose(void* handle) { return std::fclose(static_cast<std::FILE*>(handle)); }
long DefaultTell(void* handle) { return std::ftell(static_cast<std::FILE*>(handle)); }

std::mutex g_FilesLock;
FileOperations g_Files = {DefaultOpen, DefaultRead, DefaultSeek, DefaultClose, DefaultTell};

// The vorbisfile callbacks: the datasource is the sound, which keeps the
// operations it opened its file with.
struct Source {
  FileOperations files;
  void* handle;
};

size_t SourceRead(void* buffer, size_t size, size_t count, void* source) {
  auto* s = static_cast<Source*>(source);
  return s->files.read(buffer, size, count, s->handle);
}
// Anything but -1 counts as success and becomes 0, so an operation that answers the new position
// also fits what vorbisfile expects.
int SourceSeek(void* source, ogg_int64_t offset, int origin) {
  auto* s = static_cast<Source*>(source);
  return s->files.seek(s->handle, offset, origin) == -1 ? -1 : 0;
}
// Called by ov_clear. It frees the Source along with its file, so code that clears a decoder has
// the OggVorbis_File alone left to delete.
int SourceClose(void* source) {
  auto* s = static_cast<Source*>(source);
  const int result = s->files.close(s->handle);
  delete s;
  return result;
}
long SourceTell(void* source) {
  auto* s = static_cast<Source*>(source);
  return s->files.tell(s->handle);
}

// alGetError hands over the stored error and resets it. Calling it before a checked step keeps an
// older error from being taken for that step's.
void ClearErrors() { alGetError(); }

std::atomic<ReportFunction> g_Report{nullptr};

int32_t SourceState(uint32_t source) {
  ALint state = AL_INITIAL;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  return state;
}

}  // namespace

FileOperations DefaultFileOperations() { return {DefaultOpen, DefaultRead, DefaultSeek, DefaultClose, DefaultTell}; }

void SetFileOperations(const FileOperations& operations) {
  std::lock_guard<std::mutex> hold(g_FilesLock);
  g_Files = operations;
}

FileOperations GetFileOperations() {
  std::lock_guard<std::mutex> hold(g_FilesLock);
  return g_Files;
}

void SetReportFunction(ReportFunction report) { g_Report.store(report); }

// ---------------------------------------------------------------------------
// Sound

Sound::Sound(const std::string& name) : m_sName(name) {}

// The device forgets the sound first, while the buffer index and voice are still there to find
// what uses it. Its lock is taken and let go before m_lock, in keeping with the lock order.
Sound::~Sound() {
  if (DeviceAL* device = m_pDevice.load()) device->ForgetSound(this);
  std::lock_guard<std::mutex> hold(m_lock);
  CloseLocked();
}

bool Sound::Open() {
  std::lock_guard<std::mutex> hold(m_lock);
  return OpenLocked();
}

// Needs m_lock, and does nothing when the decoder is there already. Just the last three letters of
// the name are compared, in lower case. A refused file leaves its reason in m_sError and no
// decoder.
bool Sound::OpenLocked() {
  if (m_pDecoder) return true;
  m_uFlags = 0;
  const size_t n = m_sName.size();
  if (n < 4 || m_sName.compare(n - 3, 3, "ogg") != 0) {
    m_sError = "not an .ogg name";
    return false;
  }
  FileOperations files = GetFileOperations();
  void* handle = files.open ? files.open(m_sName.c_str()) : nullptr;
  if (!handle) {
    m_sError = "does not open";
    return false;
  }
  auto* source = new Source{files, handle};
  auto* vf = new OggVorbis_File();
  const ov_callbacks callbacks = {SourceRead, SourceSeek, SourceClose, SourceTell};
  if (ov_open_callbacks(source, vf, nullptr, 0, callbacks) != 0) {
    // A failed open leaves the datasource to the caller.
    files.close(handle);
    delete source;
    delete vf;
    m_sError = "not Ogg Vorbis";
    return false;
  }
  vorbis_info* info = ov_info(vf, -1);
  const ogg_int64_t samples = ov_pcm_total(vf, -1);
  const int channels = info ? info->channels : 0;
  // The size in bytes as 16-bit samples: 44,100 stereo samples make 44,100 * 2 * 2 = 176,400. The
  // bound on the next line keeps it within the signed ints that the decoder and OpenAL take.
  const ogg_int64_t size = samples * (channels > 2 ? 2 : channels) * 2;
  if (!info || samples <= 0 || channels <= 0 || channels > 2 || info->rate <= 0 || size > 0x7fffffffLL) {
    ov_clear(vf);
    delete vf;
    m_sError = samples <= 0 ? "no samples" : "unsupported channels or rate";
    return false;
  }
  if (EndIsCut(files)) ReportDamage("the file is cut short; what it holds plays");
  m_pDecoder = vf;
  m_uSize = static_cast<uint32_t>(size);
  m_uSampleRate = static_cast<uint32_t>(info->rate);
  if (channels == 2) m_uFlags |= FLAG_STEREO;
  if (m_uSize > WHOLE_MAX) m_uFlags |= FLAG_STREAMED;
  m_sError.clear();
  return true;
}

uint32_t Sound::ReadPCM(void* buffer, uint32_t bytes) {
  std::lock_guard<std::mutex> hold(m_lock);
  return ReadLocked(buffer, bytes);
}

// Needs m_lock. Decodes signed 16-bit little-endian samples in a loop, since ov_read may hand out
// less than asked. A result shorter than bytes therefore means the end of the data or a decoding
// error, and what came before the error is still returned.
uint32_t Sound::ReadLocked(void* buffer, uint32_t bytes) {
  auto* vf = static_cast<OggVorbis_File*>(m_pDecoder);
  if (!vf || !buffer) return 0;
  uint32_t done = 0;
  int section = 0;
  // Holes in a row without sound between them: past this many the data is given up.
  constexpr int MAX_HOLES = 64;
  int holes = 0;
  while (done < bytes) {
    const long n = ov_read(vf, static_cast<char*>(buffer) + done, static_cast<int>(bytes - done), 0, 2, 1, &section);
    if (n == 0) break;
    // The 63rd hole in a row is still skipped; the 64th fails this test and, as OV_HOLE is
    // negative, falls into the branch below that closes the decoder. Sound in between sets the
    // count back to 0.
    if (n == OV_HOLE && ++holes < MAX_HOLES) {
      // Damaged pages are skipped: decoding goes on after them.
      ReportDamage("damaged data skipped; the rest plays");
      continue;
    }
    if (n < 0) {
      // A bad link or a bad argument: the decoder is given up.
      ReportDamage("damaged data; decoding stopped");
      CloseLocked();
      break;
    }
    holes = 0;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

// Speaks once per sound, so a badly damaged file does not flood the log. It runs with m_lock held,
// so the report function must not call back into the sound.
void Sound::ReportDamage(const char* what) {
  if (m_bDamageReported) return;
  m_bDamageReported = true;
  if (ReportFunction report = g_Report.load()) report(("Sound " + m_sName + ": " + what).c_str());
}

// Looks at the file through a handle of its own, so the decoder's position is not disturbed. False
// also covers a file that cannot be read: without data there is no verdict.
bool Sound::EndIsCut(const FileOperations& files) {
  void* handle = files.open ? files.open(m_sName.c_str()) : nullptr;
  if (!handle) return false;
  // The last page starts within the file's last 64 KiB (a page holds at most 65,307 bytes).
  std::vector<unsigned char> tail;
  long size = -1;
  if (files.seek(handle, 0, SEEK_END) != -1) size = files.tell(handle);
  if (size > 0) {
    const long from = size > 0x10000 ? size - 0x10000 : 0;
    tail.resize(static_cast<size_t>(size - from));
    if (files.seek(handle, from, SEEK_SET) == -1 || files.read(tail.data(), 1, tail.size(), handle) != tail.size())
      tail.clear();
  }
  files.close(handle);
  // A page header takes 27 bytes, so a shorter file cannot hold one and counts as cut; an empty
  // tail, as after a failed read, does not.
  if (tail.size() < 27) return !tail.empty();
  // Searches backwards so that the last page is found first. The first place tried is size - 27,
  // the last one where a header fits: a tail of 27 bytes is tried at 0 alone.
  for (size_t at = tail.size() - 26; at-- > 0;) {
    if (std::memcmp(&tail[at], "OggS", 4) != 0) continue;
    const size_t segments = tail[at + 26];
    if (at + 27 + segments > tail.size()) return true;
    // A page is its header, its segment table and the sum of that table: segments of 255 and 10
    // make 27 + 2 + 265 = 294 bytes. If the page does not end exactly where the file does, or
    // lacks the end-of-stream flag, the file counts as cut.
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += tail[at + 27 + i];
    // A complete page that ends the file and the stream.
    return at + 27 + segments + body != tail.size() || (tail[at + 5] & 0x04) == 0;
  }
  return !tail.empty();
}

void Sound::Rewind() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_pDecoder) ov_raw_seek(static_cast<OggVorbis_File*>(m_pDecoder), 0);
}

// Opens the sound when its rate is not known yet, so the first call may read the file. Dividing by
// twice the rate fits mono: 176,400 bytes at 44,100 give 2 seconds, halved to 1 for stereo.
float Sound::GetLength() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_uSampleRate && !OpenLocked()) return 0.0f;
  if (!m_uSampleRate) return 0.0f;
  float seconds = static_cast<float>(m_uSize) / static_cast<float>(m_uSampleRate * 2);
  if (m_uFlags & FLAG_STEREO) seconds *= 0.5f;
  return seconds;
}

void Sound::Close() {
  std::lock_guard<std::mutex> hold(m_lock);
  CloseLocked();
}

void Sound::CloseLocked() {
  if (auto* vf = static_cast<OggVorbis_File*>(m_pDecoder)) {
    ov_clear(vf);
    delete vf;
  }
  m_pDecoder = nullptr;
  m_uFlags = 0;
}

std::string Sound::GetError() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_sError;
}

// ---------------------------------------------------------------------------
// DeviceAL

DeviceAL::DeviceAL() = default;
DeviceAL::DeviceAL(ALCdevice* device, ALCcontext* context) : m_pDevice(device), m_pContext(context) {}
DeviceAL::~DeviceAL() { Shutdown(); }

bool DeviceAL::Init(uint32_t budget, uint32_t maxSources) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_uBudget = budget;
  m_uMaxSources = maxSources;
  m_uBytesInUse = 0;
  m_aStartScratch.assign(STREAM_BUFFER_BYTES, 0);
  m_aRefillScratch.assign(STREAM_BUFFER_BYTES, 0);
  if (!m_pDevice) m_pDevice = alcOpenDevice(nullptr);
  if (!m_pDevice) {
    const ALCchar* wanted = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    m_sError = std::string("the audio output device \"") + (wanted && *wanted ? wanted : "(system default)") +
               "\" could not be opened";
    return false;
  }
  if (!m_pContext) {
    // The device's limiter, where it has one, keeps a loud moment from clipping.
    const ALCint limited[] = {ALC_OUTPUT_LIMITER_SOFT, ALC_TRUE, 0};
    const bool limiter = alcIsExtensionPresent(m_pDevice, "ALC_SOFT_output_limiter") == ALC_TRUE;
    m_pContext = alcCreateContext(m_pDevice, limiter ? limited : nullptr);
  }
  if (!m_pContext) {
    m_sError = "no OpenAL context on the output device";
    alcCloseDevice(m_pDevice);
    m_pDevice = nullptr;
    return false;
  }
  alcMakeContextCurrent(m_pContext);
  // Every use of the device is under m_lock: held through exit once closed.
  Platform::CloseAtExit(m_pDevice, m_pContext, [this] { m_lock.lock(); });
  alDistanceModel(AL_INVERSE_DISTANCE);
  // Headroom: sounds at full volume that meet (two blasts, shots over the
  // music) stay under full scale.
  alListenerf(AL_GAIN, OUTPUT_HEADROOM);
  ClearErrors();
  return true;
}

// Sources and buffers go while the context still exists, then the context, then the device it was
// made on. The pointers are set to null, so the destructor's call after an earlier Shutdown does
// not close them again.
void DeviceAL::Shutdown() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  Platform::ForgetAtExit(m_pDevice);
  if (m_pContext) {
    ReleaseAll();
    if (alcGetCurrentContext() == m_pContext) alcMakeContextCurrent(nullptr);
    alcDestroyContext(m_pContext);
    m_pContext = nullptr;
  }
  if (m_pDevice) {
    alcCloseDevice(m_pDevice);
    m_pDevice = nullptr;
  }
}

// Takes the first free voice before making a new one. A stream's voice is passed over even if its
// source has stopped, since it may just have run dry; a looping one is held until it is stopped.
// Entries stay in place until ReleaseAll, so voice numbers remain valid between calls. -1 means
// that the limit is reached or OpenAL gave no source.
int32_t DeviceAL::FindVoiceLocked() {
  for (size_t i = 0; i < m_aVoices.size(); ++i) {
    const VoiceEntry& v = m_aVoices[i];
    if (v.streaming) continue;
    // Only a started voice that does not loop can have stopped without the
    // device: OpenAL is asked about those alone.
    if (!v.started) return static_cast<int32_t>(i);
    if (v.loop) continue;
    const int32_t state = SourceState(v.source);
    if (state != AL_PLAYING && state != AL_PAUSED) return static_cast<int32_t>(i);
  }
  if (m_aVoices.size() >= m_uMaxSources) return -1;
  ALuint source = 0;
  ClearErrors();
  alGenSources(1, &source);
  if (alGetError() != AL_NO_ERROR || source == 0) return -1;
  m_aVoices.push_back(VoiceEntry{source, false, false, false});
  return static_cast<int32_t>(m_aVoices.size() - 1);
}

int32_t DeviceAL::CreateVoice(Sound* sound, float gain, float pitch) {
  return CreateVoice3D(sound, nullptr, 0.0f, gain, pitch);
}

// At pitch 0 the source is put in the paused state, from which PauseVoice can resume it. A
// negative pitch plays at the 1.0 that CreateVoice3D set before.
void DeviceAL::StartSourceLocked(uint32_t source, float gain, float pitch) {
  if (pitch != 0.0f) {
    // OpenAL takes only positive pitches.
    if (pitch > 0.0f) alSourcef(source, AL_PITCH, pitch);
    alSourcePlay(source);
    return;
  }
  Corvane::StartSourcePaused(source, gain);
}

// Needs the device's lock and the sound's. Answers an index into m_aBuffers, or -1. Plays of the
// same sound share one buffer, so a further play decodes nothing. The budget is charged with got,
// the bytes really decoded, and the entry keeps that number so that the same amount is given back
// later.
int32_t DeviceAL::WholeBufferLocked(Sound* sound) {
  if (sound->m_iBuffer >= 0) {
    if (sound->m_pDecoder) ov_raw_seek(static_cast<OggVorbis_File*>(sound->m_pDecoder), 0);
    return sound->m_iBuffer;
  }
  const uint32_t size = sound->m_uSize;
  std::vector<uint8_t> block(size);
  const uint32_t got = sound->ReadLocked(block.data(), size);
  // After a decoding error only what was decoded is kept.
  if (got == 0) return -1;
  ALuint buffer = 0;
  ClearErrors();
  alGenBuffers(1, &buffer);
  if (alGetError() != AL_NO_ERROR) return -1;
  alBufferData(buffer, (sound->m_uFlags & Sound::FLAG_STEREO) ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, block.data(),
               static_cast<ALsizei>(got), static_cast<ALsizei>(sound->m_uSampleRate));
  if (alGetError() != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    return -1;
  }
  int32_t index = -1;
  for (size_t i = 0; i < m_aBuffers.size(); ++i)
    if (!m_aBuffers[i].sound) index = static_cast<int32_t>(i);
  if (index < 0) {
    m_aBuffers.push_back({});
    index = static_cast<int32_t>(m_aBuffers.size() - 1);
  }
  m_aBuffers[index] = BufferEntry{buffer, got, sound};
  m_uBytesInUse += got;
  sound->m_iBuffer = index;
  sound->m_pDevice.store(this);
  m_aSounds.insert(sound);
  // The decoder is not needed again before the next play rewinds it.
  return index;
}

int32_t DeviceAL::CreateVoice3D(Sound* sound, const float* position, float rolloff, float gain, float pitch) {
  if (!sound) return -1;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext) return -1;
  const int32_t voice = FindVoiceLocked();
  if (voice < 0) return -1;
  VoiceEntry& v = m_aVoices[voice];
  // The voice is marked free before anything can fail, so a return of -1 below leaves it for the
  // next play.
  v.streaming = false;
  v.started = false;
  alSourceStop(v.source);
  alSourcei(v.source, AL_BUFFER, 0);
  if (position) {
    alSource3f(v.source, AL_POSITION, position[0], position[1], position[2]);
    alSourcei(v.source, AL_SOURCE_RELATIVE, AL_FALSE);
  } else {
    alSource3f(v.source, AL_POSITION, 0.0f, 0.0f, -1.0f);
    alSourcei(v.source, AL_SOURCE_RELATIVE, AL_TRUE);
  }
  alSourcef(v.source, AL_ROLLOFF_FACTOR, rolloff);
  alSourcef(v.source, AL_GAIN, gain);
  // A reused source keeps the pitch of its last play; this puts it back before StartSourceLocked
  // sets a new one.
  alSourcef(v.source, AL_PITCH, 1.0f);
  ClearErrors();

  std::unique_lock<std::mutex> soundHold(sound->m_lock);
  if (!sound->OpenLocked()) return -1;
  if (!sound->IsStreamed()) {
    int32_t index = sound->m_iBuffer;
    // A sound that already has its buffer is counted and skips the test. The sum is made in 64
    // bits so that it cannot wrap: with a budget of 134,217,728 and 130,000,000 in use, a sound of
    // 5,000,000 bytes no longer fits and streams.
    if (index < 0 && sound->m_uSize + static_cast<uint64_t>(m_uBytesInUse) > m_uBudget) {
      // Past the budget the sound streams from now on.
      sound->m_uFlags |= Sound::FLAG_STREAMED;
    } else {
      index = WholeBufferLocked(sound);
      if (index < 0) return -1;
      alSourcei(v.source, AL_BUFFER, static_cast<ALint>(m_aBuffers[index].buffer));
      alSourcei(v.source, AL_LOOPING, AL_FALSE);
      v.loop = false;
      StartSourceLocked(v.source, gain, pitch);
      v.started = true;
      ClearErrors();
      return voice;
    }
  }
  // StartStreamLocked locks the sound again through Rewind and ReadPCM, and a std::mutex still
  // held here would deadlock. The device's lock stays held.
  soundHold.unlock();
  return StartStreamLocked(sound, voice, gain, pitch) ? voice : -1;
}

// A sound has one decoder and so one stream: a second play while it streams is refused. A slot
// left by an ended stream is reused with its buffers. A new one is built in made, and joins
// m_aStreams and the budget only after the start has worked.
bool DeviceAL::StartStreamLocked(Sound* sound, int32_t voice, float gain, float pitch) {
  if (sound->m_iVoice != -1) return false;
  StreamSlot* slot = nullptr;
  for (StreamSlot& s : m_aStreams) {
    if (s.sound) continue;
    slot = &s;
    break;
  }
  bool fresh = false;
  StreamSlot made;
  if (!slot) {
    if (static_cast<uint64_t>(m_uBytesInUse) + STREAM_SLOT_BYTES > m_uBudget) return false;
    ClearErrors();
    alGenBuffers(2, made.buffers);
    if (alGetError() != AL_NO_ERROR) return false;
    slot = &made;
    fresh = true;
  }
  VoiceEntry& v = m_aVoices[voice];
  sound->Rewind();
  uint8_t* scratch = m_aStartScratch.data();
  // Taken before decoding, because a decoding error closes the sound and clears its stereo flag.
  const uint32_t format = sound->IsStereo() ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
  const uint32_t first = sound->ReadPCM(scratch, STREAM_BUFFER_BYTES);
  if (first == 0) {
    if (fresh) alDeleteBuffers(2, made.buffers);
    return false;
  }
  alBufferData(slot->buffers[0], format, scratch, static_cast<ALsizei>(first), static_cast<ALsizei>(sound->GetSampleRate()));
  const uint32_t second = sound->ReadPCM(scratch, STREAM_BUFFER_BYTES);
  if (second > 0)
    alBufferData(slot->buffers[1], format, scratch, static_cast<ALsizei>(second),
                 static_cast<ALsizei>(sound->GetSampleRate()));
  sound->m_iVoice = voice;
  alSourceStop(v.source);
  alSourcei(v.source, AL_BUFFER, 0);
  alSourceQueueBuffers(v.source, 1, &slot->buffers[0]);
  slot->queued[0] = true;
  slot->queued[1] = false;
  slot->ended = false;
  if (second > 0) {
    alSourceQueueBuffers(v.source, 1, &slot->buffers[1]);
    slot->queued[1] = true;
  } else {
    slot->ended = true;
  }
  // Stays off for a looping stream too: OpenAL would repeat the queue and not report its buffers
  // as processed. RefillLocked does the looping.
  alSourcei(v.source, AL_LOOPING, AL_FALSE);
  StartSourceLocked(v.source, gain, pitch);
  ClearErrors();
  v.streaming = true;
  v.started = true;
  slot->source = v.source;
  slot->sound = sound;
  sound->m_pDevice.store(this);
  m_aSounds.insert(sound);
  if (fresh) {
    m_aStreams.push_back(made);
    m_uBytesInUse += STREAM_SLOT_BYTES;
  }
  return true;
}

// Ends the stream but keeps the slot and its buffers, still charged to the budget, for the next
// one. Clearing the voice's flags lets IsPlaying go by the stopped source and FindVoiceLocked hand
// the voice out again.
void DeviceAL::StopStreamLocked(StreamSlot& slot) {
  alSourceStop(slot.source);
  // A stopped source lets all its queued buffers go at once.
  alSourcei(slot.source, AL_BUFFER, 0);
  ClearErrors();
  slot.queued[0] = slot.queued[1] = false;
  if (slot.sound) {
    const int32_t voice = slot.sound->m_iVoice;
    if (ValidVoice(voice)) m_aVoices[voice].streaming = m_aVoices[voice].started = false;
    slot.sound->m_iVoice = -1;
  }
  slot.sound = nullptr;
  slot.ended = false;
}

// Refills the buffers that have played out and returns at once when there are none. At the end of
// the data, buffers are taken off the queue without being filled; once the queue is empty the
// stream is stopped and its voice freed.
void DeviceAL::RefillLocked(StreamSlot& slot) {
  ALint processed = 0;
  alGetSourcei(slot.source, AL_BUFFERS_PROCESSED, &processed);
  if (processed <= 0) return;
  Sound* sound = slot.sound;
  const int32_t voice = sound->m_iVoice;
  const bool loop = ValidVoice(voice) && m_aVoices[voice].loop;
  // A sound that fitted its first blocks, set looping after its start, goes round again.
  if (slot.ended && loop) slot.ended = false;
  uint8_t* scratch = m_aRefillScratch.data();
  const uint32_t format = sound->IsStereo() ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
  for (ALint i = 0; i < processed && i < 2; ++i) {
    // The front of the queue is the one that played out.
    ALuint done = 0;
    alSourceUnqueueBuffers(slot.source, 1, &done);
    const int k = done == slot.buffers[0] ? 0 : 1;
    slot.queued[k] = false;
    if (slot.ended || done == 0) continue;
    uint32_t got = sound->ReadPCM(scratch, STREAM_BUFFER_BYTES);
    // A looping stream wraps to its start as often as the block needs.
    while (loop && got < STREAM_BUFFER_BYTES) {
      sound->Rewind();
      const uint32_t more = sound->ReadPCM(scratch + got, STREAM_BUFFER_BYTES - got);
      // Without this, a looping sound whose decoder was closed by an error would wrap for ever.
      if (more == 0) break;
      got += more;
    }
    if (got == 0) {
      slot.ended = true;
      continue;
    }
    alBufferData(done, format, scratch, static_cast<ALsizei>(got), static_cast<ALsizei>(sound->GetSampleRate()));
    alSourceQueueBuffers(slot.source, 1, &done);
    slot.queued[k] = true;
  }
  ALint queued = 0;
  alGetSourcei(slot.source, AL_BUFFERS_QUEUED, &queued);
  if (queued == 0) {
    // Nothing more came and the last block has played out.
    StopStreamLocked(slot);
    return;
  }
  // A source that ran dry stopped: it goes on with what is queued now.
  const int32_t state = SourceState(slot.source);
  if (state == AL_STOPPED) alSourcePlay(slot.source);
  ClearErrors();
}

// Has to be called regularly, by the audio thread or, without one, by the owner: a stream that is
// not refilled falls silent while IsPlaying keeps answering true for it.
void DeviceAL::UpdateStreams() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext) return;
  for (StreamSlot& slot : m_aStreams)
    if (slot.sound) RefillLocked(slot);
}

// A streaming voice is found through its slot, which has to be emptied as well. A whole buffer
// stays attached to the stopped source until the voice's next play or ForgetSound takes it off.
void DeviceAL::StopVoice(int32_t voice) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext || !ValidVoice(voice)) return;
  for (StreamSlot& slot : m_aStreams) {
    if (slot.sound && slot.sound->m_iVoice == voice) {
      StopStreamLocked(slot);
      return;
    }
  }
  alSourceStop(m_aVoices[voice].source);
  m_aVoices[voice].started = false;
  ClearErrors();
}

void DeviceAL::SetLooping(int32_t voice, bool loop) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext || !ValidVoice(voice)) return;
  VoiceEntry& v = m_aVoices[voice];
  v.loop = loop;
  if (!v.streaming) alSourcei(v.source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
  ClearErrors();
}

bool DeviceAL::IsPlaying(int32_t voice) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext || !ValidVoice(voice)) return false;
  // A stream that ran dry has a stopped source for a moment but goes on after the next refill, so
  // the flag decides here and not the source.
  if (m_aVoices[voice].streaming) return true;
  const int32_t state = SourceState(m_aVoices[voice].source);
  return state == AL_PLAYING || state == AL_PAUSED;
}

bool DeviceAL::IsPaused(int32_t voice) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext || !ValidVoice(voice)) return false;
  return SourceState(m_aVoices[voice].source) == AL_PAUSED;
}

void DeviceAL::SetVolume(int32_t voice, float gain) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext || !ValidVoice(voice)) return;
  alSourcef(m_aVoices[voice].source, AL_GAIN, gain);
  ClearErrors();
}

void DeviceAL::SetPitch(int32_t voice, float pitch) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext || !ValidVoice(voice)) return;
  // OpenAL takes only positive pitches; a pitch of 0 is a pause.
  if (pitch > 0.0f) alSourcef(m_aVoices[voice].source, AL_PITCH, pitch);
  ClearErrors();
}

void DeviceAL::SetRolloff(int32_t voice, float factor) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext || !ValidVoice(voice)) return;
  alSourcef(m_aVoices[voice].source, AL_ROLLOFF_FACTOR, factor);
  ClearErrors();
}

void DeviceAL::PauseVoice(int32_t voice, bool pause) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext || !ValidVoice(voice)) return;
  const uint32_t source = m_aVoices[voice].source;
  if (pause) {
    alSourcePause(source);
  } else if (SourceState(source) == AL_PAUSED) {
    // Played from the paused state alone: alSourcePlay would start a playing or finished source
    // over from its beginning.
    alSourcePlay(source);
  }
  ClearErrors();
}

// Streams and sources go first, because OpenAL does not delete a buffer that a source still holds.
// The context stays, so the device can play again afterwards, but voice numbers handed out before
// are void.
void DeviceAL::ReleaseAll() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext) return;
  for (StreamSlot& slot : m_aStreams)
    if (slot.sound) StopStreamLocked(slot);
  for (VoiceEntry& v : m_aVoices) {
    alSourceStop(v.source);
    alSourcei(v.source, AL_BUFFER, 0);
    alDeleteSources(1, &v.source);
  }
  for (StreamSlot& slot : m_aStreams) {
    alDeleteBuffers(2, slot.buffers);
    m_uBytesInUse -= STREAM_SLOT_BYTES;
  }
  // A sound whose stream stopped still points here.
  for (Sound* sound : m_aSounds) sound->m_pDevice.store(nullptr);
  m_aSounds.clear();
  for (BufferEntry& entry : m_aBuffers) {
    if (!entry.sound) continue;
    entry.sound->m_iBuffer = -1;
    entry.sound->m_pDevice.store(nullptr);
    alDeleteBuffers(1, &entry.buffer);
    m_uBytesInUse -= entry.bytes;
  }
  m_aVoices.clear();
  m_aStreams.clear();
  m_aBuffers.clear();
  ClearErrors();
}

void DeviceAL::ForgetSound(Sound* sound) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  for (StreamSlot& slot : m_aStreams)
    if (slot.sound == sound) StopStreamLocked(slot);
  const int32_t index = sound->m_iBuffer;
  if (index >= 0 && static_cast<size_t>(index) < m_aBuffers.size() && m_aBuffers[index].sound == sound) {
    BufferEntry& entry = m_aBuffers[index];
    if (m_pContext) {
      // Sources that still hold the buffer let it go first.
      for (VoiceEntry& v : m_aVoices) {
        if (v.streaming) continue;
        ALint attached = 0;
        alGetSourcei(v.source, AL_BUFFER, &attached);
        if (static_cast<ALuint>(attached) != entry.buffer) continue;
        alSourceStop(v.source);
        alSourcei(v.source, AL_BUFFER, 0);
        v.started = false;
      }
      alDeleteBuffers(1, &entry.buffer);
      ClearErrors();
    }
    m_uBytesInUse -= entry.bytes;
    // Emptied, not erased: other sounds keep their index into this vector, and WholeBufferLocked
    // reuses the entry.
    entry = BufferEntry{};
  }
  sound->m_iBuffer = -1;
  sound->m_pDevice.store(nullptr);
  m_aSounds.erase(sound);
}

void DeviceAL::SetVoicePosition(int32_t voice, const float* position) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_pContext || !ValidVoice(voice) || !position) return;
  alSource3f(m_aVoices[voice].source, AL_POSITION, position[0], position[1], position[2]);
  ClearErrors();
}

void DeviceAL::SetListenerPosition(const float* position) {
  if (!m_pContext || !position) return;
  alListener3f(AL_POSITION, position[0], position[1], position[2]);
  ClearErrors();
}

void DeviceAL::SetListenerOrientation(const float* at, const float* up) {
  if (!m_pContext || !at || !up) return;
  const ALfloat orientation[6] = {at[0], at[1], at[2], up[0], up[1], up[2]};
  alListenerfv(AL_ORIENTATION, orientation);
  ClearErrors();
}

// Null pointers are passed over. The stream count includes idle slots, whose bytes are still
// charged, while the buffer count takes in just the entries that have a sound.
void DeviceAL::GetStats(uint32_t* voices, uint32_t* streams, uint32_t* buffers, uint32_t* bytes) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (voices) *voices = static_cast<uint32_t>(m_aVoices.size());
  if (streams) *streams = static_cast<uint32_t>(m_aStreams.size());
  if (buffers) {
    uint32_t live = 0;
    for (const BufferEntry& entry : m_aBuffers) live += entry.sound ? 1 : 0;
    *buffers = live;
  }
  if (bytes) *bytes = m_uBytesInUse;
}

// ---------------------------------------------------------------------------
// Audio

Audio::Audio(IDevice* device, uint32_t budget, uint32_t maxSources, bool runThread) : m_pDevice(device) {
  m_bOpen = m_pDevice && m_pDevice->Init(budget, maxSources);
  if (m_bOpen && runThread) {
    m_bRunning.store(true);
    m_Thread = std::thread(&Audio::ThreadMain, this);
  }
}

Audio::~Audio() {
  m_bRunning.store(false);
  // The device must outlive the thread's last pass.
  if (m_Thread.joinable()) m_Thread.join();
  if (m_pDevice) {
    m_pDevice->Shutdown();
    delete m_pDevice;
  }
}

void Audio::ThreadMain() {
  // Above normal: one nice step under the thread's own; without the right to
  // it (no privilege, RLIMIT_NICE) the thread runs at normal priority.
  const int id = static_cast<int>(::syscall(SYS_gettid));
  // -1 is also a valid nice value, so errno has to tell a failure apart and must be cleared first.
  // From nice 0 the thread goes to -1.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(id));
  const bool raised = errno == 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice - 1) == 0;
  m_iThreadId.store(id);
  m_iPriorityRaised.store(raised ? 1 : -1);
  m_pDevice->ThreadStart();
  while (m_bRunning.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(PERIOD_MS));
    m_pDevice->UpdateStreams();
  }
  m_pDevice->ThreadEnd();
}

}  // namespace PAudio
