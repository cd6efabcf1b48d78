// Waiting on peers over loopback: every peer's Receive runs until one of them
// has a packet of the wanted id; the other packets are kept for later waits.
#pragma once
#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "host/Waits.h"
#include "platform/peer/Peer.h"

namespace CorvaneTest {

class PeerInbox {
 public:
  using Peer = Platform::Peer::Peer;
  using Packet = Platform::Peer::Packet;

  bool WaitFor(const std::vector<Peer*>& peers, Peer* on, uint8_t id, Packet* out, const char* state,
               std::chrono::seconds limit = std::chrono::seconds(20)) {
    WaitLimit wait(limit);
    while (true) {
      if (Take(on, id, out)) return true;
      if (!wait.Waiting(state)) return false;
      Pump(peers);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void Pump(const std::vector<Peer*>& peers) {
    for (Peer* peer : peers) {
      Packet packet;
      while (peer->Receive(&packet)) m_Kept[peer].push_back(packet);
    }
  }
  // Takes a kept packet of id from peer's, without waiting.
  bool Take(Peer* on, uint8_t id, Packet* out) {
    std::deque<Packet>& inbox = m_Kept[on];
    for (auto it = inbox.begin(); it != inbox.end(); ++it)
      if (!it->data.empty() && it->data[0] == id) {
        if (out) *out = *it;
        inbox.erase(it);
        return true;
      }
    return false;
  }
  const std::deque<Packet>& Kept(Peer* peer) { return m_Kept[peer]; }
  void Clear() { m_Kept.clear(); }

 private:
  std::map<Peer*, std::deque<Packet>> m_Kept;
};

}  // namespace CorvaneTest
