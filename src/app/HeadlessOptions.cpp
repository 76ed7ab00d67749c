/*
 * Turns the headless program's command line into THeadlessOptions with CLI11, and turns those
 * options back into the command line a service manager starts the program with. Validators refuse
 * malformed text while parsing and give the reason in words. After a clean parse, the --metrics
 * and --admin text is split again into host and port fields, and the flags pick Action.
 * ServiceArguments writes an option only when its field differs from the value THeadlessOptions
 * starts with, so an option left at its default stays at its default in the service's run.
 */
#include "app/HeadlessOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Inet.h"
#include "platform/ServiceHost.h"

namespace {

constexpr char kProgram[] = "NuvoClientDaemon";

// "HOST:PORT", with an IPv6 host in brackets; empty when it is well formed.
std::string SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  // The last colon is used, so "[::1]:8080" splits into "[::1]" and "8080", and the brackets are
  // then stripped to "::1".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return "expected HOST:PORT, got '" + text + "'";
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!IsIpAddress(host)) return "'" + host + "' is not an IP address";
  int value = 0;
  try {
    size_t used = 0;
    // With `used`, trailing text is caught: "80x" parses 80 but used is 2, not 3, so value becomes
    // 0. An empty port throws, and so does a number too large for int; both also leave 0, which
    // the range check below refuses.
    value = std::stoi(port, &used);
    if (used != port.size()) value = 0;
  } catch (const std::exception&) {
    value = 0;
  }
  if (value < 1 || value > 65535) return "port '" + port + "' is not in 1-65535";
  return {};
}

// A whole number from `low` to `high`, the reason in words otherwise.
CLI::Validator WholeNumberIn(int64_t low, int64_t high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        // `digits` is where the digits begin: 1 after a leading '-', else 0. A lone "-" has no
        // digits and is "not a number".
        const size_t digits = text[0] == '-' ? 1 : 0;
        if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) {
          // Text is called a fraction only if it has exactly one '.', something after the sign,
          // and nothing but digits and dots. So "3.5" gets "not a whole number", while "." or "3x"
          // gets "not a number".
          const bool fraction = std::count(text.begin(), text.end(), '.') == 1 && text.size() > digits + 1 &&
                                text.find_first_not_of("0123456789.", digits) == std::string::npos;
          return "'" + text + "' is not " + (fraction ? "a whole number" : "a number");
        }
        // Eleven characters at most ("-9999999999" is eleven) always fits in long long, so stoll
        // cannot throw here. Longer text is reported as out of range without being parsed.
        const bool inRange = text.size() <= 11 && std::stoll(text) >= low && std::stoll(text) <= high;
        if (!inRange) return "'" + text + "' is not in " + std::to_string(low) + "-" + std::to_string(high);
        return {};
      },
      std::to_string(low) + "-" + std::to_string(high));
}

}  // namespace

std::optional<int> ParseHeadlessOptions(int argc, const char* const* argv, THeadlessOptions& options) {
  // `serviceHost` picks the help text and decides whether the service options exist at all.
  // Without it, --install-service, --service-name and the like are unknown options, which CLI11
  // refuses as a ParseError (exit 2).
  const bool serviceHost = ServiceHostAvailable();
  CLI::App app(serviceHost ? "The resource server without a window: serves the folder's Config.ini and lists,\n"
                             "logs to standard output. Ctrl+C, Ctrl+Break or closing the window stops it;\n"
                             "--control reloads (the four lists read again), restarts (Config.ini and the lists\n"
                             "read again, a fresh service) or stops the one running in a folder.\n"
                             "As a service: sc stop, sc control NAME paramchange (reload), sc control NAME 128 (restart)."
                           : "The resource server without a window: serves the folder's Config.ini and lists,\n"
                             "logs to standard output. SIGHUP reads the four lists again and reloads the resources,\n"
                             "SIGUSR1 reads Config.ini and the lists again and starts a fresh service,\n"
                             "SIGTERM or SIGINT stops it.",
               kProgram);
  // A plain flag rather than CLI11's version flag, which answers before the rest of the command
  // line is checked: "--version extra" is refused.
  bool version = false;
  app.add_flag("--version", version, "Print the program's name and version and exit");
  app.add_option("--dir", options.Dir, "Working directory (Config.ini, the lists, Logs/); default the current one")
      ->check(CLI::Validator(
          [](std::string& s) { return DirectoryExists(s) ? std::string() : "Directory does not exist: " + s; }, "DIR"));
  // 4095 MB/s is the largest cap the front end's 32-bit rate holds.
  app.add_option("--max-bandwidth", options.MaxBandwidth,
                 "Send rate cap for all connections together in MB/s, 0 no cap; default Config.ini's (100)")
      ->check(WholeNumberIn(0, 4095));
  app.add_option("--listen", options.Listen, "IP address of the interface the game port binds; default every interface")
      ->check(CLI::Validator([](std::string& s) { return IsIpAddress(s) ? std::string() : "'" + s + "' is not an IP address"; },
                             "ADDRESS"));
  // This is checked by SplitHostPort during parsing, with its host and port thrown away. They are
  // stored only after the whole parse has succeeded.
  std::string metrics;
  app.add_option("--metrics", metrics, "Serve /metrics and /healthz on HOST:PORT (its own listener); default off")
      ->check(CLI::Validator([](std::string& s) {
        std::string host, port;
        return SplitHostPort(s, host, port);
      }, "HOST:PORT"));
  std::string admin;
  app.add_option("--admin", admin,
                 "Serve the operator's console in a browser (and /metrics, /healthz) on HOST:PORT; default off")
      ->check(CLI::Validator([](std::string& s) {
        std::string host, port;
        return SplitHostPort(s, host, port);
      }, "HOST:PORT"));
  app.add_option("--admin-token-file", options.AdminTokenFile,
                 "File of the console's token, made (owner-only) when missing; default admin.token");
  app.add_option("--cache-max-age", options.CacheMaxAge,
                 "Cache-Control: max-age in seconds on answers with an entity tag (0: revalidate every time); "
                 "default no such header")
      ->check(WholeNumberIn(0, 2147483647));
  app.add_option("--max-connections-per-address", options.MaxConnectionsPerAddress,
                 "Most connections one client address may hold on the game port; default 2500")
      ->check(WholeNumberIn(1, 1000000));
  app.add_option("--cache-mb", options.CacheMb,
                 "Megabytes of answers kept in memory for reuse, 0 none; default a sixteenth of the memory, 64 to 1024")
      ->check(WholeNumberIn(0, 1 << 20));
  app.add_option("--stop-grace", options.StopGrace,
                 "Seconds the answers under way may take to finish when the service stops (new connections "
                 "are refused meanwhile), 0 close at once; default 5")
      ->check(WholeNumberIn(0, 3600));
  bool check = false;
  app.add_flag("--check", check,
               "Read Config.ini and the lists of --dir (or the current directory) as a start would, load every "
               "listed file once, report each problem (missing or unreadable file, wrong JPK password, no "
               "library, bad or taken port, empty client folder) and exit 0 when there is none, else 1; "
               "serves nothing and writes no file");
  bool installService = false, uninstallService = false;
  if (serviceHost) {
    auto* install = app.add_flag("--install-service", installService,
                                 "Register as a service started with the system, working in --dir (or the current "
                                 "directory) with the options given here; then exit");
    auto* uninstall = app.add_flag("--uninstall-service", uninstallService, "Stop and remove the service; then exit");
    // CLI11 refuses --install-service and --uninstall-service given together as a ParseError.
    install->excludes(uninstall);
    app.add_option("--service-name", options.ServiceName, "Name of the service; default NuvoClientDaemon");
    app.add_flag("--service", options.AsService, "Run under the service manager (its command line has it)")
        ->group("");
    app.add_option("--control", options.Control,
                   "Send reload, restart or stop to the program running in --dir (or the current directory); then exit")
        ->check(CLI::IsMember({"reload", "restart", "stop"}))
        ->excludes(install)
        ->excludes(uninstall);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CLI11's exit prints the help to standard output and returns 0 for a help request.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The full usage comes first, then the one-line reason, both on standard error.
    std::fputs(app.help().c_str(), stderr);
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 2;
  }
  if (version) {
    std::printf("%s %s\n", kProgram, NUVO_VERSION);
    return 0;
  }
  // The result is ignored here because the validator already accepted this same text.
  if (!metrics.empty()) SplitHostPort(metrics, options.MetricsHost, options.MetricsPort);
  options.Metrics = metrics;
  if (installService) options.Action = THeadlessOptions::TAction::InstallService;
  if (uninstallService) options.Action = THeadlessOptions::TAction::UninstallService;
  if (!options.Control.empty()) options.Action = THeadlessOptions::TAction::Control;
  // --check is assigned last, so it wins over install, uninstall and control. Control cannot be
  // combined with install or uninstall, since the parser refuses that pair.
  if (check) options.Action = THeadlessOptions::TAction::Check;
  if (!admin.empty()) SplitHostPort(admin, options.AdminHost, options.AdminPort);
  options.Admin = admin;
  return std::nullopt;
}

// The working directory comes from `dir`, not options.Dir, so the caller can pass the absolute
// path the header asks for.
std::vector<std::string> ServiceArguments(const THeadlessOptions& options, const std::string& dir) {
  std::vector<std::string> args = {"--service", "--service-name", options.ServiceName, "--dir", dir};
  if (options.MaxBandwidth >= 0) args.insert(args.end(), {"--max-bandwidth", std::to_string(options.MaxBandwidth)});
  if (options.Listen != "+") args.insert(args.end(), {"--listen", options.Listen});
  if (!options.Metrics.empty()) args.insert(args.end(), {"--metrics", options.Metrics});
  // An explicit 0 is still written, since the optional holds it. 0 means revalidate every time,
  // which is not the same as no header.
  if (options.CacheMaxAge) args.insert(args.end(), {"--cache-max-age", std::to_string(*options.CacheMaxAge)});
  if (options.MaxConnectionsPerAddress != 0)
    args.insert(args.end(), {"--max-connections-per-address", std::to_string(options.MaxConnectionsPerAddress)});
  if (options.CacheMb >= 0) args.insert(args.end(), {"--cache-mb", std::to_string(options.CacheMb)});
  if (options.StopGrace) args.insert(args.end(), {"--stop-grace", std::to_string(*options.StopGrace)});
  // The token file is written even when it is the default. Relative to `dir`, it leads the service
  // to the same file that this install named.
  if (!options.Admin.empty()) args.insert(args.end(), {"--admin", options.Admin, "--admin-token-file", options.AdminTokenFile});
  return args;
}
