#include "app/HeadlessOptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/TempDir.h"

namespace {

std::optional<int> Parse(std::vector<std::string> args, THeadlessOptions& options) {
  args.insert(args.begin(), "NuvoClientDaemon");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseHeadlessOptions(static_cast<int>(argv.size()), argv.data(), options);
}

// The options a service serves with, compared as one record.
auto Serving(const THeadlessOptions& o) {
  return std::make_tuple(o.Dir, o.MaxBandwidth, o.Listen, o.Metrics, o.CacheMaxAge, o.MaxConnectionsPerAddress,
                         o.StopGrace, o.CacheMb, o.Admin, o.AdminTokenFile);
}

// The service manager starts the program with the command line --install-service built: every
// serving option given there must come back the same, and those not given stay defaults.
TEST(HeadlessOptions, ServiceCommandLineKeepsEveryServingOption) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--max-bandwidth", "0", "--cache-mb", "0", "--stop-grace", "0", "--cache-max-age", "0"},
      {"--max-bandwidth", "12", "--listen", "127.0.0.1", "--metrics", "127.0.0.1:9100", "--cache-max-age", "60",
       "--max-connections-per-address", "7", "--stop-grace", "30", "--cache-mb", "256", "--admin", "127.0.0.1:9200",
       "--admin-token-file", "secret.token"},
  };
  const TempDir dir(false);  // the service's working folder: --dir wants one that exists
  for (const auto& given : cases) {
    SCOPED_TRACE(::testing::PrintToString(given));
    THeadlessOptions installed;
    ASSERT_FALSE(Parse(given, installed));
    std::vector<std::string> args = ServiceArguments(installed, dir.Path());
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[0], "--service");
    // The service's own flags exist only where a service manager does; the rest parses anywhere.
    args.erase(args.begin(), args.begin() + 3);
    THeadlessOptions started;
    ASSERT_FALSE(Parse(args, started));
    installed.Dir = dir.Path();
    EXPECT_EQ(Serving(started), Serving(installed));
  }
}

}  // namespace
