/*
 * Turns a JSON description of a sprite into a text format of one value per line, reads that format
 * back into JSON, and packs the tiles' pictures into one atlas. BuildSprite runs PackTiles before
 * WriteSprite, because packing puts the tile positions into the description that is then written.
 * The format has no field names or record lengths, so Writer and Reader must handle the same
 * fields in the same order. Errors inside are thrown; WriteSprite and DumpSprite catch them and
 * return false with a message. Normalise fills in defaults to give a description the shape of a
 * dump.
 */
#include "tools/ttr2/Ttr2.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using nlohmann::json;

namespace Ttr2 {

namespace {

constexpr int32_t kItemContainer = 3, kItemButton = 4, kItemLabel = 5, kItemSlider = 6, kItemTextBox = 7,
                  kItemSwitch = 8;
// Indexed by the kind's number, so the first three slots are empty and the order must follow the
// constants above.
const char* const kKindNames[] = {"", "", "", "container", "button", "label", "slider", "textbox", "switch"};

// Accepts the number or the name. A number is passed on unchecked, so callers must cope with
// values outside 3..8; an unknown name or a missing "kind" throws.
int32_t KindOf(const json& item) {
  const json& kind = item.at("kind");
  if (kind.is_number()) return kind.get<int32_t>();
  for (int32_t k = kItemContainer; k <= kItemSwitch; ++k)
    if (kind.get<std::string>() == kKindNames[k]) return k;
  throw std::runtime_error("unknown item kind " + kind.dump());
}

// ---------------------------------------------------------------- writing

class Writer {
 public:
  // The basic unit of the format: one byte as a decimal number on its own line. Masking stores
  // negatives as two's complement, so -1 is written as 255.
  void Byte(int32_t v) { m_sOut += std::to_string(v & 0xFF) + "\n"; }
  void Int16(int32_t v) {
    Byte(v >> 8);
    Byte(v);
  }
  // Takes 64 bits so that signed values and colours up to 0xFFFFFFFF both fit; the cast keeps the
  // low 32 bits.
  void Int32(int64_t v) {
    const uint32_t u = uint32_t(v);
    for (int shift = 24; shift >= 0; shift -= 8) Byte(int32_t(u >> shift));
  }
  // Stored in steps of 1/4096: 1.5 is 6144, the bytes 0, 0, 24, 0. Values must stay within about
  // +-524288 to fit into 32 bits.
  void Fixed(double v) { Int32(int64_t(std::llround(v * 4096.0))); }
  // Text takes exactly one line. A line feed inside it would shift every later field, and
  // Reader::Line refuses more than 254 characters.
  void Line(const std::string& text) {
    if (text.size() > 254 || text.find('\n') != std::string::npos)
      throw std::runtime_error("text \"" + text + "\" is longer than 254 characters or holds a line feed");
    m_sOut += text + "\n";
  }
  void Rect(const json& r) {
    for (int i = 0; i < 4; ++i) Fixed(r.at(i).get<double>());
  }
  // Left-out fields give the identity: no offset or rotation, scale 1, colour bytes all 255.
  // FullTransform repeats these defaults, so change both together.
  void Transform(const json& t) {
    for (const char* key : {"x", "y"}) Fixed(t.value(key, 0.0));
    for (const char* key : {"sx", "sy"}) Fixed(t.value(key, 1.0));
    for (const char* key : {"rot", "px", "py"}) Fixed(t.value(key, 0.0));
    const json color = t.value("color", json::array({255, 255, 255, 255}));
    for (int i = 0; i < 4; ++i) Byte(color.at(i).get<int32_t>());
  }
  // "name" and "item" are required and throw when missing; a missing kind means a button.
  void Instances(const json& list) {
    Int16(int32_t(list.size()));
    for (const json& instance : list) {
      Line(instance.at("name").get<std::string>());
      Byte(instance.value("kind", kItemButton));
      Int16(instance.at("item").get<int32_t>());
    }
  }
  void TextBlock(const json& t) {
    Line(t.value("text", std::string()));
    const json rect = t.value("rect", json::array({0, 0, 0, 0}));
    for (int i = 0; i < 4; ++i) Fixed(rect.at(i).get<double>());
    const json scale = t.value("scale", json::array({1, 1}));
    Fixed(scale.at(0).get<double>());
    Fixed(scale.at(1).get<double>());
    Line(t.value("font", std::string()));
    Int16(t.value("size", 0));
    Int16(t.value("align", 0));
    // The default does not fit into a signed 32-bit integer, hence the 64-bit type.
    Int32(t.value("color", int64_t(0xFFFFFFFF)));
    Fixed(t.value("spacing", 0.0));
    // Part of the record: Reader::TextBlock reads this number and drops it.
    Int32(0);
  }
  std::string m_sOut;
};

// Writes the kind byte and then the fields of that kind. A null item is the single byte 0, which
// DumpItem turns back into null; a kind outside 3..8 is written as its number alone.
void WriteItem(Writer& w, const json& item) {
  if (item.is_null()) {
    w.Byte(0);
    return;
  }
  const int32_t kind = KindOf(item);
  w.Byte(kind);
  switch (kind) {
    case kItemContainer: {
      w.Instances(item.value("instances", json::array()));
      const json anims = item.value("anims", json::array());
      // One bit per anim tells the reader whether a rect follows it: rects on entries 0 and 2 give
      // 5. With 32 bits, entries from 32 on are written without their rect.
      int64_t flags = 0;
      for (size_t i = 0; i < anims.size() && i < 32; ++i)
        if (anims[i].contains("rect")) flags |= int64_t(1) << i;
      w.Int32(flags);
      // DumpItem reads this count as a signed byte, so a container can hold at most 127 anims.
      w.Byte(int32_t(anims.size()));
      for (size_t i = 0; i < anims.size(); ++i) {
        const json& entry = anims[i];
        w.Line(entry.value("name", std::string()));
        w.Transform(entry.value("transform", json::object()));
        w.Int16(entry.at("anim").get<int32_t>());
        if (i < 32 && entry.contains("rect")) w.Rect(entry["rect"]);
      }
      break;
    }
    case kItemButton: {
      const json states = item.value("states", json::array());
      // Two bits per state: bit 2s for an anim, bit 2s + 1 for a rect. State 0 with both and state
      // 2 with an anim give 1 + 2 + 16 = 19.
      int64_t flags = 0;
      for (size_t s = 0; s < 5 && s < states.size(); ++s) {
        if (states[s].is_null()) continue;
        if (states[s].contains("anim")) flags |= int64_t(1) << (2 * s);
        if (states[s].contains("rect")) flags |= int64_t(1) << (2 * s + 1);
      }
      w.Int32(flags);
      // Must visit the same states under the same conditions as the flag loop, since the reader
      // has only the flags to go by. States after the fifth are ignored.
      for (size_t s = 0; s < 5 && s < states.size(); ++s) {
        const json& state = states[s];
        if (state.is_null()) continue;
        if (state.contains("anim")) {
          w.Transform(state.value("transform", json::object()));
          w.Int16(state["anim"].get<int32_t>());
        }
        if (state.contains("rect")) w.Rect(state["rect"]);
      }
      break;
    }
    case kItemLabel: w.TextBlock(item); break;
    case kItemSlider:
      w.Instances(item.value("instances", json::array()));
      w.Int16(item.at("anim").get<int32_t>());
      w.Rect(item.at("bounds"));
      break;
    case kItemTextBox:
      w.Rect(item.at("bounds"));
      w.Int16(item.at("anim").get<int32_t>());
      w.Transform(item.value("transform", json::object()));
      w.TextBlock(item.value("text", json::object()));
      break;
    case kItemSwitch: {
      const json items = item.value("items", json::array());
      w.Int16(int32_t(items.size()));
      for (const json& index : items) w.Int16(index.get<int32_t>());
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------- dumping

class Reader {
 public:
  explicit Reader(const std::string& bytes) : m_In(bytes) {}
  // A file that ends too soon throws here, which ends the whole dump. A last line without a line
  // feed is still accepted.
  std::string Line() {
    std::string line;
    if (!std::getline(m_In, line)) throw std::runtime_error("the file ends early");
    if (line.size() > 254) throw std::runtime_error("a line is longer than 254 characters");
    return line;
  }
  // atoi gives 0 for a line that does not start with a number, so such text reads as 0 without an
  // error.
  int32_t Byte() { return std::atoi(Line().c_str()) & 0xFF; }
  // The cast restores the sign: 255 becomes -1.
  int32_t Int8() { return int8_t(Byte()); }
  int32_t UInt16() {
    // Read in a statement of its own, because C++ does not fix which side of the | below is
    // evaluated first.
    const int32_t high = Byte();
    return high << 8 | Byte();
  }
  int32_t Int16() { return int16_t(UInt16()); }
  int64_t Int32() {
    uint32_t v = 0;
    // Collected unsigned so that the shifts are well defined; the sign comes back with the cast at
    // the end.
    for (int i = 0; i < 4; ++i) v = v << 8 | uint32_t(Byte());
    return int32_t(v);
  }
  double Fixed() { return double(Int32()) / 4096.0; }
  json Rect() {
    json r = json::array();
    for (int i = 0; i < 4; ++i) r.push_back(Fixed());
    return r;
  }
  json Transform() {
    json t = json::object();
    for (const char* key : {"x", "y", "sx", "sy", "rot", "px", "py"}) t[key] = Fixed();
    json color = json::array();
    for (int i = 0; i < 4; ++i) color.push_back(Byte());
    t["color"] = color;
    return t;
  }
  json Instances() {
    json list = json::array();
    // The count is signed, so a negative one gives an empty list.
    for (int32_t i = 0, n = Int16(); i < n; ++i) {
      json instance;
      instance["name"] = Line();
      instance["kind"] = Int8();
      instance["item"] = Int16();
      list.push_back(instance);
    }
    return list;
  }
  json TextBlock() {
    json t;
    t["text"] = Line();
    t["rect"] = Rect();
    // Values in a braced list are evaluated from left to right, so the two calls read in file
    // order.
    t["scale"] = json::array({Fixed(), Fixed()});
    t["font"] = Line();
    t["size"] = Int16();
    t["align"] = Int16();
    // Back to unsigned, so that white reads as 4294967295 and not as -1.
    t["color"] = uint32_t(Int32());
    t["spacing"] = Fixed();
    Int32();
    return t;
  }

 private:
  std::istringstream m_In;
};

// Reads what WriteItem wrote. The fields of an unknown kind cannot be skipped, as no length is
// stored; such an item yields its number only and reading goes on with the next line.
json DumpItem(Reader& in) {
  const int32_t kind = in.Int8();
  json item;
  if (kind < kItemContainer || kind > kItemSwitch) return kind == 0 ? json() : json{{"kind", kind}};
  item["kind"] = kKindNames[kind];
  switch (kind) {
    case kItemContainer: {
      item["instances"] = in.Instances();
      const uint32_t flags = uint32_t(in.Int32());
      json anims = json::array();
      for (int32_t i = 0, n = in.Int8(); i < n; ++i) {
        json entry;
        entry["name"] = in.Line();
        entry["transform"] = in.Transform();
        entry["anim"] = in.Int16();
        // The same limit of 32 as in WriteItem; it also keeps the shift within the width of flags.
        if (i < 32 && (flags >> i & 1u)) entry["rect"] = in.Rect();
        anims.push_back(entry);
      }
      item["anims"] = anims;
      break;
    }
    case kItemButton: {
      const uint32_t flags = uint32_t(in.Int32());
      json states = json::array();
      // Always gives five states; one without anim and rect stays null, so positions keep their
      // meaning.
      for (int s = 0; s < 5; ++s) {
        json state;
        if (flags >> (2 * s) & 1u) {
          state["transform"] = in.Transform();
          state["anim"] = in.Int16();
        }
        if (flags >> (2 * s + 1) & 1u) state["rect"] = in.Rect();
        states.push_back(state);
      }
      item["states"] = states;
      break;
    }
    // A label's text fields stand beside "kind" in the item itself, while a text box keeps its own
    // under "text".
    case kItemLabel: item.update(in.TextBlock()); break;
    case kItemSlider:
      item["instances"] = in.Instances();
      item["anim"] = in.Int16();
      item["bounds"] = in.Rect();
      break;
    case kItemTextBox:
      item["bounds"] = in.Rect();
      item["anim"] = in.Int16();
      item["transform"] = in.Transform();
      item["text"] = in.TextBlock();
      break;
    case kItemSwitch: {
      json items = json::array();
      for (int32_t i = 0, n = in.Int16(); i < n; ++i) items.push_back(in.Int16());
      item["items"] = items;
      break;
    }
  }
  return item;
}

json FullTransform(const json& t) {
  json out = json::object();
  for (const char* key : {"x", "y", "rot", "px", "py"}) out[key] = t.value(key, 0.0);
  for (const char* key : {"sx", "sy"}) out[key] = t.value(key, 1.0);
  out["color"] = t.value("color", json::array({255, 255, 255, 255}));
  return out;
}

json FullTextBlock(const json& t) {
  json out;
  out["text"] = t.value("text", std::string());
  out["rect"] = t.value("rect", json::array({0, 0, 0, 0}));
  out["scale"] = t.value("scale", json::array({1, 1}));
  out["font"] = t.value("font", std::string());
  out["size"] = t.value("size", 0);
  out["align"] = t.value("align", 0);
  out["color"] = t.value("color", int64_t(0xFFFFFFFF));
  out["spacing"] = double(int64_t(t.value("spacing", 0.0) * 4096.0)) / 4096.0;
  return out;
}

}  // namespace

// Copies only the keys the format stores, so "image" and a tile's "file" drop out. Nothing is
// caught here: a missing required key, such as an anim's "anim", throws to the caller.
json Normalise(const json& d) {
  json out;
  out["header"] = d.value("header", json::array({1, 0, 0}));
  out["frameRate"] = d.value("frameRate", 30);
  json tiles = json::array();
  for (const json& tile : d.value("tiles", json::array())) {
    json t;
    for (const char* key : {"x", "y", "w", "h", "cx", "cy"}) t[key] = tile.value(key, 0);
    tiles.push_back(t);
  }
  out["tiles"] = tiles;
  json items = json::array();
  for (const json& item : d.value("items", json::array())) {
    if (item.is_null()) {
      items.push_back(item);
      continue;
    }
    const int32_t kind = KindOf(item);
    // Other kinds keep only their number, as the writer stores nothing more for them.
    if (kind < kItemContainer || kind > kItemSwitch) {
      items.push_back(json{{"kind", kind}});
      continue;
    }
    json n;
    n["kind"] = kKindNames[kind];
    // Shared by containers and sliders, with the same default kind as Writer::Instances.
    auto instances = [&]() {
      json list = json::array();
      for (const json& i : item.value("instances", json::array()))
        list.push_back(json{{"name", i.at("name")}, {"kind", i.value("kind", kItemButton)}, {"item", i.at("item")}});
      return list;
    };
    switch (kind) {
      case kItemContainer: {
        n["instances"] = instances();
        json anims = json::array();
        for (const json& a : item.value("anims", json::array())) {
          json e{{"name", a.value("name", std::string())},
                 {"transform", FullTransform(a.value("transform", json::object()))},
                 {"anim", a.at("anim")}};
          if (a.contains("rect")) e["rect"] = a["rect"];
          anims.push_back(e);
        }
        n["anims"] = anims;
        break;
      }
      case kItemButton: {
        json states = json::array();
        const json given = item.value("states", json::array());
        // Filled up to five with nulls, matching the list DumpItem returns.
        for (size_t s = 0; s < 5; ++s) {
          json state;
          if (s < given.size() && !given[s].is_null()) {
            if (given[s].contains("anim")) {
              state["transform"] = FullTransform(given[s].value("transform", json::object()));
              state["anim"] = given[s]["anim"];
            }
            if (given[s].contains("rect")) state["rect"] = given[s]["rect"];
          }
          states.push_back(state);
        }
        n["states"] = states;
        break;
      }
      case kItemLabel: n.update(FullTextBlock(item)); break;
      case kItemSlider:
        n["instances"] = instances();
        n["anim"] = item.at("anim");
        n["bounds"] = item.at("bounds");
        break;
      case kItemTextBox:
        n["bounds"] = item.at("bounds");
        n["anim"] = item.at("anim");
        n["transform"] = FullTransform(item.value("transform", json::object()));
        n["text"] = FullTextBlock(item.value("text", json::object()));
        break;
      case kItemSwitch: n["items"] = item.value("items", json::array()); break;
    }
    items.push_back(n);
  }
  out["items"] = items;
  json anims = json::array();
  for (const json& a : d.value("anims", json::array())) {
    json n;
    n["bounds"] = a.value("bounds", json::array({0, 0, 0, 0}));
    n["loop"] = a.value("loop", false);
    json layers = json::array();
    for (const json& l : a.value("layers", json::array())) {
      json layer{{"name", l.value("name", std::string())}};
      json frames = json::array();
      for (const json& f : l.value("keyFrames", json::array())) {
        json frame{{"frame", f.value("frame", 0)}, {"easing", f.value("easing", 0)}, {"kind", f.value("kind", 0)}};
        // A key frame of kind 0 or below carries no index, name or transform in the file, so they
        // are left out here too.
        if (frame["kind"].get<int32_t>() > 0) {
          frame["index"] = f.value("index", 0);
          frame["name"] = f.value("name", std::string());
          frame["transform"] = FullTransform(f.value("transform", json::object()));
        }
        frames.push_back(frame);
      }
      layer["keyFrames"] = frames;
      layers.push_back(layer);
    }
    n["layers"] = layers;
    anims.push_back(n);
  }
  out["anims"] = anims;
  return out;
}

// Writes header, tiles, frame rate, the two counts, items and then anims. The text grows in w and
// moves to out only at the end, so a failure leaves out untouched.
bool WriteSprite(const json& description, std::string& out, std::string& error) {
  try {
    Writer w;
    const json header = description.value("header", json::array({1, 0, 0}));
    for (int i = 0; i < 3; ++i) w.Byte(header.at(i).get<int32_t>());
    const json tiles = description.value("tiles", json::array());
    w.Int16(int32_t(tiles.size()));
    for (const json& tile : tiles)
      for (const char* key : {"x", "y", "w", "h", "cx", "cy"}) w.Fixed(tile.value(key, 0.0));
    w.Int16(description.value("frameRate", 30));
    const json anims = description.value("anims", json::array());
    const json items = description.value("items", json::array());
    // Both counts precede both lists, and anims are counted first although the items are written
    // first. DumpSprite relies on this order.
    w.Int16(int32_t(anims.size()));
    w.Int16(int32_t(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
      try {
        WriteItem(w, items[i]);
      } catch (const std::exception& e) {
        // Thrown again with the item's index, so that the message tells which entry of the
        // description to look at.
        throw std::runtime_error("item " + std::to_string(i) + ": " + e.what());
      }
    }
    for (size_t i = 0; i < anims.size(); ++i) {
      const json& anim = anims[i];
      w.Rect(anim.value("bounds", json::array({0, 0, 0, 0})));
      w.Byte(anim.value("loop", false) ? 1 : 0);
      const json layers = anim.value("layers", json::array());
      w.Int16(int32_t(layers.size()));
      for (const json& layer : layers) {
        w.Line(layer.value("name", std::string()));
        const json frames = layer.value("keyFrames", json::array());
        w.Int16(int32_t(frames.size()));
        for (const json& frame : frames) {
          w.Int16(frame.value("frame", 0));
          w.Byte(frame.value("easing", 0));
          const int32_t kind = frame.value("kind", 0);
          w.Byte(kind);
          // The record ends here for kind 0 or below; DumpSprite makes the same test before
          // reading on.
          if (kind <= 0) continue;
          w.Int16(frame.value("index", 0));
          w.Line(frame.value("name", std::string()));
          w.Transform(frame.value("transform", json::object()));
        }
      }
    }
    out = std::move(w.m_sOut);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// Fills out as it reads, so after a failure it holds only the parts finished so far. Lines after
// the last anim are not looked at.
bool DumpSprite(const std::string& bytes, json& out, std::string& error) {
  try {
    Reader in(bytes);
    out = json::object();
    out["header"] = json::array({in.Byte(), in.Byte(), in.Byte()});
    json tiles = json::array();
    for (int32_t i = 0, n = in.UInt16(); i < n; ++i) {
      json tile;
      // Rounds to the nearest whole number, halves upwards: 2.5 gives 3 and -2.5 gives -2.
      for (const char* key : {"x", "y", "w", "h", "cx", "cy"}) tile[key] = int32_t(std::floor(in.Fixed() + 0.5));
      tiles.push_back(tile);
    }
    out["tiles"] = tiles;
    out["frameRate"] = in.Int16();
    const int32_t animCount = in.UInt16(), itemCount = in.UInt16();
    json items = json::array();
    for (int32_t i = 0; i < itemCount; ++i) items.push_back(DumpItem(in));
    out["items"] = items;
    json anims = json::array();
    for (int32_t i = 0; i < animCount; ++i) {
      json anim;
      anim["bounds"] = in.Rect();
      anim["loop"] = in.Byte() != 0;
      json layers = json::array();
      for (int32_t l = 0, nl = in.Int16(); l < nl; ++l) {
        json layer;
        layer["name"] = in.Line();
        json frames = json::array();
        for (int32_t k = 0, nk = in.Int16(); k < nk; ++k) {
          json frame;
          frame["frame"] = in.Int16();
          frame["easing"] = in.Int8();
          frame["kind"] = in.Int8();
          if (frame["kind"].get<int32_t>() > 0) {
            frame["index"] = in.Int16();
            frame["name"] = in.Line();
            frame["transform"] = in.Transform();
          }
          frames.push_back(frame);
        }
        layer["keyFrames"] = frames;
        layers.push_back(layer);
      }
      anim["layers"] = layers;
      anims.push_back(anim);
    }
    out["anims"] = anims;
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// ---------------------------------------------------------------- pictures

bool ReadPicture(const std::string& path, Picture& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Must be set between the two calls: the first fills in the file's own format, and the second
  // converts to the one asked for. PNG_IMAGE_SIZE below depends on it as well.
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

bool WritePicture(const std::string& path, const Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr) != 0;
}

// Works in two passes: the first reads the pictures and places them, the second copies them once
// the atlas size is known. Positions and sizes go straight into the description. A tile without
// "file" keeps its own numbers and gets no pixels.
bool PackTiles(json& description, const std::string& folder, Picture& atlas, std::string& error) {
  constexpr uint32_t kGap = 2, kRowWidth = 1024;
  json& tiles = description["tiles"];
  if (!tiles.is_array()) tiles = json::array();
  std::vector<Picture> pictures(tiles.size());
  // Shelves in file order: simple, and the same atlas on every run.
  uint32_t x = kGap, y = kGap, shelf = 0, width = 0;
  for (size_t i = 0; i < tiles.size(); ++i) {
    json& tile = tiles[i];
    if (!tile.contains("file")) continue;
    const std::string file = folder + "/" + tile["file"].get<std::string>();
    if (!ReadPicture(file, pictures[i])) {
      error = "tile " + std::to_string(i) + ": cannot read " + file;
      return false;
    }
    const Picture& p = pictures[i];
    // Starts a new shelf when the row is full. The second test leaves a picture wider than the row
    // on the empty shelf it already has, and the atlas then grows beyond 1024.
    if (x + p.width + kGap > kRowWidth && x > kGap) {
      x = kGap;
      y += shelf + kGap;
      shelf = 0;
    }
    tile["x"] = x;
    tile["y"] = y;
    tile["w"] = p.width;
    tile["h"] = p.height;
    x += p.width + kGap;
    shelf = std::max(shelf, p.height);
    width = std::max(width, x);
  }
  uint32_t height = y + shelf + kGap;
  // Without pictures width is still 0, so this keeps the atlas from being empty.
  width = std::max(width, 1u);
  // A side divisible by four grows by one, 136 to 137 for instance, so neither side of the atlas
  // is a multiple of four.
  if (width % 4 == 0) ++width;
  if (height % 4 == 0) ++height;
  atlas.width = width;
  atlas.height = height;
  // Starts fully transparent, and the gaps between tiles stay so.
  atlas.rgba.assign(size_t(width) * height * 4, 0);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const Picture& p = pictures[i];
    if (p.rgba.empty()) continue;
    const uint32_t tx = tiles[i]["x"].get<uint32_t>(), ty = tiles[i]["y"].get<uint32_t>();
    for (uint32_t row = 0; row < p.height; ++row)
      std::copy_n(p.At(0, row), size_t(p.width) * 4, atlas.At(tx, ty + row));
  }
  return true;
}

// Everything is parsed, packed and encoded before an output file is opened, so a bad description
// leaves earlier results in place.
bool BuildSprite(const std::string& jsonPath, const std::string& outBase, std::string& error) {
  std::ifstream in(jsonPath);
  if (!in) {
    error = jsonPath + ": cannot open";
    return false;
  }
  // With exceptions switched off, a syntax error comes back as a discarded value, tested on the
  // next line.
  json description = json::parse(in, nullptr, false);
  if (description.is_discarded() || !description.is_object()) {
    error = jsonPath + ": not a JSON object";
    return false;
  }
  // Tile files are looked up relative to the JSON file; a path without a folder means the current
  // one.
  const std::string folder = std::filesystem::path(jsonPath).parent_path().string();
  Picture atlas;
  if (!PackTiles(description, folder.empty() ? "." : folder, atlas, error)) {
    error = jsonPath + ": " + error;
    return false;
  }
  std::string text;
  if (!WriteSprite(description, text, error)) {
    error = jsonPath + ": " + error;
    return false;
  }
  // The atlas goes into the folder of outBase, under the name in "image" or else outBase's own
  // name with .png added.
  const std::string atlasPath = std::filesystem::path(outBase).parent_path().string() + "/" +
                                description.value("image", std::filesystem::path(outBase).filename().string() + ".png");
  std::ofstream out(outBase + ".ttr2", std::ios::binary);
  out << text;
  if (!out || !WritePicture(atlasPath, atlas)) {
    error = "cannot write " + outBase + ".ttr2 or " + atlasPath;
    return false;
  }
  return true;
}

}  // namespace Ttr2
