/*
 * Turns the game's network messages into bytes and back, and refuses bytes that do not form an
 * acceptable message. A Put template lists a type's fields in wire order: WriteFields runs it on a
 * BitStream without the id, while Encode (a caller's buffer) and Pack (a new vector) put the id
 * byte first. Read takes the same fields back in the same order and checks lengths, ranges and
 * leftover bytes, so a type's Put and Read must change together. Check and Parse choose the Read
 * by the first byte. Apart from per-thread scratch messages for checking, no state is kept between
 * calls.
 */
#include "game/net/GameMessages.h"

#include "game/net/bits/BitView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace GameMessages {

namespace {

using GameBits::BitReader;
using GameBits::BitWriter;

// Writer and reader both scale angles by this value, so the two ends must agree on it.
constexpr float TWO_PI = 6.2831855f;
// Two positions fill exactly three bytes. MIN_ENTRY_BITS spells this width out as 12 and has to
// follow any change here.
constexpr uint32_t POSITION_BITS = 12;

bool Finite(float v) { return std::isfinite(v); }

// The highest code that fits in the given bits: 7 bits give 127, 12 give 4095. A width of 32 is
// answered apart because shifting a 32-bit value by 32 is undefined.
uint32_t Steps(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

// Qn as WriteQuantizedFloat packs it: from 9 to 16 bits the low byte first.
template <class W>
GAME_BITS_INLINE void PutQuantized(W& s, float value, float min, float max, uint32_t bits) {
  // Equal bounds would divide by zero, so they give code 0.
  double f = max != min ? (static_cast<double>(value) - min) / (static_cast<double>(max) - min) : 0.0;
  // Into [0, 1], NaN to 0.
  f = std::min(std::max(0.0, f), 1.0);
  // Adding a half before the cut rounds to the nearest code. Position 0 lies at f = 0.5, and 0.5 *
  // 4095 + 0.5 gives 2048. The clamp above keeps the conversion in range, and its argument order
  // matters: std::max(0.0, f) yields 0.0 for NaN, the reverse order would pass NaN on.
  const auto q = static_cast<uint32_t>(f * Steps(bits) + 0.5);
  // With 12 bits, 0x800 has low byte 0x00 and high bits 0x8, so it goes out as 0x008; 0xABC goes
  // out as 0xBCA.
  if (bits > 8 && bits <= 16) {
    // The low byte, then the high bits, in one write.
    s.WriteBits((q & 0xFFu) << (bits - 8) | q >> 8, bits);
    return;
  }
  s.WriteBits(q, bits);
}

// The inverse of PutQuantized; bounds and width must be those of the writer. The value pointer may
// be null to skip the field. After a failed read the code is 0, so *value still receives min, and
// callers have to go by the result.
template <class R>
GAME_BITS_INLINE bool GetQuantized(R& s, float min, float max, uint32_t bits, float* value) {
  uint32_t q = 0;
  bool read = false;
  if (bits > 8 && bits <= 16) {
    uint32_t raw = 0;
    read = s.ReadBits(bits, &raw);
    // The low bits - 8 bits of raw are the high part of the code: for 12 bits 0x008 splits into
    // 0x8 and 0x00 and becomes 0x800 again.
    if (read) q = (raw & ((1u << (bits - 8)) - 1u)) << 8 | raw >> (bits - 8);
  } else {
    read = s.ReadBits(bits, &q);
  }
  // The top code stands for max itself, so the range is cut into 4095 steps for 12 bits, not 4096.
  // That leaves no code for the exact centre: position 0 is sent as 2048 and comes back as
  // WORLD_EXTENT / 4095.
  const double step = (static_cast<double>(max) - min) / Steps(bits);
  // From 0 the sum is the product itself (never -0).
  if (value) *value = static_cast<float>(min == 0.0f ? q * step : min + q * step);
  return read;
}

// Brings an angle into one turn before quantizing it, since PutQuantized would clamp a negative or
// larger angle to an end of the range instead of wrapping it. NaN and infinity become 0.
template <class W>
GAME_BITS_INLINE void PutAngle(W& s, float radians, uint32_t bits) {
  // Inside one turn fmod gives the angle back as it is.
  float a = std::fabs(radians) < TWO_PI ? radians : (std::isfinite(radians) ? std::fmod(radians, TWO_PI) : 0.0f);
  // A quarter turn backwards, -1.5708, becomes 4.7124, which is 0.75 of the range and code 191 in
  // 8 bits. The sign is not kept: the reader gets the angle between 0 and a full turn.
  if (a < 0.0f) a += TWO_PI;
  PutQuantized(s, a, 0.0f, TWO_PI, bits);
}

// A coordinate beyond the world's edge is clamped to that edge, not refused.
template <class W>
GAME_BITS_INLINE void PutPosition(W& s, float value) {
  PutQuantized(s, value, -WORLD_EXTENT, WORLD_EXTENT, POSITION_BITS);
}

template <class R>
GAME_BITS_INLINE bool GetPosition(R& s, float* value) {
  return GetQuantized(s, -WORLD_EXTENT, WORLD_EXTENT, POSITION_BITS, value);
}

// Writes a 16-bit length, then the bytes on a byte boundary. Text past 65535 bytes is cut to fit
// the length field; the much narrower question of what a receiver accepts is settled by the limit
// its Read passes, not here.
template <class W>
void PutString(W& s, const std::string& text) {
  const size_t size = text.size() > 0xFFFF ? 0xFFFF : text.size();
  s.WriteU16(static_cast<uint16_t>(size));
  s.WriteAlignedBytes(reinterpret_cast<const uint8_t*>(text.data()), size);
}

// Takes 48 bits: four inverted address bytes, then the port. A byte 0x01 of the address travels as
// 0xFE.
template <class W>
void PutAddress(W& s, uint32_t host, uint16_t port) {
  // The address as it lies in memory, every bit inverted; the port big-endian.
  const uint32_t inverted = ~host;
  uint8_t bytes[4];
  std::memcpy(bytes, &inverted, 4);
  for (uint8_t b : bytes) s.WriteU8(b);
  s.WriteU16(port);
}

// Undoes PutAddress. Either output may be null, and the field is consumed all the same.
template <class R>
bool GetAddress(R& s, uint32_t* host, uint16_t* port) {
  // Asking for the whole 48 bits first means a short message changes neither the outputs nor the
  // read position, and the reads below need no checks of their own.
  if (s.GetNumberOfUnreadBits() < 48) return false;
  uint8_t bytes[4];
  for (uint8_t& b : bytes) s.ReadU8(&b);
  uint32_t inverted = 0;
  std::memcpy(&inverted, bytes, 4);
  uint16_t p = 0;
  s.ReadU16(&p);
  if (host) *host = ~inverted;
  if (port) *port = p;
  return true;
}

// Reads fields in order from a view of the message; the first failure keeps its reason.
class Reader {
 public:
  explicit Reader(BitReader& stream) : s(stream) {}
  BitReader& s;
  // Null until a read fails. ReadWith falls back to a general reason when a field function returns
  // false without setting it.
  const char* why = nullptr;

  // Returns false so that it can end an || chain: a successful read skips it, a failed one records
  // the reason and makes the whole expression false. Later failures do not overwrite the first
  // reason.
  GAME_BITS_INLINE bool Fail(const char* reason) {
    if (!why) why = reason;
    return false;
  }
  GAME_BITS_INLINE bool U8(uint8_t* v) { return s.ReadU8(v) || Fail("cut short"); }
  GAME_BITS_INLINE bool U16(uint16_t* v) { return s.ReadU16(v) || Fail("cut short"); }
  GAME_BITS_INLINE bool U32(uint32_t* v) { return s.ReadU32(v) || Fail("cut short"); }
  GAME_BITS_INLINE bool I32(int32_t* v) {
    uint32_t bits = 0;
    if (!U32(&bits)) return false;
    *v = static_cast<int32_t>(bits);
    return true;
  }
  GAME_BITS_INLINE bool U64(uint64_t* v) { return s.ReadU64(v) || Fail("cut short"); }
  GAME_BITS_INLINE bool Bit(bool* v) { return s.ReadBit(v) || Fail("cut short"); }
  // Refuses NaN and infinities as well as missing bits, so range checks on the value afterwards,
  // such as health >= 0, compare real numbers. The refused value has already been stored in *v.
  GAME_BITS_INLINE bool F32(float* v) {
    if (!s.ReadF32(v)) return Fail("cut short");
    return Finite(*v) || Fail("a value that is not a finite number");
  }
  GAME_BITS_INLINE bool Position(float* v) { return GetPosition(s, v) || Fail("cut short"); }
  GAME_BITS_INLINE bool Angle(uint32_t bits, float* v) { return GetQuantized(s, 0.0f, TWO_PI, bits, v) || Fail("cut short"); }
  // Reads what PutString wrote. The text is assigned only once the length and the bytes have
  // passed, so a refusal leaves *v as it was.
  bool String(size_t max, std::string* v) {
    const size_t start = s.GetReadOffset();
    uint16_t size = 0;
    // The length is held against max before the bytes are looked at. The view points into the
    // message, which is why assign copies from it below.
    const uint8_t* bytes = s.ReadU16(&size) && size <= max ? s.ViewAlignedBytes(size) : nullptr;
    if (!bytes) {
      // Puts the reader back in front of the length, so a refused text consumes nothing.
      s.SetReadOffset(start);
      return Fail("a text cut short or too long");
    }
    v->assign(reinterpret_cast<const char*>(bytes), size);
    return true;
  }
  bool Addr(uint32_t* host, uint16_t* port) { return GetAddress(s, host, port) || Fail("cut short"); }
};

// The reason is optional for callers, so a null why is skipped; returning false lets a caller
// refuse in one statement.
bool Refuse(const char** why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// Reads into out in place (every field is set, containers keep their room);
// on a refusal out holds what was read before it.
template <class T, class Fields>
bool ReadWith(const uint8_t* bytes, size_t size, uint8_t id, T* out, const char** why, Fields fields) {
  // The size is tested before bytes[0] is touched.
  if (!bytes || size == 0) return Refuse(why, "an empty message");
  if (bytes[0] != id) return Refuse(why, "a message of another id");
  // The whole message in view, read from after the id.
  BitReader stream(bytes, size);
  // Skips the id, which has just been compared; a null target discards the bits.
  stream.ReadBits(8, nullptr);
  Reader reader(stream);
  if (!out) {
    // Checked only: a scratch message per thread keeps its room between calls.
    static thread_local T scratch;
    out = &scratch;
  }
  // The field function checks ranges as it reads, so it stops at the first bad field and later
  // fields of the message are not written.
  if (!fields(reader, *out)) return Refuse(why, reader.why ? reader.why : "a field out of range");
  // Up to 7 leftover bits are padding of the last byte. A CharacterActions with one action and no
  // parameter uses 8 + 16 + 64 + 1 = 89 bits in 12 bytes and leaves 7; a whole spare byte means
  // the message is not of this form.
  if (stream.GetNumberOfUnreadBits() >= 8) return Refuse(why, "bytes after the last field");
  return true;
}

// Returns the number of bytes written, or 0 when the message does not fit the capacity; PackWith
// relies on that 0.
template <class T>
size_t EncodeWith(uint8_t id, const T& message, uint8_t* out, size_t capacity) {
  BitWriter writer(out, capacity);
  writer.WriteU8(id);
  // The Put overloads are declared further down. They are found when this template is
  // instantiated, through the namespace of the message type, so a message type has to live in the
  // same namespace as its Put.
  Put(writer, message);
  return writer.Finish();
}

// Short messages are built on the stack and copied once into a vector of the exact size.
template <class T>
std::vector<uint8_t> PackWith(uint8_t id, const T& message) {
  uint8_t buffer[256];
  if (const size_t size = EncodeWith(id, message, buffer, sizeof buffer))
    return std::vector<uint8_t>(buffer, buffer + size);
  // Too long for the buffer: count first, then one allocation.
  BitWriter counter;
  // A writer without a buffer counts bits only. The fields must be put in the same way both times,
  // or the size allocated here would not match the second pass.
  counter.WriteU8(id);
  Put(counter, message);
  std::vector<uint8_t> bytes(counter.Finish());
  EncodeWith(id, message, bytes.data(), bytes.size());
  return bytes;
}

// Accepts a name that cannot lead to another directory or drive: no "..", slash, backslash or
// colon, and no control characters. Single dots pass, and so does an empty name. Reading the
// characters as unsigned lets bytes from 128 up, as in UTF-8 text, pass instead of counting as
// negative and below 32.
bool PlainName(const std::string& text) {
  if (text.find("..") != std::string::npos) return false;
  for (unsigned char c : text)
    if (c < 32 || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

}  // namespace

// The ids between the two runs, 128 and 129, are not game messages, and neither is the lobby
// address with id 200, although Check and Parse accept it.
bool IsGameMessage(uint8_t id) { return (id >= 116 && id <= 127) || (id >= 130 && id <= 138); }

// True for the two state messages, 117 and 118; any other id, known or not, gives false.
bool IsUnreliable(uint8_t id) { return id == ID_CHARACTER_STATE || id == ID_CREATURE_AI_STATE; }

void WriteAngle(BitStream& stream, float radians, uint32_t bits) { PutAngle(stream, radians, bits); }

// Bits must equal the width given to WriteAngle, since the width itself is not sent.
bool ReadAngle(BitStream& stream, uint32_t bits, float* radians) {
  return ReadQuantizedFloat(0.0f, TWO_PI, bits, stream, radians);
}

void WritePosition(BitStream& stream, float value) { PutPosition(stream, value); }

bool ReadPosition(BitStream& stream, float* value) {
  return ReadQuantizedFloat(-WORLD_EXTENT, WORLD_EXTENT, POSITION_BITS, stream, value);
}

void WriteString(BitStream& stream, const std::string& text) { PutString(stream, text); }

// The BitStream counterpart of Reader::String. On success a null text skips the field; on failure
// *text is untouched because the bytes go into a local string first.
bool ReadString(BitStream& stream, size_t max, std::string* text) {
  const size_t start = stream.GetReadOffset();
  uint16_t size = 0;
  if (!stream.ReadU16(&size)) return false;
  std::string read(size, '\0');
  if (size > max || !stream.ReadAlignedBytes(reinterpret_cast<uint8_t*>(read.data()), size)) {
    // The stream has no direct way back used here, so the position is restored by rewinding to the
    // start and skipping the bits that had been read before the length.
    stream.ResetReadPointer();
    stream.IgnoreBits(start);
    return false;
  }
  if (text) text->swap(read);
  return true;
}

void WriteAddress(BitStream& stream, uint32_t host, uint16_t port) { PutAddress(stream, host, port); }

bool ReadAddress(BitStream& stream, uint32_t* host, uint16_t* port) { return GetAddress(stream, host, port); }

// ---- 116 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const ChatText& m) { PutString(s, m.text); }
// Fields only, without the id, for a caller that composes its own stream. The result is therefore
// not something Read accepts until the id byte stands before it. The same split holds for the
// types below.
void WriteFields(BitStream& s, const ChatText& m) { Put(s, m); }
// Gives 0 when the buffer is too small, so the caller must test the result before sending.
size_t Encode(const ChatText& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_CHAT_TEXT, m, out, capacity); }
std::vector<uint8_t> Pack(const ChatText& m) { return PackWith(ID_CHAT_TEXT, m); }
// A null out checks the message without keeping it. With a real out, a refusal can leave some
// fields already overwritten. Text longer than MAX_TEXT is refused here although the writer lets
// it through, so a sender has to keep to the limit.
bool Read(const uint8_t* bytes, size_t size, ChatText* out, const char** why) {
  return ReadWith(bytes, size, ID_CHAT_TEXT, out, why, [](Reader& r, ChatText& m) { return r.String(MAX_TEXT, &m.text); });
}

// ---- 117 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const CharacterState& m) {
  s.WriteU16(m.id);
  // Seven bits of angle and the moving flag fill one byte. With the id the message takes 7 bytes
  // standing still and 8 when moving, where the extra byte is the movement direction. A 7-bit step
  // is about 2.8 degrees, an 8-bit one about 1.4.
  PutAngle(s, m.aim, 7);
  s.WriteBit(m.moving);
  if (m.moving) PutAngle(s, m.move, 8);
  PutPosition(s, m.x);
  PutPosition(s, m.z);
}
void WriteFields(BitStream& s, const CharacterState& m) { Put(s, m); }
size_t Encode(const CharacterState& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_CHARACTER_STATE, m, out, capacity); }
std::vector<uint8_t> Pack(const CharacterState& m) { return PackWith(ID_CHARACTER_STATE, m); }
bool Read(const uint8_t* bytes, size_t size, CharacterState* out, const char** why) {
  return ReadWith(bytes, size, ID_CHARACTER_STATE, out, why, [](Reader& r, CharacterState& m) {
    // The direction is absent when the character stands still, and out may be a reused message, so
    // an old direction would otherwise stay in it.
    m.move = 0.0f;
    return r.U16(&m.id) && r.Angle(7, &m.aim) && r.Bit(&m.moving) && (!m.moving || r.Angle(8, &m.move)) &&
           r.Position(&m.x) && r.Position(&m.z);
  });
}

// ---- 118 ----
namespace {
// The fewest bits an entry takes: id, x, z, word, behaviour, word count.
constexpr size_t MIN_ENTRY_BITS = 16 + 12 + 12 + 32 + 32 + 32;
// In these modes a target is sent as a point, two positions. This and ActorMode decide for writer
// and reader alike which target fields follow, so they define part of the format.
bool PointMode(uint32_t mode) { return mode == 9 || mode == 10; }
// In these modes a target is sent as the 16-bit id of an actor. In a mode of neither group no
// target data follows, even with the target flag set.
bool ActorMode(uint32_t mode) { return mode >= 1 && mode <= 8; }
}  // namespace

template <class W>
GAME_BITS_INLINE void Put(W& s, const CreatureAIState& m) {
  s.WriteU32(static_cast<uint32_t>(m.entries.size()));
  for (const CreatureEntry& e : m.entries) {
    s.WriteU16(e.id);
    PutPosition(s, e.x);
    PutPosition(s, e.z);
    // Mode takes the low 30 bits, bit 30 tells of a target and bit 31 of a path: mode 3 with both
    // gives 0xC0000003. The mode must fit in 30 bits, because the writer chooses the target fields
    // by the full value and the reader by the masked one.
    s.WriteU32((e.mode & 0x3FFFFFFFu) | (e.hasTarget ? 1u << 30 : 0u) | (e.pathValid ? 1u << 31 : 0u));
    if (e.pathValid) {
      s.WriteU32(e.startCell);
      s.WriteU32(e.endCell);
    }
    if (e.hasTarget) {
      if (ActorMode(e.mode)) {
        s.WriteU16(e.targetId);
      } else if (PointMode(e.mode)) {
        PutPosition(s, e.targetX);
        PutPosition(s, e.targetZ);
      }
    }
    s.WriteU32(static_cast<uint32_t>(e.behaviour));
    // The words are sent as they are, with their count in front; their meaning is left to the
    // behaviour.
    s.WriteU32(static_cast<uint32_t>(e.words.size()));
    for (uint32_t w : e.words) s.WriteU32(w);
  }
}
void WriteFields(BitStream& s, const CreatureAIState& m) { Put(s, m); }
size_t Encode(const CreatureAIState& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_CREATURE_AI_STATE, m, out, capacity); }
std::vector<uint8_t> Pack(const CreatureAIState& m) { return PackWith(ID_CREATURE_AI_STATE, m); }
bool Read(const uint8_t* bytes, size_t size, CreatureAIState* out, const char** why) {
  return ReadWith(bytes, size, ID_CREATURE_AI_STATE, out, why, [](Reader& r, CreatureAIState& m) {
    uint32_t count = 0;
    if (!r.U32(&count)) return false;
    // Checked before resize, so that a made-up count cannot cause a huge allocation. An entry
    // takes at least 136 bits, so 1000 entries need 17000 bytes still unread. The product is
    // formed in 64 bits because it can pass 32.
    if (static_cast<uint64_t>(count) * MIN_ENTRY_BITS > r.s.GetNumberOfUnreadBits())
      return r.Fail("more entries than the message holds");
    // Entries that already exist keep their word vectors and their room, which saves allocations
    // when the same message object is read again and again.
    m.entries.resize(count);
    for (CreatureEntry& e : m.entries) {
      uint32_t word = 0, n = 0;
      if (!r.U16(&e.id) || !r.Position(&e.x) || !r.Position(&e.z) || !r.U32(&word)) return false;
      e.mode = word & 0x3FFFFFFFu;
      e.hasTarget = (word >> 30 & 1u) != 0;
      e.pathValid = (word >> 31 & 1u) != 0;
      // The fields below are present only under certain flags and modes; clearing them keeps
      // values of an earlier message out of a reused entry.
      e.startCell = e.endCell = 0;
      e.targetId = 0;
      e.targetX = e.targetZ = 0.0f;
      if (e.pathValid) {
        if (!r.U32(&e.startCell) || !r.U32(&e.endCell)) return false;
        // Both cells are checked here, so code that uses them as grid indices gets values below
        // GRID_CELLS whenever pathValid is set. Without a path they are 0.
        if (e.startCell >= GRID_CELLS || e.endCell >= GRID_CELLS) return r.Fail("a path cell outside the grid");
      }
      if (e.hasTarget) {
        if (ActorMode(e.mode) && !r.U16(&e.targetId)) return false;
        if (PointMode(e.mode) && (!r.Position(&e.targetX) || !r.Position(&e.targetZ))) return false;
      }
      if (!r.I32(&e.behaviour) || !r.U32(&n)) return false;
      // The same guard as for the entries, with 32 bits per word, against what is left after this
      // entry's fixed fields.
      if (static_cast<uint64_t>(n) * 32 > r.s.GetNumberOfUnreadBits())
        return r.Fail("more behaviour words than the message holds");
      e.words.resize(n);
      for (uint32_t& w : e.words)
        if (!r.U32(&w)) return false;
    }
    return true;
  });
}

// ---- 119 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const CharacterActions& m) {
  s.WriteU16(m.id);
  s.WriteU64(m.mask);
  // Ids up to MAX_ACTION_PARAM_ID can have parameters. Mask bits above it still travel in the
  // mask, but no flag bit follows for them. Parameters of an action whose mask bit is clear are
  // not sent.
  for (int32_t i = 0; i <= MAX_ACTION_PARAM_ID; ++i) {
    if (!(m.mask >> i & 1u)) continue;
    // A pair of zeros costs one bit instead of eight bytes, and the reader restores the zeros, so
    // "no parameter" and "both zero" arrive alike.
    const bool has = m.params[i][0] != 0 || m.params[i][1] != 0;
    s.WriteBit(has);
    if (!has) continue;
    // Each word goes out low byte first whatever the machine's byte order: 0x11223344 becomes 44
    // 33 22 11.
    uint8_t raw[8];
    for (int w = 0; w < 2; ++w)
      for (int b = 0; b < 4; ++b) raw[4 * w + b] = static_cast<uint8_t>(m.params[i][w] >> (8 * b));
    s.WriteAlignedBytes(raw, 8);
  }
}
void WriteFields(BitStream& s, const CharacterActions& m) { Put(s, m); }
size_t Encode(const CharacterActions& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_CHARACTER_ACTIONS, m, out, capacity); }
std::vector<uint8_t> Pack(const CharacterActions& m) { return PackWith(ID_CHARACTER_ACTIONS, m); }
bool Read(const uint8_t* bytes, size_t size, CharacterActions* out, const char** why) {
  return ReadWith(bytes, size, ID_CHARACTER_ACTIONS, out, why, [](Reader& r, CharacterActions& m) {
    // Actions without a mask bit or with a clear flag are skipped below, so their parameters must
    // be zeroed first in a reused message.
    std::memset(m.params, 0, sizeof m.params);
    if (!r.U16(&m.id) || !r.U64(&m.mask)) return false;
    for (int32_t i = 0; i <= MAX_ACTION_PARAM_ID; ++i) {
      if (!(m.mask >> i & 1u)) continue;
      bool has = false;
      if (!r.Bit(&has)) return false;
      if (!has) continue;
      uint8_t raw[8];
      // The bytes start on the next byte boundary, as the writer placed them: after the first
      // flag, which is bit 89 of the message, 7 bits are passed over.
      if (!r.s.ReadAlignedBytes(raw, 8)) return r.Fail("cut short");
      for (int w = 0; w < 2; ++w)
        m.params[i][w] = static_cast<uint32_t>(raw[4 * w]) | static_cast<uint32_t>(raw[4 * w + 1]) << 8 |
                         static_cast<uint32_t>(raw[4 * w + 2]) << 16 | static_cast<uint32_t>(raw[4 * w + 3]) << 24;
    }
    return true;
  });
}

// ---- 120 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const CharacterDamage& m) {
  s.WriteU16(m.id);
  s.WriteU16(m.type);
  // The angle is a raw 16-bit field here, not a quantized one as in CharacterHit.
  s.WriteU16(m.angle);
  s.WriteU16(m.weapon);
  s.WriteF32(m.amount);
  s.WriteF32(m.health);
}
void WriteFields(BitStream& s, const CharacterDamage& m) { Put(s, m); }
size_t Encode(const CharacterDamage& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_CHARACTER_DAMAGE, m, out, capacity); }
std::vector<uint8_t> Pack(const CharacterDamage& m) { return PackWith(ID_CHARACTER_DAMAGE, m); }
bool Read(const uint8_t* bytes, size_t size, CharacterDamage* out, const char** why) {
  return ReadWith(bytes, size, ID_CHARACTER_DAMAGE, out, why, [](Reader& r, CharacterDamage& m) {
    // Health is refused below zero, while the amount may have either sign. Both are finite once
    // F32 has accepted them.
    return r.U16(&m.id) && r.U16(&m.type) && r.U16(&m.angle) && r.U16(&m.weapon) && r.F32(&m.amount) &&
           r.F32(&m.health) && (m.health >= 0.0f || r.Fail("a health below zero"));
  });
}

// ---- 121 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const CharacterHit& m) {
  s.WriteU16(m.id);
  // One byte for the direction keeps the fields after it on byte boundaries, 16 bytes in all with
  // the id.
  PutAngle(s, m.direction, 8);
  s.WriteU32(m.weapon);
  s.WriteF32(m.amount);
  s.WriteF32(m.health);
}
void WriteFields(BitStream& s, const CharacterHit& m) { Put(s, m); }
size_t Encode(const CharacterHit& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_CHARACTER_HIT, m, out, capacity); }
std::vector<uint8_t> Pack(const CharacterHit& m) { return PackWith(ID_CHARACTER_HIT, m); }
bool Read(const uint8_t* bytes, size_t size, CharacterHit* out, const char** why) {
  return ReadWith(bytes, size, ID_CHARACTER_HIT, out, why, [](Reader& r, CharacterHit& m) {
    return r.U16(&m.id) && r.Angle(8, &m.direction) && r.U32(&m.weapon) && r.F32(&m.amount) && r.F32(&m.health) &&
           (m.health >= 0.0f || r.Fail("a health below zero"));
  });
}

// ---- 122 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const MapActorDamage& m) {
  s.WriteU16(m.id);
  // The order of this list is the wire order, and the reader's chain has to repeat it.
  for (float v : {m.amount, m.x, m.y, m.z, m.force}) s.WriteF32(v);
}
void WriteFields(BitStream& s, const MapActorDamage& m) { Put(s, m); }
size_t Encode(const MapActorDamage& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_MAP_ACTOR_DAMAGE, m, out, capacity); }
std::vector<uint8_t> Pack(const MapActorDamage& m) { return PackWith(ID_MAP_ACTOR_DAMAGE, m); }
bool Read(const uint8_t* bytes, size_t size, MapActorDamage* out, const char** why) {
  return ReadWith(bytes, size, ID_MAP_ACTOR_DAMAGE, out, why, [](Reader& r, MapActorDamage& m) {
    return r.U16(&m.id) && r.F32(&m.amount) && r.F32(&m.x) && r.F32(&m.y) && r.F32(&m.z) && r.F32(&m.force);
  });
}

// ---- 123 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const BoardValue& m) {
  s.WriteU16(m.character);
  s.WriteU32(m.index);
  s.WriteF32(m.value);
}
void WriteFields(BitStream& s, const BoardValue& m) { Put(s, m); }
size_t Encode(const BoardValue& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_PLAYER_BOARD_VALUE, m, out, capacity); }
std::vector<uint8_t> Pack(const BoardValue& m) { return PackWith(ID_PLAYER_BOARD_VALUE, m); }
bool Read(const uint8_t* bytes, size_t size, BoardValue* out, const char** why) {
  return ReadWith(bytes, size, ID_PLAYER_BOARD_VALUE, out, why, [](Reader& r, BoardValue& m) {
    // The index is checked before the value is read, so a bad index ends the reading there and the
    // value keeps what it held.
    return r.U16(&m.character) && r.U32(&m.index) && (m.index <= 2 || r.Fail("a board value index past 2")) &&
           r.F32(&m.value);
  });
}

// ---- 124 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const SpawnPlayer& m) {
  s.WriteU32(m.networkId);
  s.WriteU64(m.guid);
  s.WriteU8(m.character);
  s.WriteU8(m.team);
  s.WriteU8(m.variation);
  s.WriteF32(m.x);
  s.WriteF32(m.y);
  s.WriteF32(m.z);
  s.WriteU32(m.lives);
  s.WriteU32(m.slot);
}
void WriteFields(BitStream& s, const SpawnPlayer& m) { Put(s, m); }
size_t Encode(const SpawnPlayer& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_SPAWN_PLAYER, m, out, capacity); }
std::vector<uint8_t> Pack(const SpawnPlayer& m) { return PackWith(ID_SPAWN_PLAYER, m); }
bool Read(const uint8_t* bytes, size_t size, SpawnPlayer* out, const char** why) {
  return ReadWith(bytes, size, ID_SPAWN_PLAYER, out, why, [](Reader& r, SpawnPlayer& m) {
    // The slot is held to 0 through 3, so it can index the four players. Character, team and
    // variation are passed on unchecked, unlike in BoardRow, where the character and the variation
    // have limits.
    return r.U32(&m.networkId) && r.U64(&m.guid) && r.U8(&m.character) && r.U8(&m.team) && r.U8(&m.variation) &&
           r.F32(&m.x) && r.F32(&m.y) && r.F32(&m.z) && r.U32(&m.lives) && r.U32(&m.slot) &&
           (m.slot < 4 || r.Fail("a player slot past 3"));
  });
}

// ---- 125 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const SpawnCreature& m) {
  s.WriteU16(m.id);
  s.WriteU32(m.turret);
  s.WriteU32(m.type);
  // Only x and z are sent; the height is not part of the message.
  s.WriteF32(m.x);
  s.WriteF32(m.z);
  s.WriteF32(m.yaw);
}
void WriteFields(BitStream& s, const SpawnCreature& m) { Put(s, m); }
size_t Encode(const SpawnCreature& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_SPAWN_CREATURE, m, out, capacity); }
std::vector<uint8_t> Pack(const SpawnCreature& m) { return PackWith(ID_SPAWN_CREATURE, m); }
bool Read(const uint8_t* bytes, size_t size, SpawnCreature* out, const char** why) {
  return ReadWith(bytes, size, ID_SPAWN_CREATURE, out, why, [](Reader& r, SpawnCreature& m) {
    // The type is refused at once when it is not below CREATURE_TYPES, before position and yaw are
    // read. The turret word has no limit here.
    return r.U16(&m.id) && r.U32(&m.turret) && r.U32(&m.type) &&
           (m.type < CREATURE_TYPES || r.Fail("an unknown creature type")) && r.F32(&m.x) && r.F32(&m.z) &&
           r.F32(&m.yaw);
  });
}

// ---- 126 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const GameEvent& m) {
  s.WriteU32(m.code);
  // The first word sits in the low half: first = 1 and second = 2 make 0x0000000200000001.
  // Widening second before the shift is needed, as a 32-bit value cannot be shifted by 32.
  s.WriteU64(static_cast<uint64_t>(m.second) << 32 | m.first);
}
void WriteFields(BitStream& s, const GameEvent& m) { Put(s, m); }
size_t Encode(const GameEvent& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_GAME_EVENT, m, out, capacity); }
std::vector<uint8_t> Pack(const GameEvent& m) { return PackWith(ID_GAME_EVENT, m); }
bool Read(const uint8_t* bytes, size_t size, GameEvent* out, const char** why) {
  return ReadWith(bytes, size, ID_GAME_EVENT, out, why, [](Reader& r, GameEvent& m) {
    uint64_t both = 0;
    // Both words are taken as they come. When one carries the bits of a float, a NaN pattern
    // passes here, unlike in an F32 field.
    if (!r.U32(&m.code) || !r.U64(&both)) return false;
    m.first = static_cast<uint32_t>(both);
    m.second = static_cast<uint32_t>(both >> 32);
    return true;
  });
}

// ---- 127 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const InitGame& m) {
  s.WriteU32(m.map);
  PutString(s, m.scene);
}
void WriteFields(BitStream& s, const InitGame& m) { Put(s, m); }
size_t Encode(const InitGame& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_INIT_GAME, m, out, capacity); }
std::vector<uint8_t> Pack(const InitGame& m) { return PackWith(ID_INIT_GAME, m); }
bool Read(const uint8_t* bytes, size_t size, InitGame* out, const char** why) {
  return ReadWith(bytes, size, ID_INIT_GAME, out, why, [](Reader& r, InitGame& m) {
    // The scene name must be both short enough and plain, so that a name from the network cannot
    // point outside the place where scenes are kept. The writer does not test either condition.
    return r.U32(&m.map) && r.String(MAX_NAME, &m.scene) &&
           (PlainName(m.scene) || r.Fail("a scene name that is no plain name"));
  });
}

// ---- 130 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const PickItem& m) {
  s.WriteU16(m.pickup);
  s.WriteU16(m.picker);
  s.WriteU32(m.item);
  // A slot of -1 goes out as 0xFFFFFFFF, and I32 turns it back into -1 on reading.
  s.WriteU32(static_cast<uint32_t>(m.slot));
}
void WriteFields(BitStream& s, const PickItem& m) { Put(s, m); }
size_t Encode(const PickItem& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_PICK_ITEM, m, out, capacity); }
std::vector<uint8_t> Pack(const PickItem& m) { return PackWith(ID_PICK_ITEM, m); }
bool Read(const uint8_t* bytes, size_t size, PickItem* out, const char** why) {
  return ReadWith(bytes, size, ID_PICK_ITEM, out, why, [](Reader& r, PickItem& m) {
    // Slots from -1 to 2 are accepted, so a user of the message has to handle -1 before indexing
    // an inventory with it.
    return r.U16(&m.pickup) && r.U16(&m.picker) && r.U32(&m.item) &&
           (m.item <= MAX_ITEM_TYPE || r.Fail("an unknown item type")) && r.I32(&m.slot) &&
           ((m.slot >= -1 && m.slot <= 2) || r.Fail("an inventory slot out of range"));
  });
}

// ---- 131 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const BoardRow& m) {
  s.WriteU64(m.guid);
  PutAddress(s, m.host, m.port);
  PutString(s, m.name);
  s.WriteU32(m.state);
  s.WriteU8(m.character);
  s.WriteU8(m.team);
  s.WriteU8(m.variation);
  s.WriteF32(m.score);
  s.WriteU64(m.platformId);
}
void WriteFields(BitStream& s, const BoardRow& m) { Put(s, m); }
size_t Encode(const BoardRow& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_PLAYER_BOARD_ROW, m, out, capacity); }
std::vector<uint8_t> Pack(const BoardRow& m) { return PackWith(ID_PLAYER_BOARD_ROW, m); }
bool Read(const uint8_t* bytes, size_t size, BoardRow* out, const char** why) {
  return ReadWith(bytes, size, ID_PLAYER_BOARD_ROW, out, why, [](Reader& r, BoardRow& m) {
    // State and character go up to 4 and the variation up to 2; the team is not limited. Because
    // each check follows its field, the reported reason names the first bad field in wire order.
    return r.U64(&m.guid) && r.Addr(&m.host, &m.port) && r.String(MAX_NAME, &m.name) && r.U32(&m.state) &&
           (m.state <= 4 || r.Fail("a row state past 4")) && r.U8(&m.character) &&
           (m.character <= 4 || r.Fail("a character past 4")) && r.U8(&m.team) && r.U8(&m.variation) &&
           (m.variation <= 2 || r.Fail("a model variation past 2")) && r.F32(&m.score) && r.U64(&m.platformId);
  });
}

// ---- 132 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const ShowNotice& m) {
  PutString(s, m.text);
  s.WriteU32(m.kind);
}
void WriteFields(BitStream& s, const ShowNotice& m) { Put(s, m); }
size_t Encode(const ShowNotice& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_SHOW_NOTICE, m, out, capacity); }
std::vector<uint8_t> Pack(const ShowNotice& m) { return PackWith(ID_SHOW_NOTICE, m); }
bool Read(const uint8_t* bytes, size_t size, ShowNotice* out, const char** why) {
  // The text has the same limit as a chat text. The kind is accepted with any value.
  return ReadWith(bytes, size, ID_SHOW_NOTICE, out, why,
                  [](Reader& r, ShowNotice& m) { return r.String(MAX_TEXT, &m.text) && r.U32(&m.kind); });
}

// ---- 133 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const ActiveObjectives& m) {
  s.WriteU32(static_cast<uint32_t>(m.ids.size()));
  for (uint16_t id : m.ids) s.WriteU16(id);
}
void WriteFields(BitStream& s, const ActiveObjectives& m) { Put(s, m); }
size_t Encode(const ActiveObjectives& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_ACTIVE_OBJECTIVES, m, out, capacity); }
std::vector<uint8_t> Pack(const ActiveObjectives& m) { return PackWith(ID_ACTIVE_OBJECTIVES, m); }
bool Read(const uint8_t* bytes, size_t size, ActiveObjectives* out, const char** why) {
  return ReadWith(bytes, size, ID_ACTIVE_OBJECTIVES, out, why, [](Reader& r, ActiveObjectives& m) {
    uint32_t count = 0;
    if (!r.U32(&count)) return false;
    // Each id takes 16 bits, so a count of 100 needs 200 unread bytes before the vector is
    // resized. Repeated ids are kept as they are, and a count of 0 leaves an empty list.
    if (static_cast<uint64_t>(count) * 16 > r.s.GetNumberOfUnreadBits())
      return r.Fail("more objectives than the message holds");
    m.ids.resize(count);
    for (uint16_t& id : m.ids)
      if (!r.U16(&id)) return false;
    return true;
  });
}

// ---- 134 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const DropPickups& m) {
  s.WriteU16(m.box);
  // The records' own writer packs into a stream; it starts on a byte boundary.
  BitStream records;
  WriteDropRecords(records, m.records);
  // Id and box take 24 bits, so the records begin on a byte boundary here too and the bytes equal
  // those of writing them straight into the message.
  s.WriteAlignedBytes(records.GetData().data(), records.GetNumberOfBytesUsed());
}
// A BitStream can take the records directly, without the temporary one. This specialization has to
// stay above WriteFields, whose call would otherwise instantiate the general template first.
template <>
void Put(BitStream& s, const DropPickups& m) {
  s.WriteU16(m.box);
  WriteDropRecords(s, m.records);
}
void WriteFields(BitStream& s, const DropPickups& m) { Put(s, m); }
size_t Encode(const DropPickups& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_DROP_PICKUPS, m, out, capacity); }
std::vector<uint8_t> Pack(const DropPickups& m) { return PackWith(ID_DROP_PICKUPS, m); }
bool Read(const uint8_t* bytes, size_t size, DropPickups* out, const char** why) {
  // The records' own reader takes a stream: the bytes after the id and the box.
  if (!bytes || size == 0) return Refuse(why, "an empty message");
  if (bytes[0] != ID_DROP_PICKUPS) return Refuse(why, "a message of another id");
  // The records are read from a stream that starts after the id. Dropping a whole byte leaves byte
  // boundaries where the writer had them.
  BitStream stream(bytes + 1, size - 1);
  DropPickups message;
  const char* reason = nullptr;
  if (!stream.ReadU16(&message.box)) return Refuse(why, "cut short");
  if (!ReadDropRecords(stream, &message.records, &reason)) return Refuse(why, reason ? reason : "a field out of range");
  if (stream.GetNumberOfUnreadBits() >= 8) return Refuse(why, "bytes after the last field");
  // Only a complete message reaches out, so a refusal leaves it unchanged, unlike the types that
  // go through ReadWith. A null out makes this a pure check.
  if (out) *out = std::move(message);
  return true;
}

// ---- 135 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const GrantPowerUp& m) {
  s.WriteU32(m.index);
  s.WriteU8(m.mask);
}
void WriteFields(BitStream& s, const GrantPowerUp& m) { Put(s, m); }
size_t Encode(const GrantPowerUp& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_GRANT_POWER_UP, m, out, capacity); }
std::vector<uint8_t> Pack(const GrantPowerUp& m) { return PackWith(ID_GRANT_POWER_UP, m); }
bool Read(const uint8_t* bytes, size_t size, GrantPowerUp* out, const char** why) {
  return ReadWith(bytes, size, ID_GRANT_POWER_UP, out, why, [](Reader& r, GrantPowerUp& m) {
    // A mask above 0xF would name a player past the four slots. A mask of 0, which names nobody,
    // is accepted.
    return r.U32(&m.index) && (m.index < POWER_UPS || r.Fail("a power-up index past 11")) && r.U8(&m.mask) &&
           (m.mask <= 0xF || r.Fail("a player mask past the four slots"));
  });
}

// ---- 136 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const SpawnPickup& m) {
  s.WriteU16(m.id);
  s.WriteU32(m.item);
  s.WriteU32(m.sub);
  s.WriteU32(m.amount);
  s.WriteF32(m.x);
  s.WriteF32(m.z);
}
void WriteFields(BitStream& s, const SpawnPickup& m) { Put(s, m); }
size_t Encode(const SpawnPickup& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_SPAWN_PICKUP, m, out, capacity); }
std::vector<uint8_t> Pack(const SpawnPickup& m) { return PackWith(ID_SPAWN_PICKUP, m); }
bool Read(const uint8_t* bytes, size_t size, SpawnPickup* out, const char** why) {
  return ReadWith(bytes, size, ID_SPAWN_PICKUP, out, why, [](Reader& r, SpawnPickup& m) {
    // The item type is limited as in PickItem; sub and amount are passed on with any value.
    return r.U16(&m.id) && r.U32(&m.item) && (m.item <= MAX_ITEM_TYPE || r.Fail("an unknown item type")) &&
           r.U32(&m.sub) && r.U32(&m.amount) && r.F32(&m.x) && r.F32(&m.z);
  });
}

// ---- 137 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const GameplayEffect& m) {
  s.WriteU32(m.weapon);
  s.WriteU32(m.owner);
  s.WriteF32(m.lifetime);
  s.WriteF32(m.x);
  s.WriteF32(m.z);
}
void WriteFields(BitStream& s, const GameplayEffect& m) { Put(s, m); }
size_t Encode(const GameplayEffect& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_GAMEPLAY_EFFECT, m, out, capacity); }
std::vector<uint8_t> Pack(const GameplayEffect& m) { return PackWith(ID_GAMEPLAY_EFFECT, m); }
bool Read(const uint8_t* bytes, size_t size, GameplayEffect* out, const char** why) {
  return ReadWith(bytes, size, ID_GAMEPLAY_EFFECT, out, why, [](Reader& r, GameplayEffect& m) {
    // The floats have to be finite, but a negative lifetime is accepted.
    return r.U32(&m.weapon) && r.U32(&m.owner) && r.F32(&m.lifetime) && r.F32(&m.x) && r.F32(&m.z);
  });
}

// ---- 138 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const MeshBullet& m) {
  s.WriteU8(m.kind);
  s.WriteU32(m.bullet);
  // The hit is sent for kind 1 alone: such a message takes 10 bytes with the id, one of another
  // kind 6.
  if (m.kind == 1) s.WriteU32(m.hit);
}
void WriteFields(BitStream& s, const MeshBullet& m) { Put(s, m); }
size_t Encode(const MeshBullet& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_DESTROY_MESH_BULLET, m, out, capacity); }
std::vector<uint8_t> Pack(const MeshBullet& m) { return PackWith(ID_DESTROY_MESH_BULLET, m); }
bool Read(const uint8_t* bytes, size_t size, MeshBullet* out, const char** why) {
  return ReadWith(bytes, size, ID_DESTROY_MESH_BULLET, out, why, [](Reader& r, MeshBullet& m) {
    // Kinds other than 1 carry no hit, so a reused message would keep an old one. A kind past 1 is
    // not refused; it is read like kind 0.
    m.hit = 0;
    return r.U8(&m.kind) && r.U32(&m.bullet) && (m.kind != 1 || r.U32(&m.hit));
  });
}

// ---- 200 ----
template <class W>
GAME_BITS_INLINE void Put(W& s, const LobbyAddress& m) { PutAddress(s, m.host, m.port); }
void WriteFields(BitStream& s, const LobbyAddress& m) { Put(s, m); }
size_t Encode(const LobbyAddress& m, uint8_t* out, size_t capacity) { return EncodeWith(ID_LOBBY_ADDRESS, m, out, capacity); }
std::vector<uint8_t> Pack(const LobbyAddress& m) { return PackWith(ID_LOBBY_ADDRESS, m); }
bool Read(const uint8_t* bytes, size_t size, LobbyAddress* out, const char** why) {
  // Seven bytes in all with the id. Any address and port are accepted, zero included.
  return ReadWith(bytes, size, ID_LOBBY_ADDRESS, out, why,
                  [](Reader& r, LobbyAddress& m) { return r.Addr(&m.host, &m.port); });
}

// Every message by its id: X(ID, Type).
#define GAME_MESSAGE_IDS(X)                \
  X(ID_CHAT_TEXT, ChatText)                \
  X(ID_CHARACTER_STATE, CharacterState)    \
  X(ID_CREATURE_AI_STATE, CreatureAIState) \
  X(ID_CHARACTER_ACTIONS, CharacterActions) \
  X(ID_CHARACTER_DAMAGE, CharacterDamage)  \
  X(ID_CHARACTER_HIT, CharacterHit)        \
  X(ID_MAP_ACTOR_DAMAGE, MapActorDamage)   \
  X(ID_PLAYER_BOARD_VALUE, BoardValue)     \
  X(ID_SPAWN_PLAYER, SpawnPlayer)          \
  X(ID_SPAWN_CREATURE, SpawnCreature)      \
  X(ID_GAME_EVENT, GameEvent)              \
  X(ID_INIT_GAME, InitGame)                \
  X(ID_PICK_ITEM, PickItem)                \
  X(ID_PLAYER_BOARD_ROW, BoardRow)         \
  X(ID_SHOW_NOTICE, ShowNotice)            \
  X(ID_ACTIVE_OBJECTIVES, ActiveObjectives) \
  X(ID_DROP_PICKUPS, DropPickups)          \
  X(ID_GRANT_POWER_UP, GrantPowerUp)       \
  X(ID_SPAWN_PICKUP, SpawnPickup)          \
  X(ID_GAMEPLAY_EFFECT, GameplayEffect)    \
  X(ID_DESTROY_MESH_BULLET, MeshBullet)    \
  X(ID_LOBBY_ADDRESS, LobbyAddress)

// Tells whether Read would accept the message, without giving the result to anyone. It still
// decodes all fields, into scratch storage, so it costs about as much as reading.
bool Check(const uint8_t* bytes, size_t size, const char** why) {
  if (!bytes || size == 0) return Refuse(why, "an empty message");
  switch (bytes[0]) {
#define CHECK_CASE(ID, Type) \
  case ID:                   \
    return Read(bytes, size, static_cast<Type*>(nullptr), why);
    // The typed null pointer picks the Read overload of the message. An id missing from the list
    // falls through to the refusal below, so a new message must be added there to be known to
    // Check and Parse.
    GAME_MESSAGE_IDS(CHECK_CASE)
#undef CHECK_CASE
    default:
      return Refuse(why, "an unknown message id");
  }
}

// Reads into the variant, whose out pointer must not be null, unlike in the single Read functions.
// On an empty message or an unknown id the variant stays as it is; after any other refusal it may
// hold the new type with only part of its fields read.
bool Parse(const uint8_t* bytes, size_t size, Message* out, const char** why) {
  if (!bytes || size == 0) return Refuse(why, "an empty message");
  switch (bytes[0]) {
#define PARSE_CASE(ID, Type)                                                            \
  case ID: {                                                                            \
    Type* message = std::get_if<Type>(out);                                             \
    return Read(bytes, size, message ? message : &out->emplace<Type>(), why);          \
  }
    // When the variant already holds the right type, that object is read over and keeps the room
    // of its containers; otherwise emplace replaces the old message by a fresh one. Reuse is why
    // the Read functions clear their optional fields.
    GAME_MESSAGE_IDS(PARSE_CASE)
#undef PARSE_CASE
    default:
      return Refuse(why, "an unknown message id");
  }
}

#undef GAME_MESSAGE_IDS

}  // namespace GameMessages
