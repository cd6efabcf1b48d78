// The in-game chat of an online match: a box at the bottom left that shows the
// last lines for a while after each message and while the line editor (opened
// with Enter) is open, chat commands that begin with "-" ("-netstat" toggles
// the network overlay), and the overlay at the top left with the traffic and
// each player's ping.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/ui/GUIBase.h"

namespace Corvane {

class Font;

class GUIChat : public GUIBase {
 public:
  static constexpr size_t MAX_HISTORY = 50;
  static constexpr float EDITOR_SECONDS = 20.0f;
  static constexpr float HISTORY_SECONDS = 10.0f;
  static constexpr float NAME_WIDTH = 128.0f;
  static constexpr float FONT_SIZE = 20.0f;
  // The answer of a consumed event.
  static constexpr int32_t CONSUMED = 64;

  explicit GUIChat(const char* name);

  void Render() override;
  int32_t OnInput(int32_t event, int32_t code, int32_t extra) override;
  // Adds text to the history and, when sent, sends it (commands stay local).
  void AddMessage(const std::string& text, bool sent);
  // The timers of a frame of seconds (Render runs it with the frame's time).
  void Advance(float seconds);

  const std::vector<std::string>& GetHistory() const { return m_aHistory; }
  const std::string& GetInput() const { return m_sInput; }
  bool IsTyping() const { return m_bTyping; }
  bool IsOverlayOn() const { return m_bNetworkOverlay; }
  void SetOverlay(bool on) { m_bNetworkOverlay = on; }
  float GetHistoryTime() const { return m_fHistoryTime; }
  bool IsHistoryShown() const;
  // The input line as drawn: ">" and the input, "|" in the blink's second half.
  std::string GetInputLine() const;
  // The overlay as it is drawn: its lines with their colours, and the box's bottom.
  struct OverlayLine {
    std::string text;
    Vector4 colour;
  };
  std::vector<OverlayLine> GetOverlayLines() const;
  float GetOverlayBottom() const;
  // The history as the box draws it with font at its size (its line count in
  // lines): wrapped again only when the history, the font or the size changes.
  const std::string& ShownHistory(Font* font, int32_t* lines);
  // The wrapped text from the (feeds - visible)-th line feed on when it has
  // more than visible line feeds; *feeds gets the line feeds kept.
  static std::string KeepLastLines(const std::string& wrapped, int32_t visible, int32_t* feeds);
  // The input line's baseline sits this far above the box's bottom.
  static constexpr float INPUT_RISE = 7.0f;
  // The line feeds a box of height h keeps with lines of height L: int(h / L) - 5,
  // at least 0 (the latest line always shows).
  static int32_t VisibleLines(float h, float L);
  // The first baseline of a history of feeds line feeds in the box from y, h
  // high: y + h + 16 - (feeds + 3) L, so the last line's baseline stays 3 L - 16
  // above the box's bottom.
  static float FirstBaseline(float y, float h, float L, int32_t feeds);
  // What the last Render drew of the history: its lines and first baseline (0 lines when hidden).
  struct DrawnHistory {
    int32_t lines = 0;
    float firstBaseline = 0.0f;
    float lineHeight = 0.0f;
  };
  const DrawnHistory& GetDrawnHistory() const { return m_Drawn; }
  // The colour of a ping line.
  static Vector4 PingColour(int32_t ping);

 private:
  std::string m_sInput;
  float m_fIdleTime = 0.0f;
  float m_fHistoryTime = HISTORY_SECONDS;
  float m_fBlinkPhase = 0.0f;
  std::vector<std::string> m_aHistory;
  // The last wrapped history and what it was wrapped for.
  std::string m_sShown;
  int32_t m_iShownLines = 0;
  bool m_bShownValid = false;
  const Font* m_pShownFont = nullptr;
  float m_fShownWidth = 0.0f, m_fShownHeight = 0.0f, m_fShownLineHeight = 0.0f;
  DrawnHistory m_Drawn;
  bool m_bTyping = false;
  bool m_bNetworkOverlay = false;
};

}  // namespace Corvane
