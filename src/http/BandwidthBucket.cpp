#include "http/BandwidthBucket.h"

#include <algorithm>

namespace {

// Timers come late on a busy machine: this much unused link time is still granted afterwards, so
// the total stays at the cap.
constexpr uint64_t kBurstNs = 2000000;

// The chunk one turn grants, and the link time that `bytes` take at `rate`.
std::size_t Chunk(uint64_t rate) { return std::clamp<uint64_t>(rate / 16, 1024, 64 * 1024); }
uint64_t CostNs(std::size_t bytes, uint64_t rate) { return bytes * 1000000000ull / rate; }

}  // namespace

void TBandwidthBucket::SetRate(uint32_t bytesPerSecond) {
  if (bytesPerSecond > 0 && bytesPerSecond < 1024) bytesPerSecond = 1024;
  std::lock_guard<std::mutex> hold(FLock);
  FRate.store(bytesPerSecond);
  FNext = FNowNs();  // no debt carried over from the old rate
}

void TBandwidthBucket::ForgetOldCredit(uint64_t now, uint64_t rate) {
  const uint64_t keep = std::max(kBurstNs, CostNs(Chunk(rate), rate));
  if (now > keep) FNext = std::max(FNext, now - keep);
}

TBandwidthBucket::TAsk TBandwidthBucket::Ask(std::string_view address, std::size_t wanted, TWake wake) {
  if (FRate.load(std::memory_order_relaxed) == 0) return {wanted, {}};
  std::lock_guard<std::mutex> hold(FLock);
  const uint64_t rate = FRate.load();
  if (rate == 0) return {wanted, {}};
  const uint64_t now = FNowNs();
  ForgetOldCredit(now, rate);
  if (FTurn.empty() && FNext <= now) {
    const std::size_t bytes = std::min(wanted, Chunk(rate));
    FNext += CostNs(bytes, rate);
    return {bytes, {}};
  }
  auto [flow, added] = FFlows.try_emplace(std::string(address));
  if (flow->second.empty()) FTurn.push_back(&*flow);
  flow->second.push_back({wanted, std::move(wake)});
  ++FWaiting;
  if (FArmed) return {};
  FArmed = true;
  return {0, FNext};
}

std::optional<uint64_t> TBandwidthBucket::Dispatch() {
  TGranted granted;
  std::optional<uint64_t> next;
  {
    std::lock_guard<std::mutex> hold(FLock);
    const uint64_t rate = FRate.load();
    const uint64_t now = FNowNs();
    if (rate != 0) ForgetOldCredit(now, rate);
    while (!FTurn.empty() && (rate == 0 || FNext <= now)) {
      auto* flow = FTurn.front();
      FTurn.pop_front();
      TWaiter& waiter = flow->second.front();
      const std::size_t bytes = rate == 0 ? waiter.Wanted : std::min(waiter.Wanted, Chunk(rate));
      if (rate != 0) FNext += CostNs(bytes, rate);
      granted.emplace_back(std::move(waiter.Wake), bytes);
      flow->second.pop_front();
      --FWaiting;
      // The address goes to the back of the turn with its next sender, or leaves it.
      if (flow->second.empty()) FFlows.erase(FFlows.find(flow->first));
      else FTurn.push_back(flow);
    }
    FArmed = !FTurn.empty();
    if (FArmed) next = FNext;
  }
  for (auto& [wake, bytes] : granted) wake(bytes);
  return next;
}

void TBandwidthBucket::Clear() {
  TFlows dropped;  // destroyed after the lock: the wakers hold connections
  std::lock_guard<std::mutex> hold(FLock);
  dropped.swap(FFlows);
  FTurn.clear();
  FWaiting = 0;
  FArmed = false;
}

std::size_t TBandwidthBucket::Waiting() const {
  std::lock_guard<std::mutex> hold(FLock);
  return FWaiting;
}
