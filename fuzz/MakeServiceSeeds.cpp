// Seeds of the service targets: one request of each operation (as the
// request target frames them) and one reply or event of each kind.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/services/ServiceProtocol.h"

namespace PS = Platform::Services;

namespace {

// Encodes service messages with the protocol's own Writer and saves them as seeds. Q and A start a
// request or a reply, the chained calls append its fields in order, and Take yields the bytes.
// Requests pass through Frame into one buffer that becomes a single session of three connections,
// while replies and events are saved unframed, one to a file. The folders service_requests and
// service_replies have to exist beforehand, since fopen creates none.
void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
}

// [connection][u16 length][request]
void Frame(std::vector<uint8_t>& out, uint8_t connection, const std::vector<uint8_t>& request) {
  out.push_back(connection);
  // The length goes low byte first and leaves out the connection byte: 300 is written as 0x2C,
  // 0x01. Two bytes limit a request to 65535 bytes.
  out.push_back(static_cast<uint8_t>(request.size()));
  out.push_back(static_cast<uint8_t>(request.size() >> 8));
  out.insert(out.end(), request.begin(), request.end());
}

PS::Writer Q(uint8_t op, uint32_t seq) { return PS::Writer(PS::KIND_REQUEST, op, seq); }
PS::Writer A(uint8_t op, uint32_t seq) { return PS::Writer(PS::KIND_REPLY, op, seq); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string root = argv[1];
  // Requests: a lobby with its keys, a join, an invitation, a relayed packet, stats and a score.
  std::vector<uint8_t> session;
  Frame(session, 0, Q(PS::OP_CREATE_LOBBY, 2).U8(PS::LOBBY_PUBLIC).U8(4).Take());
  // The session is fixed in advance and cannot read the reply to the create request, so the
  // lobby's id stands here as a literal, and again in the join, invite and leave requests.
  Frame(session, 0, Q(PS::OP_SET_LOBBY_DATA, 3).U64(0x1000000000000001ull).Str("map").Str("1").Take());
  Frame(session, 1, Q(PS::OP_REQUEST_LOBBY_LIST, 2).Take());
  Frame(session, 1, Q(PS::OP_ADD_FRIEND, 3).Str("ana").Take());
  Frame(session, 1, Q(PS::OP_JOIN_LOBBY, 4).U64(0x1000000000000001ull).Take());
  Frame(session, 0, Q(PS::OP_INVITE, 4).U64(0x1000000000000001ull).U64(0x0110000100000002ull).Take());
  const uint8_t voice[] = {0xBE, 2, 0, 0, 0, 0, 0, 0, 1, 2};
  Frame(session, 1, Q(PS::OP_P2P_SEND, 5).U64(0x0110000100000001ull).U8(0).Bytes(voice, sizeof voice).Take());
  PS::Writer store = Q(PS::OP_STORE_STATS, 6);
  // The count comes before the entries and must match the number of WriteStat calls that follow.
  store.U32(2);
  PS::WriteStat(store, PS::StatValue{"Stat/Kills", PS::STAT_INT, 3}, false);
  PS::WriteStat(store, PS::StatValue{"ACH_WTF", PS::STAT_ACHIEVEMENT, 0, 0, 0, true}, false);
  Frame(session, 2, store.Take());
  Frame(session, 2, Q(PS::OP_REQUEST_STATS, 7).Take());
  Frame(session, 2, Q(PS::OP_FIND_LEADERBOARD, 8).Str("Highscores").U8(1).U8(1).Take());
  Frame(session, 2, Q(PS::OP_UPLOAD_SCORE, 9).U64(1).U8(1).I32(1200).Take());
  Frame(session, 0, Q(PS::OP_LEAVE_LOBBY, 10).U64(0x1000000000000001ull).Take());
  Write(root + "/service_requests/session", session);

  // Replies and events, one a file.
  PS::LobbySnapshot lobby;
  lobby.id = 0x1000000000000001ull;
  lobby.owner = 0x0110000100000002ull;
  lobby.ownerName = "bo";
  lobby.type = PS::LOBBY_PUBLIC;
  lobby.memberCount = 2;
  lobby.members = {{0x0110000100000002ull, "bo"}, {0x0110000100000001ull, "ana"}};
  lobby.data = {{"map", "1"}, {"address", "203.0.113.5"}};
  // Events here carry sequence number 0, answers to a request carry 1.
  PS::Writer data = A(PS::OP_LOBBY_DATA, 0);
  PS::WriteLobby(data, lobby);
  Write(root + "/service_replies/lobby_data", data.Take());
  // The list entry reuses the snapshot without members and without the address pair, so this must
  // come after lobby_data is encoded. memberCount is a field of its own and still says 2.
  lobby.members.clear();
  lobby.data.pop_back();
  PS::Writer list = A(PS::OP_REQUEST_LOBBY_LIST, 1);
  list.U8(1).Raw(PS::PackLobbyList({lobby}));
  Write(root + "/service_replies/lobby_list", list.Take());
  Write(root + "/service_replies/invite", A(PS::OP_LOBBY_INVITE, 0).U64(lobby.id).U64(lobby.owner).Str("bo").Take());
  Write(root + "/service_replies/p2p", A(PS::OP_P2P_PACKET, 0).U64(lobby.owner).U8(0).Bytes(voice, sizeof voice).Take());
  PS::Writer stats = A(PS::OP_REQUEST_STATS, 1);
  stats.U32(480).U8(1).U32(2);
  PS::WriteStat(stats, PS::StatValue{"Stat/Kills", PS::STAT_INT, 3}, true);
  // With true as the last argument the achievement is also given its two texts, which the stored
  // one above lacks.
  PS::WriteStat(stats, PS::StatValue{"ACH_WTF", PS::STAT_ACHIEVEMENT, 0, 0, 0, true, "WTF", "three kinds"}, true);
  Write(root + "/service_replies/stats", stats.Take());
  Write(root + "/service_replies/error", A(PS::OP_ERROR, 1).U8(PS::OP_CREATE_LOBBY).Str("refused").Take());
  return 0;
}
