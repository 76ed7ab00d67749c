// Writes a demo client installation with its Config.ini and list files:
//   NuvoDemoData FOLDER [PORT]      (PORT defaults to 8800)
//   NuvoDemoData FOLDER PORT --long-tail LIBRARIES --images N   (a large installation of libraries alone)
// Then `cd FOLDER && NuvoClientDaemon` serves it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "platform/ProgramArgs.h"
#include "support/DemoData.h"

// The command line is parsed, then either the long-tail set or the demo set is written, and a
// single summary line is printed.
int main(int argc0, char** argv0) {
  const TProgramArguments args(argc0, argv0);
  const int argc = args.Count();
  const char* const* argv = args.Values();
  CLI::App app("Writes a demo client installation: libraries, maps and wavs below FOLDER/client, with the "
               "Config.ini and list files that serve them from FOLDER.",
               "NuvoDemoData");
  app.footer("Then `cd FOLDER && NuvoClientDaemon` serves it.");
  std::string folder;
  int port = 8800;
  app.add_option("FOLDER", folder, "where to write it (created when missing; files of the same names are replaced)")
      ->required();
  // The range keeps the port within 1 to 65535, so the uint16_t casts below cannot truncate it.
  app.add_option("PORT", port, "the port Config.ini gives the server")->check(CLI::Range(1, 65535))->capture_default_str();
  int longTail = 0, images = 540;
  // The default of 0 selects the demo set; the range forbids giving 0 explicitly, so any value
  // given means long-tail mode.
  app.add_option("--long-tail", longTail, "write this many large libraries instead of the demo (the long-tail benchmark)")
      ->check(CLI::Range(1, 1000));
  // This value is read only in long-tail mode; without --long-tail it is ignored.
  app.add_option("--images", images, "images per library with --long-tail")->check(CLI::Range(1, 100000))->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Exit code 0 from CLI11 means --help, which is printed with a normal exit.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::cerr << app.help() << e.what() << "\n";
    return 2;
  }
  try {
    const TDemoData demo = longTail > 0 ? WriteLongTailData(folder, static_cast<uint16_t>(port), longTail, images)
                                        : WriteDemoData(folder, static_cast<uint16_t>(port));
    int count = 0;
    // The image counts of all libraries are added up for the summary line.
    for (const TDemoLibrary& lib : demo.Libraries) count += lib.ImageCount;
    std::printf("demo installation in %s: %zu libraries (%d images), %zu maps, %zu wavs; port %d\n",
                demo.Folder.c_str(), demo.Libraries.size(), count, demo.Maps.size(), demo.Wavs.size(), port);
  } catch (const std::exception& e) {
    // A failure while writing the installation is printed on stderr with status 1.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
