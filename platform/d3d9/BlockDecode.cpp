#include "platform/d3d9/BlockDecode.h"

#include <cstring>

namespace Platform::D3D9 {

namespace {

// A 5:6:5 colour widened to 8 bits a channel by repeating its high bits.
void Expand565(uint16_t c, uint8_t out[3]) {
    const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    out[0] = uint8_t((r << 3) | (r >> 2));
    out[1] = uint8_t((g << 2) | (g >> 4));
    out[2] = uint8_t((b << 3) | (b >> 2));
}

// The colour half of a block: four colours, then two index bits a texel.
// Without the 16-colour alpha (DXT1) the second colour mode (first colour
// not above the second) has a midpoint and transparent black.
void DecodeColours(const uint8_t* block, bool alphaMode, uint8_t rgba[64]) {
    const uint16_t c0 = uint16_t(block[0] | (block[1] << 8)), c1 = uint16_t(block[2] | (block[3] << 8));
    uint8_t colours[4][4];
    Expand565(c0, colours[0]);
    Expand565(c1, colours[1]);
    colours[0][3] = colours[1][3] = colours[2][3] = colours[3][3] = 255;
    const bool four = !alphaMode || c0 > c1;
    for (int k = 0; k < 3; ++k) {
        const int a = colours[0][k], b = colours[1][k];
        if (four) {
            colours[2][k] = uint8_t((2 * a + b) / 3);
            colours[3][k] = uint8_t((a + 2 * b) / 3);
        } else {
            colours[2][k] = uint8_t((a + b) / 2);
            colours[3][k] = 0;
        }
    }
    if (!four) colours[3][3] = 0;
    const uint32_t bits = uint32_t(block[4]) | (uint32_t(block[5]) << 8) | (uint32_t(block[6]) << 16) |
                          (uint32_t(block[7]) << 24);
    for (int t = 0; t < 16; ++t) std::memcpy(rgba + t * 4, colours[(bits >> (2 * t)) & 3], 4);
}

// DXT5's alpha half: two end values, then three index bits a texel (eight
// steps between them, or six with 0 and 255 when the first is not above the second).
void DecodeAlpha(const uint8_t* block, uint8_t rgba[64]) {
    const int a0 = block[0], a1 = block[1];
    int values[8] = {a0, a1};
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) values[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i < 5; ++i) values[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        values[6] = 0;
        values[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    for (int t = 0; t < 16; ++t) rgba[t * 4 + 3] = uint8_t(values[(bits >> (3 * t)) & 7]);
}

}  // namespace

void DecodeBlock(const uint8_t* block, bool dxt5, uint8_t rgba[64]) {
    if (!dxt5) {
        DecodeColours(block, true, rgba);
        return;
    }
    DecodeColours(block + 8, false, rgba);
    DecodeAlpha(block, rgba);
}

void DecodeBlocks(const uint8_t* blocks, uint32_t rowPitch, bool dxt5, uint32_t width, uint32_t height,
                  uint8_t* rgba) {
    const uint32_t blockBytes = dxt5 ? 16 : 8;
    uint8_t texels[64];
    for (uint32_t by = 0; by < height; by += 4) {
        const uint8_t* row = blocks + size_t(by / 4) * rowPitch;
        for (uint32_t bx = 0; bx < width; bx += 4) {
            DecodeBlock(row + size_t(bx / 4) * blockBytes, dxt5, texels);
            for (uint32_t y = 0; y < 4 && by + y < height; ++y) {
                const uint32_t count = width - bx < 4 ? width - bx : 4;
                std::memcpy(rgba + (size_t(by + y) * width + bx) * 4, texels + y * 16, count * 4);
            }
        }
    }
}

}  // namespace Platform::D3D9
