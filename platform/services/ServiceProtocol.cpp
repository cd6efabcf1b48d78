/*
 * Turns requests, replies, stats and lobbies into little-endian bytes and back. Writer appends to
 * one growing buffer and returns itself, so calls chain in wire order; Reader moves a cursor over
 * bytes it does not own, and its calls must repeat that order exactly, since no field carries a
 * tag. The paired Write and Read functions for stats and lobbies are built on these two. A read
 * that returns false may leave its output partly filled and the cursor past some fields, so the
 * message has to be dropped as a whole.
 */
#include "platform/services/ServiceProtocol.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Platform::Services {

Writer::Writer(uint8_t kind, uint8_t op, uint32_t seq) {
  m_Data.reserve(64);
  U8(kind);
  U8(op);
  U32(seq);
}

Writer& Writer::U8(uint8_t v) {
  m_Data.push_back(v);
  return *this;
}

// Shifting out the low byte first fixes the order whatever the machine's own: 0x01020304 goes out
// as 04 03 02 01.
Writer& Writer::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) m_Data.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

Writer& Writer::U64(uint64_t v) {
  for (int i = 0; i < 8; ++i) m_Data.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

// Sends the float's bit pattern through U32. memcpy is the defined way to reinterpret it, where a
// pointer cast would break the aliasing rules.
Writer& Writer::F32(float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof(bits));
  return U32(bits);
}

Writer& Writer::F64(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof(bits));
  return U64(bits);
}

// The cut counts bytes, not characters. Reader::Str refuses a longer text, so an uncut one would
// cost the receiver the whole message.
Writer& Writer::Str(const std::string& v) {
  const size_t n = v.size() < MAX_TEXT ? v.size() : MAX_TEXT;
  return Bytes(reinterpret_cast<const uint8_t*>(v.data()), n);
}

Writer& Writer::Bytes(const uint8_t* data, size_t size) {
  // The length prefix has 16 bits; without this limit a larger size would wrap and the reader
  // would take the following bytes for fields.
  if (size > 0xFFFF) size = 0xFFFF;
  m_Data.push_back(static_cast<uint8_t>(size));
  m_Data.push_back(static_cast<uint8_t>(size >> 8));
  m_Data.insert(m_Data.end(), data, data + size);
  return *this;
}

Writer& Writer::Raw(const std::vector<uint8_t>& bytes) {
  m_Data.insert(m_Data.end(), bytes.begin(), bytes.end());
  return *this;
}

// The pointer given out lies in the reader's own input and lives only as long as that buffer.
void Reader::Rest(const uint8_t** data, size_t* size) {
  *data = m_pData + m_uAt;
  *size = Left();
  m_uAt = m_uSize;
}

bool Reader::Head(Header* out) {
  return U8(&out->kind) && U8(&out->op) && U32(&out->seq);
}

bool Reader::U8(uint8_t* v) {
  if (Left() < 1) return false;
  *v = m_pData[m_uAt++];
  return true;
}

bool Reader::U32(uint32_t* v) {
  if (Left() < 4) return false;
  uint32_t x = 0;
  for (int i = 0; i < 4; ++i) x |= static_cast<uint32_t>(m_pData[m_uAt + i]) << (8 * i);
  m_uAt += 4;
  *v = x;
  return true;
}

bool Reader::U64(uint64_t* v) {
  if (Left() < 8) return false;
  uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x |= static_cast<uint64_t>(m_pData[m_uAt + i]) << (8 * i);
  m_uAt += 8;
  *v = x;
  return true;
}

bool Reader::I32(int32_t* v) {
  uint32_t x = 0;
  if (!U32(&x)) return false;
  *v = static_cast<int32_t>(x);
  return true;
}

bool Reader::F32(float* v) {
  uint32_t bits = 0;
  if (!U32(&bits)) return false;
  float f = 0.0f;
  std::memcpy(&f, &bits, sizeof(f));
  // Refuses NaN and infinity, so callers can compare and add the value without checking it again.
  if (!std::isfinite(f)) return false;
  *v = f;
  return true;
}

bool Reader::F64(double* v) {
  uint64_t bits = 0;
  if (!U64(&bits)) return false;
  double d = 0.0;
  std::memcpy(&d, &bits, sizeof(d));
  if (!std::isfinite(d)) return false;
  *v = d;
  return true;
}

bool Reader::Bytes(std::vector<uint8_t>* v, size_t max) {
  if (Left() < 2) return false;
  // Low byte first: 2C 01 gives 44 + 256 = 300.
  const size_t n = m_pData[m_uAt] | static_cast<size_t>(m_pData[m_uAt + 1]) << 8;
  // Left() is at least 2 here, so the subtraction cannot wrap.
  if (n > max || Left() - 2 < n) return false;
  v->assign(m_pData + m_uAt + 2, m_pData + m_uAt + 2 + n);
  m_uAt += 2 + n;
  return true;
}

bool Reader::Str(std::string* v) {
  std::vector<uint8_t> bytes;
  if (!Bytes(&bytes, MAX_TEXT)) return false;
  // No NUL inside a text: C-string users would see another text.
  if (!bytes.empty() && std::memchr(bytes.data(), 0, bytes.size())) return false;
  v->assign(bytes.begin(), bytes.end());
  return true;
}

// The reply flag selects the layout and must match the one given to ReadStat: a rate's period
// travels only in requests, an achievement's display texts only in replies.
void WriteStat(Writer& w, const StatValue& value, bool reply) {
  w.Str(value.key).U8(value.kind);
  switch (value.kind) {
    case STAT_INT:
      w.I32(value.iValue);
      break;
    case STAT_FLOAT:
      w.F32(value.fValue);
      break;
    case STAT_AVG_RATE:
      w.F32(value.fValue);
      if (!reply) w.F64(value.dSeconds);
      break;
    default:
      w.U8(value.bAchieved ? 1 : 0);
      if (reply) w.Str(value.name).Str(value.desc);
      break;
  }
}

bool ReadStat(Reader& r, StatValue* value, bool reply) {
  if (!r.Str(&value->key) || value->key.empty() || !r.U8(&value->kind)) return false;
  switch (value->kind) {
    case STAT_INT:
      return r.I32(&value->iValue);
    case STAT_FLOAT:
      return r.F32(&value->fValue);
    case STAT_AVG_RATE:
      if (!r.F32(&value->fValue)) return false;
      // A negative period is refused, zero is accepted.
      return reply || (r.F64(&value->dSeconds) && value->dSeconds >= 0.0);
    case STAT_ACHIEVEMENT: {
      uint8_t achieved = 0;
      if (!r.U8(&achieved) || achieved > 1) return false;
      value->bAchieved = achieved != 0;
      return !reply || (r.Str(&value->name) && r.Str(&value->desc));
    }
    default:
      return false;
  }
}

void WriteLobby(Writer& w, const LobbySnapshot& lobby) {
  w.U64(lobby.id).U64(lobby.owner).Str(lobby.ownerName).U8(lobby.type).U8(lobby.maxMembers).U8(lobby.memberCount);
  w.U8(static_cast<uint8_t>(lobby.members.size()));
  for (const LobbyMember& member : lobby.members) w.U64(member.id).Str(member.name);
  w.U8(static_cast<uint8_t>(lobby.data.size()));
  for (const auto& [key, value] : lobby.data) w.Str(key).Str(value);
}

// Checks each count before it sizes or bounds anything later. The listed members may be fewer than
// memberCount, as in a list entry that says 3 and names none, but never more.
bool ReadLobby(Reader& r, LobbySnapshot* lobby) {
  uint8_t members = 0, keys = 0;
  if (!r.U64(&lobby->id) || lobby->id == 0 || !r.U64(&lobby->owner) || !r.Str(&lobby->ownerName) ||
      !r.U8(&lobby->type) || lobby->type > LOBBY_INVISIBLE || !r.U8(&lobby->maxMembers) ||
      lobby->maxMembers > MAX_LOBBY_MEMBERS || !r.U8(&lobby->memberCount) ||
      lobby->memberCount > lobby->maxMembers || !r.U8(&members) || members > lobby->memberCount)
    return false;
  lobby->members.resize(members);
  for (LobbyMember& member : lobby->members)
    if (!r.U64(&member.id) || !r.Str(&member.name)) return false;
  if (!r.U8(&keys) || keys > 8) return false;
  lobby->data.resize(keys);
  for (auto& [key, value] : lobby->data)
    if (!r.Str(&key) || !IsLobbyKey(key) || !r.Str(&value)) return false;
  return true;
}

std::vector<uint8_t> PackLobbyList(const std::vector<LobbySnapshot>& lobbies) {
  // The zero header is only a placeholder that Writer's constructor demands; the entries start
  // HEADER_SIZE bytes in.
  Writer entries(0, 0, 0);
  const size_t count = std::min(lobbies.size(), MAX_LIST);
  for (size_t i = 0; i < count; ++i) WriteLobby(entries, lobbies[i]);
  const uint8_t* raw = entries.Data().data() + HEADER_SIZE;
  const uLong rawSize = static_cast<uLong>(entries.Data().size() - HEADER_SIZE);
  Writer out(0, 0, 0);
  out.U32(static_cast<uint32_t>(count)).U32(static_cast<uint32_t>(rawSize));
  std::vector<uint8_t> bytes = out.Take();
  // Drops the placeholder header, leaving the two u32 fields, 8 bytes, with the stream to follow.
  bytes.erase(bytes.begin(), bytes.begin() + HEADER_SIZE);
  const size_t at = bytes.size();
  // compressBound gives the worst case, so the buffer always suffices; compress2 then sets packed
  // to the real length and the resize below trims the rest.
  uLongf packed = compressBound(rawSize);
  bytes.resize(at + packed);
  // The fastest level: the list is packed again after every change of a lobby.
  if (compress2(bytes.data() + at, &packed, raw, rawSize, Z_BEST_SPEED) != Z_OK) return {};
  bytes.resize(at + packed);
  return bytes;
}

bool ReadLobbyList(Reader& r, std::vector<LobbySnapshot>* lobbies) {
  uint32_t count = 0, size = 0;
  // The size comes from the sender, so it is limited before the buffer of that size is allocated.
  if (!r.U32(&count) || count > MAX_LIST || !r.U32(&size) || size > MAX_LIST_BYTES) return false;
  const uint8_t* packed = nullptr;
  size_t packedSize = 0;
  r.Rest(&packed, &packedSize);
  std::vector<uint8_t> raw(size);
  uLongf rawSize = size;
  uLong used = static_cast<uLong>(packedSize);
  // uncompress2 updates both lengths: rawSize to the bytes produced, used to the bytes consumed.
  // Comparing both catches a wrong declared size and bytes trailing the stream.
  if (uncompress2(raw.data(), &rawSize, packed, &used) != Z_OK || rawSize != size ||
      used != packedSize)
    return false;
  Reader entries(raw.data(), raw.size());
  lobbies->assign(count, LobbySnapshot{});
  for (LobbySnapshot& lobby : *lobbies)
    if (!ReadLobby(entries, &lobby)) return false;
  return entries.AtEnd();
}

// ReadLobby applies this too, so a new key must be known to the receiving side or it refuses the
// whole lobby.
bool IsLobbyKey(const std::string& key) {
  return key == "map" || key == "name" || key == "guid" || key == "address";
}

bool IsMemberOnlyKey(const std::string& key) { return key == "address"; }

}  // namespace Platform::Services
