// The sprite tool's work: a JSON description into a ttr2 sprite file (with
// its tiles packed into one atlas picture), a ttr2 file back into JSON, and
// a sprite item drawn into a picture by the menu framework itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Ttr2 {

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows from the top
  uint8_t* At(uint32_t x, uint32_t y) { return &rgba[(size_t(y) * width + x) * 4]; }
  const uint8_t* At(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

bool ReadPicture(const std::string& path, Picture& out);
bool WritePicture(const std::string& path, const Picture& picture);

// Tiles given by "file" are read (relative to folder) and packed into one
// atlas; they get their "x", "y", "w", "h" in the description. The atlas
// keeps a transparent gap around each tile and a size that is no multiple of
// 4, so the engine keeps it uncompressed. False (error set) on a bad picture.
bool PackTiles(nlohmann::json& description, const std::string& folder, Picture& atlas, std::string& error);

// The ttr2 text of a description whose tiles have their rectangles. False
// (error set) when a value is missing or of the wrong kind.
bool WriteSprite(const nlohmann::json& description, std::string& out, std::string& error);
// A ttr2 file read back into a description (tiles as rectangles).
bool DumpSprite(const std::string& bytes, nlohmann::json& out, std::string& error);
// The description with every default written out, as DumpSprite gives it.
nlohmann::json Normalise(const nlohmann::json& description);

// JSON file in: writes <out>.ttr2 and the atlas <out>.png. The atlas is named
// by the description's "image" when it has one.
bool BuildSprite(const std::string& jsonPath, const std::string& outBase, std::string& error);

struct RenderOptions {
  int32_t item = 0;
  float x = 0.0f, y = 0.0f, scale = 1.0f;
  uint32_t width = 256, height = 256;
  uint8_t background[4] = {0, 0, 0, 0};
  // Pixels sample the quads at their centre (0.5) or, as Direct3D 9 does, at their corner (0).
  float sampleOffset = 0.5f;
};
// Item options.item of the sprite file drawn over the background as the menus
// draw it (bilinear, clamped, alpha blended); texts are not drawn.
bool RenderItem(const std::string& ttr2Path, const std::string& atlasPath, const RenderOptions& options, Picture& out,
                std::string& error);

}  // namespace Ttr2
