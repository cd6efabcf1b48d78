// The lobby's character preview: where it goes on the screen (a viewport in
// back-buffer pixels), how opaque it is, and its turn, which follows the
// clock so that it turns at the same speed at any frame rate.
#pragma once
#include <cstdint>

namespace Corvane {

class CharacterPreview {
 public:
  // Radians a second.
  static constexpr float TURN_SPEED = 0.8f;

  void Place(int32_t x, int32_t y, int32_t width, int32_t height, float alpha);
  void Switch(bool on) { m_bEnabled = on; }
  bool IsEnabled() const { return m_bEnabled; }
  const int32_t* GetViewport() const { return m_aViewport; }
  float GetAlpha() const { return m_fAlpha; }
  // The character shown and its turn after seconds more; the turn starts
  // again from 0 when the character changes.
  void Render(int32_t character, float seconds);
  int32_t GetCharacter() const { return m_iCharacter; }
  float GetAngle() const { return m_fAngle; }
  // The skinned model's name of a chosen character (0..3, else the question mark).
  static const char* ModelName(int32_t character);

 private:
  bool m_bEnabled = false;
  int32_t m_aViewport[4] = {0, 0, 0, 0};
  float m_fAlpha = 1.0f;
  int32_t m_iCharacter = -1;
  float m_fAngle = 0.0f;
};

}  // namespace Corvane
