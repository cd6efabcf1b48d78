#include "tools/makedemo/DemoMenu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/makedemo/DemoTextures.h"
#include "tools/ttr2/Ttr2.h"

using nlohmann::json;

namespace {

// Tiles of the atlas.
enum Tile { TILE_PANEL, TILE_BUTTON, TILE_ARROW, TILE_ICON, TILE_FRAME, TILE_TRACK, TILE_KNOB };

struct TilePicture {
  const char* file;
  uint32_t w, h;
  uint8_t fill[4];
  uint8_t border[4];
  float radius;
};

const TilePicture kTiles[] = {
    // Opaque: a panel over another (a pop-up, the controls) hides what is under it.
    {"panel.png", 128, 128, {24, 30, 48, 255}, {150, 170, 210, 255}, 18.0f},
    {"button.png", 240, 56, {255, 255, 255, 255}, {190, 190, 190, 255}, 14.0f},
    {"arrow.png", 56, 56, {255, 255, 255, 255}, {190, 190, 190, 255}, 12.0f},
    {"icon.png", 80, 80, {255, 255, 255, 255}, {60, 60, 60, 255}, 16.0f},
    {"frame.png", 232, 120, {255, 255, 255, 60}, {255, 255, 255, 255}, 6.0f},
    {"track.png", 232, 12, {120, 120, 140, 255}, {60, 60, 70, 255}, 6.0f},
    {"knob.png", 28, 28, {255, 255, 255, 255}, {90, 90, 90, 255}, 14.0f},
};

// A rounded rectangle with a 3-pixel border, edges smoothed over one pixel.
std::vector<uint8_t> RoundedRect(const TilePicture& t) {
  std::vector<uint8_t> texels(size_t(t.w) * t.h * 4, 0);
  const float r = t.radius;
  for (uint32_t y = 0; y < t.h; ++y)
    for (uint32_t x = 0; x < t.w; ++x) {
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      const float cx = std::clamp(px, r, float(t.w) - r), cy = std::clamp(py, r, float(t.h) - r);
      const float inside = r - std::hypot(px - cx, py - cy);  // distance in from the edge
      const float cover = std::clamp(inside + 0.5f, 0.0f, 1.0f);
      const uint8_t* c = inside > 3.0f ? t.fill : t.border;
      uint8_t* out = &texels[(size_t(y) * t.w + x) * 4];
      for (int i = 0; i < 3; ++i) out[i] = c[i];
      out[3] = uint8_t(std::lround(float(c[3]) * cover));
    }
  return texels;
}

json Transform(float x, float y, float sx = 1.0f, float sy = 1.0f, int alpha = 255, const int tint[3] = nullptr) {
  json t{{"x", x}, {"y", y}, {"sx", sx}, {"sy", sy}, {"rot", 0}, {"px", 0}, {"py", 0}};
  t["color"] = tint ? json::array({tint[0], tint[1], tint[2], alpha}) : json::array({255, 255, 255, alpha});
  return t;
}

json TileFrame(int frame, int tile, float x, float y, int alpha = 255, const int tint[3] = nullptr, int easing = 0,
               float scale = 1.0f) {
  return json{{"frame", frame}, {"easing", easing}, {"kind", 1}, {"index", tile}, {"name", ""},
              {"transform", Transform(x, y, scale, scale, alpha, tint)}};
}

json Layer(const std::string& name, json frames) { return json{{"name", name}, {"keyFrames", std::move(frames)}}; }

json Anim(float left, float top, float right, float bottom, bool loop, json layers) {
  return json{{"bounds", {left, top, right, bottom}}, {"loop", loop}, {"layers", std::move(layers)}};
}

// The five state tints: normal, disabled, highlighted, pressed, pulse.
const int kStateTints[5][3] = {{70, 110, 200}, {90, 90, 90}, {240, 170, 40}, {200, 60, 40}, {110, 200, 120}};

enum ChildKind { CHILD_BUTTON, CHILD_ARROW, CHILD_LABEL, CHILD_ICON, CHILD_IMAGE, CHILD_SLIDER };

struct Child {
  std::string name;
  ChildKind kind;
  // Placed by the screen's own layout (centre in the panel's frame); a label's
  // rectangle and font size. Unplaced children go in columns of nine.
  float x = 0.0f, y = 0.0f;
  float width = 0.0f, height = 0.0f;
  int size = 0;
  float scale = 1.0f;
};

// A child of a laid-out screen.
Child At(const std::string& name, ChildKind kind, float x, float y, float width = 0.0f, float height = 0.0f,
         int size = 0, float scale = 1.0f) {
  return Child{name, kind, x, y, width, height, size, scale};
}

// A screen's own layout: its panel's size and its placed children.
struct Layout {
  float width, height;
  std::vector<Child> children;
};

class MenuBuilder {
 public:
  json tiles = json::array(), anims = json::array(), items = json::array();

  MenuBuilder() {
    for (const TilePicture& t : kTiles)
      tiles.push_back(json{{"file", t.file}, {"cx", t.w / 2}, {"cy", t.h / 2}});
    items = json::array();
    for (int i = 0; i < 14; ++i) items.push_back(nullptr);
  }

  int AddAnim(json anim) {
    anims.push_back(std::move(anim));
    return int(anims.size()) - 1;
  }
  int AddItem(json item) {
    items.push_back(std::move(item));
    return int(items.size()) - 1;
  }

  int Label(const std::string& text, float width, int size, int align, float height = 36.0f) {
    return AddItem(json{{"kind", "label"},      {"text", text},  {"rect", {-width / 2, -height / 2, width, height}},
                        {"scale", {1, 1}},      {"font", "Menu"}, {"size", size},
                        {"align", align},       {"color", 0xFFFFFFFFu}, {"spacing", 0}});
  }

  // A button of a tile with its own caption label; five state anims.
  int Button(const std::string& caption, Tile tile) {
    const TilePicture& t = kTiles[tile];
    const float hw = float(t.w) / 2, hh = float(t.h) / 2;
    const int label = Label(caption, float(t.w) - 16, tile == TILE_ARROW ? 30 : 24, 0x10);
    json states = json::array();
    for (int s = 0; s < 5; ++s) {
      json tileFrames = json::array(), labelFrames = json::array();
      // Pressed and pulse play once: a short squeeze back to full size.
      const bool once = s == 3 || s == 4;
      tileFrames.push_back(TileFrame(0, tile, 0, 0, 255, kStateTints[s], 2, once ? 0.92f : 1.0f));
      if (once) tileFrames.push_back(TileFrame(6, tile, 0, 0, 255, kStateTints[s], 0, 1.0f));
      labelFrames.push_back(json{{"frame", 0}, {"easing", 0}, {"kind", 5}, {"index", label}, {"name", "CAPTION"},
                                 {"transform", Transform(0, 0)}});
      const int anim = AddAnim(Anim(-hw, -hh, hw, hh, false,
                                    json::array({Layer("caption", labelFrames), Layer("face", tileFrames)})));
      states.push_back(json{{"transform", Transform(0, 0)}, {"anim", anim}, {"rect", {-hw, -hh, hw, hh}}});
    }
    return AddItem(json{{"kind", "button"}, {"states", states}});
  }

  // An item of a picture with a number of anims, each a tint of its tile.
  int Icon(Tile tile, int animCount) {
    const TilePicture& t = kTiles[tile];
    json entries = json::array();
    for (int a = 0; a < animCount; ++a) {
      const int tint[3] = {60 + 30 * a, 200 - 25 * a, 120 + 20 * (a % 3)};
      const int anim = AddAnim(Anim(-float(t.w) / 2, -float(t.h) / 2, float(t.w) / 2, float(t.h) / 2, false,
                                    json::array({Layer("picture", json::array({TileFrame(0, tile, 0, 0, 255, tint)}))})));
      entries.push_back(json{{"name", "anim" + std::to_string(a)}, {"transform", Transform(0, 0)}, {"anim", anim}});
    }
    return AddItem(json{{"kind", "container"}, {"instances", json::array()}, {"anims", entries}});
  }

  int Slider() {
    const int anim = AddAnim(Anim(-116, -14, 116, 14, false,
                                  json::array({Layer("knob", json::array({TileFrame(0, TILE_KNOB, -102, 0),
                                                                          TileFrame(30, TILE_KNOB, 102, 0)})),
                                               Layer("track", json::array({TileFrame(0, TILE_TRACK, 0, 0)}))})));
    return AddItem(json{{"kind", "slider"}, {"instances", json::array()}, {"anim", anim}, {"bounds", {0, 0, 0, 0}}});
  }

  int Child(const ::Child& child) {
    switch (child.kind) {
      case CHILD_BUTTON: return Button(child.name, TILE_BUTTON);
      case CHILD_ARROW: return Button(child.name.back() == 'L' ? "<" : ">", TILE_ARROW);
      // Labels start empty: the menus give them their texts (a name of the
      // localised list shows its text), so no item name is ever shown.
      case CHILD_LABEL:
        return Label("", child.width > 0.0f ? child.width : 232.0f, child.size > 0 ? child.size : 20, 0x10,
                     child.height > 0.0f ? child.height : 36.0f);
      case CHILD_ICON: return Icon(TILE_ICON, 6);
      case CHILD_IMAGE: return Icon(TILE_FRAME, 1);
      case CHILD_SLIDER: return Slider();
    }
    return -1;
  }

  // A screen: a panel with its children in columns of nine, anims 0 (slides
  // and fades in), 1 (idle, looping) and 2 (slides and fades out); centred
  // at x on the screen.
  void Screen(int slot, const std::vector<::Child>& children, float x = 960.0f) {
    constexpr int rows = 9;
    constexpr float column = 264, row = 68;
    const int columns = std::max(1, int((children.size() + rows - 1) / rows));
    Layout layout{float(columns) * column + 24, float(std::min<size_t>(children.size(), rows)) * row + 40, children};
    for (size_t i = 0; i < children.size(); ++i) {
      layout.children[i].x = -layout.width / 2 + 12 + column * float(int(i) / rows) + column / 2;
      layout.children[i].y = -layout.height / 2 + 20 + row * float(int(i) % rows) + row / 2;
    }
    Screen(slot, layout, x);
  }

  // A screen of placed children, centred at x on the screen.
  void Screen(int slot, const Layout& layout, float x = 960.0f) {
    const float width = layout.width, height = layout.height;
    json instances = json::array();
    struct Placed {
      std::string name;
      int kind, item;
      float x, y, scale;
    };
    std::vector<Placed> placed;
    for (const ::Child& child : layout.children) {
      const int item = Child(child);
      const int kind = items[size_t(item)]["kind"] == "button"   ? 4
                       : items[size_t(item)]["kind"] == "label"  ? 5
                       : items[size_t(item)]["kind"] == "slider" ? 6
                                                                 : 3;
      instances.push_back(json{{"name", child.name}, {"kind", kind}, {"item", item}});
      placed.push_back(Placed{child.name, kind, item, child.x, child.y, child.scale});
    }
    const float sx = width / float(kTiles[TILE_PANEL].w), sy = height / float(kTiles[TILE_PANEL].h);
    auto screenAnim = [&](int from, int to, float dxFrom, float dxTo, int alphaFrom, int alphaTo, int easing,
                          bool loop) {
      json layers = json::array();
      for (const Placed& p : placed) {
        json frames = json::array();
        for (int f = 0; f < 2; ++f)
          frames.push_back(json{{"frame", f ? to : from},
                                {"easing", easing},
                                {"kind", p.kind},
                                {"index", p.item},
                                {"name", p.name},
                                {"transform",
                                 Transform(p.x + (f ? dxTo : dxFrom), p.y, p.scale, p.scale, f ? alphaTo : alphaFrom)}});
        layers.push_back(Layer(p.name, frames));
      }
      json panel = json::array();
      for (int f = 0; f < 2; ++f)
        panel.push_back(json{{"frame", f ? to : from},
                             {"easing", easing},
                             {"kind", 1},
                             {"index", int(TILE_PANEL)},
                             {"name", "panel"},
                             {"transform", Transform(f ? dxTo : dxFrom, 0, sx, sy, f ? alphaTo : alphaFrom)}});
      layers.push_back(Layer("panel", panel));
      return AddAnim(Anim(-width / 2, -height / 2, width / 2, height / 2, loop, layers));
    };
    const int in = screenAnim(0, 12, -160, 0, 0, 255, 2, false);
    const int idle = screenAnim(0, 60, 0, 0, 255, 255, 0, true);
    const int out = screenAnim(0, 12, 0, 160, 255, 0, 1, false);
    json entries = json::array();
    const char* names[3] = {"in", "idle", "out"};
    const int animIndexes[3] = {in, idle, out};
    for (int a = 0; a < 3; ++a)
      entries.push_back(json{{"name", names[a]},
                             {"transform", Transform(x, 540)},
                             {"anim", animIndexes[a]},
                             {"rect", {-width / 2, -height / 2, width / 2, height / 2}}});
    items[size_t(slot)] = json{{"kind", "container"}, {"instances", instances}, {"anims", entries}};
  }

  // The text-free item: a panel with three tinted bars, a knob at each end
  // of every bar (ten tiles of the one atlas), all anims still.
  void Plain(int slot) {
    json entries = json::array();
    for (int a = 0; a < 3; ++a) {
      json layers = json::array();
      for (int b = 0; b < 3; ++b)
        for (int side = 0; side < 2; ++side)
          layers.push_back(Layer("knob" + std::to_string(b) + std::to_string(side),
                                 json::array({TileFrame(0, TILE_KNOB, side ? 96.0f : -96.0f, float(-80 + 80 * b), 255,
                                                        kStateTints[(b * 2 + side + 1) % 5])})));
      for (int b = 0; b < 3; ++b)
        layers.push_back(Layer("bar" + std::to_string(b),
                               json::array({TileFrame(0, TILE_BUTTON, 0, float(-80 + 80 * b), 255, kStateTints[b * 2])})));
      layers.push_back(Layer("panel", json::array({TileFrame(0, TILE_PANEL, 0, 0, 255, nullptr, 0, 2.5f)})));
      const int anim = AddAnim(Anim(-160, -160, 160, 160, a == 1, layers));
      entries.push_back(json{{"name", "still"}, {"transform", Transform(200, 180)}, {"anim", anim}});
    }
    items[size_t(slot)] = json{{"kind", "container"}, {"instances", json::array()}, {"anims", entries}};
  }
};

std::vector<Child> Buttons(std::initializer_list<const char*> names) {
  std::vector<Child> out;
  for (const char* n : names) out.push_back(Child{n, CHILD_BUTTON});
  return out;
}

// The campaign choice: a heading, the three value rows each with its caption
// and arrows beside the value, the map picture and its texts, Back and Next.
Layout CampaignLayout() {
  Layout l{960, 760, {At("CHOOSE_MISSION", CHILD_LABEL, 0, -325, 800, 50, 32)}};
  const char* rows[3][4] = {{"CAMPAIGN_TXT", "CAMP_L", "CAMP_BTN", "CAMP_R"},
                            {"EPISODE_TXT", "EP_L", "EP_BTN", "EP_R"},
                            {"PERMISSIONS_TXT", "PER_L", "PERMiISSIONS", "PER_R"}};
  for (int r = 0; r < 3; ++r) {
    const float y = -245.0f + 72.0f * float(r);
    l.children.push_back(At(rows[r][0], CHILD_LABEL, -300, y, 260, 40, 22));
    l.children.push_back(At(rows[r][1], CHILD_ARROW, -110, y));
    l.children.push_back(At(rows[r][2], CHILD_BUTTON, 60, y));
    l.children.push_back(At(rows[r][3], CHILD_ARROW, 230, y));
  }
  for (const Child& c : {At("CAMPAIGN_IMG", CHILD_IMAGE, -250, 20), At("CAMPAIGN_TITLE", CHILD_LABEL, 170, -30, 420, 40, 24),
                         At("EPISODE_TITLE", CHILD_LABEL, 170, 15, 420, 40, 22),
                         At("EPISODE_TXT_DESC", CHILD_LABEL, 100, 150, 720, 120, 20),
                         At("BACK_BTN", CHILD_BUTTON, -200, 310), At("NEXT_BTN", CHILD_BUTTON, 200, 310)})
    l.children.push_back(c);
  return l;
}

// The lobby: the map on the left, the character in the middle, the players on
// the right, the chat below, Start (or Ready) and Back.
Layout LobbyLayout() {
  Layout l{1400, 920, {At("SELECT_CHARACTER_TXT", CHILD_LABEL, 0, -410, 900, 50, 32),
                       At("MAPNAME_TXT", CHILD_LABEL, -470, -330, 400, 40, 24),
                       At("CAMPAIGN_IMG", CHILD_IMAGE, -470, -230),
                       At("MAPDETAILS_TXT_DESC", CHILD_LABEL, -470, -95, 400, 110, 18),
                       At("CHAR_L", CHILD_ARROW, -175, -230), At("CHARACTER_PLACE", CHILD_IMAGE, 0, -230),
                       At("CHAR_R", CHILD_ARROW, 175, -230),
                       At("CHARACTER_NAME_TXT", CHILD_LABEL, 0, -135, 400, 40, 24),
                       At("CHARDEATILS_TXT_DESC", CHILD_LABEL, 0, -65, 400, 90, 18),
                       At("PLAYER_NAME_TXT", CHILD_LABEL, 0, 10, 400, 40, 22),
                       At("TEAMMATES_TXT", CHILD_LABEL, 470, -330, 400, 40, 24)}};
  for (int i = 1; i <= 4; ++i) {
    const float y = -245.0f + 92.0f * float(i - 1);
    const std::string n = std::to_string(i);
    l.children.push_back(At("PLAYER" + n + "_ICON", CHILD_ICON, 330, y));
    l.children.push_back(At("PLAYER" + n + "_NAME_TXT", CHILD_LABEL, 480, y, 200, 40, 20));
    l.children.push_back(At("PLAYER" + n + "_CHECK", CHILD_ICON, 620, y, 0, 0, 0, 0.5f));
  }
  for (const Child& c : {At("CHATTEXT_TXT_DESC", CHILD_LABEL, -200, 215, 900, 210), At("CHAT_TXT_DESC", CHILD_LABEL, -200, 360, 900, 50),
                         At("READY", CHILD_BUTTON, 480, 250), At("BACK_BTN", CHILD_BUTTON, 480, 340)})
    l.children.push_back(c);
  return l;
}

// The server list: a heading, the column headings, the four columns that the
// rows are drawn in (25 rows of 25 units), the friend icon of the first row,
// the chosen game's map, Back and Join.
Layout ServerListLayout() {
  return Layout{1320, 1000,
                {At("SERVERS_TXT", CHILD_LABEL, 0, -455, 800, 50, 32), At("SERVERS", CHILD_LABEL, -335, -395, 440, 36, 22),
                 At("PLAYERS_TXT", CHILD_LABEL, -40, -395, 120, 36, 22), At("NETWORK_TXT", CHILD_LABEL, 90, -395, 120, 36, 22),
                 At("MAP_TXT", CHILD_LABEL, 250, -395, 180, 36, 22),
                 At("SERVER_COL_TXT", CHILD_LABEL, -335, -55, 440, 630, 20),
                 At("PLAYERS_COL_TXT", CHILD_LABEL, -40, -55, 120, 630, 20),
                 At("PING_COL_TXT", CHILD_LABEL, 90, -55, 120, 630, 20),
                 At("MAP_COL_TXT", CHILD_LABEL, 250, -55, 180, 630, 20),
                 At("F_ICON", CHILD_IMAGE, -590, -360, 0, 0, 0, 0.25f), At("CAMPAIGN_IMG", CHILD_IMAGE, 500, -250),
                 At("BACK_BTN", CHILD_BUTTON, -200, 420), At("JOIN_BTN", CHILD_BUTTON, 200, 420)}};
}

// The results: the outcome, a row per player with its score and kills under
// their captions, the chat, and the three choices.
Layout MissionEndLayout() {
  Layout l{1320, 920, {At("MISSION_COMPLETE", CHILD_LABEL, 0, -410, 900, 50, 32),
                       At("Sore_TXT", CHILD_LABEL, 250, -330, 150, 40, 22), At("KILLS_TXT", CHILD_LABEL, 420, -330, 150, 40, 22)}};
  for (int i = 1; i <= 4; ++i) {
    const float y = -245.0f + 92.0f * float(i - 1);
    const std::string n = std::to_string(i);
    l.children.push_back(At("PLAYER" + n + "_ICON", CHILD_ICON, -450, y));
    l.children.push_back(At("PLAYER" + n + "_NAME_TXT", CHILD_LABEL, -150, y, 380, 40, 22));
    l.children.push_back(At("P" + n + "_SCORE", CHILD_LABEL, 250, y, 150, 40, 22));
    l.children.push_back(At("P" + n + "_KILLS", CHILD_LABEL, 420, y, 150, 40, 22));
  }
  for (const Child& c : {At("RESTART_MISSION", CHILD_BUTTON, 460, 195), At("BACK_TO_LOBBY", CHILD_BUTTON, 460, 275),
                         At("MAIN_MENU", CHILD_BUTTON, 460, 355),
                         At("CHATTEXT_TXT_DESC", CHILD_LABEL, -200, 215, 800, 210),
                         At("CHAT_TXT_DESC", CHILD_LABEL, -200, 360, 800, 50)})
    l.children.push_back(c);
  return l;
}

// The options: a heading and a row per setting, its caption before the value
// between its arrows; Apply and Back.
Layout OptionsLayout() {
  Layout l{1100, 920, {At("OPTIONS", CHILD_LABEL, 0, -410, 800, 50, 32)}};
  const char* const rows[10][2] = {{"RESOLUTION", "RESOLUTION_BTN"},
                                   {"ASPECT", "ASPECT_BTN"},
                                   {"ANTIALIASING", "ANTIALIASING_BTN"},
                                   {"SFX_VOLUME", "SFX_AUDIO_TXT"},
                                   {"MUSIC_VOLUME", "MUSIC_AUDIO_TXT"},
                                   {"VISUAL_QUALITY", "VISUAL_QUALITY_BTN"},
                                   {"TEXTURE_QUALITY", "TEXTURE_QUALITY_BTN"},
                                   {"POST_PROCESS", "POST_PROCESS_BTN"},
                                   {"FULLSCREEN", "FULLSCREEN_BTN"},
                                   {"LANGUAGE", "LANGUAGE_BTN"}};
  for (int r = 0; r < 10; ++r) {
    const float y = -330.0f + 64.0f * float(r);
    const std::string o = rows[r][0];
    l.children.push_back(At(rows[r][1], CHILD_LABEL, -300, y, 360, 40, 22));
    l.children.push_back(At(o + "_L", CHILD_ARROW, 0, y));
    l.children.push_back(At(o, CHILD_BUTTON, 170, y));
    l.children.push_back(At(o + "_R", CHILD_ARROW, 340, y));
  }
  l.children.push_back(At("APPLY", CHILD_BUTTON, -160, 380));
  l.children.push_back(At("BACK", CHILD_BUTTON, 160, 380));
  return l;
}

// A pop-up: its text in a box above its buttons (YES and NO, or NO alone).
Layout PopupLayout(bool twoButtons) {
  Layout l{560, 260, {At("TITLE_TXT", CHILD_LABEL, 0, -45, 520, 130, 22)}};
  if (twoButtons) l.children.push_back(At("YES", CHILD_BUTTON, -140, 85));
  l.children.push_back(At("NO", CHILD_BUTTON, twoButtons ? 140.0f : 0.0f, 85));
  return l;
}

// The pause screen's controls panel: a row an action, its name beside its
// keys; the call-outs and voice chat, which name their keys in their own
// text, under them; then Back.
Layout ControlsLayout() {
  const char* rows[][2] = {{"MOVE_TXT", "MOVE_TXT_2"},         {"AIM_TXT", "AIM_TXT_2"},
                           {"SHOOT_TXT", "SHOOT_TXT_2"},       {"MELEE_TXT", "MELEE_TXT_3"},
                           {"RELOAD_TXT", "RELOAD_TXT_3"},     {"CHWEAPON_TXT", "CHWEAPON_TXT_3"},
                           {"GRENADE_TXT", "GRENADE_TXT_2"},   {"ROLL_TXT", "ROLL_TXT_3"},
                           {"UPOWER_TXT", "UPOWER_TXT_2"}};
  constexpr float top = -330.0f, step = 54.0f;
  Layout l{900, 820, {At("TITLE_TXT", CHILD_LABEL, 0, top, 800, 50, 32)}};
  float y = top + 70.0f;
  for (const auto& row : rows) {
    l.children.push_back(At(row[0], CHILD_LABEL, -210, y, 360, 40, 22));
    l.children.push_back(At(row[1], CHILD_LABEL, 190, y, 420, 40, 22));
    y += step;
  }
  for (const char* line : {"ZOOM_TXT_2", "VCHAT_TXT_2"}) {
    l.children.push_back(At(line, CHILD_LABEL, 0, y, 800, 40, 22));
    y += step;
  }
  l.children.push_back(At("BACK", CHILD_BUTTON, 0, 350));
  return l;
}

json Description() {
  MenuBuilder b;
  // In the order of the main screen's list: Down goes to the button below.
  b.Screen(0, Buttons({"PLAY_ONLINE", "PLAY_OFFLINE", "OPTIONS", "EXIT", "CREDITS"}));
  // The game modes and the online choices side by side: both show at once.
  b.Screen(1, Buttons({"COOP", "COMING_SOON"}), 795.0f);
  b.Screen(2, Buttons({"QUICK_MATCH", "CREATE", "JOIN"}), 1125.0f);
  b.Screen(3, CampaignLayout());
  b.Screen(4, LobbyLayout());
  b.Screen(5, ServerListLayout());
  b.Screen(6, MissionEndLayout());
  b.Screen(7, OptionsLayout());
  b.Screen(8, {{"TITLE_TXT", CHILD_LABEL}, {"TXT_SELECT", CHILD_LABEL}, {"TXT_CANCEL", CHILD_LABEL}});
  b.Screen(9, {{"TITLE_TXT", CHILD_LABEL},
               {"CONTINUE", CHILD_BUTTON},
               {"CONTROLS", CHILD_BUTTON},
               {"EXIT", CHILD_BUTTON},
               {"SFX_SLIDER_BTN", CHILD_BUTTON},
               {"SFX_VOLUME_SLIDER", CHILD_SLIDER},
               {"MUSIC_SLIDER_BTN", CHILD_BUTTON},
               {"MUSIC_VOLUME_SLIDER", CHILD_SLIDER}});
  b.Screen(10, PopupLayout(true));
  b.Screen(11, PopupLayout(false));
  b.Plain(DEMO_MENU_PLAIN_ITEM);
  b.Screen(13, ControlsLayout());
  return json{{"header", {1, 0, 0}}, {"image", "mainmenu.png"}, {"frameRate", 30},
              {"tiles", b.tiles},    {"items", b.items},         {"anims", b.anims}};
}

}  // namespace

bool WriteDemoMenu(const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string source = folder + "/../sprites/mainmenu";
  std::error_code error;
  fs::create_directories(source, error);
  fs::create_directories(folder + "/gui/flash", error);
  bool ok = true;
  for (const TilePicture& t : kTiles) ok = WritePng(source + "/" + t.file, t.w, t.h, RoundedRect(t), 4) && ok;
  std::ofstream(source + "/mainmenu.json") << Description().dump(1) << "\n";
  std::string failure;
  if (!ok || !Ttr2::BuildSprite(source + "/mainmenu.json", folder + "/gui/flash/mainmenu", failure)) {
    std::fprintf(stderr, "makedemo: the main-menu sprite could not be made: %s\n", failure.c_str());
    return false;
  }
  return true;
}
