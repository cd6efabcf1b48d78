// The sound and texture settings the menus change (the options screen and the
// pause screen's sliders), through the managers' own property setters.
#pragma once
#include <cstdint>

// Volume[index] of the sound manager: indices above 7 are ignored, the value
// is clamped to 0..1 and every sound re-applies its volume.
void SetSoundVolume(uint32_t index, float value);
// Volume[index] (1 for an index outside 0..7 or without a sound manager).
float GetSoundVolume(uint32_t index);
// MainVolume, clamped to 0..100000, the volumes re-applied.
void SetMainVolume(float value);
float GetMainVolume();
// The texture manager's Quality (0..2); a change reloads the loaded textures.
void SetTextureQuality(int32_t value);
int32_t GetTextureQuality();
