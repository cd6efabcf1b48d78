// What the network manager asks of the screens, which fill this slot at
// start-up. Without them the manager logs what it would have shown and goes on.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

// The main menu's side: its pop-ups, the lobby screen and the chats.
class INetworkScreens {
 public:
  virtual ~INetworkScreens() = default;
  // Shows the one-button pop-up of name ("ConnectionFailed", "HostDisconnected").
  virtual void ShowPopup(const char* name) = 0;
  // Asks the player to join the game of owner (a "+connect_lobby"); its
  // answer goes to NetworkManager::ConfirmCommandLineJoin. False when nothing can ask.
  virtual bool AskJoinLobby(const char* owner) { return false; }
  // Closes the open pop-up (the joining one).
  virtual void ClosePopup() = 0;
  // The client joined a host: the lobby screen.
  virtual void ShowLobby() = 0;
  // A received chat line: the lobby's chat in the menus, the game's in a match.
  virtual void AddLobbyChatText(const char* text) = 0;
  virtual void AddChatMessage(const char* text) = 0;
  // The main menu's screen (a MainMenuState) and a request for another.
  virtual int32_t GetMenuScreen() { return 0; }
  virtual void SetMenuScreen(int32_t screen) {}
};

inline INetworkScreens* GetNetworkScreens() { return Corvane::ServiceSlot<INetworkScreens>::Get(); }
