#include "game/net/NetworkManager.h"

NetworkManager::NetworkManager() { Corvane::ServiceSlot<INetworkSession>::Set(this); }

NetworkManager::~NetworkManager() { Corvane::ServiceSlot<INetworkSession>::Clear(this); }
