// The demo sounds, made here (nothing recorded): <folder>/audio/... as Ogg
// Vorbis through libvorbisenc. Clicks, a menu music loop that streams, shot
// and impact bursts of filtered noise, pick-up chimes and four dialogue
// stand-ins of formant tones. Files are named in lower case, as data names
// are looked up.
#pragma once
#include <string>
#include <vector>

bool WriteDemoSounds(const std::string& folder);

// One Ogg Vorbis file of interleaved samples in -1..1 (folders made as needed).
bool WriteOggFile(const std::string& path, int channels, int rate, const std::vector<float>& samples, int serial);
