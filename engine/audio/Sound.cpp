#include "engine/audio/Sound.h"

#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"

namespace Corvane {

Sound::Sound() = default;
Sound::~Sound() = default;

void Sound::RegisterProperties(const char* typeName) {
  Resource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "FileName", CV_OFFSET(m_sFileName), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Length", CV_OFFSET(m_fLength), 1, MakeSetter(&Sound::SetLengthCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Speed", CV_OFFSET(m_fSpeed), 1, MakeSetter(&Sound::SetSpeedCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Volume", CV_OFFSET(m_fVolume), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Loop", CV_OFFSET(m_bLoop), 1));
}

void Sound::SetSpeed(float speed) {
  const Variant value(speed);
  SetSpeedCB(&value, 0);
}

void Sound::SetSpeedCB(const Variant* value, uint32_t) {
  const float speed = value ? value->ToFloat() : 1.0f;
  if (!std::isfinite(speed) || speed < 0.0f) {
    CV_LOG(LOG_ERROR, "Corvane::Sound::SetSpeedCB(30)->ERROR: %s", "Speed %g of \"%s\" refused", speed,
           GetName().c_str());
    return;
  }
  m_fSpeed = speed;
  ApplySettings();
}

void Sound::SetLengthCB(const Variant* value, uint32_t) {
  const float length = value ? value->ToFloat() : 0.0f;
  if (!std::isfinite(length) || length < 0.0f) {
    CV_LOG(LOG_ERROR, "Corvane::Sound::SetLengthCB(41)->ERROR: %s", "Length %g of \"%s\" refused", length,
           GetName().c_str());
    return;
  }
  m_fLength = length;
}

void Sound::ApplySettings() { ++m_uApplied; }

void Sound::Play3D(const Vector3&, int32_t) {}

SoundInstance::SoundInstance() = default;
SoundInstance::~SoundInstance() = default;

Sound* SoundInstance::GetSound() const { return dynamic_cast<Sound*>(GetMaster()); }

void SoundInstance::Play() { ++m_uPlays; }

void SoundInstance::PlayLoop() {
  ++m_uPlays;
  m_bLooping = true;
}

void SoundInstance::PlayAt(const Vector3& position) {
  ++m_uPlays;
  m_vLastPosition = position;
}

void SoundInstance::Stop(float) { m_bLooping = false; }

SoundManager::SoundManager() { ServiceSlot<SoundManager>::Set(this); }
SoundManager::~SoundManager() { ServiceSlot<SoundManager>::Clear(this); }
SoundManager* SoundManager::Get() { return ServiceSlot<SoundManager>::Get(); }

void SoundManager::onCreate() {
  RegisterPlugin<Sound>(this);
  RegisterPlugin<SoundInstance>(this);
}

}  // namespace Corvane
