/*
 * Tests a slot that holds one provider pointer for each interface and is used through static calls
 * alone. Set, Exchange and Clear change the pointer, while Get and GetOr read it, the latter with
 * a fallback for an empty slot. The slot keeps a plain pointer to probes that live on each test's
 * stack, so the fixture empties it after every test.
 */
#include "engine/foundation/ServiceSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ServiceSlotTests {

namespace {

using Corvane::ServiceSlot;

struct IProbe {
  virtual ~IProbe() = default;
  virtual int Id() const = 0;
};
struct Probe : IProbe {
  explicit Probe(int id) : m_iId(id) {}
  int Id() const override { return m_iId; }
  int m_iId;
};
// A second interface: slots of different interfaces never share a pointer.
struct IOther {
  virtual ~IOther() = default;
};

class ServiceSlotTest : public ::testing::Test {
 protected:
  // The slot outlives the test but its probes do not: leaving the pointer there would hand the
  // next test a dead object.
  void TearDown() override { ServiceSlot<IProbe>::Set(nullptr); }
};

TEST_F(ServiceSlotTest, SetGetAndFallback) {
  Probe first(1);
  Probe fallback(9);
  EXPECT_EQ(ServiceSlot<IProbe>::Get(), nullptr);
  EXPECT_EQ(ServiceSlot<IProbe>::GetOr(&fallback), &fallback);
  ServiceSlot<IProbe>::Set(&first);
  EXPECT_EQ(ServiceSlot<IProbe>::Get(), &first);
  EXPECT_EQ(ServiceSlot<IProbe>::GetOr(&fallback), &first);
  EXPECT_EQ(ServiceSlot<IOther>::Get(), nullptr);
  ServiceSlot<IProbe>::Set(nullptr);
  EXPECT_EQ(ServiceSlot<IProbe>::GetOr(&fallback), &fallback);
}

// Clear empties the slot only when it still holds the given provider, so a late goodbye from the
// first cannot drop the second.
TEST_F(ServiceSlotTest, ClearLeavesAReplacementInPlace) {
  Probe first(1);
  Probe second(2);
  ServiceSlot<IProbe>::Set(&first);
  ServiceSlot<IProbe>::Set(&second);
  ServiceSlot<IProbe>::Clear(&first);  // the old provider going away
  EXPECT_EQ(ServiceSlot<IProbe>::Get(), &second);
  ServiceSlot<IProbe>::Clear(&second);
  EXPECT_EQ(ServiceSlot<IProbe>::Get(), nullptr);
}

// A provider that stands in for another gets back the one to restore.
TEST_F(ServiceSlotTest, ExchangeAnswersTheReplacedProvider) {
  Probe first(1);
  Probe second(2);
  EXPECT_EQ(ServiceSlot<IProbe>::Exchange(&first), nullptr);
  EXPECT_EQ(ServiceSlot<IProbe>::Exchange(&second), &first);
  EXPECT_EQ(ServiceSlot<IProbe>::Get(), &second);
  EXPECT_EQ(ServiceSlot<IProbe>::Exchange(nullptr), &second);
  EXPECT_EQ(ServiceSlot<IProbe>::Get(), nullptr);
}

TEST_F(ServiceSlotTest, ReadersOnOtherThreadsSeeWholeProviders) {
  Probe a(1);
  Probe b(2);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        IProbe* p = ServiceSlot<IProbe>::Get();
        // Null is allowed, as a reader may run before the first Set; an Id other than 1 or 2 would
        // mean a broken pointer.
        if (p && p->Id() != 1 && p->Id() != 2) bad.fetch_add(1);
      }
    });
  for (int i = 0; i < 20000; ++i) ServiceSlot<IProbe>::Set(i % 2 ? static_cast<IProbe*>(&a) : &b);
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace

}  // namespace ServiceSlotTests
