/*
 * Builds and runs the windowed console. It creates the application, applies the console font and
 * optional Qt translations, then builds the main form and the packet-rule form and publishes them
 * through the MainForm and frmPacketRule globals. It then runs the event loop.
 */
#include "console/ConsoleProgram.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "console/MainUnit.h"
#include "console/PacketRuleConfig.h"
#include "console/uConsoleDialogs.h"

// Returns false, freeing the translator, when the catalogue fails to load or install.
bool LoadQtTranslations(QCoreApplication& app) {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator.get())) {
    return false;
  }
  translator.release()->setParent(&app);  // the application owns it from now on
  return true;
}

int RunConsole(int& argc, char* argv[], const std::function<void(TMainForm&)>& shown) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("NuvoClientServer");
  QApplication::setFont(ConsoleFont());
  // A failed translation load is ignored, and the console keeps Qt's own texts.
  LoadQtTranslations(app);

  // The window's stop and close let answers under way finish, as the headless program's do.
  THttpServerLimits limits;
  limits.StopGrace = std::chrono::seconds(kStopGraceSeconds);
  auto form = std::make_unique<TMainForm>(limits);
  MainForm = form.get();
  auto packetRule = std::make_unique<TfrmPacketRule>();
  frmPacketRule = packetRule.get();
  form->show();
  if (shown) shown(*form);

  const int rc = QApplication::exec();
  // Each global is cleared before its object is destroyed. Code that checks the global, as S1Click
  // does, then sees null instead of a freed form.
  frmPacketRule = nullptr;
  packetRule.reset();
  MainForm = nullptr;
  form.reset();
  return rc;
}
