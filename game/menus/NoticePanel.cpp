#include "game/menus/NoticePanel.h"

#include <cmath>

#include "game/menus/MenuFonts.h"

using namespace Corvane;

NoticePanel::NoticePanel() : GUITextRect("Notices") {
  SetColor(Vector4(0, 0, 0, 0));
  SetHoverColor(Vector4(0, 0, 0, 0));
  SetTextColor(Vector4(1, 1, 0.8f, 1));
  SetTextAlign(CENTER | BOTTOM);
  SetEnabled(false);
}

void NoticePanel::Show(const char* text, float seconds) {
  if (!text || !*text || !std::isfinite(seconds) || seconds <= 0.0f) return;
  if (m_aLines.size() >= MAX_LINES) m_aLines.erase(m_aLines.begin());
  m_aLines.push_back({text, seconds});
  Compose();
}

void NoticePanel::Refresh(float seconds, float width, float height) {
  if (std::isfinite(seconds) && seconds > 0.0f && !m_aLines.empty()) {
    for (Line& line : m_aLines) line.fLeft -= seconds;
    const size_t before = m_aLines.size();
    for (auto it = m_aLines.begin(); it != m_aLines.end();)
      it = it->fLeft <= 0.0f ? m_aLines.erase(it) : it + 1;
    if (m_aLines.size() != before) Compose();
  }
  SetOffset(0.0f, height * 0.75f);
  SetSize(width, height * 0.2f);
  SetFont(GetMenuFont(24, 0));
}

std::vector<std::string> NoticePanel::GetLines() const {
  std::vector<std::string> lines;
  for (const Line& line : m_aLines) lines.push_back(line.sText);
  return lines;
}

void NoticePanel::Compose() {
  m_sText.clear();
  for (const Line& line : m_aLines) {
    if (!m_sText.empty()) m_sText += "\n";
    m_sText += line.sText;
  }
  SetText(m_sText.c_str());
}
