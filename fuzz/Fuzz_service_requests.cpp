// The service's request decoder and handlers on an in-memory database: the
// input is a run of requests, each [u8 connection 1..3][u16 length][bytes],
// from three connections that said hello. Every answer must be a reply the
// client's reader takes as a whole packet of the reply kind.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/services/ServiceProtocol.h"
#include "server/service/ServiceCore.h"
#include "server/service/ServiceLog.h"

namespace PS = Platform::Services;

namespace {

void Quiet(int, const char*) {}

void CheckReplies(const std::vector<Service::Core::Outgoing>& out) {
  for (const Service::Core::Outgoing& o : out) {
    PS::Reader r(o.bytes.data(), o.bytes.size());
    PS::Header head;
    if (!r.Head(&head) || head.kind != PS::KIND_REPLY || o.connection < 1 || o.connection > 3) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Service::SetLogSink(&Quiet);
  Service::Database database;
  if (!database.Open(":memory:")) std::abort();
  Service::Core core(database, 480, 1);
  std::vector<Service::Core::Outgoing> out;
  const char* names[] = {"ana", "bo", "cy"};
  for (uint64_t c = 1; c <= 3; ++c) {
    core.OnConnect(c, "fuzz");
    const std::vector<uint8_t> hello = PS::Writer(PS::KIND_REQUEST, PS::OP_HELLO, 1).U32(480).Str(names[c - 1]).Take();
    core.OnRequest(c, hello.data(), hello.size(), out);
  }
  size_t at = 0;
  while (at + 3 <= size) {
    const uint64_t connection = 1 + data[at] % 3;
    const size_t length = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
    at += 3;
    const size_t n = length < size - at ? length : size - at;
    out.clear();
    core.OnRequest(connection, data + at, n, out);
    CheckReplies(out);
    at += n;
  }
  out.clear();
  for (uint64_t c = 1; c <= 3; ++c) core.OnDisconnect(c, out);
  CheckReplies(out);
  if (core.GetLobbyCount() != 0) std::abort();
  Service::SetLogSink(nullptr);
  return 0;
}
