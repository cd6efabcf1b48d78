/*
 * Loads a menu sprite from text with one value a line into tables of tiles, anims and items, and
 * hands out copies of the items. Load finds the file and image and passes the bytes to
 * LoadFromMemory, which reads through Reader strictly in file order: tiles, empty anims, items,
 * then the anims' layers and key frames. Links between items stay indexes until the tables are
 * filled; then they are resolved and NestingCheck cuts those that would recurse. A failed Reader
 * stays failed and yields empty values, which ends the loops. The tables sit in a shared
 * SpriteContent, so instantiated items outlive Unload.
 */
#include "menuframework/SpriteFL2.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "engine/foundation/Log.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/SpriteBatch.h"

namespace FennickFramework {

namespace {

// Counted without the LF; a longer line stops the whole reading.
constexpr size_t kLineLimit = 254;
// Deepest chain of anims and items drawn inside each other.
constexpr int32_t kNestingLimit = 64;
// Lines of the smallest record of each kind, to bound counts by what remains.
constexpr size_t kTransformLines = 7 * 4 + 4;
// Six fixed-point values, each spread over four byte lines.
constexpr size_t kTileLines = 6 * 4;
// Bounds of four values, the loop flag and a two-line layer count.
constexpr size_t kAnimLines = 4 * 4 + 1 + 2;
constexpr size_t kLayerLines = 1 + 2;
// Frame number, easing and child kind. The child's own fields follow only for a positive kind, so
// the minimum leaves them out.
constexpr size_t kKeyFrameLines = 2 + 1 + 1;
constexpr size_t kInstanceLines = 1 + 1 + 2;
// The name, the transform and a two-line anim index. The rectangle is optional and so is not
// counted.
constexpr size_t kAnimEntryLines = 1 + kTransformLines + 2;

// Borrowed, not copied: the string must live as long as paths are made from it.
const std::string* g_pDataRoot = nullptr;

// The file's values, one a line.
class Reader {
 public:
  // Lines end at LF; a last line without one counts too.
  Reader(const std::string& bytes, const std::string& path) : m_Bytes(bytes), m_sPath(path) {
    // Lines are counted up front so that Count can compare a claimed number of records with what
    // is really left.
    m_uLines = size_t(std::count(bytes.begin(), bytes.end(), '\n'));
    if (!bytes.empty() && bytes.back() != '\n') ++m_uLines;
  }

  bool Failed() const { return m_bFailed; }
  size_t Remaining() const { return m_uNext < m_uLines ? m_uLines - m_uNext : 0; }

  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // The first failure is the one kept; what follows it is a consequence.
    if (m_bFailed) return;
    m_bFailed = true;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // This replaces the text of an earlier warning, so Error() gives the reason the reading
    // stopped when there is one.
    m_sError = m_sPath + ": " + text;
    m_sStop = text;
  }
  // A damaged index: counted, the reading goes on; the first is named
  // (Report, once the file is read) with the count of the others.
  void Warn(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    ++m_uWarnings;
    if (!m_sFirstWarning.empty()) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    m_sFirstWarning = text;
    // Fills the error only when it is empty, so a warning never hides a failure.
    if (m_sError.empty()) m_sError = m_sPath + ": " + text;
  }
  // One line for the file's faults, when it had any: the first, the count of
  // the others, and where the reading stopped.
  void Report() const {
    if (m_uWarnings == 0 && m_sStop.empty()) return;
    std::string line = m_sPath + ": " + (m_uWarnings > 0 ? m_sFirstWarning : m_sStop);
    // The fault named in the line is not counted again: three warnings and a stop leave 3 + 1 - 1
    // = 3 others. The early return above keeps this from going below zero.
    const size_t others = m_uWarnings + (m_sStop.empty() ? 0 : 1) - 1;
    if (others > 0)
      line += " (and " + std::to_string(others) + " more fault" + (others == 1 ? "" : "s") +
              (m_uWarnings > 0 && !m_sStop.empty() ? "; the reading stopped: " + m_sStop : std::string()) + ")";
    CV_LOG(Corvane::LOG_ERROR, "FennickFramework::SpriteFL2::Load->ERROR: %s", "%s", line.c_str());
  }
  const std::string& Error() const { return m_sError; }

  // A CR stands for a line break inside a text, since an LF would end the value: "a\rb" comes back
  // as two lines that DrawTextBlock can split.
  std::string ReadLine() {
    std::string text(NextLine());
    for (char& c : text)
      if (c == '\r') c = '\n';
    return text;
  }
  // Parses a decimal number after optional blanks and a sign, stops at the first other character
  // and keeps the low eight bits: "300" gives 44, "-1" gives 255, and an empty line gives 0. The
  // arithmetic is unsigned, so a long run of digits wraps with a defined result.
  uint8_t ReadByte() {
    // A CR ends the digits as the LF it stands for would.
    const std::string_view line = NextLine();
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    uint32_t value = 0;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
      value = value * 10u + uint32_t(line[i] - '0');
    return uint8_t(negative ? 0u - value : value);
  }
  int8_t ReadInt8() { return int8_t(ReadByte()); }
  uint16_t ReadUInt16() {
    const uint32_t high = ReadByte();
    return uint16_t(high << 8 | ReadByte());
  }
  int16_t ReadInt16() { return int16_t(ReadUInt16()); }
  int32_t ReadInt32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | ReadByte();
    return int32_t(value);
  }
  float ReadFixed() { return float(ReadInt32()) / 4096.0f; }
  Rect ReadBounds() {
    // Declarators are evaluated left to right, so the values are taken in file order; as function
    // arguments they would have no guaranteed order. The file stores edges, so left 10 and right
    // 110 give width 100.
    const float left = ReadFixed(), top = ReadFixed(), right = ReadFixed(), bottom = ReadFixed();
    return Rect(left, top, right - left, bottom - top);
  }
  DisplayTransform ReadTransform() {
    DisplayTransform t;
    t.position.x = ReadFixed();
    t.position.y = ReadFixed();
    t.scale.x = ReadFixed();
    t.scale.y = ReadFixed();
    t.rotation.z = ReadFixed();
    // Kept aside, because the pivot has to be turned by the angle just read before it is stored.
    const float px = ReadFixed(), py = ReadFixed();
    constexpr float k = 1.0f / 255.0f;
    t.color.r = float(ReadByte()) * k;
    t.color.g = float(ReadByte()) * k;
    t.color.b = float(ReadByte()) * k;
    t.color.a = float(ReadByte()) * k;
    const float a = t.rotation.z * 0.017453292f, s = std::sin(a), c = std::cos(a);
    // Turns the pivot back by the rotation. TransformToMatrix turns it forward again, so at scale
    // 1 the offset ends up as the file's px and py: at 90 degrees (10, 0) is stored as (0, -10)
    // and comes out as (10, 0).
    t.pivot.x = px * c + py * s;
    t.pivot.y = py * c - px * s;
    return t;
  }
  // A count of records of at least recordLines lines each, bounded by what remains.
  int32_t Count(int32_t count, size_t recordLines, const char* what, const std::string& where) {
    // A negative or zero count means no records and is no fault. It also has to be ruled out
    // before the cast to size_t below, where a negative value would become huge.
    if (count <= 0 || m_bFailed) return 0;
    // Stops a damaged count before it causes large allocations: 100 tiles need 2400 lines, so 2399
    // remaining lines are a failure.
    if (size_t(count) * recordLines > Remaining()) {
      Fail("%s%s%d %s do not fit in the %zu lines left", where.c_str(), where.empty() ? "" : ": ", count, what,
           Remaining());
      return 0;
    }
    return count;
  }

 private:
  // The next line without its LF; empty once the reading has failed.
  std::string_view NextLine() {
    if (m_bFailed) return {};
    // This test also guards the substr below: after a last line without LF, m_uAt is one past the
    // size, where substr would throw.
    if (m_uNext >= m_uLines) {
      Fail("the file ends early (line %zu)", m_uNext + 1);
      return {};
    }
    ++m_uNext;
    // Without another LF, find gives npos and the line runs to the end of the bytes.
    const size_t end = std::min(m_Bytes.find('\n', m_uAt), m_Bytes.size());
    const std::string_view line = m_Bytes.substr(m_uAt, end - m_uAt);
    m_uAt = end + 1;
    if (line.size() > kLineLimit) {
      Fail("line %zu is longer than %zu characters", m_uNext, kLineLimit);
      return {};
    }
    return line;
  }

  // A view, so the string given to the constructor must outlive the Reader.
  std::string_view m_Bytes;
  size_t m_uAt = 0;
  size_t m_uLines = 0;
  size_t m_uNext = 0;
  bool m_bFailed = false;
  size_t m_uWarnings = 0;
  std::string m_sFirstWarning;
  std::string m_sStop;  // why the reading stopped
  std::string m_sPath;
  std::string m_sError;
};

std::string ItemName(int32_t index) { return "item " + std::to_string(index); }

// An index into a table of count entries; -1 (logged) outside it.
int32_t CheckIndex(Reader& in, const std::string& where, const char* what, int32_t index, size_t count) {
  // A negative index means "none" and passes without a warning; an index at or past the count is
  // the damaged case.
  if (index < 0) return -1;
  if (size_t(index) >= count) {
    in.Warn("%s names %s %d of %zu", where.c_str(), what, index, count);
    return -1;
  }
  return index;
}

// Sizes the item readers check against. They are taken before the items are read, so an item may
// name one that comes later in the file.
struct Tables {
  size_t tiles = 0, anims = 0, items = 0;
};

void ReadInstances(Reader& in, FlashInstancer& instancer, const Tables& tables, const std::string& where) {
  const int32_t count = in.Count(in.ReadInt16(), kInstanceLines, "instances", where);
  for (int32_t i = 0; i < count && !in.Failed(); ++i) {
    const std::string name = in.ReadLine();
    const int8_t kind = in.ReadInt8();
    // Just the index is passed on, since the item it names may not have been read yet;
    // LoadFromMemory calls Resolve once the table is full.
    const int32_t index = CheckIndex(in, where, "item", in.ReadInt16(), tables.items);
    instancer.AddInstance(kind, name, nullptr, index);
  }
}

void ReadTextBlock(Reader& in, std::string& text, Rect& rect, DisplayTransform& textTransform, std::string& fontName,
                   int32_t& size, int32_t& align, int32_t& spacing) {
  text = in.ReadLine();
  // Here the file holds x, y, width and height directly, not the four edges ReadBounds expects.
  rect.x = in.ReadFixed();
  rect.y = in.ReadFixed();
  rect.width = in.ReadFixed();
  rect.height = in.ReadFixed();
  textTransform.scale.x = in.ReadFixed();
  textTransform.scale.y = in.ReadFixed();
  fontName = in.ReadLine();
  size = in.ReadInt16();
  align = in.ReadInt16();
  textTransform.color = Color::FromARGB(uint32_t(in.ReadInt32()));
  spacing = int32_t(in.ReadFixed());
  // Four byte lines are read and dropped, so that the next value starts at the right line.
  in.ReadInt32();
}

FlashItem* ReadContainer(Reader& in, const Tables& tables, const std::string& where) {
  auto* container = new FlashContainer();
  ReadInstances(in, *container, tables, where);
  // Bit i tells whether entry i brings its own rectangle; without it the entry repeats the
  // previous one. With flags 5 and three entries, entries 0 and 2 read a rectangle and entry 1
  // reuses that of entry 0.
  const uint32_t rectFlags = uint32_t(in.ReadInt32());
  const int32_t count = in.Count(in.ReadInt8(), kAnimEntryLines, "anims", where);
  Rect rect;
  for (int32_t i = 0; i < count && !in.Failed(); ++i) {
    // The entry's name is not kept, but its line must be consumed.
    in.ReadLine();
    container->m_aTransforms.push_back(in.ReadTransform());
    container->m_aFileAnimIndexes.push_back(CheckIndex(in, where, "anim", in.ReadInt16(), tables.anims));
    // Shifting a 32-bit value by 32 or more is undefined, so entries from 32 on have no flag and
    // repeat the last rectangle.
    if (i < 32 && (rectFlags >> i & 1u)) rect = in.ReadBounds();
    container->m_aRects.push_back(rect);
  }
  return container;
}

FlashItem* ReadButton(Reader& in, const Tables& tables, const std::string& where) {
  auto* button = new FlashButton();
  const uint32_t flags = uint32_t(in.ReadInt32());
  // A state whose flag is clear reads no index and keeps -1, meaning no anim.
  button->m_aFileAnimIndexes.assign(FlashButton::STATES, -1);
  for (int32_t s = 0; s < FlashButton::STATES && !in.Failed(); ++s) {
    // Two bits a state: the even one announces a transform and anim index, the odd one a
    // rectangle. State 1 uses bits 2 and 3.
    if (flags >> (2 * s) & 1u) {
      button->m_aStateTransforms[size_t(s)] = in.ReadTransform();
      button->m_aFileAnimIndexes[size_t(s)] = CheckIndex(in, where, "anim", in.ReadInt16(), tables.anims);
    }
    if (flags >> (2 * s + 1) & 1u) button->m_aStateRects[size_t(s)] = in.ReadBounds();
  }
  return button;
}

FlashItem* ReadLabel(Reader& in) {
  auto* label = new FlashLabel();
  ReadTextBlock(in, label->m_sText, label->m_Bounds, label->m_TextTransform, label->m_sFontName, label->m_iSize,
                label->m_iAlign, label->m_iSpacing);
  return label;
}

FlashItem* ReadSlider(Reader& in, const Tables& tables, const std::string& where) {
  auto* slider = new FlashSlider();
  ReadInstances(in, *slider, tables, where);
  slider->m_iTrackAnimIndex = CheckIndex(in, where, "anim", in.ReadInt16(), tables.anims);
  slider->m_Bounds = in.ReadBounds();
  return slider;
}

FlashItem* ReadTextBox(Reader& in, const Tables& tables, const std::string& where) {
  auto* box = new FlashTextBox();
  // The file has one rectangle for both; the hit area starts out equal to the bounds.
  box->m_Bounds = box->m_HitRect = in.ReadBounds();
  box->m_iAnimIndex = CheckIndex(in, where, "anim", in.ReadInt16(), tables.anims);
  box->m_AnimTransform = in.ReadTransform();
  ReadTextBlock(in, box->m_sText, box->m_TextRect, box->m_TextTransform, box->m_sFontName, box->m_iSize,
                box->m_iAlign, box->m_iSpacing);
  return box;
}

FlashItem* ReadSwitch(Reader& in, const Tables& tables, const std::string& where) {
  auto* item = new FlashSwitch();
  // A child is just a two-line index here, so names are made up as button0, button1 and so on.
  const int32_t count = in.Count(in.ReadInt16(), 2, "children", where);
  for (int32_t i = 0; i < count && !in.Failed(); ++i)
    item->AddInstance(KIND_BUTTON, "button" + std::to_string(i), nullptr,
                      CheckIndex(in, where, "item", in.ReadInt16(), tables.items));
  return item;
}

// Cuts every link of the anims and items that would draw or copy an object
// inside itself, and chains deeper than the nesting limit.
class NestingCheck {
 public:
  explicit NestingCheck(Reader& in) : m_In(in) {}

  void Add(DisplayObjectFL2* object, std::string name) {
    // Nulls, such as items of an unlisted kind, and repeated objects are skipped, so an object has
    // one node.
    if (!object || m_Index.count(object)) return;
    m_Index[object] = m_aNodes.size();
    m_aNodes.push_back(Node{object, std::move(name)});
  }

  // A depth-first walk with its own stack, so a long chain in the file cannot exhaust the call
  // stack. Colour 0 is unvisited, 1 is on the current path, 2 is finished with its height known.
  // All objects must be added before this: the references into m_aNodes hold only while it does
  // not grow.
  void Run() {
    for (Node& node : m_aNodes) node.edges = Edges(node.object);
    for (size_t root = 0; root < m_aNodes.size(); ++root) {
      if (m_aNodes[root].colour != 0) continue;
      std::vector<size_t> stack{root};
      m_aNodes[root].colour = 1;
      while (!stack.empty()) {
        Node& node = m_aNodes[stack.back()];
        if (node.next < node.edges.size()) {
          Edge& edge = node.edges[node.next++];
          auto found = m_Index.find(edge.Target());
          // Covers null links and objects that were never added, such as tiles, which draw nothing
          // nested.
          if (found == m_Index.end()) continue;
          Node& child = m_aNodes[found->second];
          // The child is on the path that led here, so this link closes a loop. If anim 0 draws
          // anim 1 and that draws anim 0, the second link is cut and the first one stays.
          if (child.colour == 1) {
            m_In.Warn("%s draws %s inside itself", node.name.c_str(), child.name.c_str());
            edge.Cut();
          } else if (child.colour == 0) {
            child.colour = 1;
            stack.push_back(found->second);
          } else {
            Join(node, child, edge);
          }
          continue;
        }
        node.colour = 2;
        stack.pop_back();
        if (!stack.empty()) {
          Node& parent = m_aNodes[stack.back()];
          // The link that led down to this node is at next - 1, since next moved on when the link
          // was taken. The height is passed up only now, when the child is finished.
          Join(parent, node, parent.edges[parent.next - 1]);
        }
      }
    }
  }

 private:
  // Holds the address of a pointer inside the object, one of three types, so that Cut clears the
  // link itself. The vectors that hold these pointers must not change size while the edges are in
  // use.
  struct Edge {
    DisplayObjectFL2** slot = nullptr;
    FlashItem** itemSlot = nullptr;
    AnimFL2** animSlot = nullptr;
    DisplayObjectFL2* Target() const {
      return slot ? *slot : itemSlot ? static_cast<DisplayObjectFL2*>(*itemSlot) : animSlot ? *animSlot : nullptr;
    }
    void Cut() {
      if (slot) *slot = nullptr;
      if (itemSlot) *itemSlot = nullptr;
      if (animSlot) *animSlot = nullptr;
    }
  };
  struct Node {
    DisplayObjectFL2* object = nullptr;
    std::string name;
    std::vector<Edge> edges;
    size_t next = 0;
    int32_t colour = 0;
    // Longest chain of links below this node; 0 when it draws no other node.
    int32_t height = 0;
  };

  void Join(Node& parent, Node& child, Edge& edge) {
    if (!edge.Target()) return;
    // A child of height 63 is cut off, so no kept height exceeds 63 and a chain has at most 64
    // objects.
    if (child.height + 1 >= kNestingLimit) {
      m_In.Warn("%s nests %s deeper than %d levels", parent.name.c_str(), child.name.c_str(), kNestingLimit);
      edge.Cut();
      return;
    }
    parent.height = std::max(parent.height, child.height + 1);
  }

  static std::vector<Edge> Edges(DisplayObjectFL2* object) {
    std::vector<Edge> edges;
    auto addInstances = [&](FlashInstancer& instancer) {
      for (Instance* instance : instancer.m_aInstances) edges.push_back(Edge{nullptr, &instance->item, nullptr});
    };
    // The order of the casts matters: containers and sliders are instancers too, so the plain
    // instancer test must come after them or their anim links would be missed.
    if (auto* anim = dynamic_cast<AnimFL2*>(object)) {
      for (LayerFL& layer : anim->m_aLayers)
        for (KeyFrame& frame : layer.keyFrames) edges.push_back(Edge{&frame.child, nullptr, nullptr});
    } else if (auto* container = dynamic_cast<FlashContainer*>(object)) {
      addInstances(*container);
      for (AnimFL2*& slot : container->m_aAnims) edges.push_back(Edge{nullptr, nullptr, &slot});
      // The player has a pointer of its own next to the table's, so it is a separate link and is
      // cut separately.
      edges.push_back(Edge{nullptr, nullptr, &container->m_Player.anim});
    } else if (auto* slider = dynamic_cast<FlashSlider*>(object)) {
      addInstances(*slider);
      edges.push_back(Edge{nullptr, nullptr, &slider->m_pTrackAnim});
      edges.push_back(Edge{nullptr, nullptr, &slider->m_Track.anim});
    } else if (auto* instancer = dynamic_cast<FlashInstancer*>(object)) {
      addInstances(*instancer);
    } else if (auto* button = dynamic_cast<FlashButton*>(object)) {
      for (AnimFL2*& slot : button->m_aStateAnims) edges.push_back(Edge{nullptr, nullptr, &slot});
      edges.push_back(Edge{nullptr, nullptr, &button->m_Player.anim});
    } else if (auto* box = dynamic_cast<FlashTextBox*>(object)) {
      edges.push_back(Edge{nullptr, nullptr, &box->m_pAnim});
    }
    return edges;
  }

  Reader& m_In;
  std::vector<Node> m_aNodes;
  std::unordered_map<DisplayObjectFL2*, size_t> m_Index;
};

}  // namespace

// ---------------------------------------------------------------- SpriteContent

SpriteContent::~SpriteContent() {
  // Entries are null for items of an unlisted kind and for those after the point where a reading
  // stopped.
  for (FlashItem* item : items)
    if (item) item->Delete();
  for (AnimFL2* anim : anims) delete anim;
  for (TileFL2* tile : tiles) delete tile;
  if (image) image->Release();
}

// ---------------------------------------------------------------- SpriteFL2

SpriteFL2::~SpriteFL2() = default;

bool SpriteFL2::Init() {
  Image* image = m_pContent ? m_pContent->image : nullptr;
  // The image moves to the new content. Cleared here first, it is not released when the old
  // content is destroyed.
  if (m_pContent) m_pContent->image = nullptr;
  m_pContent = std::make_shared<SpriteContent>();
  m_pContent->image = image;
  return true;
}

void SpriteFL2::Unload() {
  // Clones on screen keep the tables until the last of them goes.
  m_pContent = std::make_shared<SpriteContent>();
}

void SpriteFL2::SetImage(const std::string& imageName) {
  if (m_pContent->image) m_pContent->image->Release();
  // The result is null when the resource is not an Image; LoadFromMemory then builds its tiles
  // with a texture size of 0.
  m_pContent->image = dynamic_cast<Image*>(GetResource(GetImageRegistry(), "IMAGE", imageName));
}

TileFL2* SpriteFL2::GetTile(int32_t index) const {
  return index >= 0 && size_t(index) < m_pContent->tiles.size() ? m_pContent->tiles[size_t(index)] : nullptr;
}

AnimFL2* SpriteFL2::GetAnim(int32_t index) const {
  return index >= 0 && size_t(index) < m_pContent->anims.size() ? m_pContent->anims[size_t(index)] : nullptr;
}

FlashItem* SpriteFL2::GetItem(int32_t index) const {
  return index >= 0 && size_t(index) < m_pContent->items.size() ? m_pContent->items[size_t(index)] : nullptr;
}

bool SpriteFL2::Load() {
  // The name may carry an image after '@': "menu@blue" reads the file menu with the image blue.
  // Without '@' the whole name serves for both.
  const size_t at = m_sName.find('@');
  const std::string file = m_sName.substr(0, at);
  const std::string image = at == std::string::npos ? m_sName : m_sName.substr(at + 1);
  const std::string path = MakeDataPath(file, "ttr2");
  std::printf("SpriteFL2 > Open file: %s\n", path.c_str());
  // The image has to be set before the parsing, which needs its texture size for the tiles.
  SetImage(image);
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    m_sError = path + ": cannot open the file";
    CV_LOG(Corvane::LOG_ERROR, "FennickFramework::SpriteFL2::Load->ERROR: %s", "%s", m_sError.c_str());
    return false;
  }
  std::string bytes;
  stream.seekg(0, std::ios::end);
  const std::streamoff size = stream.tellg();
  stream.seekg(0, std::ios::beg);
  if (size > 0) {
    bytes.resize(size_t(size));
    stream.read(bytes.data(), size);
    // Cut to what was really read, so a short read doesn't leave zero bytes at the end.
    bytes.resize(size_t(stream.gcount()));
  } else if (size < 0) {
    // Not seekable: read to its end.
    stream.clear();
    std::ostringstream all;
    all << stream.rdbuf();
    bytes = all.str();
  }
  // The error lines name the file as the sprite's data name.
  return LoadFromMemory(bytes, file + ".ttr2");
}

bool SpriteFL2::LoadFromMemory(const std::string& bytes, const std::string& path) {
  // The image set before the call is carried over to the new content, and cleared in the old one
  // so that its destructor doesn't release it.
  Image* image = m_pContent->image;
  m_pContent->image = nullptr;
  m_pContent = std::make_shared<SpriteContent>();
  m_pContent->image = image;
  SpriteContent& content = *m_pContent;
  Reader in(bytes, path);
  // The first three lines are consumed and their values are not used.
  for (int i = 0; i < 3; ++i) in.ReadByte();

  const uint32_t width = image ? image->m_uTextureWidth : 0, height = image ? image->m_uTextureHeight : 0;
  const int32_t tileCount = in.Count(in.ReadUInt16(), kTileLines, "tiles", "");
  for (int32_t i = 0; i < tileCount && !in.Failed(); ++i) {
    auto* tile = new TileFL2();
    tile->m_pOwnerSprite = this;
    tile->m_pImage = image;
    tile->m_iTileIndex = i;
    int32_t* values[6] = {&tile->m_iX, &tile->m_iY, &tile->m_iW, &tile->m_iH, &tile->m_iCX, &tile->m_iCY};
    // The array follows the file's order. Adding a half rounds positive values to the nearest
    // whole number: 31.75 becomes 32.
    for (int32_t* value : values) *value = int32_t(in.ReadFixed() + 0.5f);
    tile->BuildQuad(width, height);
    // Stored even when the reading failed within it, so the content owns the tile and deletes it.
    content.tiles.push_back(tile);
  }
  content.frameRate = in.ReadInt16();
  const int32_t animCount = in.Count(in.ReadUInt16(), kAnimLines, "anims", "");
  // The anims' contents come after the items, but all the objects are made now, so that key frames
  // can point to an anim that is read later.
  for (int32_t i = 0; i < animCount; ++i) content.anims.push_back(new AnimFL2());
  const int32_t itemCount = in.Count(in.ReadUInt16(), 1, "items", "");
  const Tables tables{content.tiles.size(), content.anims.size(), size_t(itemCount)};
  // Filled with nulls up front, so an item's place equals its file index even when others before
  // it are skipped.
  content.items.assign(size_t(itemCount), nullptr);
  for (int32_t i = 0; i < itemCount && !in.Failed(); ++i) {
    const std::string where = ItemName(i);
    FlashItem* item = nullptr;
    switch (in.ReadInt8()) {
      case KIND_CONTAINER: item = ReadContainer(in, tables, where); break;
      case KIND_BUTTON: item = ReadButton(in, tables, where); break;
      case KIND_LABEL: item = ReadLabel(in); break;
      case KIND_SLIDER: item = ReadSlider(in, tables, where); break;
      case KIND_TEXTBOX: item = ReadTextBox(in, tables, where); break;
      case KIND_SWITCH: item = ReadSwitch(in, tables, where); break;
      // An unlisted kind uses up just its kind line and leaves a null entry.
      default: break;
    }
    content.items[size_t(i)] = item;
  }

  bool badRate = false;
  // A rate of 0 gives infinity here; the isfinite test below catches what comes of it, including 0
  // times infinity for frame 0.
  const float perFrame = 1.0f / float(content.frameRate);
  for (size_t i = 0; i < content.anims.size() && !in.Failed(); ++i) {
    AnimFL2& anim = *content.anims[i];
    const std::string where = "anim " + std::to_string(i);
    anim.m_Bounds = in.ReadBounds();
    anim.m_bLoop = in.ReadByte() != 0;
    const int32_t layers = in.Count(in.ReadInt16(), kLayerLines, "layers", where);
    for (int32_t l = 0; l < layers && !in.Failed(); ++l) {
      LayerFL layer;
      layer.name = in.ReadLine();
      const int32_t frames = in.Count(in.ReadInt16(), kKeyFrameLines, "key frames", where);
      layer.hasKeyFrames = frames > 0;
      for (int32_t k = 0; k < frames && !in.Failed(); ++k) {
        KeyFrame frame;
        const int16_t number = in.ReadInt16();
        frame.easing = in.ReadInt8();
        const int8_t childKind = in.ReadInt8();
        // Frame numbers become milliseconds: at a rate of 32, frame 16 is at 500 ms.
        const float ms = float(number) * perFrame * 1000.0f;
        if (std::isfinite(ms)) {
          frame.time = uint32_t(int64_t(ms));
        } else if (!badRate) {
          // The rate belongs to the whole file, so it is reported once and not for every key
          // frame.
          badRate = true;
          in.Warn("%s: frame rate %d gives no key frame times", where.c_str(), content.frameRate);
        }
        // A kind of zero or less is a key frame without a child, and no further lines belong to
        // it. Positive kinds other than tile and anim index the item table.
        if (childKind > 0) {
          const int32_t index = in.ReadInt16();
          frame.instanceName = in.ReadLine();
          frame.transform = in.ReadTransform();
          const std::string at = where + " layer " + std::to_string(l);
          if (childKind == KIND_TILE) {
            if (CheckIndex(in, at, "tile", index, content.tiles.size()) >= 0) frame.child = content.tiles[size_t(index)];
          } else if (childKind == KIND_ANIM) {
            if (CheckIndex(in, at, "anim", index, content.anims.size()) >= 0) frame.child = content.anims[size_t(index)];
          } else if (CheckIndex(in, at, "item", index, content.items.size()) >= 0) {
            frame.child = content.items[size_t(index)];
          }
        }
        // The anim's length is the latest key frame time over all its layers.
        anim.m_uLength = std::max(anim.m_uLength, frame.time);
        layer.keyFrames.push_back(std::move(frame));
      }
      anim.m_aLayers.push_back(std::move(layer));
    }
  }

  for (size_t i = 0; i < content.items.size(); ++i)
    if (FlashItem* item = content.items[i]) {
      // Items hold their links as indexes until this point. NestingCheck follows pointers, so it
      // has to run after this loop.
      item->Resolve(this);
      item->m_iItemIndex = int32_t(i);
    }
  NestingCheck nesting(in);
  for (size_t i = 0; i < content.anims.size(); ++i) nesting.Add(content.anims[i], "anim " + std::to_string(i));
  for (size_t i = 0; i < content.items.size(); ++i) nesting.Add(content.items[i], ItemName(int32_t(i)));
  nesting.Run();
  in.Report();
  m_sError = in.Error();
  // Damaged indexes alone still count as loaded: the links are dropped and the first fault is in
  // m_sError. False means that the reading stopped early.
  return !in.Failed();
}

FlashItem* SpriteFL2::InstantiateItem(int32_t index) {
  FlashItem* prototype = GetItem(index);
  if (!prototype) return nullptr;
  FlashItem* copy = prototype->Clone();
  // The copy shares ownership of the tables, so Unload or a new Load doesn't destroy them under
  // it.
  copy->m_pKeepAlive = m_pContent;
  copy->Draw(nullptr, DisplayTransform());
  return copy;
}

// Lowers ASCII letters in the relative part and leaves the root alone: "Menu/Main" with "ttr2"
// gives "menu/main.ttr2" after the root. No separator is added, so the root must end with one. A
// null extension still leaves the dot.
std::string MakeDataPath(const std::string& name, const char* extension) {
  std::string relative = name + "." + (extension ? extension : "");
  for (char& c : relative)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (g_pDataRoot) return *g_pDataRoot + relative;
  Corvane::FileSystem* files = Corvane::FileSystem::Get();
  return (files ? files->GetRoot() : std::string()) + relative;
}

// Keeps the pointer without copying the string; null returns to the file system's root.
void SetSpriteDataRoot(const std::string* root) { g_pDataRoot = root; }

}  // namespace FennickFramework
