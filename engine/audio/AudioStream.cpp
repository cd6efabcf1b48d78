/*
 * Turns Ogg Vorbis and WAV files into PCM kept in the base class's buffer, format, rate and size.
 * Each load first drops the old sound, so a failed one leaves a size of 0. A WAV image is parsed
 * and its samples copied out at once. An Ogg image, from a file or from memory, goes through
 * vorbisfile by way of in-memory callbacks: a short sound is decoded whole and its decoder closed,
 * while a long one keeps decoder and image open for Read, Seek and IsAtEnd.
 */
#include "engine/audio/AudioStream.h"

#include <vorbis/vorbisfile.h>

#include <cstdlib>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/resources/filesystem/File.h"
#include "engine/resources/filesystem/FileSystem.h"

namespace Corvane {

namespace {

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Assembles little-endian bytes one by one, so neither host byte order nor alignment matters: 44
// AC 00 00 gives 0xAC44 = 44100. The casts keep the shift by 24 out of signed overflow.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Treats an empty file like a missing one. The caller owns a non-null result and must call Delete
// on it.
File* OpenWhole(const char* path) {
  FileSystem* files = FileSystem::Get();
  File* file = files ? files->Open(path, 0) : nullptr;
  if (file && file->GetDataSize() == 0) {
    file->Delete();
    file = nullptr;
  }
  return file;
}

// The vorbisfile callbacks read an in-memory image.
struct MemorySource {
  const uint8_t* data;
  int64_t size;
  int64_t* pos;
};

// Works like fread: the request is cut to the bytes left, and 0 at the end tells vorbisfile that
// the data is over.
size_t MemoryRead(void* out, size_t size, size_t count, void* source) {
  auto* s = static_cast<MemorySource*>(source);
  if (size == 0) return 0;
  const int64_t left = s->size - *s->pos;
  int64_t bytes = static_cast<int64_t>(size * count);
  if (bytes > left) bytes = left;
  if (bytes <= 0) return 0;
  std::memcpy(out, s->data + *s->pos, static_cast<size_t>(bytes));
  *s->pos += bytes;
  return static_cast<size_t>(bytes) / size;
}

int MemorySeek(void* source, ogg_int64_t offset, int origin) {
  auto* s = static_cast<MemorySource*>(source);
  int64_t target = offset;
  if (origin == SEEK_CUR) target += *s->pos;
  if (origin == SEEK_END) target += s->size;
  // A target equal to the size is allowed, since vorbisfile seeks to the end to learn the length.
  // A refused seek leaves the position as it was.
  if (target < 0 || target > s->size) return -1;
  *s->pos = target;
  return 0;
}

int MemoryClose(void*) { return 0; }
long MemoryTell(void* source) { return static_cast<long>(*static_cast<MemorySource*>(source)->pos); }

// Lives on the heap and must not move: vorbisfile keeps the address of source for its callbacks.
struct OggState {
  OggVorbis_File vf;
  MemorySource source;
};

}  // namespace

// ---------------------------------------------------------------------------
// IAudioStream

IAudioStream::IAudioStream() = default;
IAudioStream::~IAudioStream() { FreeData(); }

// Leaves m_uSize alone, so callers reset it themselves.
void IAudioStream::FreeData() {
  std::free(m_pData);
  m_pData = nullptr;
}

uint8_t* IAudioStream::TakeData() {
  uint8_t* data = m_pData;
  m_pData = nullptr;
  return data;
}

// For 44100 Hz, 16-bit stereo, per is 176400, so 352800 bytes last 2 seconds. A streamed sound
// works too, because its m_uSize is the full decoded length.
float IAudioStream::GetLength() const {
  const uint32_t channels = (m_uFormat & FORMAT_STEREO) ? 2 : 1;
  const uint32_t bytes = (m_uFormat & FORMAT_16BIT) ? 2 : 1;
  const double per = static_cast<double>(m_uSampleRate) * channels * bytes;
  return per > 0.0 ? static_cast<float>(m_uSize / per) : 0.0f;
}

// ---------------------------------------------------------------------------
// IAudioStreamOGG

IAudioStreamOGG::IAudioStreamOGG() = default;
IAudioStreamOGG::~IAudioStreamOGG() { CloseDecoder(); }

bool IAudioStreamOGG::CanLoad(const char* name) const {
  return name && (std::strstr(name, ".ogg") || std::strstr(name, ".OGG"));
}

// The decoder is cleared before the file and memory image it reads from are released; MemoryClose
// does nothing because those bytes are owned here. Calling it twice does no harm.
void IAudioStreamOGG::CloseDecoder() {
  if (m_pDecoder) {
    auto* state = static_cast<OggState*>(m_pDecoder);
    ov_clear(&state->vf);
    delete state;
    m_pDecoder = nullptr;
  }
  if (m_pFile) {
    m_pFile->Delete();
    m_pFile = nullptr;
  }
  m_sMemory.clear();
  m_iMemoryPos = 0;
  m_bAtEnd = false;
}

bool IAudioStreamOGG::Load(const char* path) {
  FreeData();
  CloseDecoder();
  m_uSize = 0;
  m_bStreamed = false;
  if (!path) path = "";
  m_pFile = OpenWhole(path);
  if (!m_pFile) {
    CV_LOG(LOG_ERROR, "Corvane::IAudioStreamOGG::Load(90)->ERROR: %s", "File not found: %s", path);
    return false;
  }
  return OpenDecoder(path);
}

bool IAudioStreamOGG::LoadMemory(const void* data, uint32_t size, const char* name) {
  FreeData();
  CloseDecoder();
  m_uSize = 0;
  m_bStreamed = false;
  // Must follow CloseDecoder, which empties m_sMemory and nulls m_pFile; the null file is what
  // makes OpenDecoder read from memory.
  m_sMemory.assign(static_cast<const char*>(data), size);
  return OpenDecoder(name ? name : "");
}

bool IAudioStreamOGG::OpenDecoder(const char* path) {
  auto* state = new OggState();
  m_iMemoryPos = 0;
  if (m_pFile) {
    state->source = {m_pFile->GetData(), m_pFile->GetDataSize(), &m_iMemoryPos};
  } else {
    state->source = {reinterpret_cast<const uint8_t*>(m_sMemory.data()), static_cast<int64_t>(m_sMemory.size()),
                     &m_iMemoryPos};
  }
  const ov_callbacks callbacks = {MemoryRead, MemorySeek, MemoryClose, MemoryTell};
  bool ok = ov_open_callbacks(&state->source, &state->vf, nullptr, 0, callbacks) == 0;
  if (!ok) {
    // After a failed open vorbisfile has already cleaned up, so the state is deleted without
    // ov_clear.
    delete state;
  } else {
    m_pDecoder = state;
  }
  vorbis_info* info = ok ? ov_info(&state->vf, -1) : nullptr;
  const ogg_int64_t samples = ok ? ov_pcm_total(&state->vf, -1) : 0;
  // The byte count must fit in 31 bits, which for 44100 Hz stereo is about 3.4 hours. An unknown
  // length comes back negative and is refused as well.
  if (!info || samples <= 0 || info->channels <= 0 || info->rate <= 0 ||
      samples * info->channels * 2 > static_cast<ogg_int64_t>(0x7fffffff)) {
    CV_LOG(LOG_ERROR, "Corvane::IAudioStreamOGG::Load(121)->ERROR: %s", "Invalid ogg file: %s", path);
    CloseDecoder();
    return false;
  }
  ov_raw_seek(&state->vf, 0);
  m_uFormat = info->channels == 1 ? FORMAT_16BIT : (FORMAT_16BIT | FORMAT_STEREO);
  m_uSampleRate = static_cast<uint32_t>(info->rate);
  // Decoded as mono or stereo: more channels are read as their first two.
  const uint32_t channels = info->channels == 1 ? 1 : 2;
  const uint32_t size = static_cast<uint32_t>(samples * channels * 2);
  // Read delivers the interleaved samples of all channels, and the format flags can tell only mono
  // from stereo, so more than two channels are refused.
  if (info->channels > 2) {
    CV_LOG(LOG_ERROR, "Corvane::IAudioStreamOGG::Load(121)->ERROR: %s", "Invalid ogg file: %s", path);
    CloseDecoder();
    return false;
  }
  m_uSize = size;
  // The limit is 1048576 bytes, about 5.9 seconds of 44100 Hz stereo. Above it m_pData stays null
  // and the decoder stays open for Read.
  if (size > STREAM_ABOVE) {
    m_bStreamed = true;
    return true;
  }
  m_pData = static_cast<uint8_t*>(std::malloc(size));
  if (!m_pData) {
    CloseDecoder();
    m_uSize = 0;
    return false;
  }
  const uint32_t got = Read(size, m_pData);
  // A decode error keeps what was decoded.
  if (got < size) std::memset(m_pData + got, 0, size - got);
  if (got == 0) {
    FreeData();
    m_uSize = 0;
  } else {
    // Counts just the bytes decoded, so the zeroed tail is not part of the sound.
    m_uSize = got;
  }
  CloseDecoder();
  return m_uSize > 0;
}

// Loops because ov_read may return far less than asked. The result is signed 16-bit little-endian
// PCM. A short count means the end, which sets m_bAtEnd, or a decode error, which does not.
uint32_t IAudioStreamOGG::Read(uint32_t bytes, void* buffer) {
  if (!m_pDecoder || !buffer) return 0;
  auto* state = static_cast<OggState*>(m_pDecoder);
  uint32_t done = 0;
  int section = 0;
  while (done < bytes) {
    const long n = ov_read(&state->vf, static_cast<char*>(buffer) + done, static_cast<int>(bytes - done), 0, 2, 1,
                           &section);
    if (n == 0) {
      m_bAtEnd = true;
      break;
    }
    if (n < 0) {
      CV_LOG(LOG_ERROR, "ERROR: %s", "ogg error");
      return done;
    }
    done += static_cast<uint32_t>(n);
  }
  return done;
}

// The position counts bytes of the compressed stream, not of PCM. The end flag is cleared first,
// or IsAtEnd would stay true after a rewind.
int32_t IAudioStreamOGG::Seek(int64_t position) {
  if (!m_pDecoder) return -1;
  m_bAtEnd = false;
  return ov_raw_seek(&static_cast<OggState*>(m_pDecoder)->vf, position);
}

bool IAudioStreamOGG::IsAtEnd() {
  if (!m_pDecoder) return true;
  auto* state = static_cast<OggState*>(m_pDecoder);
  // The raw position past the last page need not equal the raw length:
  // the end is where the decoder said so.
  return m_bAtEnd || ov_raw_tell(&state->vf) == ov_raw_total(&state->vf, -1);
}

// ---------------------------------------------------------------------------
// IAudioStreamWAV

IAudioStreamWAV::IAudioStreamWAV() = default;
IAudioStreamWAV::~IAudioStreamWAV() = default;

bool IAudioStreamWAV::CanLoad(const char* name) const {
  return name && (std::strstr(name, ".wav") || std::strstr(name, ".WAV"));
}

bool IAudioStreamWAV::Load(const char* path) {
  FreeData();
  m_uSize = 0;
  if (!path) path = "";
  File* file = OpenWhole(path);
  if (!file) {
    CV_LOG(LOG_ERROR, "Corvane::IAudioStreamWAV::Load(45)->ERROR: %s", "File not found: %s", path);
    return false;
  }
  std::string error;
  const bool ok = Parse(file->GetData(), file->GetDataSize(), &error);
  // Parse has copied the samples, so the file can go before the result is reported.
  file->Delete();
  if (!ok) CV_LOG(LOG_ERROR, "Corvane::IAudioStreamWAV::Load(52)->ERROR: %s", "%s: bad WAV (%s)", path, error.c_str());
  return ok;
}

bool IAudioStreamWAV::Parse(const uint8_t* bytes, uint32_t size, std::string* error) {
  FreeData();
  m_uSize = 0;
  m_uFormat = 0;
  m_uSampleRate = 0;
  auto fail = [&](const char* reason) {
    if (error) *error = reason;
    return false;
  };
  // The smallest layout: 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header.
  if (!bytes || size < 44) return fail("shorter than 44 bytes");
  if (std::memcmp(bytes, "RIFF", 4) != 0) return fail("Invalid wav file");
  bool haveFormat = false;
  uint16_t channels = 0, bits = 0;
  uint32_t rate = 0;
  uint64_t at = 12;
  // Unknown chunks are skipped: one at 36 with 5 bytes leads to 36 + 8 + 5 + 1 = 50. The 64-bit
  // offset keeps a huge length from wrapping round and passing the bounds checks.
  while (at + 8 <= size) {
    const uint8_t* chunk = bytes + at;
    const uint32_t length = ReadU32(chunk + 4);
    const uint64_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || body + 16 > size) return fail("format chunk past the end");
      if (ReadU16(bytes + body) != 1) return fail("Invalid wav format");
      channels = ReadU16(bytes + body + 2);
      rate = ReadU32(bytes + body + 4);
      bits = ReadU16(bytes + body + 14);
      if (channels == 0) return fail("0 channels");
      if (rate == 0) return fail("0 sample rate");
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return fail("data before the format chunk");
      if (body + length > size) return fail("data past the end");
      m_uFormat = static_cast<uint16_t>((channels == 2 ? FORMAT_STEREO : 0) | (bits == 16 ? FORMAT_16BIT : 0));
      m_uSampleRate = rate;
      // An empty data chunk succeeds without a buffer; malloc(0) may return null and would look
      // like running out of memory.
      if (length > 0) {
        m_pData = static_cast<uint8_t*>(std::malloc(length));
        if (!m_pData) return fail("out of memory");
        std::memcpy(m_pData, bytes + body, length);
      }
      m_uSize = length;
      return true;
    }
    // Chunks are padded to an even length.
    at = body + length + (length & 1);
  }
  return fail("no data chunk");
}

}  // namespace Corvane
