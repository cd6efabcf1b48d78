// A font face: draws, measures and wraps 8-bit text (each byte a character
// code 0 to 255). Font back ends are faces filed under the font manager; the
// manager asks them in turn to open font data and makes the face with
// CreateInstance.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/PluginNode.h"

namespace Corvane {

class IFont : public PluginNode {
 public:
  static constexpr const char* TYPE_NAME = "IFont";

  // Once per back end, before any face is made.
  virtual void StartUp() {}
  // Releases what the back end shares between faces.
  virtual void ShutDown() {}
  virtual const char* GetFileFilter() const { return ""; }
  // Whether the back end can open the packed data (a "PCMP" block).
  virtual bool CanLoadData(const void* block, size_t blockSize) { return false; }
  virtual bool CanLoadFile(const char* name) { return false; }
  virtual bool LoadData(const void* block, size_t blockSize, int32_t size, int32_t superSample) { return false; }
  virtual bool LoadFile(const char* name, int32_t size, int32_t superSample) { return false; }
  // Draws at position (the baseline, or the top of the capitals when align is
  // set); returns the widest line in pixels.
  virtual int32_t DrawText(const char* text, const Vector4& colour, const Vector2& position, bool align) { return 0; }
  virtual int32_t MeasureText(const char* text) { return 0; }
  // The text with line feeds inserted so that each line fits the width.
  virtual std::string WrapText(const char* text, const Vector2& area) { return text ? text : ""; }
  virtual float GetLineHeight() const { return 0.0f; }
};

}  // namespace Corvane
