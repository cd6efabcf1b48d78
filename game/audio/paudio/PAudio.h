// PAudio: a small audio library of its own, over OpenAL and vorbisfile, with
// no engine types. Sounds are Ogg Vorbis files decoded on demand: whole into
// one device buffer (up to 0x7ffff PCM bytes, on its first play) or streamed
// through two 64 KiB buffers that the audio thread refills every 10 ms.
// Voices are OpenAL sources, small integers handed out by the device; -1
// stands for none, and every operation given -1 does nothing.
//
// Files are read through five replaceable operations (SetFileOperations);
// they are also the vorbisfile callbacks of every decoder the layer opens.
//
// Locks: the device lock guards the tables; the audio thread takes only it.
// A sound's own lock guards its decoder and is taken after the device lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

typedef struct ALCdevice_struct ALCdevice;
typedef struct ALCcontext_struct ALCcontext;

namespace PAudio {

struct FileOperations {
  void* (*open)(const char* name);                                 // null on failure
  size_t (*read)(void* buffer, size_t size, size_t count, void* handle);  // items read
  int (*seek)(void* handle, int64_t offset, int origin);          // -1 on failure
  int (*close)(void* handle);
  long (*tell)(void* handle);
};

// The C library's fopen ("rb"), fread, fseek, fclose and ftell.
FileOperations DefaultFileOperations();
void SetFileOperations(const FileOperations& operations);
FileOperations GetFileOperations();

// Where a sound's damaged data is reported (one line per sound, naming its file);
// null reports nothing. Called with a sound's lock held, on any thread.
using ReportFunction = void (*)(const char* text);
void SetReportFunction(ReportFunction report);

class DeviceAL;

class Sound {
 public:
  // Above this many PCM bytes a sound streams.
  static constexpr uint32_t WHOLE_MAX = 0x7ffff;
  enum Flags : uint8_t { FLAG_STREAMED = 1, FLAG_STEREO = 2 };

  explicit Sound(const std::string& name);
  // Closes the decoder; a device that holds a buffer of the sound frees it.
  virtual ~Sound();

  // True when the decoder is open or could be opened.
  bool Open();
  // Decodes 16-bit signed little-endian samples; answers the bytes written.
  // A decoding error closes the decoder and answers what came before it.
  uint32_t ReadPCM(void* buffer, uint32_t bytes);
  void Rewind();
  // Seconds; opens the sound when needed; 0 when it does not open.
  float GetLength();
  void Close();

  const std::string& GetName() const { return m_sName; }
  bool IsStreamed() const { return (m_uFlags & FLAG_STREAMED) != 0; }
  bool IsStereo() const { return (m_uFlags & FLAG_STEREO) != 0; }
  uint32_t GetSampleRate() const { return m_uSampleRate; }
  uint32_t GetSize() const { return m_uSize; }
  int32_t GetBufferIndex() const { return m_iBuffer; }
  int32_t GetVoice() const { return m_iVoice; }
  // Why the last Open failed ("" after a success).
  std::string GetError();

 private:
  friend class DeviceAL;
  bool OpenLocked();
  void CloseLocked();
  uint32_t ReadLocked(void* buffer, uint32_t bytes);
  // Reports the damage once for the sound's life.
  void ReportDamage(const char* what);
  // Whether the file's last page is cut short or is not marked as the stream's end.
  bool EndIsCut(const FileOperations& files);
  bool m_bDamageReported = false;

  std::mutex m_lock;
  void* m_pDecoder = nullptr;  // OggVorbis_File
  void* m_pFile = nullptr;
  FileOperations m_Files{};
  uint8_t m_uFlags = 0;
  uint32_t m_uSampleRate = 0;
  uint32_t m_uSize = 0;
  std::string m_sName;
  std::string m_sError;
  int32_t m_iBuffer = -1;
  int32_t m_iVoice = -1;
  std::atomic<DeviceAL*> m_pDevice{nullptr};
};

class IDevice {
 public:
  virtual ~IDevice() = default;
  // Byte budget of decoded audio in device buffers, and the most voices.
  virtual bool Init(uint32_t budget, uint32_t maxSources) = 0;
  virtual void Shutdown() = 0;
  // The voice starts at gain and pitch: no stretch of it is mixed louder or
  // faster. At pitch 0 it starts paused, none of it mixed before its resume.
  virtual int32_t CreateVoice(Sound* sound, float gain = 1.0f, float pitch = 1.0f) = 0;
  // position null: not positioned (follows the listener).
  virtual int32_t CreateVoice3D(Sound* sound, const float* position, float rolloff, float gain = 1.0f,
                                float pitch = 1.0f) = 0;
  virtual void StopVoice(int32_t voice) = 0;
  virtual void SetLooping(int32_t voice, bool loop) = 0;
  virtual bool IsPlaying(int32_t voice) = 0;
  virtual bool IsPaused(int32_t voice) = 0;
  virtual void SetVolume(int32_t voice, float gain) = 0;
  virtual void SetPitch(int32_t voice, float pitch) = 0;
  virtual void SetRolloff(int32_t voice, float factor) = 0;
  virtual void PauseVoice(int32_t voice, bool pause) = 0;
  virtual void ThreadStart() = 0;
  virtual void UpdateStreams() = 0;
  virtual void ThreadEnd() = 0;
  virtual void ReleaseAll() = 0;
  virtual void SetVoicePosition(int32_t voice, const float* position) = 0;
  virtual void SetListenerPosition(const float* position) = 0;
  virtual void SetListenerOrientation(const float* at, const float* up) = 0;
  virtual void GetStats(uint32_t* voices, uint32_t* streams, uint32_t* buffers, uint32_t* bytes) = 0;
};

class DeviceAL : public IDevice {
 public:
  static constexpr uint32_t STREAM_BUFFER_BYTES = 0x10000;
  static constexpr uint32_t STREAM_SLOT_BYTES = 2 * STREAM_BUFFER_BYTES;
  // The listener's gain: -6 dB of room over the mix at the output.
  static constexpr float OUTPUT_HEADROOM = 0.5f;

  // Opens OpenAL's default device at Init; or adopts a device and context
  // made by the caller (a loopback device, say), which Shutdown then closes.
  DeviceAL();
  DeviceAL(ALCdevice* device, ALCcontext* context);
  ~DeviceAL() override;

  bool Init(uint32_t budget, uint32_t maxSources) override;
  void Shutdown() override;
  int32_t CreateVoice(Sound* sound, float gain = 1.0f, float pitch = 1.0f) override;
  int32_t CreateVoice3D(Sound* sound, const float* position, float rolloff, float gain = 1.0f,
                        float pitch = 1.0f) override;
  void StopVoice(int32_t voice) override;
  void SetLooping(int32_t voice, bool loop) override;
  bool IsPlaying(int32_t voice) override;
  bool IsPaused(int32_t voice) override;
  void SetVolume(int32_t voice, float gain) override;
  void SetPitch(int32_t voice, float pitch) override;
  void SetRolloff(int32_t voice, float factor) override;
  void PauseVoice(int32_t voice, bool pause) override;
  void ThreadStart() override {}
  void UpdateStreams() override;
  void ThreadEnd() override {}
  void ReleaseAll() override;
  void SetVoicePosition(int32_t voice, const float* position) override;
  void SetListenerPosition(const float* position) override;
  void SetListenerOrientation(const float* at, const float* up) override;
  void GetStats(uint32_t* voices, uint32_t* streams, uint32_t* buffers, uint32_t* bytes) override;

  // Why Init failed.
  const std::string& GetError() const { return m_sError; }
  bool IsOpen() const { return m_pContext != nullptr; }
  // A sound going away: its stream stops, its buffer is freed.
  void ForgetSound(Sound* sound);

 private:
  struct BufferEntry {
    uint32_t buffer = 0;
    uint32_t bytes = 0;
    Sound* sound = nullptr;
  };
  struct VoiceEntry {
    uint32_t source = 0;
    bool loop = false;
    bool streaming = false;
    // Started by the device and not stopped by it since: sounding, paused, or
    // (not looping) ended on its own. Otherwise the source is known to be free.
    bool started = false;
  };
  struct StreamSlot {
    uint32_t buffers[2] = {0, 0};
    bool queued[2] = {false, false};
    uint32_t source = 0;
    Sound* sound = nullptr;
    bool ended = false;
  };

  bool ValidVoice(int32_t voice) const { return voice >= 0 && static_cast<size_t>(voice) < m_aVoices.size(); }
  int32_t FindVoiceLocked();
  bool StartStreamLocked(Sound* sound, int32_t voice, float gain, float pitch);
  void StartSourceLocked(uint32_t source, float gain, float pitch);
  void StopStreamLocked(StreamSlot& slot);
  // Refills the slot's processed buffers; false when nothing more comes.
  void RefillLocked(StreamSlot& slot);
  int32_t WholeBufferLocked(Sound* sound);

  ALCdevice* m_pDevice = nullptr;
  ALCcontext* m_pContext = nullptr;
  std::vector<BufferEntry> m_aBuffers;
  std::vector<VoiceEntry> m_aVoices;
  std::vector<StreamSlot> m_aStreams;
  // Every sound that points at this device (a buffer or a stream, now or
  // before): each lets go of it when the device shuts down.
  std::unordered_set<Sound*> m_aSounds;
  uint32_t m_uBytesInUse = 0;
  uint32_t m_uBudget = 0;
  uint32_t m_uMaxSources = 0;
  std::recursive_mutex m_lock;
  std::vector<uint8_t> m_aStartScratch;
  std::vector<uint8_t> m_aRefillScratch;
  std::string m_sError;
};

class Audio {
 public:
  static constexpr int PERIOD_MS = 10;

  // Initialises the device with the two limits and, when it opened and
  // runThread is set, starts the audio thread. Owns the device.
  Audio(IDevice* device, uint32_t budget, uint32_t maxSources, bool runThread = true);
  // Ends the thread and waits for it, then shuts the device down and deletes it.
  virtual ~Audio();

  IDevice* GetDevice() const { return m_pDevice; }
  bool IsOpen() const { return m_bOpen; }
  bool IsRunning() const { return m_bRunning.load(); }
  // The audio thread asks for a priority above normal: one nice step under
  // the process's, where the system allows it. 0 until the thread has asked,
  // then 1 when it got it, -1 when it runs at normal priority.
  int ThreadPriorityRaised() const { return m_iPriorityRaised.load(); }
  // The audio thread's system thread id, 0 until it runs.
  int ThreadId() const { return m_iThreadId.load(); }

 private:
  void ThreadMain();

  IDevice* m_pDevice;
  bool m_bOpen = false;
  std::atomic<bool> m_bRunning{false};
  std::atomic<int> m_iPriorityRaised{0};
  std::atomic<int> m_iThreadId{0};
  std::thread m_Thread;
};

}  // namespace PAudio
