// A minimal TrueType file made in memory: one square glyph that every code 0
// to 255 maps to. The square's side in font units over units per em sets its
// size in pixels: 600 over 1000 draws 8 pixels wide at size 14, 300 over 16
// draws 263 pixels wide (a small file whose glyphs are huge).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace CorvaneTest {

inline std::string TrueTypeBytes(uint16_t unitsPerEm, int16_t side) {
  struct Writer {
    std::string s;
    void U16(uint32_t v) {
      s.push_back(char(v >> 8));
      s.push_back(char(v));
    }
    void U32(uint32_t v) {
      U16(v >> 16);
      U16(v & 0xFFFF);
    }
    void Zeros(size_t n) { s.append(n, '\0'); }
  };
  std::vector<std::pair<const char*, std::string>> tables;
  const int16_t advance = int16_t(side + side / 4);
  {  // cmap: one format-6 subtable for Windows Unicode, every code to glyph 1
    Writer w;
    w.U16(0);
    w.U16(1);
    w.U16(3);
    w.U16(1);
    w.U32(12);
    w.U16(6);
    w.U16(10 + 2 * 256);
    w.U16(0);
    w.U16(0);
    w.U16(256);
    for (int i = 0; i < 256; ++i) w.U16(1);
    tables.emplace_back("cmap", w.s);
  }
  std::string glyph;
  {  // glyf: glyph 0 empty, glyph 1 the square (16-bit deltas, all points on the curve)
    Writer w;
    w.U16(1);
    w.U16(0);
    w.U16(0);
    w.U16(uint16_t(side));
    w.U16(uint16_t(side));
    w.U16(3);  // last point of the contour
    w.U16(0);  // no instructions
    for (int i = 0; i < 4; ++i) w.s.push_back(char(0x01));
    for (int16_t dx : {int16_t(0), side, int16_t(0), int16_t(-side)}) w.U16(uint16_t(dx));
    for (int16_t dy : {int16_t(0), int16_t(0), side, int16_t(0)}) w.U16(uint16_t(dy));
    glyph = w.s;
    if (glyph.size() % 2) glyph.push_back('\0');
    tables.emplace_back("glyf", glyph);
  }
  {  // head
    Writer w;
    w.U32(0x00010000);
    w.U32(0x00010000);
    w.U32(0);
    w.U32(0x5F0F3CF5);
    w.U16(0x000B);
    w.U16(unitsPerEm);
    w.Zeros(16);
    w.U16(0);
    w.U16(0);
    w.U16(uint16_t(side));
    w.U16(uint16_t(side));
    w.U16(0);
    w.U16(8);
    w.U16(2);
    w.U16(0);  // short offsets in loca
    w.U16(0);
    tables.emplace_back("head", w.s);
  }
  {  // hhea
    Writer w;
    w.U32(0x00010000);
    w.U16(uint16_t(side));
    w.U16(0);
    w.U16(0);
    w.U16(uint16_t(advance));
    w.U16(0);
    w.U16(0);
    w.U16(uint16_t(side));
    w.U16(1);
    w.U16(0);
    w.U16(0);
    w.Zeros(8);
    w.U16(0);
    w.U16(2);
    tables.emplace_back("hhea", w.s);
  }
  {  // hmtx
    Writer w;
    w.U16(uint16_t(advance));
    w.U16(0);
    w.U16(uint16_t(advance));
    w.U16(0);
    tables.emplace_back("hmtx", w.s);
  }
  {  // loca
    Writer w;
    w.U16(0);
    w.U16(0);
    w.U16(uint16_t(glyph.size() / 2));
    tables.emplace_back("loca", w.s);
  }
  {  // maxp 1.0
    Writer w;
    w.U32(0x00010000);
    w.U16(2);
    w.U16(4);
    w.U16(1);
    w.U16(0);
    w.U16(0);
    w.U16(2);
    w.Zeros(16);
    tables.emplace_back("maxp", w.s);
  }
  Writer out;
  const uint16_t count = uint16_t(tables.size());
  out.U32(0x00010000);
  out.U16(count);
  out.U16(64);
  out.U16(2);
  out.U16(count * 16 - 64);
  size_t offset = 12 + 16 * tables.size();
  for (const auto& [tag, data] : tables) {
    out.s.append(tag, 4);
    out.U32(0);
    out.U32(uint32_t(offset));
    out.U32(uint32_t(data.size()));
    offset += (data.size() + 3) & ~size_t(3);
  }
  for (const auto& [tag, data] : tables) {
    out.s += data;
    out.Zeros(((data.size() + 3) & ~size_t(3)) - data.size());
  }
  return out.s;
}

}  // namespace CorvaneTest
