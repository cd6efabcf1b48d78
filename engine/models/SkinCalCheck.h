// Layout checks of Cal3D's binary skeleton, mesh and animation files, run on
// the bytes before Cal3D reads them. Cal3D's readers trust the counts and
// indices they find, so a file that does not fit must never reach them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace Corvane {

// Each answers an empty string when the bytes are a complete file of that kind
// (magic, a version Cal3D reads, every count within the bytes left, every index
// within its range, nothing after the end), otherwise what does not fit.
// boneCount < 0: the skeleton is not known yet and bone ids are only checked
// for sign.
std::string CheckCalSkeleton(std::string_view bytes);
std::string CheckCalMesh(std::string_view bytes, int32_t boneCount);
std::string CheckCalAnimation(std::string_view bytes, int32_t boneCount);

// Texture maps per submesh: the hardware model takes no more.
constexpr int32_t CAL_MAX_TEXTURE_MAPS = 8;
// Bones between a bone and its root: Cal3D walks the tree recursively.
constexpr int32_t CAL_MAX_BONE_DEPTH = 256;

}  // namespace Corvane
