// The demo pictures: small PNG, TGA (run-length, bottom origin), JPEG and DDS
// (DXT1 with its mip chain, DX10 RGBA) files under <folder>/textures.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

bool WriteDemoTextures(const std::string& folder);

// Whole files for the other demo writers.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// An 8-bit RGB (or with 4 channels RGBA) PNG of w x h texels, rows from the top.
bool WritePng(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& texels,
              uint32_t channels = 3);
// A run-length 32-bit TGA (bottom origin) of w x h RGBA texels, rows from the top.
bool WriteTga(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba);
