/*
 * Each call of Render builds a key of what the objective line depends on, composes and fits the
 * text again only if that key changed, and then draws with live values. Below the line, the first
 * active objective gets one display: its timer if one applies, else boss bars or creature counts
 * when it is a kill objective. The kill combo is drawn last and needs no objective. The static
 * helpers do the arithmetic without touching the panel, so a panel's frames share only the cached
 * texts, the fade and the last timer value. Place carries the layout to the screen, except for the
 * boss bars, which are laid out in screen pixels.
 */
#include "game/menus/GUIObjectives.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/foundation/Variant.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Billboards.h"
#include "game/app/Config.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/mapobjects/CreatureSpawner.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GameGUI.h"
#include "game/menus/HudBatch.h"
#include "game/menus/MenuFonts.h"

namespace Corvane {

// Static, so it outlasts a panel; Render compares each timer value with it to choose the colour of
// the digits.
float GUIObjectives::s_fLastTimer = 0.0f;

namespace {

constexpr uint32_t TEX_ICONS = 35, TEX_GRADIENT = 38, TEX_TIMER = 39, TEX_BOSS_BACK = 30, TEX_BOSS_BAR = 31;
constexpr int32_t OBJECTIVE_KILL = 3;

// A point (x, y) of a drawing lands at (sx x + tx, sy y + ty).
struct Place {
  // The defaults leave a drawing where it is. The offset applies to positions and not to sizes:
  // with sx 0.5 and tx 100, a quad at x 40, 20 wide, starts at 120 and is 10 wide.
  float sx = 1.0f, sy = 1.0f, tx = 0.0f, ty = 0.0f;
  void Quad(float x, float y, float w, float h) const {
    DrawSnappedQuad(sx * x + tx, sy * y + ty, sx * w, sy * h);
  }
  void QuadUV(const Vector4& uv, float x, float y, float w, float h) const {
    DrawSnappedQuadUV(uv.x, uv.y, uv.z, uv.w, sx * x + tx, sy * y + ty, sx * w, sy * h);
  }
  // Letters scale with their place.
  void Text(Font* font, const std::string& text, const Vector4& colour, float x, float y) const {
    // Callers may pass a font that could not be had or an empty text; both draw nothing.
    if (!font || text.empty()) return;
    // It must be a named local: a nameless temporary would be destroyed at its own semicolon,
    // before DrawText runs.
    const ScaledScreenDraw placed(sx, sy, tx, ty);
    font->DrawText(text.c_str(), colour, Vector2(x, y));
  }
};

BaseTexture* HudTexture(uint32_t n) {
  GameGUI* gui = GameGUI::Get();
  return gui ? gui->GetTexture(n) : nullptr;
}
void Bind(uint32_t n) { GetScreenDraw()->SetTexture(HudTexture(n)); }
void Colour(float r, float g, float b, float a) { GetScreenDraw()->SetColor(r, g, b, a); }
// The icon sheet has 32 columns and 2 rows; x and y hold the cell's left and top, z and w its
// right and bottom. Column 18 of row 0 spans u 0.5625 to 0.59375 and v 0 to 0.5.
Vector4 GridCell(int32_t column, int32_t row) {
  return Vector4(float(column) / 32.0f, float(row) / 2.0f, float(column + 1) / 32.0f, float(row + 1) / 2.0f);
}
// Type 5 is column 0. Adding 32 before the second modulo keeps types below 5 in range, since %
// keeps the sign: type 3 gives -2, then 30.
int32_t CreatureColumn(int32_t creatureType) { return ((creatureType - 5) % 32 + 32) % 32; }
float Measure(Font* font, const std::string& text) { return font ? float(font->MeasureText(text.c_str())) : 0.0f; }
int32_t SpawnerType(CreatureSpawner* spawner) { return GetProperty(spawner, "CreatureType").ToInt(); }
// The share stays within 0 to 1, so a fill drawn with it never passes its frame. Without a maximum
// there is nothing to divide by, and any health left counts as full.
float HealthShare(Character* creature) {
  const float max = creature->GetMaxHealth(), health = creature->GetHealth();
  if (max > 0.0f) return std::fmin(1.0f, std::fmax(0.0f, health / max));
  return health > 0.0f ? 1.0f : 0.0f;
}

// What the objective line says: the primary objective's text, made font text.
std::string LineText(ObjectiveSystem* system) { return ToFontText(system->GetPrimaryObjectiveText()); }

}  // namespace

GUIObjectives::GUIObjectives(const char* name) : GUIBase(name) {
  SetOffset(10.0f, 90.0f);
  SetPivot(0.0f, 0.0f);
  SetAlign(0x11);
  SetEnabled(false);
}

GUIObjectives::~GUIObjectives() = default;

std::string GUIObjectives::ComposeText() {
  ObjectiveSystem* system = ObjectiveSystem::Get();
  if (!system) return std::string();
  // A mission flagged both won and lost counts as failed. The words returned are text keys; Render
  // looks up the displayed word with GetMenuText.
  if (system->IsMissionWon() || system->IsMissionLost())
    return system->IsMissionWon() && !system->IsMissionLost() ? "MissionComplete" : "MissionFailed";
  std::string text = LineText(system);
  if (Objective* objective = system->GetActiveObjective(0)) {
    const int32_t markers = objective->GetMarkerCount();
    // The count follows the text without a space, as in "[3]"; no markers add nothing.
    if (markers > 0) {
      char count[32];
      std::snprintf(count, sizeof(count), "[%d]", markers);
      text += count;
    }
  }
  return text;
}

int32_t GUIObjectives::KindIcon(int32_t type) {
  switch (type) {
    case 1: case 3: return 18;
    case 2: case 4: return 17;
    case 5: case 6: case 7: return 16;
    default: return 6;
  }
}

Vector3 GUIObjectives::KindColour(int32_t type) {
  return type == 1 || type == 3 ? Vector3(1.0f, 0.48f, 0.48f) : Vector3(1.0f, 1.0f, 0.76f);
}

// Render also uses the -1 as its test for whether a kill objective gets boss bars or counts.
int32_t GUIObjectives::BossFrameTexture(int32_t creatureType) {
  switch (creatureType) {
    case 28: return 29;
    case 30: return 28;
    case 33: case 34: case 35: return 27;
    default: return -1;
  }
}

// A running hold comes before the time limit: 3 seconds held of 10 give 7. With nothing held yet
// the limit is tried instead, and it shows only once the time left differs from the full time. T
// is not written when the result is false.
bool GUIObjectives::TimerValue(float stayTime, float heldTime, float time, float timeLeft, float* T) {
  if (stayTime > 0.0f && heldTime > 0.0f) {
    *T = stayTime - heldTime;
    return true;
  }
  if (time > 0.0f && timeLeft != time) {
    *T = timeLeft;
    return true;
  }
  return false;
}

// The two parts are separate texts because Render draws them in different sizes. 7.25 gives " 7"
// and "25"; the leading space holds the place of the tens digit.
void GUIObjectives::FormatTimer(float T, std::string* seconds, std::string* hundredths) {
  char text[32];
  const int32_t n = int32_t(T);
  std::snprintf(text, sizeof(text), n < 10 ? " %i" : "%i", n);
  *seconds = text;
  // Unlike the cast above, floor rounds down below zero too, so the fraction is never negative and
  // the hundredths carry no sign.
  const int32_t m = int32_t((T - std::floor(T)) * 100.0f);
  std::snprintf(text, sizeof(text), m < 10 ? "0%i" : "%i", m);
  *hundredths = text;
}

// Runs from 0.7 at x = 0 to 1 at x = 1 and overshoots between them: x = 0.5 gives 0.175 + 0.75 +
// 0.25 = 1.175. That overshoot is the pop.
float GUIObjectives::ComboScale(float x) { return 0.7f * (1 - x) * (1 - x) + 3.0f * x * (1 - x) + x * x; }

// The bars share a strip 640 k wide, centred on the screen, where k lies halfway between the
// screen's scale and 1. For two bars, W = 1920 and s = 1: k is 1, step 320, x0 672 and width 256,
// which leaves 64 between bars for the next icon.
GUIObjectives::BossBars GUIObjectives::LayoutBossBars(uint32_t count, float W, float s) {
  BossBars bars;
  bars.k = (s + 1.0f) / 2.0f;
  // Guards the division; Render itself calls this with at least one boss, since the lead spawner
  // exists.
  bars.step = count ? 640.0f * bars.k / float(count) : 0.0f;
  bars.x0 = (W - 640.0f * bars.k) / 2.0f + 32.0f * bars.k;
  bars.width = bars.step - 64.0f * bars.k;
  bars.height = 32.0f * bars.k;
  return bars;
}

void GUIObjectives::DrawNineSliceFrame(BaseTexture* texture, float x, float width, float height, float tx, float ty) {
  if (!texture) return;
  IScreenDraw* draw = GetScreenDraw();
  draw->SetTexture(texture);
  // Corners keep the texture's own pixel size whatever the bar's size; only the edges and the
  // middle stretch.
  const float cw = 0.33f * float(texture->GetWidth()), ch = 0.33f * float(texture->GetHeight());
  draw->Begin(IScreenDraw::TRIANGLES);
  // Two triangles that share the diagonal from top right to bottom left. The cell's position
  // arrives by value, so adding the offset here does not add up from cell to cell.
  auto cell = [&](float u, float v, float cx, float cy, float w, float h) {
    cx += tx, cy += ty;
    draw->Vertex(cx, cy, 0.5f, u, v);
    draw->Vertex(cx + w, cy, 0.5f, u + 0.33f, v);
    draw->Vertex(cx, cy + h, 0.5f, u, v + 0.33f);
    draw->Vertex(cx + w, cy, 0.5f, u + 0.33f, v);
    draw->Vertex(cx, cy + h, 0.5f, u, v + 0.33f);
    draw->Vertex(cx + w, cy + h, 0.5f, u + 0.33f, v + 0.33f);
  };
  cell(0, 0, x, 0, cw, ch);
  cell(0.66f, 0, x + width - cw, 0, cw, ch);
  cell(0, 0.66f, x, height - ch, cw, ch);
  cell(0.66f, 0.66f, x + width - cw, height - ch, cw, ch);
  cell(0.33f, 0.33f, x + cw, ch, width - 2 * cw, height - 2 * ch);
  cell(0, 0.33f, x, ch, cw, height - 2 * ch);
  cell(0.66f, 0.33f, x + width - cw, ch, cw, height - 2 * ch);
  cell(0.33f, 0, x + cw, 0, width - 2 * cw, ch);
  cell(0.33f, 0.66f, x + cw, height - ch, width - 2 * cw, ch);
  draw->End();
}

void GUIObjectives::Render() {
  // A named local, so it lasts until Render returns and spans all the drawing below.
  const HudBatch batch;
  Renderer* renderer = Renderer::Get();
  const float W = renderer ? float(renderer->GetBackBufferWidth()) : 0.0f;
  const float H = renderer ? float(renderer->GetBackBufferHeight()) : 0.0f;
  if (GUIBase* parent = GetParent()) SetSize(parent->GetSizeW(), parent->GetSizeH());
  // Closes a tenth of the gap on each call: 0.1, 0.19, 0.271 and so on. The pace therefore follows
  // the number of frames, not the time.
  m_fFade += (m_fFadeTarget - m_fFade) * 0.1f;
  const float Y = 90.0f, h = H;
  // The factor is 1 / 1080, so a back buffer 1440 high gives a scale of about 1.33.
  const float s = h * 0.0009259259f;
  IScreenDraw* draw = GetScreenDraw();
  ObjectiveSystem* system = ObjectiveSystem::Get();
  Objective* first = system ? system->GetActiveObjective(0) : nullptr;
  Font* lineFont = m_LineFont.Get([] { return GetMenuFont(32, 0); });
  TextKey key;
  if (system) {
    // The active objectives end at the first null; the first primary one found stands for the
    // line's text in the key.
    for (int32_t n = 0; Objective* objective = system->GetActiveObjective(n); ++n)
      if (objective->IsPrimary()) {
        key.primary = objective;
        break;
      }
    // Bit 1 is won and bit 2 is lost. Without a system the value stays -1, so a system appearing
    // later changes the key, and only a value above 0 means the mission has ended.
    key.ended = (system->IsMissionWon() ? 1 : 0) | (system->IsMissionLost() ? 2 : 0);
  }
  key.first = first;
  key.markers = first ? first->GetMarkerCount() : 0;
  key.language = Config::Get() ? Config::Get()->m_iLanguage : -1;
  key.width = W;
  // The stored key starts with a width of -1, which no frame produces, so the first frame composes
  // the text.
  if (!(key == m_TextKey)) {
    m_TextKey = key;
    // This text, with its marker count or end word, is what GetText reports; the objective line is
    // drawn from m_sFitted. When the screen's width is unknown, the limit of 1e9 leaves the text
    // whole.
    m_sText = ComposeText();
    // Objective texts pass the font map's bound as any other text.
    m_sFitted = system ? FitTextToWidth(lineFont, LineText(system), W > 0.0f ? W : 1e9f) : "";
    m_fFittedWidth = Measure(lineFont, m_sFitted);
    m_sEndWord = key.ended > 0 ? GetMenuText(m_sText.c_str()) : std::string();
  }
  // Cleared each frame, so that a frame without a line reports an empty rectangle.
  m_LineRect = GUIRectF{};
  // Once the mission has ended its word shows where the objective was.
  if (!first && system && (system->IsMissionWon() || system->IsMissionLost()) && m_fFade > 0.0f) {
    Font* font = lineFont;
    const std::string& word = m_sEndWord;
    // The offset (1 - s) W / 2 keeps the screen's middle in place: with W = 1000 and s = 0.5, x =
    // 500 lands at 250 + 250 = 500. The text can thus be centred in the unscaled width and scaled
    // afterwards.
    const Place line{s, s, (1.0f - s) * W / 2.0f, Y * s};
    line.Text(font, word, Vector4(1, 1, 1, m_fFade), std::floor((W - Measure(font, word)) / 2.0f), 0.0f);
  }
  if (first && m_fFade > 0.0f) {
    draw->SelectShader(true);
    if (renderer) renderer->SetBlendMode(1);
    Font* font = lineFont;
    const std::string& text = m_sFitted;
    const float tw = m_fFittedWidth;
    const Vector3 C = KindColour(first->GetType());
    const Place line{s, s, (1.0f - s) * W / 2.0f, Y * s};
    const float X0 = std::floor((W - tw) / 2.0f);
    // A line without words (no primary objective left) shows neither its
    // band nor its icon.
    if (text.find_first_not_of(" \n") != std::string::npos) {
      Colour(1, 1, 1, 0.75f);
      Bind(TEX_GRADIENT);
      // The band starts 32 left of the text and ends where the text ends; the 64 wide icon
      // overlaps its left end.
      line.Quad(X0 - 32.0f, -30.0f, tw + 32.0f, 39.0f);
      Colour(1, 1, 1, 1);
      Bind(TEX_ICONS);
      line.QuadUV(GridCell(KindIcon(first->GetType()), 0), X0 - 64.0f, -41.0f, 64.0f, 64.0f);
      line.Text(font, text, Vector4(C.x, C.y, C.z, m_fFade), X0, 0.0f);
      // From the icon's left and top to the band's right and bottom.
      m_LineRect = GUIRectF{line.sx * (X0 - 64.0f) + line.tx, line.sy * -41.0f + line.ty, line.sx * (tw + 64.0f),
                            line.sy * 64.0f};
    }
    float T = 0.0f;
    const bool timer = TimerValue(first->GetStayTime(), first->GetHeldTime(), first->GetTime(), first->GetTimeLeft(), &T);
    if (timer) {
      // A timer more than a second past zero is not drawn, yet it still keeps the boss bars and
      // counts away.
      if (T >= -1.0f) {
        const Place at{s, s, 40.0f * s, Y * s};
        Colour(1, 1, 1, 1);
        Bind(TEX_TIMER);
        at.Quad(-25.0f, -62.0f, 256.0f, 128.0f);
        // The digits turn reddish when the value stands still or rises; while it falls they take
        // the objective's colour. The comparison must come before the new value is stored.
        const Vector4 digits = T >= s_fLastTimer ? Vector4(1.0f, 0.48f, 0.48f, m_fFade) : Vector4(C.x, C.y, C.z, m_fFade);
        s_fLastTimer = T;
        std::string seconds, hundredths;
        FormatTimer(T, &seconds, &hundredths);
        at.Text(m_TimerFonts[0].Get([] { return GetTimerFont(64); }), seconds, digits, 75.0f, 31.0f);
        at.Text(m_TimerFonts[1].Get([] { return GetTimerFont(32); }), hundredths, digits, 147.0f, 7.0f);
      }
    } else if (first->GetType() == OBJECTIVE_KILL && !first->GetShowInGUI()) {
      // The first spawner alone decides between boss bars and counts, whatever the others spawn.
      CreatureSpawner* lead = first->GetSpawner(0);
      if (lead && BossFrameTexture(SpawnerType(lead)) >= 0) {
        struct Boss {
          int32_t type;
          Character* creature;
        };
        Boss bosses[4];
        size_t bossCount = 0;
        for (int32_t i = 0; i < 4; ++i)
          if (CreatureSpawner* spawner = first->GetSpawner(i)) {
            // Only the first creature of a spawner gets a health bar. With none the entry keeps a
            // null creature, which draws the back and the frame without a fill.
            const auto& creatures = spawner->GetCreatures();
            bosses[bossCount++] = Boss{SpawnerType(spawner), creatures.empty() ? nullptr : creatures.front()};
          }
        const BossBars bars = LayoutBossBars(uint32_t(bossCount), W, s);
        const float ty = Y * s + 40.0f;
        draw->SelectShader(true);
        Colour(1, 1, 1, 1);
        // The lead was tested to be a boss, so this is a valid texture number. A later spawner of
        // another type reuses the frame before it, and -1 never reaches the unsigned cast.
        int32_t frame = BossFrameTexture(bosses[0].type);
        for (size_t i = 0; i < bossCount; ++i) {
          // The drawing order is back, fill, frame, icon, each over the one before. The fill
          // starts at the same x as the back, so lost health shortens it from the right.
          const float x = bars.x0 + float(i) * bars.step;
          DrawNineSliceFrame(HudTexture(TEX_BOSS_BACK), x, bars.width, bars.height, 0.0f, ty);
          if (bosses[i].creature)
            DrawNineSliceFrame(HudTexture(TEX_BOSS_BAR), x, bars.width * HealthShare(bosses[i].creature), bars.height,
                               0.0f, ty);
          if (BossFrameTexture(bosses[i].type) >= 0) frame = BossFrameTexture(bosses[i].type);
          DrawNineSliceFrame(HudTexture(uint32_t(frame)), x, bars.width, bars.height, 0.0f, ty);
          Bind(TEX_ICONS);
          DrawSnappedQuadUV(GridCell(CreatureColumn(bosses[i].type), 1).x, 0.5f,
                            GridCell(CreatureColumn(bosses[i].type), 1).z, 1.0f, x - 32.0f * bars.k,
                            ty - 8.0f * bars.k, 48.0f * bars.k, 48.0f * bars.k);
        }
      } else {
        // Counts by creature type, in the order of the types (at most one row a spawner).
        std::pair<int32_t, int32_t> rows[4];
        size_t rowCount = 0;
        for (int32_t i = 0; i < 4; ++i)
          if (CreatureSpawner* spawner = first->GetSpawner(i)) {
            const int32_t type = SpawnerType(spawner);
            size_t at = 0;
            while (at < rowCount && rows[at].first < type) ++at;
            // A new type is inserted in order, moving rows from the end so that none is
            // overwritten. With types 7 and 12 present, type 9 finds place 1, 12 moves to place 2
            // and 9 takes its place.
            if (at == rowCount || rows[at].first != type) {
              for (size_t k = rowCount++; k > at; --k) rows[k] = rows[k - 1];
              rows[at] = {type, 0};
            }
            // Spawners of one type add up in one row: 5 left in one and 3 in another show as x8.
            rows[at].second += Objective::TargetShare(spawner) - int32_t(spawner->GetRemovedCount());
          }
        const Place at{s, s, 40.0f * s, Y * s};
        Colour(1, 1, 1, 0.75f);
        Bind(TEX_GRADIENT);
        int32_t j = 0;
        // Bands, icons and numbers are drawn in separate passes, so each texture is bound once for
        // all rows. The counter j starts from 0 in each pass to keep them aligned.
        for (size_t r = 0; r < rowCount; ++r) at.Quad(33.0f, -30.0f + 80.0f * float(j++), 96.0f, 40.0f);
        Colour(1, 1, 1, 1);
        Bind(TEX_ICONS);
        j = 0;
        for (size_t r = 0; r < rowCount; ++r)
          at.QuadUV(GridCell(CreatureColumn(rows[r].first), 1), -15.0f, -30.0f + 80.0f * float(j++) - 12.0f, 64.0f, 64.0f);
        j = 0;
        Font* counter = m_CounterFonts[0].Get([] { return GetObjectiveCounterFont(28); });
        for (size_t r = 0; r < rowCount; ++r) {
          char text[24];
          std::snprintf(text, sizeof(text), "x%i", rows[r].second);
          at.Text(counter, text, Vector4(0.9f, 0.9f, 0.9f, 1.0f), 59.0f, -30.0f + 80.0f * float(j++) + 32.0f);
        }
      }
    }
  }
  // The kill combo.
  Game* game = Game::Get();
  if (game) {
    const PlayerSlot& slot = game->GetSlot(game->GetLocalSlotIndex());
    if (ShowsCombo(slot.iShownCombo)) {
      // Match times are in microseconds. The difference is taken before narrowing to float, so a
      // long match costs no precision.
      const float t = float(double(game->GetMatchTime() - slot.uLastKillTime) * 1e-6);
      // The alpha stays at 1 or more until the last half second of the window, so the combo fades
      // only then: with a window of 4 seconds, 3.5 gives 1 and 3.75 gives 0.5.
      const float a = ComboAlpha(t, game->GetKillComboTime());
      // The pop takes the first third of a second after the kill.
      const float p = std::fmin(1.0f, std::fmax(0.0f, 3.0f * t));
      char number[24];
      // The count shown is one more than the stored one: a stored 2, the lowest that shows, reads
      // "3x".
      std::snprintf(number, sizeof(number), "%ix ", slot.iShownCombo + 1);
      if (key.language != m_iComboLanguage) {
        m_iComboLanguage = key.language;
        m_sComboLabel = GetBillboardText("combo");
      }
      const std::string& label = m_sComboLabel;
      Font* small = m_CounterFonts[0].Get([] { return GetObjectiveCounterFont(28); });
      Font* big = m_CounterFonts[1].Get([] { return GetObjectiveCounterFont(32); });
      const float wN = Measure(small, number), wL = Measure(small, label);
      // The origin is the middle of the number and the text starts half its width to the left, so
      // the pop grows from the centre. Height runs ahead of width: at p = 0 the scales are 1.175
      // and 0.7.
      const Place n{ComboScale(p), ComboScale((p + 1.0f) / 2.0f), W - 40.0f - wL - wN / 2.0f, H - 191.0f};
      // The black copy, 2 right and 2 down, must come first to lie behind the white one as its
      // shadow.
      n.Text(big, number, Vector4(0, 0, 0, a), 2.0f - wN / 2.0f, -14.0f);
      n.Text(big, number, Vector4(1, 1, 1, a), -wN / 2.0f, -16.0f);
      const Place l{ComboScale(p), ComboScale(0.75f * p + 0.25f), W - 20.0f - wL / 2.0f, H - 195.0f};
      l.Text(small, label, Vector4(0, 0, 0, a), 2.0f - wL / 2.0f, -12.0f);
      l.Text(small, label, Vector4(1, 1, 1, a), -wL / 2.0f, -14.0f);
    }
  }
}

}  // namespace Corvane
