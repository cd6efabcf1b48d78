// What the network manager asks of the screens and of the online match, which
// fill these slots at start-up. Without them the manager logs what it would
// have shown or applied and goes on.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"
#include "game/net/GameMessages.h"

// The main menu's side: its pop-ups, the lobby screen and the chats.
class INetworkScreens {
 public:
  virtual ~INetworkScreens() = default;
  // Shows the one-button pop-up of name ("ConnectionFailed", "HostDisconnected").
  virtual void ShowPopup(const char* name) = 0;
  // Closes the open pop-up (the joining one).
  virtual void ClosePopup() = 0;
  // The client joined a host: the lobby screen.
  virtual void ShowLobby() = 0;
  // A received chat line: the lobby's chat in the menus, the game's in a match.
  virtual void AddLobbyChatText(const char* text) = 0;
  virtual void AddChatMessage(const char* text) = 0;
};

inline INetworkScreens* GetNetworkScreens() { return Corvane::ServiceSlot<INetworkScreens>::Get(); }

// The online match's messages (player board, game start, spawns): decoded and
// checked by the network manager, applied by the match.
class IGameSpawnMessages {
 public:
  virtual ~IGameSpawnMessages() = default;
  virtual void OnBoardValue(uint64_t sender, const GameMessages::BoardValue& message) = 0;
  virtual void OnSpawnPlayer(const GameMessages::SpawnPlayer& message) = 0;
  virtual void OnSpawnCreature(const GameMessages::SpawnCreature& message) = 0;
  virtual void OnGameEvent(uint64_t sender, const GameMessages::GameEvent& message) = 0;
  virtual void OnInitGame(const GameMessages::InitGame& message) = 0;
  virtual void OnBoardRow(uint64_t sender, const GameMessages::BoardRow& message) = 0;
  virtual void OnSpawnPickup(const GameMessages::SpawnPickup& message) = 0;
  // A peer joined (19) or left (21, 22) the host, and the host went away.
  virtual void OnPeerJoined(uint64_t guid) {}
  virtual void OnPeerLeft(uint64_t guid) {}
  virtual void OnHostDisconnected() {}
};

inline IGameSpawnMessages* GetGameSpawnMessages() { return Corvane::ServiceSlot<IGameSpawnMessages>::Get(); }
