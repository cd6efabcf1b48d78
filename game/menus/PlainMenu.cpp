/*
 * Keeps a titled list of choices with one focused row, turns a frame's input into at most one
 * action, and draws the list. RowAt is the single source of the layout: Update tests the cursor
 * against its rows and Draw paints them, both through RowOnScreen, so what is lit is also what is
 * hit. The quads are placed in screen pixels, while the text is laid out in page units and scaled
 * by the world matrix.
 */
#include "game/menus/PlainMenu.h"

#include <algorithm>

#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/Input.h"
#include "engine/ui/ScreenDraw.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/MenuFonts.h"

namespace Corvane {

namespace {

constexpr float kTextInset = 28.0f;
// Half a capital's height, in the font's size.
constexpr float kCapitalHalf = 0.36f;

bool CursorIn(const PlainMenu::Row& r, const MenuInputState& in) {
  return MenuRectContains(r.x, r.y, r.width, r.height, in.mouseX, in.mouseY);
}

// Text laid out on the page: scaled by s, then moved to the page's corner.
void SetPageMatrix(float scale, float originX, float originY) {
  // Only the diagonal and the translation in row 3 are set; the rest stays as the default Matrix
  // has it.
  Renderer* renderer = Renderer::Get();
  if (!renderer) return;
  Matrix world;
  world.m[0][0] = world.m[1][1] = world.m[2][2] = scale;
  world.m[3][0] = originX;
  world.m[3][1] = originY;
  renderer->SetMatrix(Renderer::MATRIX_WORLD, world);
}

void DrawLine(Font* font, const std::string& text, float x, float y, const Vector4& colour) {
  if (!font || text.empty()) return;
  // The black shadow goes first, 2 units right and down, so the coloured text covers it; it takes
  // the text's alpha.
  font->DrawText(text.c_str(), Vector4(0, 0, 0, colour.w), Vector2(x + 2.0f, y + 2.0f));
  font->DrawText(text.c_str(), colour, Vector2(x, y));
}

float Centred(Font* font, const std::string& text) {
  // Without a font the width counts as 0 and the result is the page's middle.
  return 0.5f * (PlainMenu::PAGE_WIDTH - float(font ? font->MeasureText(text.c_str()) : 0));
}

}  // namespace

void PlainMenu::Show(const std::string& title, std::vector<Entry> entries, int32_t focus) {
  m_sTitle = title;
  m_aEntries = std::move(entries);
  // An empty list is handled apart because clamp needs an upper bound that is not below the lower
  // one.
  m_iFocus = m_aEntries.empty() ? 0 : std::clamp(focus, 0, int32_t(m_aEntries.size()) - 1);
}

void PlainMenu::SetValue(int32_t entry, const std::string& value) {
  if (entry >= 0 && size_t(entry) < m_aEntries.size()) m_aEntries[size_t(entry)].value = value;
}

PlainMenu::Row PlainMenu::RowAt(int32_t entry) const {
  // One more row's room for the note under them.
  const float rows = float(m_aEntries.size() + 1);
  // The step is 76 units until the rows no longer fit between 200 and 980. Twelve entries count as
  // 13 rows, so the step becomes 780 / 13 = 60 and each row 48 high.
  const float step = std::min(ROW_HEIGHT + ROW_GAP, (PAGE_HEIGHT - HIGHEST_ROW_Y - BOTTOM_MARGIN) / rows);
  // Seven entries end at 360 + 8 * 76 = 968, which fits under 980, so they start at 360; eight
  // would end at 1044, so they start at 200.
  const float top = FIRST_ROW_Y + rows * step <= PAGE_HEIGHT - BOTTOM_MARGIN ? FIRST_ROW_Y : HIGHEST_ROW_Y;
  return {0.5f * (PAGE_WIDTH - ROW_WIDTH), top + float(entry) * step, ROW_WIDTH, step - ROW_GAP};
}

PlainMenu::Row PlainMenu::RowOnScreen(int32_t entry, float scale, float originX, float originY) const {
  const Row r = RowAt(entry);
  return {originX + r.x * scale, originY + r.y * scale, r.width * scale, r.height * scale};
}

PlainMenu::Result PlainMenu::Update(const MenuInputState& in, float scale, float originX, float originY) {
  Result result;
  const int32_t count = int32_t(m_aEntries.size());
  // An empty list can only be left; the result's entry stays -1.
  if (count == 0) {
    if (MenuInputBack(in)) result.action = ACTION_BACK;
    return result;
  }
  // The focus stops at both ends and does not wrap.
  if (MenuInputUp(in) && m_iFocus > 0) --m_iFocus;
  if (MenuInputDown(in) && m_iFocus + 1 < count) ++m_iFocus;
  // The cursor takes the focus only when it moves or its button goes down, so a resting mouse does
  // not undo a move made with the keys.
  const bool pointerActive = in.mouseMoved || (in.leftButton & (Input::STATE_PRESSED | Input::STATE_DOUBLE_CLICK));
  if (pointerActive)
    for (int32_t i = 0; i < count; ++i)
      if (CursorIn(RowOnScreen(i, scale, originX, originY), in)) m_iFocus = i;
  result.entry = m_iFocus;
  // A release chooses only when the cursor is still on the focused row, so letting go beside the
  // list does nothing.
  const bool released = (in.leftButton & Input::STATE_RELEASED) != 0 &&
                        CursorIn(RowOnScreen(m_iFocus, scale, originX, originY), in);
  // One action a frame: back wins over accept, and accept over left and right.
  if (MenuInputBack(in))
    result.action = ACTION_BACK;
  else if (MenuInputAccept(nullptr, in) || released)
    result.action = ACTION_ACCEPT;
  else if (MenuInputLeft(false, in))
    result.action = ACTION_LEFT;
  else if (MenuInputRight(false, in))
    result.action = ACTION_RIGHT;
  return result;
}

void PlainMenu::Draw(float scale, float originX, float originY) const {
  IScreenDraw* draw = GetScreenDraw();
  Renderer* renderer = Renderer::Get();
  if (renderer) renderer->SetBlendMode(1);
  // The quads need the untextured state, so all rows are drawn before the switch to the text
  // shader.
  draw->SelectShader(false);
  draw->SetTexture(nullptr);
  for (int32_t i = 0; i < int32_t(m_aEntries.size()); ++i) {
    const Row r = RowOnScreen(i, scale, originX, originY);
    if (i == m_iFocus)
      draw->SetColor(0.85f, 0.55f, 0.1f, 0.9f);
    else
      draw->SetColor(0.1f, 0.1f, 0.12f, 0.8f);
    DrawSnappedQuad(r.x, r.y, r.width, r.height);
  }
  Font* title = GetMenuFont(TITLE_SIZE, 0);
  Font* text = GetMenuFont(TEXT_SIZE, 0);
  draw->SelectShader(true);
  // From here the coordinates are page units, which is why the text loop uses RowAt and not
  // RowOnScreen.
  SetPageMatrix(scale, originX, originY);
  // With the first row at 360 the title's base line is at 360 - 140 + 60 = 280.
  DrawLine(title, m_sTitle, Centred(title, m_sTitle), RowAt(0).y - TITLE_ABOVE + TITLE_SIZE,
           Vector4(1.0f, 0.996f, 0.765f, 1.0f));
  for (int32_t i = 0; i < int32_t(m_aEntries.size()); ++i) {
    const Entry& entry = m_aEntries[size_t(i)];
    const Row r = RowAt(i);
    // Text stands on its base line: the capitals' middle on the row's.
    const float y = r.y + 0.5f * r.height + kCapitalHalf * TEXT_SIZE;
    const Vector4 colour = i == m_iFocus ? Vector4(1, 1, 1, 1) : Vector4(0.91f, 0.918f, 0.898f, 1.0f);
    if (entry.value.empty()) {
      DrawLine(text, entry.label, Centred(text, entry.label), y, colour);
    } else {
      DrawLine(text, entry.label, r.x + kTextInset, y, colour);
      const std::string value = "< " + entry.value + " >";
      const float width = float(text ? text->MeasureText(value.c_str()) : 0);
      DrawLine(text, value, r.x + r.width - kTextInset - width, y, colour);
    }
  }
  if (!m_sNote.empty()) {
    // The index one past the last entry is the spare row that RowAt leaves room for.
    const float y = RowAt(int32_t(m_aEntries.size())).y + ROW_GAP + TEXT_SIZE;
    DrawLine(text, m_sNote, Centred(text, m_sNote), y, Vector4(1.0f, 0.6f, 0.5f, 1.0f));
  }
  // The world matrix is put back to the default, or whatever is drawn next would be scaled and
  // moved with the page.
  if (renderer) renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
}

}  // namespace Corvane
