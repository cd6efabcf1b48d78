#include "game/menus/CharacterPreview.h"

#include <algorithm>
#include <cmath>

namespace Corvane {

void CharacterPreview::Place(int32_t x, int32_t y, int32_t width, int32_t height, float alpha) {
  m_aViewport[0] = x;
  m_aViewport[1] = y;
  m_aViewport[2] = width;
  m_aViewport[3] = height;
  m_fAlpha = alpha;
  m_bEnabled = width > 0 && height > 0;
}

void CharacterPreview::Render(int32_t character, float seconds) {
  if (!m_bEnabled) return;
  if (character != m_iCharacter) {
    m_iCharacter = character;
    m_fAngle = 0.0f;
  }
  const float turn = 6.2831853f;
  m_fAngle = std::fmod(m_fAngle + TURN_SPEED * std::max(0.0f, seconds), turn);
}

const char* CharacterPreview::ModelName(int32_t character) {
  static const char* const kNames[4] = {"Comunista", "Americano", "Ingles", "China"};
  return character >= 0 && character < 4 ? kNames[character] : "QuestionMark";
}

}  // namespace Corvane
