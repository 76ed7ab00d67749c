// The bandwidth cap on a clock the test drives: senders that always want more (connections
// downloading large bodies) ask again as soon as they are granted a chunk; writes take no time.
#include "http/BandwidthBucket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMicrosecond = 1000, kMillisecond = 1000000, kSecond = 1000000000;

class TSimulation {
 public:
  explicit TSimulation(uint32_t rate) { Bucket.SetRate(rate); }

  // `connections` senders of `address`, each wanting `body` bytes again and again.
  void Connect(const std::string& address, int connections, std::size_t body = 2 << 20) {
    for (int i = 0; i < connections; ++i) Ready.push_back({address, body});
    AskForReady();
  }
  // Runs `length` of simulated time in steps of 100 µs; `atSecond` runs as each whole second begins.
  void Run(uint64_t length, const std::function<void(int)>& atSecond = {}) {
    for (const uint64_t end = Now + length; Now < end;) {
      const uint64_t before = Second();
      Now += 100 * kMicrosecond;
      if (atSecond && Second() != before) atSecond(int(Second()));
      if (Due && Now >= *Due) Due = Bucket.Dispatch();
      AskForReady();
    }
  }
  uint64_t Second() const { return (Now - kStart) / kSecond; }

  static constexpr uint64_t kStart = 3600 * kSecond;
  uint64_t Now = kStart;
  TBandwidthBucket Bucket{[this] { return Now; }};
  std::map<std::string, uint64_t> Bytes;
  std::map<std::string, uint64_t> FirstGrant;
  std::vector<uint64_t> PerSecond;

 private:
  struct TSender {
    std::string Address;
    std::size_t Wanted;
  };
  void Granted(const TSender& s, std::size_t bytes) {
    Bytes[s.Address] += bytes;
    if (PerSecond.size() <= Second()) PerSecond.resize(Second() + 1);
    PerSecond[Second()] += bytes;
    FirstGrant.try_emplace(s.Address, Now);
    Ready.push_back(s);
  }
  void AskForReady() {
    while (!Ready.empty()) {
      const TSender s = Ready.back();
      Ready.pop_back();
      auto ask = Bucket.Ask(s.Address, s.Wanted, [this, s](std::size_t bytes) { Granted(s, bytes); });
      if (ask.DispatchAtNs) Due = ask.DispatchAtNs;
      if (ask.Bytes > 0) Granted(s, ask.Bytes);
    }
  }

  std::vector<TSender> Ready;
  std::optional<uint64_t> Due;
};

TEST(BandwidthBucket, ACapOfNBytesASecondLetsNBytesGoInEachSecond) {
  struct Case {
    uint32_t cap;
    int addresses, connections;
    std::size_t body;
    uint64_t perSecond;  // what the cap becomes
    uint64_t chunk;      // the most one grant holds: the bound of a second's deviation
  } cases[] = {
      {160000, 1, 1, 1 << 20, 160000, 10000},  // chunks of a sixteenth of a second
      {160000, 3, 2, 3000, 160000, 10000},     // small answers of several connections
      {1000, 2, 1, 5000, 1024, 1024},          // a cap below 1024 becomes 1024
      {100u << 20, 4, 8, 64 << 10, 100u << 20, 64 << 10},
      {50000, 1, 1, 700, 50000, 3125},
  };
  for (const Case& c : cases) {
    TSimulation sim(c.cap);
    EXPECT_EQ(sim.Bucket.Rate(), c.perSecond);
    for (int a = 0; a < c.addresses; ++a) sim.Connect("10.0.0." + std::to_string(a + 1), c.connections, c.body);
    sim.Run(5 * kSecond);
    uint64_t total = 0;
    for (std::size_t s = 0; s < 5; ++s) {
      total += sim.PerSecond[s];
      // No second gets more than its share and a grant that straddles into it; nothing drifts.
      EXPECT_LE(sim.PerSecond[s], c.perSecond + 2 * c.chunk) << c.cap << " second " << s;
      EXPECT_GE(sim.PerSecond[s] + 2 * c.chunk, c.perSecond) << c.cap << " second " << s;
      EXPECT_LE(total, (s + 1) * c.perSecond + 2 * c.chunk) << c.cap << " second " << s;
      EXPECT_GE(total + 2 * c.chunk, (s + 1) * c.perSecond) << c.cap << " second " << s;
    }
  }
}

TEST(BandwidthBucket, ANewRateAppliesAtOnceWithoutDebtAndZeroRemovesTheCap) {
  TSimulation sim(160000);
  sim.Connect("10.0.0.1", 2);
  sim.Run(6 * kSecond, [&sim](int second) {
    if (second == 3) sim.Bucket.SetRate(320000);
  });
  for (int s = 0; s < 6; ++s) {
    const uint64_t rate = s < 3 ? 160000 : 320000, chunk = rate / 16;
    EXPECT_LE(sim.PerSecond[s], rate + 2 * chunk) << s;
    EXPECT_GE(sim.PerSecond[s] + 2 * chunk, rate) << s;
  }

  // Without a cap the next turn lets every waiting sender go, and nobody waits after it.
  sim.Bucket.SetRate(0);
  EXPECT_FALSE(sim.Bucket.Dispatch());
  EXPECT_EQ(sim.Bucket.Waiting(), 0u);
  TBandwidthBucket uncapped;
  auto ask = uncapped.Ask("10.0.0.1", 5u << 20, [](std::size_t) { ADD_FAILURE() << "nobody waits without a cap"; });
  EXPECT_EQ(ask.Bytes, 5u << 20);
  EXPECT_FALSE(ask.DispatchAtNs);
}

TEST(BandwidthBucket, AddressesShareTheCapEquallyWhateverTheirConnections) {
  constexpr uint32_t kRate = 16u << 20;
  constexpr std::size_t kChunk = 64 * 1024;  // what one turn grants at this rate
  TSimulation sim(kRate);
  sim.Connect("10.0.0.1", 100);
  sim.Connect("10.0.0.2", 1);
  sim.Run(kSecond);
  const uint64_t many = sim.Bytes["10.0.0.1"], one = sim.Bytes["10.0.0.2"];
  EXPECT_LE(std::max(many, one) - std::min(many, one), kChunk) << many << " " << one;
  // The total stays at the cap: at most the short burst an idle start allows beyond it.
  EXPECT_GE(many + one, kRate - kChunk);
  EXPECT_LE(many + one, kRate + 2 * kChunk);

  TSimulation alone(kRate);  // an address alone gets the whole cap
  alone.Connect("10.0.0.1", 100);
  alone.Run(kSecond);
  EXPECT_GE(alone.Bytes["10.0.0.1"], kRate - kChunk);
  EXPECT_LE(alone.Bytes["10.0.0.1"], kRate + 2 * kChunk);
  EXPECT_EQ(alone.Bucket.Waiting(), 100u);  // everyone asked again and waits for the next turn
}

TEST(BandwidthBucket, ANewcomerWaitsOneTurnNotBehindEveryWaitingConnection) {
  constexpr uint32_t kRate = 16u << 20;
  constexpr std::size_t kChunk = 64 * 1024;
  TSimulation sim(kRate);
  sim.Connect("10.0.0.1", 1000);
  sim.Run(500 * kMillisecond);
  const uint64_t asked = sim.Now;
  sim.Connect("10.0.0.9", 1, 20 * 1024);  // a player's image
  sim.Run(100 * kMillisecond);
  ASSERT_TRUE(sim.FirstGrant.count("10.0.0.9"));
  // Granted in its first turn: behind one chunk of the other address, not behind 1,000.
  const uint64_t cost = kSecond * kChunk / kRate;
  EXPECT_LE(sim.FirstGrant["10.0.0.9"] - asked, 2 * cost + 200 * kMicrosecond);
}

}  // namespace
