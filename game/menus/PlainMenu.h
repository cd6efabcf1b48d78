// A plain list of choices under a title, drawn with the engine's fonts on
// flat quads: what the front end shows when its menu sprite file did not
// load. Laid out on the menus' 1920 x 1080 page (scaled and centred as the
// sprite screens are); keys, mouse and pad 0 move the focus and choose.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/menus/MenuInput.h"

namespace Corvane {

class PlainMenu {
 public:
  struct Entry {
    std::string label;
    // What the row stands for, as its owner counts.
    int32_t id = 0;
    // Shown at the row's right; a row with a value steps it with Left and Right.
    std::string value;
  };
  enum Action : int32_t { ACTION_NONE, ACTION_ACCEPT, ACTION_BACK, ACTION_LEFT, ACTION_RIGHT };
  struct Result {
    Action action = ACTION_NONE;
    int32_t entry = -1;
  };
  // A row on the page: x, y, width, height in page units.
  struct Row {
    float x, y, width, height;
  };
  static constexpr float PAGE_WIDTH = 1920.0f;
  static constexpr float PAGE_HEIGHT = 1080.0f;
  static constexpr float ROW_WIDTH = 760.0f;
  static constexpr float ROW_HEIGHT = 64.0f;
  static constexpr float ROW_GAP = 12.0f;
  // The rows begin here, or higher up and closer together when there are many.
  static constexpr float FIRST_ROW_Y = 360.0f;
  static constexpr float HIGHEST_ROW_Y = 200.0f;
  static constexpr float BOTTOM_MARGIN = 100.0f;
  // The title's base line stands this far above the first row.
  static constexpr float TITLE_ABOVE = 140.0f;
  static constexpr float TEXT_SIZE = 40.0f;
  static constexpr float TITLE_SIZE = 60.0f;

  // A new list of rows; the focus goes to focus (kept inside the list).
  void Show(const std::string& title, std::vector<Entry> entries, int32_t focus = 0);
  void SetValue(int32_t entry, const std::string& value);
  // A line under the rows (what went wrong, in words for the player).
  void SetNote(const std::string& note) { m_sNote = note; }
  const std::string& GetTitle() const { return m_sTitle; }
  const std::vector<Entry>& GetEntries() const { return m_aEntries; }
  int32_t GetFocus() const { return m_iFocus; }
  Row RowAt(int32_t entry) const;
  // The row in back-buffer pixels, through the page's scale and corner.
  Row RowOnScreen(int32_t entry, float scale, float originX, float originY) const;

  // One frame's input: the focus follows Up, Down and the moving cursor; the
  // answer is what was chosen. scale and origin place the page on the screen.
  Result Update(const MenuInputState& in, float scale, float originX, float originY);
  // Draws the title, the rows (the focused one lit) and the note.
  void Draw(float scale, float originX, float originY) const;

 private:
  std::string m_sTitle;
  std::string m_sNote;
  std::vector<Entry> m_aEntries;
  int32_t m_iFocus = 0;
};

}  // namespace Corvane
