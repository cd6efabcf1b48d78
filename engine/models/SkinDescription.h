// The description file of one skinned-model LOD: lines of "key=value" naming
// the Cal3D files and the animation callbacks. Reading the text is kept apart
// from acting on it, so that the reader can be tested and fuzzed alone.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Corvane {

struct SkinDescriptionLine {
  enum Key : int32_t {
    INCLUDE, SCALE, MESH, ANIMATION, ANIMATION_RET, SKELETON, ANIM_SKELETON,
    ON_FRAME, ON_TIME, ON_END, ON_LOOP
  };
  Key eKey = INCLUDE;
  // The rest of the line after the key (a carriage return stays at its end).
  std::string sValue;
};

// A parsed callback line.
struct SkinCallbackSpec {
  std::string sAnimation;
  float fTime = 0.0f;
  // 1 time, 2 end, 3 loop (the stored kinds).
  uint32_t uKind = 1;
  std::string sScript;
};

// Cuts the text into lines at line feeds; comments ("#") and lines with no
// known key are left out. Keys are matched by prefix in a fixed order.
std::vector<SkinDescriptionLine> ParseSkinDescription(std::string_view text);

// The folder part of a description-file path (up to its last slash or
// backslash), to which the file's relative names are appended.
std::string SkinDescriptionBase(std::string_view path);

// Splits "file[:name]" (at most 255 characters) into the file and the name;
// the name stops at a carriage return or line feed.
void SplitSkinFileSpec(std::string_view spec, std::string& file, std::string& name);

// Reads an "onFrame" (0), "onTime" (1), "onEnd" (2) or "onLoop" (3) value.
// False on a malformed value, with failedPart set to 0 (no name), 1 (no
// number) or 2 (no script).
bool ParseSkinCallback(std::string_view value, int32_t lineKind, SkinCallbackSpec& out, int32_t& failedPart);

}  // namespace Corvane
