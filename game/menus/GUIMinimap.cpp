/*
 * Draws a map that turns with the camera around the local character, plus markers along the
 * screen's edge that point to teammates and objectives. GUIMinimap sizes itself from its frame
 * texture, renders its child Minimap and lays the frame on top. The child projects world x and z
 * into the parent's rectangle for the map and its icons, then gathers the edge markers and the
 * rectangles they must avoid. Layout places each marker, and EdgeDrawing keeps the finished quads
 * until an input changes. The keep-out list is shared state and must be set before markers are
 * laid out.
 */
#include "game/menus/GUIMinimap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "engine/foundation/Math.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Camera.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/ui/GUIScissor.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/mapobjects/MapActor.h"
#include "game/mapobjects/PickupeableActor.h"
#include "game/mapobjects/PickupsBox.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GameGUI.h"
#include "game/menus/GUIPlayer.h"
#include "game/menus/GUIObjectives.h"
#include "game/menus/HudBatch.h"
#include "menuframework/SpriteBatch.h"

namespace Corvane {

namespace {

constexpr const char* FRAME_FILE = "gui/ingame/minimap_frame.png";
constexpr const char* ICONS_FILE = "gui/ingame/minimap_icons.png";
constexpr int32_t ITEM_ULTRA_CHARGE = 5, ITEM_WEAPON = 7;
// Cells of the icon strip; cells 0 to 3 are taken by the players' icons, which are chosen with a
// mask of 3.
constexpr uint32_t CELL_WEAPON = 4, CELL_OBJECTIVE = 5, CELL_PICKUP = 6;

float Dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
// Exact comparison on purpose of the callers: it finds shared or coinciding end points, not near
// ones.
bool Same(const Vector2& a, const Vector2& b) { return a.x == b.x && a.y == b.y; }

// The texture kept under its GUI name, loaded again after it was deleted.
Texture* GuiTexture(const char* file) {
  TextureManager* textures = TextureManager::Get();
  const std::string name = std::string("_gui/") + file;
  // An entry of another type under this name fails the cast and leads to a load as well.
  if (auto* held = textures ? dynamic_cast<Texture*>(textures->Find(name.c_str())) : nullptr) return held;
  return LoadGUITexture(file);
}

// The two triangles of a quad from its corners (top-left, top-right,
// bottom-left, bottom-right), appended to out.
void AddQuad(std::vector<ScreenVertex>& out, const ScreenVertex& tl, const ScreenVertex& tr, const ScreenVertex& bl,
             const ScreenVertex& br) {
  // EdgeDrawing::Make relies on this order: entries 0, 1, 2 and 5 are the four distinct corners.
  // The two triangles wind in opposite directions, so back-face culling would drop one of them.
  out.push_back(tl), out.push_back(tr), out.push_back(bl);
  out.push_back(tr), out.push_back(bl), out.push_back(br);
}

// Draws cell n of a strip of eight, centred on (x, y). Cell 5 spans u from 0.625 to 0.75; at (100,
// 50) with size 16 it covers x 92 to 108 and y 42 to 58.
void StripIcon(std::vector<ScreenVertex>& out, uint32_t n, float x, float y, float w, float h) {
  const float u0 = float(n) / 8.0f, u1 = float(n + 1) / 8.0f;
  const float l = x - w / 2, t = y - h / 2, r = x + w / 2, b = y + h / 2;
  AddQuad(out, {l, t, 0.5f, u0, 0}, {r, t, 0.5f, u1, 0}, {l, b, 0.5f, u0, 1}, {r, b, 0.5f, u1, 1});
}

void GridIcon(std::vector<ScreenVertex>& out, uint32_t column, uint32_t row, float x, float y, float w, float h) {
  const float u0 = float(column) / 32.0f, u1 = float(column + 1) / 32.0f, v0 = float(row) / 2.0f,
              v1 = float(row + 1) / 2.0f;
  const float l = x - w / 2, t = y - h / 2, r = x + w / 2, b = y + h / 2;
  AddQuad(out, {l, t, 0.5f, u0, v0}, {r, t, 0.5f, u1, v0}, {l, b, 0.5f, u0, v1}, {r, b, 0.5f, u1, v1});
}

// Turns the quad about its centre by a radians. As y points down, a positive angle turns it
// counter-clockwise on the screen.
void RotatedQuad(std::vector<ScreenVertex>& out, float x, float y, float w, float h, float a) {
  const float c = std::cos(a), s = std::sin(a);
  auto corner = [&](float dx, float dy, float u, float v) {
    return ScreenVertex{x + dx * c + dy * s, y - dx * s + dy * c, 0.5f, u, v};
  };
  AddQuad(out, corner(-w / 2, -h / 2, 0, 0), corner(w / 2, -h / 2, 1, 0), corner(-w / 2, h / 2, 0, 1),
          corner(w / 2, h / 2, 1, 1));
}

// Cuts the quad and its texture cell to the left fraction f, so the picture is cropped rather than
// squeezed and the left end stays put. With w = 64, n = 0 and f = 0.5 it is 32 wide and u ends at
// 0.125.
void StripBar(std::vector<ScreenVertex>& out, uint32_t n, float x, float y, float w, float h, float f, float depth) {
  const float u0 = float(n) / 4.0f, u1 = (float(n) + f) / 4.0f;
  const float l = x - w / 2, r = l + w * f, t = y - h / 2, b = y + h / 2;
  AddQuad(out, {l, t, depth, u0, 0}, {r, t, depth, u1, 0}, {l, b, depth, u0, 1}, {r, b, depth, u1, 1});
}

// Vertices collected for one batch; kept between frames so a frame allocates nothing.
std::vector<ScreenVertex>& BatchVertices() {
  // One list per thread, emptied by each call: a second call while the first list is still being
  // filled would discard its vertices.
  static thread_local std::vector<ScreenVertex> vertices;
  vertices.clear();
  return vertices;
}

// Sends the vertices collected since from (a marker's quads in its colour).
void Send(IScreenDraw* draw, const std::vector<ScreenVertex>& vertices, size_t from) {
  if (vertices.size() > from) draw->Vertices(vertices.data() + from, vertices.size() - from);
}

// Segment A made ready once for its crossings with several segments B, with
// the arithmetic of IntersectSegments.
struct PreparedSegment {
  Vector2 a1, a2, u;
  float L = 0.0f;
  // True when both ends coincide; there is then no direction, u and L stay unset, and Cross
  // reports no crossing.
  bool point = true;
  PreparedSegment(const Vector2& from, const Vector2& to) : a1(from), a2(to) {
    point = Same(a1, a2);
    if (point) return;
    const Vector2 d(a2.x - a1.x, a2.y - a1.y);
    L = std::sqrt(Dot(d, d));
    u = Vector2(d.x / L, d.y / L);
  }
  // Measures B's ends in A's frame: s is the signed distance from A's line, t the distance along
  // it. For A from (0,0) to (10,0) and B from (2,-2) to (6,6), s is -2 and 6, t is 2 and 6, and
  // the crossing lies at (2 - 6) * 6 / 8 + 6 = 3, the point (3,0).
  bool Cross(const Vector2& b1, const Vector2& b2, Vector2* out) const {
    // Segments that share an end point count as not crossing.
    if (point || Same(b1, b2) || Same(a1, b1) || Same(a1, b2) || Same(a2, b1) || Same(a2, b2)) return false;
    const Vector2 e1(b1.x - a1.x, b1.y - a1.y), e2(b2.x - a1.x, b2.y - a1.y);
    const float s1 = Cross2(u, e1), s2 = Cross2(u, e2);
    // Zero counts with the positive side. Past this test one distance is negative and the other is
    // not, so s2 - s1 can't be zero below.
    if ((s1 < 0.0f && s2 < 0.0f) || (s1 >= 0.0f && s2 >= 0.0f)) return false;
    const float t1 = Dot(u, e1), t2 = Dot(u, e2);
    const float t = (t1 - t2) * s2 / (s2 - s1) + t2;
    if (t < 0.0f || t > L) return false;
    if (out) *out = Vector2(a1.x + t * u.x, a1.y + t * u.y);
    return true;
  }
  static float Cross2(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }
};

// What every marker of a frame shares: the screen and the player's screen point.
struct EdgeView {
  // Held by reference, so the view must not outlive the matrix it was made from.
  const Matrix& viewProjection;
  Vector3 player;
  float W, H;
  Vector2 p0;
  Vector2 Screen(const Vector3& world) const {
    // The transform's -1 to 1 range is mapped to pixels with y turned over: (0, 0) becomes the
    // screen's middle and y = 1 the top row.
    const Vector3 c = Vector3TransformCoord(world, viewProjection);
    return Vector2((c.x * 0.5f + 0.5f) * W, (1.0f - (c.y * 0.5f + 0.5f)) * H);
  }
  EdgeView(const Matrix& vp, const Vector3& p, float w, float h) : viewProjection(vp), player(p), W(w), H(h) {
    p0 = Screen(player);
  }
};

// With a maximum of zero the division is avoided, and any health left counts as full. The result
// isn't clamped here; the bar's drawing does that.
float Share(float health, float maximum) {
  if (maximum == 0.0f) return health > 0.0f ? 1.0f : 0.0f;
  return health / maximum;
}

// Null for a dead character too, which stops the minimap's contents and edge markers alike.
Character* LocalCharacter(Game* game) {
  auto* character = dynamic_cast<Character*>(game->GetSlot(game->GetLocalSlotIndex()).GetCharacter());
  return character && !character->IsDead() ? character : nullptr;
}

// Without a scene or an active camera the yaw is 0, and the map is drawn unturned.
float CameraYaw() {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  Entity* camera = scene ? scene->GetActiveCamera() : nullptr;
  float yaw = 0.0f;
  if (camera) QuaternionToEuler(camera->GetRot(), nullptr, &yaw, nullptr);
  return yaw;
}

}  // namespace

// Prepares A anew on each call; code that tests one segment against several keeps a
// PreparedSegment, as ClipToScreenEdge does.
bool IntersectSegments(const Vector2& a1, const Vector2& a2, const Vector2& b1, const Vector2& b2, Vector2* out) {
  return PreparedSegment(a1, a2).Cross(b1, b2, out);
}

// Follows the ray from p0 through p1 to the screen's border; p1 gives only the direction. With 800
// by 600, p0 = (400,300) and p1 = (401,300), the far end is (10400,300) and the right edge is hit
// at (800,300). Equal points, or a ray that meets no edge, give back p0.
Vector2 ClipToScreenEdge(float W, float H, const Vector2& p0, const Vector2& p1) {
  const Vector2 far(p0.x + 10000.0f * (p1.x - p0.x), p0.y + 10000.0f * (p1.y - p0.y));
  const Vector2 edges[4][2] = {{Vector2(0, 0), Vector2(W, 0)},
                               {Vector2(0, 0), Vector2(0, H)},
                               {Vector2(W, 0), Vector2(W, H)},
                               {Vector2(0, H), Vector2(W, H)}};
  const PreparedSegment ray(p0, far);
  Vector2 hit;
  for (const auto& edge : edges)
    if (ray.Cross(edge[0], edge[1], &hit)) return hit;
  return p0;
}

GUIMinimap::Projection GUIMinimap::Projection::Make(float px, float pz, float x0, float y0, float w, float h,
                                                    float yawDegrees) {
  Projection p;
  p.px = px, p.pz = pz, p.x0 = x0, p.y0 = y0, p.w = w, p.h = h;
  // Degrees become radians, negated so that the map turns against the camera.
  p.angle = -yawDegrees * 0.017453292f;
  return p;
}

// Shifts the point so that the player is the origin, turns it and scales it; the player itself
// lands in the rectangle's middle. The z scale is negative because screen y grows downwards. Both
// w and h are divisors, so they must not be zero.
Vector2 GUIMinimap::Projection::Project(float X, float Z) const {
  const float dx = X - px, dz = Z - pz, c = std::cos(angle), s = std::sin(angle);
  return Vector2((dx * c + dz * s) * WORLD_SPAN / w + (x0 + w / 2), (dz * c - dx * s) * (-WORLD_SPAN / h) + (y0 + h / 2));
}

Vector2 GUIMinimap::Projection::Clamp(const Vector2& p) const {
  // The inset of 8 is half of a 16 pixel icon, which thus stays whole inside the rectangle: x0 =
  // 100 and w = 133 allow 108 to 225. The max keeps the bounds in order, as std::clamp demands,
  // when the rectangle is narrower than 16.
  return Vector2(std::clamp(p.x, x0 + 8.0f, std::max(x0 + 8.0f, x0 + w - 8.0f)),
                 std::clamp(p.y, y0 + 8.0f, std::max(y0 + 8.0f, y0 + h - 8.0f)));
}

namespace {

// One list for the whole program, set through SetMarkerKeepOut and read by the layout and by the
// drawing's cache test.
std::vector<GUIRectF>& KeepOut() {
  static std::vector<GUIRectF> rects;
  return rects;
}

// A point on the screen's edge moved along that edge out of the rectangles
// (each grown by margin), to the nearer side that stays on the screen.
Vector2 OutOfKeepOut(Vector2 at, float margin, float W, float H) {
  // Tells whether the point lies on the top or bottom edge, inset by margin, and so may slide in
  // x; otherwise it slides in y. A corner counts as top or bottom, and the half pixel absorbs
  // rounding.
  const bool alongX = at.y <= margin + 0.5f || at.y >= H - margin - 0.5f;
  // The second pass catches a point that left one rectangle only to land in another already
  // tested.
  for (int pass = 0; pass < 2; ++pass)
    for (const GUIRectF& r : KeepOut()) {
      if (!(r.w > 0.0f && r.h > 0.0f)) continue;
      const float x0 = r.x - margin, x1 = r.x + r.w + margin, y0 = r.y - margin, y1 = r.y + r.h + margin;
      // Lying exactly on a grown border counts as outside, so a point moved there isn't moved
      // again by the same rectangle.
      if (at.x <= x0 || at.x >= x1 || at.y <= y0 || at.y >= y1) continue;
      if (alongX) {
        // The lower side is taken if it fits on the screen and is nearer, or if the upper side
        // doesn't fit. With margin 36, W = 1920 and a rectangle from 500 to 700, the grown span is
        // 464 to 736, and a point at 550 goes to 464.
        const bool before = x0 >= margin && (at.x - x0 <= x1 - at.x || x1 > W - margin);
        at.x = before ? x0 : std::min(x1, W - margin);
      } else {
        const bool before = y0 >= margin && (at.y - y0 <= y1 - at.y || y1 > H - margin);
        at.y = before ? y0 : std::min(y1, H - margin);
      }
    }
  return at;
}

// Finds a marker's place, size, turn and opacity. The place comes from the direction player to
// marker, the opacity from where the marker itself projects.
MinimapMarkerLayout Layout(const EdgeView& view, const MinimapMarker& marker, float minimum, float maximum) {
  const float W = view.W, H = view.H;
  const Vector3& player = view.player;
  const Vector3 ndc = Vector3TransformCoord(marker.position, view.viewProjection);
  const Vector3 delta(marker.position.x - player.x, marker.position.y - player.y, marker.position.z - player.z);
  float d = std::sqrt(delta.x * delta.x + delta.y * delta.y + delta.z * delta.z);
  // A marker on the player's own spot would divide by zero; with d = 1 its direction is zero, and
  // the clip gives the player's screen point.
  if (d == 0.0f) d = 1.0f;
  const Vector3 n(delta.x / d, delta.y / d, delta.z / d);
  // Nearer markers are larger: with limits 48 and 64 the size is 2560 / d, so 64 up to a distance
  // of 40, 51.2 at 50, and 48 from about 53.3 onwards.
  const float size = std::clamp(40.0f * maximum / d, minimum, maximum);
  // Projects a point one unit from the player towards the marker, not the marker itself, whose
  // projection would flip over when it is behind the camera.
  const Vector2 p1 = view.Screen(Vector3(player.x + n.x, player.y + n.y, player.z + n.z));
  Vector2 at = ClipToScreenEdge(W, H, view.p0, p1);
  // The inset of 0.75 sizes keeps the icon whole on the screen. OutOfKeepOut gets the same margin,
  // by which it recognises the edge the point is on, so the clamping must come first.
  at.x = std::clamp(at.x, 0.75f * size, std::max(0.75f * size, W - 0.75f * size));
  at.y = std::clamp(at.y, 0.75f * size, std::max(0.75f * size, H - 0.75f * size));
  at = OutOfKeepOut(at, 0.75f * size, W, H);
  // How far the marker lies beyond the screen, in units of half its width or height. On the screen
  // it is 0 and the marker invisible; at ndc.x = 1.1 the opacity is 0.4, and from 1.25 it is full.
  const float q = std::clamp(std::max(std::fabs(ndc.x) - 1.0f, std::fabs(ndc.y) - 1.0f), 0.0f, 1.0f);
  MinimapMarkerLayout layout;
  layout.opacity = std::min(1.0f, 4.0f * q);
  layout.x = at.x, layout.y = at.y, layout.size = size;
  // The arrow is unturned at the top centre: atan2 gives minus a quarter turn there and the sum is
  // 0. At the right centre it is turned a quarter clockwise.
  layout.angle = -std::atan2(at.y - H / 2, at.x - W / 2) - 1.57079632675f;
  return layout;
}

// The markers' layouts and quads, made again only when what they follow
// changes: the view, the player, the screen, the sizes or a marker's place,
// icon, colour or health. Kept between frames so a frame allocates nothing.
class EdgeDrawing {
 public:
  // The icons, the arrows, the health bars: six vertices a quad, each quad in its colour.
  struct Pass {
    std::vector<ScreenVertex> vertices;
    std::vector<Vector4> colours;
    // Entry q here, colour q and the vertices from 6 * q on describe the same quad, so the three
    // lists must grow in step.
    std::vector<FennickFramework::SpriteQuad> quads;
  };
  Pass passes[3];

  // Whether these are the inputs the drawing was made from.
  bool Matches(const Matrix& viewProjection, const Vector3& player, const std::vector<MinimapMarker>& markers,
               float W, float H, float minimum, float maximum) const {
    // Compares bits rather than values: differences such as 0 and -0 merely cause a rebuild. The
    // sizes are compared before the contents, so no list is read past its end, and empty keep-out
    // lists never reach memcmp with a null pointer.
    const float inputs[] = {player.x, player.y, player.z, W, H, minimum, maximum};
    bool same = m_bValid && std::memcmp(m_aView, viewProjection.Data(), sizeof(m_aView)) == 0 &&
                std::memcmp(m_aInputs, inputs, sizeof(m_aInputs)) == 0 && m_aMarkers.size() == markers.size() &&
                m_aKeepOut.size() == KeepOut().size() &&
                (m_aKeepOut.empty() ||
                 std::memcmp(m_aKeepOut.data(), KeepOut().data(), m_aKeepOut.size() * sizeof(GUIRectF)) == 0);
    for (size_t i = 0; same && i < markers.size(); ++i) {
      const MinimapMarker &a = m_aMarkers[i], &b = markers[i];
      same = a.kind == b.kind && std::memcmp(&a.position, &b.position, sizeof(Vector3)) == 0 &&
             std::memcmp(&a.colour, &b.colour, sizeof(Vector4)) == 0 &&
             std::memcmp(&a.progress, &b.progress, sizeof(float)) == 0;
    }
    return same;
  }

  // Stores the inputs for the next Matches, then rebuilds all three passes; clearing the vectors
  // keeps their capacity.
  void Make(const Matrix& viewProjection, const Vector3& player, const std::vector<MinimapMarker>& markers, float W,
            float H, float minimum, float maximum) {
    const float inputs[] = {player.x, player.y, player.z, W, H, minimum, maximum};
    m_bValid = true;
    std::memcpy(m_aView, viewProjection.Data(), sizeof(m_aView));
    std::memcpy(m_aInputs, inputs, sizeof(m_aInputs));
    m_aMarkers.assign(markers.begin(), markers.end());
    m_aKeepOut.assign(KeepOut().begin(), KeepOut().end());
    for (Pass& pass : passes) pass.vertices.clear(), pass.colours.clear(), pass.quads.clear();
    const EdgeView view(viewProjection, player, W, H);
    for (const MinimapMarker& marker : markers) {
      const MinimapMarkerLayout l = Layout(view, marker, minimum, maximum);
      const float opacity = std::min(1.0f, l.opacity);
      // The low five bits of kind are the column and the next bit is the row, so kind 35 is column
      // 3 in row 1.
      GridIcon(passes[0].vertices, marker.kind & 31, marker.kind >> 5 & 1, l.x, l.y, l.size, l.size);
      passes[0].colours.push_back(Vector4(1, 1, 1, opacity));
      RotatedQuad(passes[1].vertices, l.x, l.y, 1.65f * l.size, 1.65f * l.size, l.angle);
      passes[1].colours.push_back(Vector4(marker.colour.x, marker.colour.y, marker.colour.z, opacity));
      // A progress of -1 or less, or one that is not a number, means no health bar.
      if (!(marker.progress > -1.0f)) continue;
      const float y = GUIMinimap::HealthBarY(l.y, l.size, H);
      // A bar is three stacked quads: cell 1 in full, cell 0 cut to the health share, and cell 2
      // in full on top of the order. Their depths rise from 0.5 to 0.6.
      StripBar(passes[2].vertices, 1, l.x, y, l.size, l.size / 4, 1.0f, 0.5f);
      StripBar(passes[2].vertices, 0, l.x, y, l.size, l.size / 4, std::clamp(marker.progress, 0.0f, 1.0f), 0.55f);
      StripBar(passes[2].vertices, 2, l.x, y, l.size, l.size / 4, 1.0f, 0.6f);
      // One colour for each of the three quads above keeps colours and vertices in step.
      passes[2].colours.insert(passes[2].colours.end(), 3, Vector4(1, 1, 1, opacity));
    }
    // The quads as the HUD's batch takes them: corners 0, 1, 2 and 5 of each six.
    for (Pass& pass : passes)
      for (size_t q = 0; q < pass.colours.size(); ++q) {
        const Vector4& c = pass.colours[q];
        const uint32_t packed = HudBatch::PackColor(c.x, c.y, c.z, c.w);
        FennickFramework::SpriteQuad quad;
        const int corners[4] = {0, 1, 2, 5};
        for (int k = 0; k < 4; ++k) {
          const ScreenVertex& v = pass.vertices[6 * q + size_t(corners[k])];
          quad.v[k] = FennickFramework::SpriteVertex{v.x, v.y, v.z, packed, v.u, v.v};
        }
        pass.quads.push_back(quad);
      }
  }

 private:
  bool m_bValid = false;
  float m_aView[16] = {};
  float m_aInputs[7] = {};
  std::vector<MinimapMarker> m_aMarkers;
  std::vector<GUIRectF> m_aKeepOut;
};

}  // namespace

// The rectangles are copied and stay in force until the next call. A changed list makes the kept
// drawings fail their match and be laid out again.
void GUIMinimap::SetMarkerKeepOut(const std::vector<GUIRectF>& rects) { KeepOut().assign(rects.begin(), rects.end()); }

const std::vector<GUIRectF>& GUIMinimap::GetMarkerKeepOut() { return KeepOut(); }

// Gives the layout that drawing would use, including the keep-out rectangles set at the moment.
MinimapMarkerLayout GUIMinimap::LayoutMarker(const Matrix& viewProjection, const Vector3& player,
                                             const MinimapMarker& marker, float W, float H, float minimum,
                                             float maximum) {
  return Layout(EdgeView(viewProjection, player, W, H), marker, minimum, maximum);
}

// The bar's centre goes 0.65 sizes below the marker, or as far above when its lower edge would
// reach 89 % of the height. With H = 1080 and size 64 the limit is 961.2: y = 900 puts the bar at
// 941.6, while y = 920 would reach 969.6 and so puts it at 878.4.
float GUIMinimap::HealthBarY(float y, float size, float H) {
  const float below = y + 0.65f * size;
  return below + size / 8.0f >= 0.89f * H ? y - 0.65f * size : below;
}

GUIMinimap::GUIMinimap(const char* name) : GUIRect(name) {
  SetOffset(-20.0f, -20.0f);
  // A starting size only; Render takes the size from the frame texture.
  SetSize(133.0f, 132.0f);
  SetAlign(4 | 0x40);
  SetPivot(1.0f, 1.0f);
  SetStyle(STYLE_CLIP);
  SetColor(Vector4(0, 0, 0, 1));
  SetHoverColor(Vector4(0, 0, 0, 1));
  SetEnabled(false);
  m_pContents = new Minimap("Minimap");
  AddChild(m_pContents);
  m_Frame.Set(GuiTexture(FRAME_FILE));
  m_Icons.Set(GuiTexture(ICONS_FILE));
}

GUIMinimap::~GUIMinimap() {
  // The child is taken out of the list before it is deleted, so the base destructor doesn't find a
  // dangling pointer there.
  RemoveChild(m_pContents);
  delete m_pContents;
}

namespace {

// Fetches the texture again when the reference has come up empty, and points the reference at the
// new one.
Texture* Held(NamedResourceRef<Texture>& ref, const char* file) {
  if (Texture* held = ref.Get()) return held;
  Texture* texture = GuiTexture(file);
  ref.Set(texture);
  return texture;
}

}  // namespace

Texture* GUIMinimap::GetFrameTexture() { return Held(m_Frame, FRAME_FILE); }
Texture* GUIMinimap::GetIconsTexture() { return Held(m_Icons, ICONS_FILE); }

void GUIMinimap::Render() {
  const HudBatch batch;
  Texture* frame = GetFrameTexture();
  // The frame has a border of 10 pixels on each side, and the widget is the area inside it: 153 by
  // 152 gives 133 by 132. The test above 20 keeps the size positive.
  if (frame && frame->GetWidth() > 20 && frame->GetHeight() > 20)
    SetSize(float(frame->GetWidth()) - 20.0f, float(frame->GetHeight()) - 20.0f);
  m_pContents->SetOffset(0.0f, 0.0f);
  m_pContents->SetSize(GetSizeW(), GetSizeH());
  // Draws the contents first so that the frame covers their rim. They change shader, colour and
  // texture, which is why all of these are set again afterwards.
  GUIBase::Render();
  Game* game = Game::Get();
  if (!game || !(LocalCharacter(game) || game->GetMap())) return;
  IScreenDraw* draw = GetScreenDraw();
  draw->SelectShader(true);
  if (Renderer* renderer = Renderer::Get()) renderer->SetBlendMode(1);
  draw->SetColor(1, 1, 1, 1);
  draw->SetTexture(frame);
  DrawSnappedQuad(GetX() - 10.0f, GetY() - 10.0f, GetWidth() + 20.0f, GetHeight() + 20.0f);
}

void GUIMinimap::Minimap::Render() {
  const HudBatch batch;
  Game* game = Game::Get();
  // Rectangle and icon texture belong to the parent, so nothing is drawn under a parent of another
  // class.
  auto* owner = dynamic_cast<GUIMinimap*>(GetParent());
  if (!game || !owner) return;
  Character* local = LocalCharacter(game);
  if (!local) return;
  IScreenDraw* draw = GetScreenDraw();
  Renderer* renderer = Renderer::Get();
  const Vector3 me = local->GetPos();
  const Projection view =
      Projection::Make(me.x, me.z, owner->GetX(), owner->GetY(), owner->GetWidth(), owner->GetHeight(), CameraYaw());
  ObjectiveSystem* system = ObjectiveSystem::Get();
  // Until its rectangle is laid out the minimap has no scale to draw by.
  Map* map = view.w > 0.0f && view.h > 0.0f ? game->GetMap() : nullptr;
  if (map) {
    auto* picture = dynamic_cast<TextureInstance*>(map->GetMinimap());
    if (BaseTexture* texture = picture ? picture->GetTexture() : nullptr) {
      draw->SetTexture(texture);
      draw->SelectShader(true);
      if (renderer) renderer->SetBlendMode(1);
      draw->SetColor(1, 1, 1, 1);
      const Vector2 size = map->GetMapSize();
      // The map is centred on the world's origin, so its corners lie at plus and minus half its
      // size. Turning all four makes the picture rotate with the icons.
      const Vector2 a = view.Project(-size.x / 2, -size.y / 2), b = view.Project(size.x / 2, -size.y / 2);
      const Vector2 c = view.Project(-size.x / 2, size.y / 2), d = view.Project(size.x / 2, size.y / 2);
      draw->Begin(IScreenDraw::TRIANGLE_STRIP);
      draw->Vertex(a.x, a.y, 0.5f, 0, 0), draw->Vertex(b.x, b.y, 0.5f, 1, 0);
      draw->Vertex(c.x, c.y, 0.5f, 0, 1), draw->Vertex(d.x, d.y, 0.5f, 1, 1);
      draw->End();
    }
    if (renderer) renderer->SetBlendMode(1);
    draw->SelectShader(true);
    draw->SetTexture(owner->GetIconsTexture());
    // One triangle batch; each icon takes the colour set before it.
    std::vector<ScreenVertex>& icons = BatchVertices();
    draw->Begin(IScreenDraw::TRIANGLES);
    const int32_t active = system ? system->GetActiveObjectiveCount() : 0;
    for (int32_t i = 0; i < active; ++i) {
      Objective* objective = system->GetActiveObjective(i);
      const int32_t markers = objective ? objective->GetMarkerCount() : 0;
      for (int32_t m = 0; m < markers; ++m) {
        const Vector4 colour = objective->GetMarkerColor(m);
        draw->SetColor(colour.x, colour.y, colour.z, colour.w);
        const Vector3 at = objective->GetMarkerPosition(m);
        // Objectives are held at the rim when they lie outside the map, so their direction stays
        // readable.
        const Vector2 p = view.Clamp(view.Project(at.x, at.z));
        const size_t from = icons.size();
        StripIcon(icons, CELL_OBJECTIVE, p.x, p.y, 16, 16);
        Send(draw, icons, from);
      }
    }
    draw->SetColor(1, 1, 1, 1);
    // From this index on the icons are white and go out in a single send; the coloured ones before
    // it have been sent already.
    const size_t white = icons.size();
    // Kept between frames so a frame allocates nothing.
    static thread_local std::vector<GameActor*> items;
    game->CopyItems(items);
    for (GameActor* item : items) {
      if (!item) continue;
      uint32_t cell = CELL_PICKUP;
      if (auto* pickup = dynamic_cast<PickupeableActor*>(item)) {
        if (!pickup->IsEnabled() || pickup->GetItemType() == ITEM_ULTRA_CHARGE) continue;
        cell = pickup->GetItemType() == ITEM_WEAPON ? CELL_WEAPON : CELL_PICKUP;
      } else if (auto* box = dynamic_cast<PickupsBox*>(item)) {
        if (!box->IsEnabled() || box->HasDropped()) continue;
      }
      // Items are not clamped, unlike objectives and players: those out of range fall outside the
      // rectangle instead of crowding its rim.
      const Vector2 p = view.Project(item->GetPos().x, item->GetPos().z);
      StripIcon(icons, cell, p.x, p.y, 16, 16);
    }
    for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
      // The local player's icon is added last, after this loop, so that it lies over the others.
      if (i == game->GetLocalSlotIndex()) continue;
      auto* other = dynamic_cast<Player*>(game->GetSlot(i).GetCharacter());
      if (!other || other->IsDead() || !other->GetSlot()) continue;
      const Vector2 p = view.Clamp(view.Project(other->GetPos().x, other->GetPos().z));
      StripIcon(icons, other->GetCreatureTypeValue() & 3, p.x, p.y, 16, 16);
    }
    const Vector2 centre = view.Project(me.x, me.z);
    StripIcon(icons, uint32_t(game->GetChosenCharacter()) & 3, centre.x, centre.y, 16, 16);
    Send(draw, icons, white);
    draw->End();
    draw->SelectShader(false);
    draw->SetTexture(nullptr);
  }
  GameCamera* camera = game->GetGameCamera();
  if (!camera) return;
  draw->SelectShader(true);
  const Matrix viewProjection = MatrixMultiply(camera->GetViewMatrix(), camera->GetProjectionMatrix());
  const GUIScissor saved = GUIScissor::Get();
  // The edge markers lie all over the screen, so the clipping is lifted for them. The saved state
  // must be put back at the end, so no return may come in between.
  GUIScissor::Set(nullptr);
  // Kept between frames so a frame allocates nothing.
  static thread_local std::vector<MinimapMarker> markers;
  markers.clear();
  const PlayerSlot& mine = game->GetSlot(game->GetLocalSlotIndex());
  // A character's team of -1 falls back to the team of its slot.
  const int32_t team = local->GetTeamID() != -1 ? local->GetTeamID() : mine.iTeam;
  for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
    const PlayerSlot& slot = game->GetSlot(i);
    auto* mate = dynamic_cast<Character*>(slot.GetCharacter());
    if (slot.iTeam != team || !mate || mate->IsDead() || mate == local) continue;
    MinimapMarker marker;
    marker.kind = uint32_t(mate->GetCreatureTypeValue());
    marker.position = mate->GetPos();
    marker.colour = Player::PlayerColour(mate->GetCreatureTypeValue());
    markers.push_back(marker);
  }
  const int32_t active = system ? system->GetActiveObjectiveCount() : 0;
  for (int32_t i = 0; i < active; ++i) {
    Objective* objective = system->GetActiveObjective(i);
    const int32_t icons = objective ? objective->GetIconCount() : 0;
    for (int32_t n = 0; n < icons; ++n) {
      MinimapMarker marker;
      marker.kind = uint32_t(objective->GetIconIndex(n));
      marker.position = objective->GetIconPosition(n);
      const int32_t type = objective->GetType();
      marker.colour = type == 1 || type == 3                ? Vector4(1, 0, 0, 1)
                      : type == 2 || type == 5 || type == 6 ? Vector4(1, 1, 0, 1)
                                                            : Vector4(1, 1, 1, 1);
      if (type != 7)
        if (GameActor* actor = objective->GetIconActor(n)) {
          // Matches the exact class only: an actor of a derived class gets no health bar. The
          // exact match also makes the static cast valid.
          if (typeid(*actor) == typeid(Character)) {
            auto* c = static_cast<Character*>(actor);
            marker.progress = Share(c->GetHealth(), c->GetMaxHealth());
          } else if (typeid(*actor) == typeid(MapActor)) {
            auto* m = static_cast<MapActor*>(actor);
            marker.progress = Share(m->GetHealth(), m->GetInitialHealth());
          }
        }
      markers.push_back(marker);
    }
  }
  // The markers stay off the objective line, the HUD panels and the minimap.
  static thread_local std::vector<GUIRectF> keepOut;
  keepOut.clear();
  if (GameGUI* gui = GameGUI::Get()) {
    if (GUIObjectives* objectives = gui->GetObjectivesPanel()) keepOut.push_back(objectives->GetLineRect());
    // Panels that are detached or hidden don't push markers aside.
    for (uint32_t k = 0; k < 4; ++k)
      if (GUIPlayer* hud = gui->GetPlayerHud(k); hud && hud->GetParent() && hud->IsVisible())
        keepOut.push_back(GUIRectF{hud->GetX(), hud->GetY(), hud->GetWidth(), hud->GetHeight()});
    if (GUIMinimap* minimap = gui->GetMinimap(); minimap && minimap->GetParent())
      keepOut.push_back(GUIRectF{minimap->GetX(), minimap->GetY(), minimap->GetWidth(), minimap->GetHeight()});
  }
  // Must come before the drawing, since the layout reads this list.
  SetMarkerKeepOut(keepOut);
  DrawEdgeMarkers(viewProjection, me, markers, 48.0f, 64.0f);
  GUIScissor::Restore(saved);
}

void GUIMinimap::Minimap::DrawEdgeMarkers(const Matrix& viewProjection, const Vector3& player,
                                          const std::vector<MinimapMarker>& markers, float minimum, float maximum) {
  const HudBatch batch;
  Renderer* renderer = Renderer::Get();
  const float W = renderer ? float(renderer->GetBackBufferWidth()) : 0.0f;
  const float H = renderer ? float(renderer->GetBackBufferHeight()) : 0.0f;
  if (markers.empty() || W <= 0.0f || H <= 0.0f) return;
  if (renderer) {
    renderer->SetBlendMode(1);
    renderer->SetForceCullMode(0);
  }
  // Two drawings kept, for callers that draw two sets of markers a frame.
  static thread_local EdgeDrawing drawings[2];
  static thread_local uint32_t older = 0;
  // Looks for a drawing made from the same inputs; if neither fits, the one not used last is
  // rebuilt. Two unchanged sets of markers drawn in turn thus keep a slot each, where a single
  // slot would be rebuilt on every call.
  uint32_t at = 0;
  while (at < 2 && !drawings[at].Matches(viewProjection, player, markers, W, H, minimum, maximum)) ++at;
  if (at == 2) {
    at = older;
    drawings[at].Make(viewProjection, player, markers, W, H, minimum, maximum);
  }
  older = at ^ 1u;
  const EdgeDrawing& drawing = drawings[at];
  IScreenDraw* draw = GetScreenDraw();
  GameGUI* gui = GameGUI::Get();
  draw->SelectShader(true);
  // Three triangle batches (icons, arrows, bars), each quad in its colour;
  // straight into the HUD's batch when it is drawing.
  const uint32_t textures[3] = {35, 36, 37};
  for (int k = 0; k < 3; ++k) {
    const EdgeDrawing::Pass& pass = drawing.passes[k];
    BaseTexture* texture = gui ? gui->GetTexture(textures[k]) : nullptr;
    draw->SetTexture(texture);
    // When the HUD's batch accepts the quads this pass is done; otherwise the same quads are drawn
    // directly, six vertices at a time, with the colour set before each.
    if (HudBatch::AddQuads(texture, pass.quads.data(), uint32_t(pass.quads.size()))) continue;
    draw->Begin(IScreenDraw::TRIANGLES);
    for (size_t q = 0; q < pass.colours.size(); ++q) {
      const Vector4& c = pass.colours[q];
      draw->SetColor(c.x, c.y, c.z, c.w);
      draw->Vertices(&pass.vertices[6 * q], 6);
    }
    draw->End();
  }
  if (renderer) renderer->SetForceCullMode(-1);
}

}  // namespace Corvane
