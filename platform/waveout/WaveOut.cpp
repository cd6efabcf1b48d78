/*
 * Streams PCM blocks through one OpenAL source: Open checks the format and makes the source, Write
 * wraps each block in a buffer of its own and queues it, and Close undoes both. m_aBuffers mirrors
 * the source's queue, oldest first, and Recycle trims the two together before anything is counted
 * or added. A device opened here is also registered for closing at process exit until Close takes
 * it back.
 */
#include "platform/waveout/WaveOut.h"

#include "platform/waveout/OpenALExit.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>

namespace Platform {

WaveOut::~WaveOut() { Close(); }

bool WaveOut::Open(const WaveFormat& format) {
  Close();
  const bool stereo = format.channels == 2;
  if ((format.channels != 1 && !stereo) || (format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
      format.sampleRate == 0)
    return false;
  if (!alcGetCurrentContext()) {
    ALCdevice* device = alcOpenDevice(nullptr);
    ALCcontext* context = device ? alcCreateContext(device, nullptr) : nullptr;
    if (!context) {
      if (device) alcCloseDevice(device);
      return false;
    }
    alcMakeContextCurrent(context);
    m_pOwnDevice = device;
    m_pOwnContext = context;
    CloseAtExit(device, context);
  }
  // Drops an error left by earlier OpenAL calls, so the check below judges alGenSources alone.
  alGetError();
  ALuint source = 0;
  alGenSources(1, &source);
  if (alGetError() != AL_NO_ERROR || source == 0) {
    // m_uSource is still 0 here, so this releases just the device and context opened above, if
    // there were any.
    Close();
    return false;
  }
  // Held at the listener with no rolloff, the sound keeps its volume wherever the game moves the
  // listener.
  alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
  alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
  alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
  m_uSource = source;
  m_Format = format;
  m_iFormat = stereo ? (format.bitsPerSample == 16 ? AL_FORMAT_STEREO16 : AL_FORMAT_STEREO8)
                     : (format.bitsPerSample == 16 ? AL_FORMAT_MONO16 : AL_FORMAT_MONO8);
  return true;
}

void WaveOut::Recycle() {
  ALint processed = 0;
  alGetSourcei(m_uSource, AL_BUFFERS_PROCESSED, &processed);
  while (processed-- > 0) {
    ALuint done = 0;
    alSourceUnqueueBuffers(m_uSource, 1, &done);
    m_aBuffers.erase(std::remove(m_aBuffers.begin(), m_aBuffers.end(), done), m_aBuffers.end());
    alDeleteBuffers(1, &done);
  }
}

bool WaveOut::Write(const void* data, uint32_t bytes) {
  if (!m_uSource || !data || bytes == 0) return false;
  // Stereo 16-bit gives 2 * 2 = 4 bytes a frame, so a block of 6 bytes is refused.
  const uint32_t frame = m_Format.channels * (m_Format.bitsPerSample / 8);
  if (bytes % frame != 0) return false;
  Recycle();
  alGetError();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, m_iFormat, data, static_cast<ALsizei>(bytes), static_cast<ALsizei>(m_Format.sampleRate));
  alSourceQueueBuffers(m_uSource, 1, &buffer);
  if (alGetError() != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    return false;
  }
  m_aBuffers.push_back(buffer);
  // A source that ran dry starts again with the new block.
  ALint state = AL_INITIAL;
  alGetSourcei(m_uSource, AL_SOURCE_STATE, &state);
  if (state != AL_PLAYING) alSourcePlay(m_uSource);
  return true;
}

uint32_t WaveOut::GetPending() {
  if (!m_uSource) return 0;
  Recycle();
  return static_cast<uint32_t>(m_aBuffers.size());
}

uint32_t WaveOut::GetPendingMs() {
  if (!m_uSource) return 0;
  Recycle();
  uint64_t bytes = 0;
  for (ALuint buffer : m_aBuffers) {
    ALint size = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    bytes += static_cast<uint64_t>(std::max(size, 0));
  }
  // For mono 16-bit at 11025 Hz, 22050 bytes are 11025 frames; with 2205 played, 8820 * 1000 /
  // 11025 leaves 800 ms.
  const uint64_t frames = bytes / (m_Format.channels * (m_Format.bitsPerSample / 8));
  // The offset counts from the first block still queued: the one playing.
  ALint offset = 0;
  alGetSourcei(m_uSource, AL_SAMPLE_OFFSET, &offset);
  const uint64_t played = std::min<uint64_t>(frames, static_cast<uint64_t>(std::max(offset, 0)));
  return static_cast<uint32_t>((frames - played) * 1000u / m_Format.sampleRate);
}

void WaveOut::Close() {
  if (m_uSource) {
    // The reset: stopped at once, every queued block let go.
    alSourceStop(m_uSource);
    // OpenAL refuses to delete a buffer still attached to a source, so the queue is detached
    // before the buffers go.
    alSourcei(m_uSource, AL_BUFFER, 0);
    alDeleteSources(1, &m_uSource);
    if (!m_aBuffers.empty()) alDeleteBuffers(static_cast<ALsizei>(m_aBuffers.size()), m_aBuffers.data());
    m_aBuffers.clear();
    m_uSource = 0;
    alGetError();
  }
  if (m_pOwnContext) {
    // Must come before the device closes, or the exit handler could close it a second time.
    ForgetAtExit(static_cast<ALCdevice*>(m_pOwnDevice));
    if (alcGetCurrentContext() == m_pOwnContext) alcMakeContextCurrent(nullptr);
    alcDestroyContext(static_cast<ALCcontext*>(m_pOwnContext));
    alcCloseDevice(static_cast<ALCdevice*>(m_pOwnDevice));
    m_pOwnContext = nullptr;
    m_pOwnDevice = nullptr;
  }
}

}  // namespace Platform
