/*
 * Runs the chat box: typed characters build a line, Enter passes it to AddMessage, and that stores
 * it and either runs it as a command or sends it. Render drives the timers through Advance, then
 * draws the recent history, the input line and the network overlay. Two timers decide what is on
 * screen, one closing an idle editor and one hiding an old history. The wrapped history is cached
 * and must be marked invalid whenever a message is added.
 */
#include "game/menus/GUIChat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/Input.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/MatchNetwork.h"
#include "game/menus/MenuFonts.h"

namespace Corvane {

namespace {

constexpr int32_t kBackspace = 8;
constexpr int32_t kEnter = 13;
constexpr int32_t kEscape = 27;
constexpr uint8_t kF11 = 122;

}  // namespace

GUIChat::GUIChat(const char* name) : GUIBase(name) {}

bool GUIChat::IsHistoryShown() const {
  Game* game = Game::Get();
  // Outside the running game state, or with no Game at all, the history stays up however old it
  // is.
  return m_bTyping || m_fHistoryTime < HISTORY_SECONDS || !game || game->GetState() != GS_GAME;
}

void GUIChat::AddMessage(const std::string& text, bool sent) {
  if (text.empty()) return;
  m_fHistoryTime = 0.0f;
  m_aHistory.push_back(text);
  // The cache compares font and size but not the messages, so a new one has to be announced here.
  m_bShownValid = false;
  // Commands are the local player's own lines; a received line is only shown.
  if (sent && text[0] == '-' && text.size() > 1) {
    // A command: the word after the "-" up to the first blank.
    const std::string word = text.substr(1, text.find(' ') == std::string::npos ? std::string::npos : text.find(' ') - 1);
    // For "-netstat on" the blank is at 8, so seven characters from 1 give "netstat". Other
    // commands do nothing but still appear in the history and are not sent. A lone "-" is too
    // short for a command and goes out as chat.
    if (word == "netstat") m_bNetworkOverlay = !m_bNetworkOverlay;
  } else if (sent) {
    IMatchNetwork* network = GetMatchNetwork();
    if (network) {
      // The name is cut to its width for the sent line only; the local history holds the text
      // without it.
      const std::string name = FitTextToWidth(GetChatFont(FONT_SIZE), network->GetPlayerName(), NAME_WIDTH);
      network->SendChat(name + ": " + text);
    }
  }
  if (m_aHistory.size() > MAX_HISTORY) m_aHistory.erase(m_aHistory.begin(), m_aHistory.end() - MAX_HISTORY);
}

int32_t GUIChat::OnInput(int32_t event, int32_t code, int32_t extra) {
  // While a line is typed, key events stop here, so they do not reach the base class; the text
  // itself arrives as EVENT_CHAR.
  if (m_bTyping && (event == EVENT_KEY_DOWN || event == EVENT_KEY_UP)) return CONSUMED;
  if (event == EVENT_CHAR) {
    if (!m_bTyping) {
      if (code != kEnter) return GUIBase::OnInput(event, code, extra);
      // Must be reset on opening: the idle time also runs while the editor is closed, and at its
      // limit the next Advance would close the editor again.
      m_fIdleTime = 0.0f;
      m_fHistoryTime = 0.0f;
      m_bTyping = true;
      return CONSUMED;
    }
    switch (code) {
      case kBackspace:
        m_fIdleTime = m_fHistoryTime = 0.0f;
        // Each character is stored as one byte of the game's map, so dropping one byte removes one
        // character.
        if (!m_sInput.empty()) m_sInput.pop_back();
        return CONSUMED;
      case kEnter:
        if (!m_sInput.empty()) {
          const std::string line = m_sInput;
          m_sInput.clear();
          AddMessage(line, true);
          m_fIdleTime = 0.0f;
        }
        // Enter on an empty line just closes the editor.
        m_bTyping = false;
        return CONSUMED;
      case kEscape:
        // Escape throws the line away, whereas the idle timeout in Advance keeps it for the next
        // opening.
        m_sInput.clear();
        m_bTyping = false;
        return CONSUMED;
      default: {
        m_fIdleTime = m_fHistoryTime = 0.0f;
        // Only what the game's fonts can show; the line stays within the message's bound.
        uint8_t mapped = 0;
        const CharacterMap& map = Game::Get() ? Game::Get()->GetCharacterMap() : CharacterMap::Shared();
        // The range is tested before the cast, which would otherwise cut a code such as 0x10041
        // down to 0x0041. A character that is refused is still consumed and still counts as
        // activity.
        if (code > 0 && code <= 0xFFFF && map.Find(static_cast<uint16_t>(code), mapped) && m_sInput.size() < FIT_TEXT_LIMIT)
          m_sInput.push_back(static_cast<char>(mapped));
        return CONSUMED;
      }
    }
  }
  return GUIBase::OnInput(event, code, extra);
}

void GUIChat::Advance(float t) {
  // A bad time counts as zero, since a NaN added to the timers would stay in them.
  if (!std::isfinite(t) || t < 0.0f) t = 0.0f;
  if (m_fIdleTime < EDITOR_SECONDS)
    m_fIdleTime += t;
  else
    m_bTyping = false;
  if (m_fHistoryTime < HISTORY_SECONDS) m_fHistoryTime += t;
  m_fBlinkPhase += t;
  while (m_fBlinkPhase > 1.0f) m_fBlinkPhase -= 1.0f;
}

std::string GUIChat::GetInputLine() const { return ">" + m_sInput + (m_fBlinkPhase > 0.5f ? "|" : ""); }

const std::string& GUIChat::ShownHistory(Font* font, int32_t* lines) {
  const float L = font ? font->GetLineHeight() : 0.0f;
  // The sizes are compared exactly on purpose: any change may move the line breaks.
  if (!m_bShownValid || font != m_pShownFont || m_fWidth != m_fShownWidth || m_fHeight != m_fShownHeight ||
      L != m_fShownLineHeight) {
    m_sShown.clear();
    m_iShownLines = 0;
    if (font && L > 0.0f && !m_aHistory.empty()) {
      // Each message wraps to a line at least, so the last visible + 1 of them
      // hold the lines kept (the whole history would pass the font's text bound).
      const int32_t visible = VisibleLines(m_fHeight, L);
      const size_t keep = size_t(visible) + 1;
      const size_t from = m_aHistory.size() > keep ? m_aHistory.size() - keep : 0;
      std::string joined;
      for (size_t i = from; i < m_aHistory.size(); ++i) joined += (i > from ? "\n" : "") + m_aHistory[i];
      int32_t feeds = 0;
      // The height of 1e6 leaves the cutting to KeepLastLines, so wrapping depends on the width.
      m_sShown = KeepLastLines(font->WrapText(joined.c_str(), Vector2(m_fWidth - 24.0f, 1e6f)), visible, &feeds);
      // Line feeds stand between lines, so 3 of them mean 4 lines.
      m_iShownLines = m_sShown.empty() ? 0 : feeds + 1;
    }
    // Stored even when the result is empty, so a missing font does not cause the work to be
    // repeated each frame.
    m_pShownFont = font;
    m_fShownWidth = m_fWidth;
    m_fShownHeight = m_fHeight;
    m_fShownLineHeight = L;
    m_bShownValid = true;
  }
  if (lines) *lines = m_iShownLines;
  return m_sShown;
}

std::string GUIChat::KeepLastLines(const std::string& wrapped, int32_t visible, int32_t* feeds) {
  int32_t n = static_cast<int32_t>(std::count(wrapped.begin(), wrapped.end(), '\n'));
  visible = std::max(visible, 0);
  size_t at = 0;
  // Steps past one line feed for each one too many. "a\nb\nc\nd" with visible 1 has 3, skips two
  // and leaves "c\nd" with 1. The search cannot fail, because n counts the feeds still ahead.
  for (; n > visible; --n) at = wrapped.find('\n', at) + 1;
  if (feeds) *feeds = n;
  return wrapped.substr(at);
}

int32_t GUIChat::VisibleLines(float h, float L) {
  // Written as a negation so that a NaN line height is refused too.
  if (!(L > 0.0f) || !std::isfinite(h)) return 0;
  const float lines = std::floor(h / L) - 5.0f;
  // A height of 240 with lines of 20 gives 12 - 5 = 7. The upper bound keeps the value within what
  // an int32_t can hold.
  return lines >= 0.0f ? int32_t(std::min(lines, 1e6f)) : 0;
}

float GUIChat::FirstBaseline(float y, float h, float L, int32_t feeds) {
  // With y 100, h 240, L 20 and 7 feeds this is 356 - 200 = 156, and the last line lies 140 lower
  // at 296, 44 above the bottom.
  return y + h + 16.0f - float(std::max(feeds, 0) + 3) * L;
}

Vector4 GUIChat::PingColour(int32_t ping) {
  // The limits belong to the better colour: 500 is still yellow and 200 still green.
  if (ping > 500) return Vector4(1, 0, 0, 1);
  if (ping > 200) return Vector4(1, 1, 0, 1);
  return Vector4(0, 1, 0, 1);
}

std::vector<GUIChat::OverlayLine> GUIChat::GetOverlayLines() const {
  std::vector<OverlayLine> lines;
  IMatchNetwork* network = GetMatchNetwork();
  if (!network || !network->IsOnline()) return lines;
  const IMatchNetwork::Traffic t = network->GetTraffic();
  char text[160];
  std::snprintf(text, sizeof text, "Network: sent %.2f k[%.2f k] recv %.2f k [%.2f k]", t.sent / 1024.0,
                t.peakSent / 1024.0, t.received / 1024.0, t.peakReceived / 1024.0);
  lines.push_back({text, Vector4(0, 1, 0, 1)});
  for (const IMatchNetwork::BoardLine& row : network->GetBoardLines()) {
    // The player's own row has no ping to show, and a negative ping is left out.
    if (row.own || row.ping < 0) continue;
    std::snprintf(text, sizeof text, "%s %sping: %d", row.name.c_str(), row.host ? "[Host] " : "", row.ping);
    lines.push_back({text, PingColour(row.ping)});
  }
  return lines;
}

float GUIChat::GetOverlayBottom() const {
  IMatchNetwork* network = GetMatchNetwork();
  int32_t k = 1;
  if (network && network->IsHost()) {
    const int32_t rows = static_cast<int32_t>(network->GetBoardLines().size());
    // One row is taken off for the host's own, which is not listed. Four rows give 3 and a bottom
    // of 92, below the ping lines at 48, 64 and 80.
    if (rows >= 2) k = rows - 1;
  }
  return 16.0f * float(k) + 44.0f;
}

void GUIChat::Render() {
  if (Input* input = Input::Get())
    if (Input::IsKeyDown(input->GetKeyStates()[kF11])) m_bNetworkOverlay = !m_bNetworkOverlay;
  Application* app = Application::Get();
  Advance(app ? float(std::max<int64_t>(0, app->GetTimeMicroseconds())) * 1e-6f : 0.0f);

  Renderer* renderer = Renderer::Get();
  IScreenDraw* draw = GetScreenDraw();
  draw->SelectShader(true);
  if (renderer) renderer->SetBlendMode(1);
  Font* font = GetChatFont(FONT_SIZE);
  const float x = m_fX, y = m_fY, h = m_fHeight;
  // Cleared first, so a hidden or empty history reports 0 lines and not those of an earlier frame.
  m_Drawn = DrawnHistory();
  if (font && IsHistoryShown() && !m_aHistory.empty()) {
    int32_t lines = 0;
    const std::string& text = ShownHistory(font, &lines);
    if (lines > 0) {
      const float L = font->GetLineHeight();
      const float y0 = FirstBaseline(y, h, L, lines - 1);
      // The black copy, one pixel right and down, has to be drawn before the white one to lie
      // under it as a shadow.
      font->DrawText(text.c_str(), Vector4(0, 0, 0, 1), Vector2(std::floor(x + 1.0f), std::floor(y0 + 1.0f)));
      font->DrawText(text.c_str(), Vector4(1, 1, 1, 1), Vector2(std::floor(x), std::floor(y0)));
      m_Drawn = {lines, std::floor(y0), L};
    }
  }
  if (m_bTyping) {
    if (m_pParent) {
      // Repeated in each frame of typing, so the editor stays in front even if another element is
      // raised meanwhile.
      m_pParent->MoveChildToFront(this);
      GUIBase::BringToFront(m_pParent);
    }
    if (font) {
      const std::string line = GetInputLine();
      font->DrawText(line.c_str(), Vector4(0, 0, 0, 1), Vector2(std::floor(x), std::floor(y + h - INPUT_RISE + 1.0f)));
      font->DrawText(line.c_str(), Vector4(0, 1, 1, 1), Vector2(std::floor(x), std::floor(y + h - INPUT_RISE)));
    }
  }
  if (m_bNetworkOverlay) {
    const std::vector<OverlayLine> lines = GetOverlayLines();
    // Offline there are no lines, so the box is not drawn even with the overlay switched on.
    if (!lines.empty()) {
      draw->SelectShader(false);
      draw->SetTexture(nullptr);
      draw->SetColor(0, 0, 0, 0.8f);
      const float bottom = GetOverlayBottom();
      draw->Begin(IScreenDraw::TRIANGLE_STRIP);
      draw->Vertex(24.0f, 16.0f, 0.0f, 0.0f, 0.0f);
      draw->Vertex(432.0f, 16.0f, 0.0f, 1.0f, 0.0f);
      draw->Vertex(24.0f, bottom, 0.0f, 0.0f, 1.0f);
      draw->Vertex(432.0f, bottom, 0.0f, 1.0f, 1.0f);
      draw->End();
      // Back to the setting used for text, which the box had switched off.
      draw->SelectShader(true);
      if (Font* system = GetSystemFont()) {
        float lineY = 32.0f;
        for (size_t i = 0; i < lines.size(); ++i) {
          system->DrawText(lines[i].text.c_str(), lines[i].colour, Vector2(32.0f, lineY));
          lineY = i == 0 ? 48.0f : lineY + 16.0f;
        }
      }
    }
  }
  GUIBase::Render();
}

}  // namespace Corvane
