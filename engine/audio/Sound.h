// Sounds: a Sound master names one sound (its file, length and playback
// settings); a SoundInstance is the copy an object holds to play it. Without
// an audio device the instances keep their play state and counts silently.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class Sound : public Resource {
  CV_CLASS(Sound, Resource)
  CV_TYPE_NAME("Sound")
  CV_MASTER(Sound)

 public:
  Sound();
  ~Sound() override;

  const char* GetClassName() const override { return "Sound"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "SoundInstance"; }

  // Length in seconds.
  float GetLength() const { return m_fLength; }
  float GetSpeed() const { return m_fSpeed; }
  float GetVolume() const { return m_fVolume; }
  // Through the "Speed" setter, which applies the settings.
  void SetSpeed(float speed);
  // Hands the playback settings to the playing instances; counted.
  void ApplySettings();
  uint32_t GetAppliedCount() const { return m_uApplied; }
  // Plays the sound once at a world point.
  void Play3D(const Vector3& position, int32_t flags);

  void SetSpeedCB(const Variant* value, uint32_t element);
  void SetLengthCB(const Variant* value, uint32_t element);

 protected:
  String m_sFileName;
  float m_fLength = 0.0f;
  float m_fSpeed = 1.0f;
  float m_fVolume = 1.0f;
  bool m_bLoop = false;
  uint32_t m_uApplied = 0;
};

class SoundInstance : public ResourceInstance {
  CV_CLASS(SoundInstance, ResourceInstance)
  CV_TYPE_NAME("SoundInstance")
  CV_MASTER(SoundInstance)

 public:
  SoundInstance();
  ~SoundInstance() override;

  const char* GetClassName() const override { return "SoundInstance"; }

  Sound* GetSound() const;
  void Play();
  void PlayLoop();
  void PlayAt(const Vector3& position);
  // A loop plays until stopped; a single play of a silent sound is over at once.
  bool IsPlaying() const { return m_bLooping; }
  void Stop(float fadeSeconds);

  uint32_t GetPlayCount() const { return m_uPlays; }
  const Vector3& GetLastPosition() const { return m_vLastPosition; }

 protected:
  bool m_bLooping = false;
  uint32_t m_uPlays = 0;
  Vector3 m_vLastPosition{0.0f, 0.0f, 0.0f};
};

class SoundManager : public EntityResourceManager {
  CV_CLASS(SoundManager, EntityResourceManager)
  CV_TYPE_NAME("SoundManager")
  CV_SINGLETON()

 public:
  SoundManager();
  ~SoundManager() override;

  static SoundManager* Get();

  const char* GetClassName() const override { return "SoundManager"; }
  void onCreate() override;
  const char* GetListName() const override { return "Sound"; }
  bool HasResourceList() const override { return true; }
};

}  // namespace Corvane
