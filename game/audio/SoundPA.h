// The game's sound back end over the PAudio device layer. The program files
// SoundManagerPA under "SoundManager" (replacing the engine's OpenAL back
// end); its onCreate files SoundPA ("Sound") and SoundInstancePA
// ("SoundInstance"). Each sound plays on device voices (-1: none), keeps the
// list of its voices and each instance its one voice; positional voices move
// with their instances and the listener follows the active camera. A play
// made while the sound loads is parked with the loader and replayed after.
//
// Without an output device the game runs silent: one log line, no voices.
//
// The device hands a voice that played out to the next play at once, maybe
// of another sound, before its old holder has noticed; so each start of a
// voice gets a new ticket, and a holder whose ticket is no longer the
// voice's lets the voice be.
//
// Locks: the manager lock, then the sound lock (one for the back end), then
// the device's lock; the sound lock is never held while waiting for the
// manager lock.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/audio/Sound.h"

namespace PAudio {
class Audio;
class IDevice;
class Sound;
}  // namespace PAudio

namespace Corvane {

class SoundInstancePA;

class SoundManagerPA : public SoundManager {
  CV_CLASS(SoundManagerPA, SoundManager)

 public:
  static constexpr uint32_t BUDGET_BYTES = 0x8000000;
  static constexpr uint32_t MAX_VOICES = 63;
  using DeviceMaker = PAudio::IDevice* (*)();

  SoundManagerPA();
  ~SoundManagerPA() override;

  static SoundManagerPA* Get();

  const char* GetClassName() const override { return "SoundManagerPA"; }
  void onCreate() override;
  void onPreUninit() override;
  void Update() override;
  void Uninit() override;

  // The device layer's device, null without an open device.
  PAudio::IDevice* GetDevice() const { return m_pDevice; }
  float GetAppliedTimeFactor() const { return m_fTimeFactor; }

  // Tests: the device the next OpenDevice makes (OpenAL's default without
  // one), and whether the audio thread runs.
  static void SetDeviceMaker(DeviceMaker maker);
  static void SetRunAudioThread(bool run);

 protected:
  void OpenDevice() override;
  void CloseDevice();
  // The listener at the active camera.
  void UpdateListener();

  PAudio::Audio* m_pAudio = nullptr;
  PAudio::IDevice* m_pDevice = nullptr;
  float m_fTimeFactor = 1.0f;
  float m_fRolloff = 1.0f;
};

class SoundPA : public Sound {
  CV_CLASS(SoundPA, Sound)
  CV_MASTER(SoundPA)

 public:
  SoundPA();
  ~SoundPA() override;

  const char* GetClassName() const override { return "SoundPA"; }
  bool onLoad() override;
  void onUnload() override;
  void Update() override;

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

  // Starts a voice (position null: not positioned) at the sound's gain times
  // volume; answers it or -1, and its ticket in ticket.
  int32_t StartVoice(const Vector3* position, bool loop, float volume = 1.0f, uint32_t* ticket = nullptr);
  // The voices this sound holds, under the sound lock.
  std::vector<int32_t> GetVoices();
  bool IsSoundPlaying() const { return m_bPlaying; }
  bool HasPauseMark() const { return m_bPauseMark; }
  PAudio::Sound* GetDeviceSound() const { return m_pSound; }

 private:
  // Loading state 0 or no device-layer sound: the play waits for the load.
  bool ParkUntilLoaded(const Vector3* position, SoundInstancePA* instance, bool loop);
  void ApplyPitchLocked(PAudio::IDevice* device, int32_t voice);
  void LogOpenFailure();

  struct Held {
    int32_t voice;
    uint32_t ticket;
  };
  // Whether this sound still holds its entry's voice.
  static bool Holds(const Held& held);

  PAudio::Sound* m_pSound = nullptr;
  std::vector<Held> m_aVoices;
  bool m_bPlaying = false;
  bool m_bPauseMark = false;
  bool m_bFailureLogged = false;

  friend class SoundManagerPA;
};

class SoundInstancePA : public SoundInstance {
  CV_CLASS(SoundInstancePA, SoundInstance)
  CV_MASTER(SoundInstancePA)

 public:
  SoundInstancePA();
  ~SoundInstancePA() override;

  const char* GetClassName() const override { return "SoundInstancePA"; }
  void Update() override;
  bool IsPlaying() override { return GetVoice() != -1; }
  void ApplyVolume() override;

  // -1 also once the voice has gone to another play.
  int32_t GetVoice();
  bool IsPaused() const { return m_bPaused; }

 private:
  void Forget() {
    m_iVoice = -1;
    m_bPaused = false;
  }

  int32_t m_iVoice = -1;
  uint32_t m_uTicket = 0;
  bool m_bPaused = false;

  friend class SoundPA;
};

}  // namespace Corvane
