// The lobby list as it goes in a reply: deflated entries that come back as
// they went, and lists the reader refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/services/ServiceProtocol.h"

namespace PS = Platform::Services;

namespace {

std::vector<PS::LobbySnapshot> Lobbies(int n) {
  std::vector<PS::LobbySnapshot> lobbies(n);
  for (int i = 0; i < n; ++i) {
    PS::LobbySnapshot& s = lobbies[i];
    s.id = (uint64_t(1) << 60) + uint64_t(i) * 0x9E3779B97F4A7Cull % (uint64_t(1) << 59) + 1;
    s.owner = 1000 + i;
    s.ownerName = "owner" + std::to_string(i);
    s.type = PS::LOBBY_PUBLIC;
    s.maxMembers = 4;
    s.memberCount = 1 + i % 3;
    if (i % 2) s.data = {{"map", std::to_string(i % 7)}, {"name", s.ownerName}};
  }
  return lobbies;
}

bool Read(const std::vector<uint8_t>& bytes, std::vector<PS::LobbySnapshot>* out) {
  PS::Reader r(bytes.data(), bytes.size());
  return PS::ReadLobbyList(r, out);
}

std::vector<uint8_t> U32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

}  // namespace

TEST(LobbyList, ComesBackAsItWentInFewerBytes) {
  for (int n : {0, 1, 1000}) {
    const std::vector<PS::LobbySnapshot> lobbies = Lobbies(n);
    const std::vector<uint8_t> packed = PS::PackLobbyList(lobbies);
    std::vector<PS::LobbySnapshot> back;
    ASSERT_TRUE(Read(packed, &back)) << n;
    ASSERT_EQ(back.size(), lobbies.size());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(back[i].id, lobbies[i].id);
      EXPECT_EQ(back[i].owner, lobbies[i].owner);
      EXPECT_EQ(back[i].ownerName, lobbies[i].ownerName);
      EXPECT_EQ(back[i].memberCount, lobbies[i].memberCount);
      EXPECT_EQ(back[i].data, lobbies[i].data);
    }
    if (n == 1000) {
      PS::Writer raw(0, 0, 0);
      for (const PS::LobbySnapshot& s : lobbies) PS::WriteLobby(raw, s);
      EXPECT_LT(packed.size(), raw.Data().size() / 2);
    }
  }
  // No more than MAX_LIST entries go.
  std::vector<PS::LobbySnapshot> back;
  ASSERT_TRUE(Read(PS::PackLobbyList(Lobbies(PS::MAX_LIST + 3)), &back));
  EXPECT_EQ(back.size(), PS::MAX_LIST);
}

TEST(LobbyList, BadListsAreRefused) {
  const std::vector<uint8_t> good = PS::PackLobbyList(Lobbies(3));
  const std::vector<uint8_t> stream(good.begin() + 8, good.end());
  const uint32_t size = good[4] | good[5] << 8 | good[6] << 16 | uint32_t(good[7]) << 24;
  auto with = [&](uint32_t count, uint32_t rawSize, std::vector<uint8_t> tail) {
    std::vector<uint8_t> bytes = U32(count);
    const std::vector<uint8_t> s = U32(rawSize);
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  std::vector<uint8_t> trailing = stream;
  trailing.push_back(0);
  std::vector<uint8_t> cut(stream.begin(), stream.end() - 3);
  std::vector<uint8_t> corrupt = stream;
  corrupt[corrupt.size() / 2] ^= 0x55;
  // A stream that unpacks to far more than it announces.
  const std::vector<uint8_t> bomb = PS::PackLobbyList(Lobbies(200));
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"nothing", {}},
      {"no size", U32(3)},
      {"no stream", with(3, size, {})},
      {"count over the most", with(uint32_t(PS::MAX_LIST) + 1, size, stream)},
      {"size over the most", with(3, uint32_t(PS::MAX_LIST_BYTES) + 1, stream)},
      {"size short of the stream", with(3, size - 1, stream)},
      {"size beyond the stream", with(3, size + 1, stream)},
      {"more entries than the stream holds", with(4, size, stream)},
      {"fewer entries than the stream holds", with(2, size, stream)},
      {"bytes after the stream", with(3, size, trailing)},
      {"stream cut", with(3, size, cut)},
      {"stream corrupt", with(3, size, corrupt)},
      {"more unpacked than announced", with(3, size, std::vector<uint8_t>(bomb.begin() + 8, bomb.end()))},
      {"not deflated", with(0, 0, {0, 0, 0, 0})},
  };
  std::vector<PS::LobbySnapshot> back;
  ASSERT_TRUE(Read(with(3, size, stream), &back));
  for (const auto& c : cases) EXPECT_FALSE(Read(c.bytes, &back)) << c.what;
}
