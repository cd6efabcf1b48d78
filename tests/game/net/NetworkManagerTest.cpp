// The network manager on loopback: a host taking raw peers as clients, a
// client joining a host through the facilitator program, the checks every
// received message goes through, and the 118 hand-off between threads.
#include "game/net/NetworkManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/foundation/LogCapture.h"
#include "game/net/GameMessages.h"
#include "host/Waits.h"
#include "support/FacilitatorProcess.h"
#include "support/PeerWaits.h"

using namespace Platform::Peer;
using CorvaneTest::WaitLimit;

namespace {

const std::string kPassword = "sorrel7@mist";

}  // namespace

// The screens' side, as the menus will fill it.
struct RecordingScreens : INetworkScreens {
  std::vector<std::string> popups, lobbyChat;
  int32_t lobbies = 0, closed = 0;
  void ShowPopup(const char* name) override { popups.push_back(name); }
  void ClosePopup() override { ++closed; }
  void ShowLobby() override { ++lobbies; }
  void AddLobbyChatText(const char* text) override { lobbyChat.push_back(text); }
  void AddChatMessage(const char* text) override { lobbyChat.push_back(text); }
};

struct ManagerFixture : ::testing::Test {
  NetworkManager* manager = nullptr;
  RecordingScreens screens;
  CorvaneTest::PeerInbox inbox;

  void SetUp() override {
    manager = new NetworkManager();
    manager->BindAddress = "127.0.0.1";
    manager->HostPort = 0;
    manager->ConnectAttempts = 4;
    manager->ConnectIntervalMs = 250;
    Corvane::ServiceSlot<INetworkScreens>::Set(&screens);
  }
  void TearDown() override {
    Corvane::ServiceSlot<INetworkScreens>::Clear(&screens);
    manager->Disconnect();
    delete manager;
  }
  // Runs the manager's frames and the peers until done answers true.
  template <class Done>
  bool Run(std::vector<Peer*> peers, Done done, const char* state) {
    WaitLimit wait(std::chrono::seconds(20));
    while (!done()) {
      if (!wait.Waiting(state)) return false;
      manager->Update();
      inbox.Pump(peers);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // A connected raw client joins the host's board with its own row (131).
  bool JoinBoard(Peer& client, const char* name, std::vector<Peer*> peers) {
    GameMessages::BoardRow row;
    row.guid = client.GetMyGuid().value;
    row.name = name;
    row.state = PlayerBoardRow::NOT_READY;
    const std::vector<uint8_t> bytes = GameMessages::Pack(row);
    const size_t rows = manager->GetBoard().Size();
    return client.Send(bytes.data(), bytes.size(), RELIABLE_ORDERED, UNASSIGNED_GUID, true) &&
           Run(peers, [&] { return manager->GetBoard().Size() == rows + 1; }, "a row joined");
  }
  bool Kept(Peer* peer, const std::vector<uint8_t>& bytes) {
    for (const Packet& p : inbox.Kept(peer))
      if (p.data == bytes) return true;
    return false;
  }
};

namespace {

Address Loopback(uint16_t port) {
  Address address;
  Address::FromString("127.0.0.1", port, &address);
  return address;
}

}  // namespace

TEST_F(ManagerFixture, TheHostTakesThreeClientsAndRelaysTheOriginalBytes) {
  // No facilitator listens on its port: the host goes on without it.
  manager->FacilitatorPort = 9;
  ASSERT_TRUE(manager->StartServer(false));
  ASSERT_TRUE(manager->IsHost());
  const Address host = Loopback(manager->GetBoundPort());

  Peer clients[4];
  for (Peer& c : clients) ASSERT_TRUE(c.Startup(2, 0, "127.0.0.1"));
  std::vector<Peer*> all = {&clients[0], &clients[1], &clients[2], &clients[3]};
  // Clients 0 and 1 join the board with their own rows (131); client 2
  // stays a bare connection, a stranger to the match.
  const char* names[2] = {"Ana", "Bo"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clients[i].Connect(host, kPassword, 4, 250));
    ASSERT_TRUE(Run(all, [&] { return clients[i].NumberOfConnections() == 1; }, "a client accepted"));
    if (i < 2) { ASSERT_TRUE(JoinBoard(clients[i], names[i], all)); }
  }
  // The fourth and a wrong password are turned away with 17.
  ASSERT_TRUE(clients[3].Connect(host, kPassword, 4, 250));
  Packet failed;
  ASSERT_TRUE(Run(all, [&] { return inbox.Take(&clients[3], ID_CONNECTION_ATTEMPT_FAILED, &failed); },
                  "17 for the fourth client"));
  EXPECT_EQ(manager->GetPeer()->NumberOfConnections(), 3u);

  // A chat line from client 0 reaches 1 byte for byte, not 0 itself nor the stranger.
  const std::vector<uint8_t> chat = GameMessages::Pack(GameMessages::ChatText{"Ana: hello"});
  const uint32_t relayed = manager->GetMessagesRelayed();
  ASSERT_TRUE(clients[0].Send(chat.data(), chat.size(), RELIABLE_ORDERED, UNASSIGNED_GUID, true));
  ASSERT_TRUE(Run(all, [&] { return Kept(&clients[1], chat); }, "the relayed chat"));
  EXPECT_FALSE(Kept(&clients[0], chat));
  EXPECT_EQ(manager->GetMessagesRelayed(), relayed + 1);
  ASSERT_FALSE(manager->GetReceived().empty());
  EXPECT_EQ(manager->GetReceived().back(), chat);
  EXPECT_EQ(screens.lobbyChat, std::vector<std::string>{"Ana: hello"}) << "the host applies it too";

  // A host's message from a client is neither relayed nor applied.
  GameMessages::GrantPowerUp grant;
  grant.index = 1;
  grant.mask = 1;
  const std::vector<uint8_t> forged = GameMessages::Pack(grant);
  const uint32_t dropped = manager->GetMessagesDropped();
  clients[0].Send(forged.data(), forged.size(), RELIABLE_ORDERED, UNASSIGNED_GUID, true);
  ASSERT_TRUE(Run(all, [&] { return manager->GetMessagesDropped() > dropped; }, "the forged grant dropped"));
  EXPECT_EQ(manager->GetMessagesRelayed(), relayed + 1);
  EXPECT_FALSE(Kept(&clients[1], forged));

  // The stranger's chat is dropped, and it heard nothing of the match.
  const std::vector<uint8_t> strangers = GameMessages::Pack(GameMessages::ChatText{"Bo: gg"});
  const uint32_t before = manager->GetMessagesDropped();
  clients[2].Send(strangers.data(), strangers.size(), RELIABLE_ORDERED, UNASSIGNED_GUID, true);
  ASSERT_TRUE(Run(all, [&] { return manager->GetMessagesDropped() > before; }, "the stranger's chat dropped"));
  EXPECT_EQ(manager->GetMessagesRelayed(), relayed + 1);
  EXPECT_FALSE(Kept(&clients[1], strangers));
  EXPECT_FALSE(Kept(&clients[2], chat)) << "match traffic to a stranger";
  EXPECT_EQ(screens.lobbyChat.size(), 1u);

  // Traffic is counted once a second has passed.
  ASSERT_TRUE(Run(all, [&] { return manager->GetPeakReceived() > 0; }, "the host's traffic figures"));
}

// The host keeps the latest messages it applied in the buffers they came in:
// the packet loop's packet moves on to the next message, the ring wraps, the
// peer shuts down, and each kept message still holds its own bytes.
TEST_F(ManagerFixture, KeptMessagesHoldTheirBytesAfterTheirBuffersMoveOn) {
  manager->FacilitatorPort = 9;
  ASSERT_TRUE(manager->StartServer(false));
  const Address host = Loopback(manager->GetBoundPort());
  Peer clients[2];
  std::vector<Peer*> all = {&clients[0], &clients[1]};
  for (Peer& c : clients) {
    ASSERT_TRUE(c.Startup(1, 0, "127.0.0.1"));
    ASSERT_TRUE(c.Connect(host, kPassword, 8, 250));
  }
  ASSERT_TRUE(Run(all, [&] { return manager->GetPeer()->NumberOfConnections() == 2; }, "both clients accepted"));
  ASSERT_TRUE(JoinBoard(clients[0], "Ana", all));
  ASSERT_TRUE(JoinBoard(clients[1], "Bo", all));

  // More lines than the ring keeps, of many lengths.
  constexpr size_t kLines = 90;
  std::vector<std::vector<uint8_t>> lines;
  for (size_t i = 0; i < kLines; ++i) {
    GameMessages::ChatText chat{"Ana: " + std::string(1 + i * 13 % 200, static_cast<char>('a' + i % 26))};
    lines.push_back(GameMessages::Pack(chat));
    ASSERT_TRUE(clients[0].Send(lines.back().data(), lines.back().size(), RELIABLE_ORDERED, UNASSIGNED_GUID, true));
  }
  ASSERT_TRUE(Run(all, [&] { return manager->GetMessagesApplied() >= kLines + 2; }, "every line applied"));
  auto relayed = [&] {
    std::vector<std::vector<uint8_t>> chat;
    for (const Packet& p : inbox.Kept(&clients[1]))
      if (!p.data.empty() && p.data[0] == GameMessages::ID_CHAT_TEXT) chat.push_back(p.data);
    return chat;
  };
  ASSERT_TRUE(Run(all, [&] { return relayed().size() >= kLines; }, "every line relayed"));
  EXPECT_EQ(relayed(), lines);

  const std::vector<std::vector<uint8_t>> latest(lines.end() - 64, lines.end());
  EXPECT_EQ(manager->GetReceived(), latest);
  manager->Disconnect();
  for (Peer& c : clients) c.Shutdown();
  inbox.Clear();
  EXPECT_EQ(manager->GetReceived(), latest) << "after the peer shut down";
}

TEST_F(ManagerFixture, TheLobbyKeepsAClientWhoseFramesStallForSeconds) {
  // A busy machine may hold a client's frame for seconds: the host keeps
  // asking, gets no answer, and must still count the client as there.
  manager->FacilitatorPort = 9;
  ASSERT_TRUE(manager->StartServer(false));
  Peer client;
  ASSERT_TRUE(client.Startup(2, 0, "127.0.0.1"));
  ASSERT_TRUE(client.Connect(Loopback(manager->GetBoundPort()), kPassword, 4, 250));
  ASSERT_TRUE(Run({&client}, [&] { return client.NumberOfConnections() == 1; }, "the client accepted"));
  ASSERT_TRUE(JoinBoard(client, "Ana", {&client}));
  const auto stallUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  while (std::chrono::steady_clock::now() < stallUntil) {
    manager->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(manager->GetPeer()->NumberOfConnections(), 1u) << "the host dropped a client that was only slow";
  const std::vector<uint8_t> chat = GameMessages::Pack(GameMessages::ChatText{"Ana: back"});
  ASSERT_TRUE(client.Send(chat.data(), chat.size(), RELIABLE_ORDERED, UNASSIGNED_GUID, true));
  ASSERT_TRUE(Run({&client}, [&] { return !screens.lobbyChat.empty(); }, "the chat after the stall"));
  EXPECT_EQ(screens.lobbyChat.back(), "Ana: back");
  EXPECT_EQ(client.NumberOfConnections(), 1u);
}

TEST_F(ManagerFixture, AClientJoinsThroughTheFacilitatorAndSeesTheHostGo) {
  CorvaneTest::FacilitatorProcess facilitator;
  ASSERT_TRUE(facilitator.Start(FACILITATOR_BINARY));
  const Address facilitatorAddress = Loopback(facilitator.Port());

  // The host: a raw peer on the facilitator, as a hosting game would be.
  Peer host;
  ASSERT_TRUE(host.Startup(4, 0, "127.0.0.1"));
  host.SetMaximumIncomingConnections(3);
  host.SetIncomingPassword(kPassword);
  ASSERT_TRUE(host.Connect(facilitatorAddress, kPassword, 4, 250));
  ASSERT_TRUE(inbox.WaitFor({&host}, &host, ID_CONNECTION_REQUEST_ACCEPTED, nullptr, "the host on the facilitator"));

  manager->FacilitatorPort = facilitator.Port();
  ASSERT_TRUE(manager->StartClient(0));
  EXPECT_FALSE(manager->JoinHost(host.GetMyGuid().value)) << "no facilitator connection yet";
  ASSERT_TRUE(Run({&host}, [&] { return manager->GetGameServerState() == 2; }, "the facilitator's connection"));
  ASSERT_TRUE(Run({&host}, [&] { return manager->GetPublicAddress().IsAssigned(); }, "message 200"));
  EXPECT_EQ(manager->GetPublicAddress().port, manager->GetBoundPort());

  // A stranger's GUID: 68 and the pop-up.
  ASSERT_TRUE(manager->JoinHost(0xABCDEF));
  ASSERT_TRUE(Run({&host}, [&] { return !screens.popups.empty(); }, "ConnectionFailed"));
  EXPECT_EQ(screens.popups.back(), "ConnectionFailed");
  EXPECT_EQ(manager->GetLastPopup(), "ConnectionFailed");

  // The host's GUID: 69, a direct connection, the lobby.
  ASSERT_TRUE(manager->JoinHost(host.GetMyGuid().value));
  ASSERT_TRUE(Run({&host}, [&] { return manager->IsConnectedClient(); }, "the client connected to the host"));
  EXPECT_EQ(manager->GetHostGuid().value, host.GetMyGuid().value);
  EXPECT_EQ(screens.lobbies, 1);
  EXPECT_EQ(manager->GetGameServerState(), 2) << "the facilitator stays through the lobby";

  // The host's chat arrives; a host's message from anyone else never would.
  const std::vector<uint8_t> chat = GameMessages::Pack(GameMessages::ChatText{"Host: hi"});
  ASSERT_TRUE(host.Send(chat.data(), chat.size(), RELIABLE_ORDERED, manager->GetMyGuid(), false));
  ASSERT_TRUE(Run({&host}, [&] { return !screens.lobbyChat.empty(); }, "the host's chat on the client"));
  EXPECT_EQ(screens.lobbyChat.back(), "Host: hi");

  // The client's own chat goes to the host, not to the facilitator.
  manager->SendChat("Bo: hey");
  Packet got;
  ASSERT_TRUE(Run({&host}, [&] { return inbox.Take(&host, GameMessages::ID_CHAT_TEXT, &got); },
                  "the client's chat on the host"));
  EXPECT_EQ(got.data, GameMessages::Pack(GameMessages::ChatText{"Bo: hey"}));

  // The host goes: HostDisconnected, offline again.
  host.Shutdown();
  ASSERT_TRUE(Run({}, [&] { return manager->GetLastPopup() == "HostDisconnected"; }, "HostDisconnected"));
  EXPECT_FALSE(manager->IsConnectedClient());
  EXPECT_EQ(facilitator.Stop(), 0);
}

TEST(NetworkManagerChecks, EveryBadMessageIsDroppedWithNothingApplied) {
  NetworkManager manager;
  const Guid hostGuid{0x5EED, 7}, stranger{0xC0FFEE, 3};
  struct Case {
    const char* name;
    bool host, client;
    Guid sender;
    std::vector<uint8_t> bytes;
  };
  GameMessages::PickItem pick;
  pick.item = 15;
  GameMessages::SpawnCreature creature;
  creature.type = 36;
  GameMessages::GameEvent start;
  start.code = 3;
  GameMessages::CharacterState state;
  state.id = 4;
  GameMessages::LobbyAddress lobby;
  const std::vector<Case> cases = {
      {"offline", false, false, hostGuid, GameMessages::Pack(GameMessages::ChatText{"x"})},
      {"a client hears another peer", false, true, stranger, GameMessages::Pack(GameMessages::ChatText{"x"})},
      {"130 item 15", false, true, hostGuid, GameMessages::Pack(pick)},
      {"125 type 36", false, true, hostGuid, GameMessages::Pack(creature)},
      {"118 counts past the end", false, true, hostGuid, {118, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"a creature's 118 from a client", true, false, stranger, GameMessages::Pack(GameMessages::CreatureAIState{})},
      {"a game start from a client", true, false, stranger, GameMessages::Pack(start)},
      {"117 for a character not the sender's", true, false, stranger, GameMessages::Pack(state)},
      {"200 from a peer", false, true, hostGuid, GameMessages::Pack(lobby)},
      {"truncated 120", false, true, hostGuid, {120, 0, 1}},
  };
  manager.SetHostGuid(hostGuid);
  for (const Case& c : cases) {
    manager.SetRole(c.host, c.client);
    manager.SetHostGuid(hostGuid);
    Packet packet;
    packet.data = c.bytes;
    packet.guid = c.sender;
    const uint32_t dropped = manager.GetMessagesDropped(), applied = manager.GetMessagesApplied();
    manager.HandlePacket(packet);
    EXPECT_EQ(manager.GetMessagesDropped(), dropped + 1) << c.name;
    EXPECT_EQ(manager.GetMessagesApplied(), applied) << c.name;
  }
  EXPECT_FALSE(manager.GetPublicAddress().IsAssigned()) << "200 from a peer";
}

TEST(NetworkManagerChecks, TheSendersUseTheMessageLayouts) {
  NetworkManager manager;
  manager.SendCharacterDamage(0x10005, 2, -10, -1, 10.0f, 0.0f);
  EXPECT_EQ(manager.GetCharacterDamageSends(), 1u);
  // A negative angle is wrapped into 0..359 (350); no weapon is 0xFFFF.
  EXPECT_EQ(manager.GetLastCharacterDamage(),
            (std::vector<uint8_t>{120, 0, 5, 0, 2, 0x01, 0x5E, 0xFF, 0xFF, 0x41, 0x20, 0, 0, 0, 0, 0, 0}));
  manager.SendCharacterHit(3, -1.0f, 0.0f, 7, 1.0f, 50.0f);
  EXPECT_EQ(manager.GetCharacterHitSends(), 1u);
  EXPECT_EQ(manager.GetLastCharacterHit(),
            (std::vector<uint8_t>{121, 0, 3, 0x80, 0, 0, 0, 7, 0x3F, 0x80, 0, 0, 0x42, 0x48, 0, 0}));
  // A killing blow's health below zero goes as 0, which receivers take.
  manager.SendCharacterDamage(5, 2, 0, -1, 10.0f, -7.5f);
  manager.SendCharacterHit(3, -1.0f, 0.0f, 7, 1.0f, -2.0f);
  EXPECT_EQ(manager.GetCharacterDamageSends(), 2u);
  EXPECT_EQ(manager.GetCharacterHitSends(), 2u);
  for (const std::vector<uint8_t>* bytes : {&manager.GetLastCharacterDamage(), &manager.GetLastCharacterHit()}) {
    EXPECT_TRUE(GameMessages::Check(bytes->data(), bytes->size(), nullptr)) << "message " << int((*bytes)[0]);
    EXPECT_EQ(std::vector<uint8_t>(bytes->end() - 4, bytes->end()), (std::vector<uint8_t>{0, 0, 0, 0}));
  }
  manager.SendPickItem(4, 2, 7, -1);
  EXPECT_EQ(manager.GetLastPickItem(), (std::vector<uint8_t>{130, 0, 4, 0, 2, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(NetworkManager::PackMapActorDamage(9, 5.0f, Corvane::Vector3(1, 0, -2), 0.0f),
            (std::vector<uint8_t>{122, 0, 9, 0x40, 0xA0, 0, 0, 0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(NetworkManager::MAP_ACTOR_DAMAGE_SIZE, 23u);
}

TEST(NetworkManagerChecks, TheAIStateGoesThroughTheLockedSlot) {
  NetworkManager manager;
  std::atomic<bool> done{false};
  // The path task's thread hands over states while the main thread reads.
  std::thread task([&] {
    std::vector<CreatureAIState> states(3);
    for (int32_t i = 0; i < 2000; ++i) {
      for (CreatureAIState& s : states) s.iNetworkID = i;
      manager.SendCreatureAIState(states);
    }
    done = true;
  });
  size_t seen = 0;
  WaitLimit wait(std::chrono::seconds(30));
  while (!done && wait.Waiting("the path task's thread")) {
    const std::vector<uint8_t> bytes = manager.PeekAIStateMessage();
    if (!bytes.empty()) {
      GameMessages::CreatureAIState message;
      ASSERT_TRUE(GameMessages::Read(bytes.data(), bytes.size(), &message, nullptr));
      EXPECT_EQ(message.entries.size(), 3u);
      ++seen;
    }
    manager.Update();
    EXPECT_LE(manager.GetLastAIState().size(), 3u);
  }
  task.join();
  EXPECT_GT(manager.GetAIStateSends(), 0u);
  EXPECT_EQ(manager.GetLastAIState().size(), 3u);
}

TEST_F(ManagerFixture, AStartOnAPortInUseFailsAndLeavesTheGameOffline) {
  Peer squatter;
  ASSERT_TRUE(squatter.Startup(1, 0, "127.0.0.1"));
  manager->HostPort = squatter.GetBoundPort();
  {
    Corvane::Test::ScopedLogCapture log;
    EXPECT_FALSE(manager->StartServer(false));
    EXPECT_EQ(log.CountContaining("the port is in use"), 1u);
  }
  EXPECT_EQ(screens.popups, std::vector<std::string>{"HostPortBusy"}) << "the player is told";
  EXPECT_FALSE(manager->IsHost());
  EXPECT_EQ(manager->GetGameServerState(), 0);
  // Closing without a platform client still works, and twice is harmless.
  manager->Disconnect();
  manager->Disconnect();
  EXPECT_FALSE(manager->IsConnectedClient());
}
