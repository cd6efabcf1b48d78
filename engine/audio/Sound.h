// The sound interface every caller plays through: a Sound master per audio
// file (listed in "resources/sound.xml"), the SoundInstance an object holds to
// play it at its place, and the SoundManager ("gSoundManager") that owns the
// sounds, the master and category volumes, the rolloff and the categories.
// These classes only keep the settings; a back end derives from all three and
// files its classes under the same type names, so callers never name it.
//
// Volumes multiply: MainVolume x Volume[Category & 7] x the sound's Volume
// (x the instance's Volume). Pitch is the application's time factor x Speed,
// so a time factor of 0 pauses every voice.
//
// Locks, always in this order: the manager lock, a back end's sound lock, the
// device's lock. The audio-resource list is guarded by the manager lock.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/Notify.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/TransformableEntityResourceInstance.h"

namespace Corvane {

class IAudioStream;
class SoundInstance;

// What a loaded sound or an instance offers the manager's volume pass.
class IAudioResource {
 public:
  virtual ~IAudioResource() = default;
  // Re-applies the current volumes to whatever is playing.
  virtual void ApplyVolume() = 0;
};

class Sound : public EntityResource, public IAudioResource {
  CV_CLASS(Sound, EntityResource)
  CV_TYPE_NAME("Sound")
  CV_MASTER(Sound)

 public:
  Sound();
  ~Sound() override;

  const char* GetClassName() const override { return "SoundBase"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "SoundInstance"; }

  // Every call starts a further voice; a sound not loaded yet plays when it is.
  virtual void Play(bool loop) {}
  virtual void Play3D(const Vector3& position, bool loop) {}
  virtual void PlayInstance(SoundInstance* instance, bool loop) {}
  // Stops every voice, those of the instances too.
  virtual void Stop() {}
  virtual void Pause() {}
  virtual void PauseInstance(SoundInstance* instance) {}
  virtual void StopInstance(SoundInstance* instance, float fade) {}
  virtual void ApplySpeed() {}
  virtual void ApplyRolloff() {}
  // Seconds: the back end's decoded length; the stated "Length" without one.
  virtual float GetLength() { return m_fLength; }
  void ApplyVolume() override {}

  const String& GetFileName() const { return m_sFileName; }
  float GetSpeed() const { return m_fSpeed; }
  float GetVolume() const { return m_fVolume; }
  int32_t GetCategory() const { return m_iCategory; }
  int32_t GetPriority() const { return m_iPriority; }
  // Through the "Speed" setter.
  void SetSpeed(float speed);
  // A Speed of exactly 0 is stored as 1; answers the Speed.
  float TakeSpeed();
  // MainVolume x Volume[Category & 7] x Volume x extra (not limited).
  float ComputeGain(float extra = 1.0f) const;

  void SetFileNameCB(const Variant* value, uint32_t element);
  void SetVolumeCB(const Variant* value, uint32_t element);
  void SetSpeedCB(const Variant* value, uint32_t element);
  void SetCategoryCB(const Variant* value, uint32_t element);
  void SetLengthCB(const Variant* value, uint32_t element);

  // Script methods.
  Variant* PlayFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* PlayLoopFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* Play3DFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* PlayLoop3DFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* PauseFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* StopFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  String m_sFileName;
  float m_fVolume = 1.0f;
  float m_fSpeed = 1.0f;
  int32_t m_iCategory = 0;
  int32_t m_iPriority = 0;
  // A length given in the list, for sounds whose data is not read yet.
  float m_fLength = 0.0f;
};

class SoundInstance : public TransformableEntityResourceInstance, public IAudioResource {
  CV_CLASS(SoundInstance, TransformableEntityResourceInstance)
  CV_TYPE_NAME("SoundInstance")
  CV_MASTER(SoundInstance)

 public:
  SoundInstance();
  ~SoundInstance() override;

  const char* GetClassName() const override { return "SoundInstance"; }
  // Keeps the position: "Rot" and "Scale" are taken out.
  void RegisterProperties(const char* typeName) override;
  void onRemoveFromOwner() override;
  void onDetach(Entity* entity) override;

  Sound* GetSound() const;
  // The master's PlayInstance (one voice, at the instance's place).
  virtual void Play(bool loop = false);
  void PlayLoop() { Play(true); }
  // A voice of the master at position, not bound to the instance.
  virtual void PlayAt(const Vector3& position);
  virtual void Pause();
  virtual void Stop(float fade);
  // True while the instance holds a voice.
  virtual bool IsPlaying() { return false; }
  void ApplyVolume() override {}

  float GetVolume() const { return m_fVolume; }
  // The translation of the world matrix.
  Vector3 GetWorldPosition() const;

  void SetVolumeCB(const Variant* value, uint32_t element);

  Variant* PlayFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* PlayLoopFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* PauseFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* StopFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  float m_fVolume = 1.0f;
};

class SoundManager : public EntityResourceManager {
  CV_CLASS(SoundManager, EntityResourceManager)
  CV_TYPE_NAME("SoundManager")
  CV_SINGLETON()

 public:
  static constexpr int32_t VOLUME_COUNT = 8;
  static constexpr float MAX_MAIN_VOLUME = 100000.0f;
  static constexpr float MAX_ROLLOFF = 1000.0f;
  static constexpr int32_t MAX_CATEGORIES = 16;

  SoundManager();
  ~SoundManager() override;

  // The last manager made (the game's back end in the program).
  static SoundManager* Get();

  const char* GetClassName() const override { return "SoundManagerBase"; }
  void RegisterProperties(const char* typeName) override;
  // Files the "Sound" and "SoundInstance" masters of this generation.
  void onCreate() override;
  // Opens the back end's device (OpenDevice), then the resource-manager step.
  void onAllPluginsInit() override;
  // The categories first, so that the list may name them; then the list.
  void Init() override;
  void Uninit() override;
  const char* GetListName() const override { return "Sound"; }
  bool HasResourceList() const override { return true; }

  // Every entry of the audio-resource list re-applies its volume.
  virtual void ApplyVolumes();
  virtual void ApplyRolloff() {}
  // Stops every loaded sound; the fade is not used.
  virtual void StopAll(float fade);
  // A decoder object for the file (owned by the caller), or null.
  virtual IAudioStream* LoadStream(const char* name);

  void RegisterAudioResource(IAudioResource* resource);
  void UnregisterAudioResource(IAudioResource* resource);
  size_t GetAudioResourceCount();

  float GetMainVolume() const { return m_fMainVolume; }
  // 1 for an index outside 0..7.
  float GetVolume(int32_t index) const;
  float GetRolloffFactor() const { return m_fRolloffFactor; }
  // Volume[category & 7] x MainVolume.
  float GetCategoryGain(int32_t category) const;

  void SetMainVolumeCB(const Variant* value, uint32_t element);
  void SetVolumeCB(const Variant* value, uint32_t element);
  void SetRolloffFactorCB(const Variant* value, uint32_t element);

  Variant* StopAllFN(Variant* result, uint32_t argc, Variant* argv);

  // The process-wide category list: null-ended names in registration order.
  // Registering a name again answers its index; -1 when the list is full.
  static int32_t RegisterCategory(const char* name);
  static const char* const* GetCategoryNames();
  static void FreeCategories();
  // "Sound", "Music", "Voice" (0, 1, 2) when they are not there yet.
  static void RegisterDefaultCategories();
  // The current scene's active camera: its position and its view's +z and +y
  // axes in the world (the inverse view matrix without translation); false
  // without a camera. The back ends turn it into their listener.
  static bool GetCameraFrame(Vector3* position, Vector3* forward, Vector3* up);

 protected:
  // The back end's device, opened before the categories and the instances are bound.
  virtual void OpenDevice() {}

  std::vector<IAudioResource*> m_aAudioResources;
  float m_fMainVolume = 1.0f;
  float m_afVolume[VOLUME_COUNT] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  float m_fRolloffFactor = 1.0f;
};

// A play parked while its sound loads; the loader runs Notify(loop) on the
// main thread after the load (and owns the object). A request made through an
// instance replays bound to it while it is still the sound's; any other
// replays at its position, or unpositioned.
class ISoundNotify : public INotify {
 public:
  static constexpr float NO_POSITION = 100000.0f;

  ISoundNotify(Sound* sound, const Vector3* position, SoundInstance* instance);
  ~ISoundNotify() override;
  void Notify(int32_t loop) override;

 private:
  Sound* m_pSound;
  float m_afPosition[3];
  SoundInstance* m_pInstance;
  int32_t m_iInstanceSerial;
};

}  // namespace Corvane
