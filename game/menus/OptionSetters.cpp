/*
 * Forwards the menus' volume and texture settings to the engine managers, fetching the manager
 * anew on each call. Without a manager the setters do nothing and the getters answer a default:
 * 1.0 for volumes, 2 for texture quality.
 */
#include "game/menus/OptionSetters.h"

#include "engine/audio/Sound.h"
#include "engine/foundation/Variant.h"
#include "engine/render/TextureManager.h"

using namespace Corvane;

void SetSoundVolume(uint32_t index, float value) {
  SoundManager* sounds = SoundManager::Get();
  if (!sounds || index >= uint32_t(SoundManager::VOLUME_COUNT)) return;
  // The manager's property setter takes a Variant and an array index, so the float is wrapped
  // first.
  const Variant v(value);
  sounds->SetVolumeCB(&v, index);
}

float GetSoundVolume(uint32_t index) {
  SoundManager* sounds = SoundManager::Get();
  return sounds ? sounds->GetVolume(int32_t(index)) : 1.0f;
}

void SetMainVolume(float value) {
  SoundManager* sounds = SoundManager::Get();
  if (!sounds) return;
  const Variant v(value);
  sounds->SetMainVolumeCB(&v, 0);
}

float GetMainVolume() {
  SoundManager* sounds = SoundManager::Get();
  return sounds ? sounds->GetMainVolume() : 1.0f;
}

void SetTextureQuality(int32_t value) {
  if (TextureManager* textures = TextureManager::Get()) textures->SetQuality(value);
}

int32_t GetTextureQuality() {
  TextureManager* textures = TextureManager::Get();
  return textures ? textures->GetQuality() : 2;
}
