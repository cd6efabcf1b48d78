// The engine's own sound back end, directly over OpenAL: sounds decode
// through the stream decoders (LoadStream), voices are handles mapped onto a
// fixed pool of 31 sources with priorities and stealing, and sounds above
// 1 MiB of PCM stream through two buffers that a thread of the manager
// refills every 16 ms. The program files the game's back end in its place.
//
// Locks: the manager lock, then the audio lock (one for this back end).
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/audio/Sound.h"

typedef struct ALCdevice_struct ALCdevice;
typedef struct ALCcontext_struct ALCcontext;

namespace Corvane {

class IAudioStream;
class SoundAL;

// Reads OpenAL's error state and logs a known error; true when there was none.
bool alCheckError();

class SoundManagerAL : public SoundManager {
  CV_CLASS(SoundManagerAL, SoundManager)

 public:
  static constexpr int32_t HANDLE_COUNT = 256;
  static constexpr int32_t SOURCE_COUNT = 32;
  static constexpr int32_t STREAM_PRIORITY = 100000;
  static constexpr uint32_t STREAM_BLOCK = 0x10000;
  static constexpr int STREAM_PERIOD_MS = 16;
  // More voices than this asked for at once is reported by Update.
  static constexpr int32_t ACTIVE_SOURCE_LIMIT = 256;

  SoundManagerAL();
  ~SoundManagerAL() override;

  static SoundManagerAL* Get();

  const char* GetClassName() const override { return "SoundManagerAL"; }
  void onCreate() override;
  void onPreUninit() override;
  void Update() override;
  void Uninit() override;

  // Handles: 0 is none. Allocation takes a free source, else steals the
  // first whose handle's priority is at most this one; else none (slot 0).
  int32_t AllocateHandle(int32_t priority);
  void ReleaseHandle(int32_t handle);
  // The OpenAL source behind a handle (slot 0's for a handle without one).
  uint32_t GetSource(int32_t handle) const;
  int32_t GetSourceSlot(int32_t handle) const;
  // AL_SOURCE_STATE; stopped for a handle without a source of its own.
  int32_t GetHandleState(int32_t handle) const;
  // Voices asked for: handles in use, and those refused since the last Update for want of a free handle.
  int32_t GetActiveSourceCount() const { return m_iActiveSources + m_iRefusedSources; }

  void AddStream(SoundAL* sound);
  // Tries the manager lock for 1 ms; true when the sound left the list.
  bool TryRemoveStream(SoundAL* sound);
  // One pass of the streaming thread.
  void RefillStreams();
  float GetAppliedTimeFactor() const { return m_fTimeFactor; }
  bool IsOpen() const { return m_pContext != nullptr; }

  // Tests: a device and context (a loopback device, say) that the next
  // OpenDevice adopts instead of opening the default device; and whether the
  // streaming thread runs.
  static void SetDevice(ALCdevice* device, ALCcontext* context);
  static void SetRunStreamThread(bool run);

 protected:
  void OpenDevice() override;
  void CloseDevice();
  void ThreadMain();

  struct Handle {
    bool bInUse = false;
    int32_t iSlot = 0;
    int32_t iPriority = 0;
  };
  struct SourceSlot {
    bool bInUse = false;
    uint32_t uSource = 0;
    int32_t iHandle = 0;
  };

  ALCdevice* m_pDevice = nullptr;
  ALCcontext* m_pContext = nullptr;
  std::vector<SoundAL*> m_aStreams;
  Handle m_aHandles[HANDLE_COUNT];
  SourceSlot m_aSources[SOURCE_COUNT];
  std::atomic<bool> m_bRunning{false};
  std::thread m_Thread;
  float m_fTimeFactor = 1.0f;
  float m_fRolloff = 1.0f;
  int32_t m_iActiveSources = 0;
  int32_t m_iRefusedSources = 0;
};

class SoundAL : public Sound {
  CV_CLASS(SoundAL, Sound)
  CV_MASTER(SoundAL)

 public:
  SoundAL();
  ~SoundAL() override;

  const char* GetClassName() const override { return "SoundAL"; }
  bool onLoad() override;
  void onUnload() override;
  void Update() override;
  bool CanDelete() override;

  void Play(bool loop) override;
  void Play3D(const Vector3& position, bool loop) override;
  void PlayInstance(SoundInstance* instance, bool loop) override;
  void Stop() override;
  void Pause() override;
  void PauseInstance(SoundInstance* instance) override;
  void StopInstance(SoundInstance* instance, float fade) override;
  void ApplySpeed() override;
  void ApplyRolloff() override;
  float GetLength() override;
  void ApplyVolume() override;

  // Starts a voice at the sound's gain times volume; answers its handle or 0.
  int32_t StartVoice(const Vector3* position, bool loop, float volume = 1.0f);
  // Streaming thread, manager lock held.
  void RefillStream();
  std::vector<int32_t> GetVoices();
  int32_t GetStreamHandle() const { return m_iStreamHandle; }
  bool IsSoundPlaying() const { return m_bPlaying; }
  IAudioStream* GetStream() const { return m_pStream; }
  bool IsStereo() const;

 private:
  bool ParkUntilLoaded(const Vector3* position, SoundInstance* instance, bool loop);
  // Caller holds the audio lock.
  void TuneLocked(int32_t handle, float gain);
  // Plays a tuned source; while the time factor is 0 it stays paused, a
  // fresh one at its first sample.
  void PlayLocked(uint32_t source, bool fresh, float gain);
  void StopLocked();
  void LeaveStreamList();
  void FreeStream();

  std::vector<int32_t> m_aVoices;
  IAudioStream* m_pStream = nullptr;
  uint32_t m_uBuffer = 0;
  uint32_t m_auStreamBuffers[2] = {0, 0};
  int32_t m_iStreamHandle = 0;
  bool m_bPlaying = false;
  bool m_bStreamPaused = false;
  bool m_bStreamLoop = false;
  bool m_bLeaving = false;

  friend class SoundManagerAL;
};

class SoundInstanceAL : public SoundInstance {
  CV_CLASS(SoundInstanceAL, SoundInstance)
  CV_MASTER(SoundInstanceAL)

 public:
  const char* GetClassName() const override { return "SoundInstanceAL"; }
  void Update() override;
  bool IsPlaying() override { return m_iHandle != 0; }
  void ApplyVolume() override;

  int32_t GetHandle() const { return m_iHandle; }

 private:
  int32_t m_iHandle = 0;
  bool m_bPaused = false;

  friend class SoundAL;
};

}  // namespace Corvane
