// The HUD's notice lines in their least form: the latest notices (dialogues,
// pad messages) across the bottom of the screen, newest last, each until its
// seconds run out; a new notice pushes the oldest of a full panel out.
#pragma once
#include <string>
#include <vector>

#include "engine/ui/GUIRect.h"

class NoticePanel : public Corvane::GUITextRect {
 public:
  static constexpr size_t MAX_LINES = 3;

  NoticePanel();

  // Shows text for seconds.
  void Show(const char* text, float seconds);
  // Once a frame with the frame's seconds: the countdowns, the lines across
  // the bottom of width x height.
  void Refresh(float seconds, float width, float height);
  // The lines shown now, oldest first.
  std::vector<std::string> GetLines() const;

 private:
  struct Line {
    std::string sText;
    float fLeft;
  };
  void Compose();

  std::vector<Line> m_aLines;
  std::string m_sText;
};
