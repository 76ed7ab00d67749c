/*
 * Checks the console main window end to end. Before each test a fresh test bed resets shared
 * state, installs the dialog hooks and gives a temp directory and a free port. The test then
 * writes either a full client installation or only a Config.ini, builds TMainForm and waits until
 * panel 1 reads running. From there it triggers menu actions by object name and checks the status
 * panels, the log memo (with timestamps stripped) and the HTTP service, comparing served bytes
 * with the catalogue. Some tests stop Timer1 and call Timer1Timer by hand with a fake TickCount,
 * so the once-per-second refresh can be stepped exactly.
 */
#include "console/MainUnit.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>
#include <boost/asio/ip/tcp.hpp>

#include "ConsoleTestBed.h"
#include "catalogue/uGameLib.h"
#include "formats/MD5.h"
#include "platform/CodePage.h"
#include "service/RequestToken.h"
#include "service/ServiceState.h"
#include "support/HttpClient.h"

namespace {

constexpr int kWait = 30000;  // loading and starting under a sanitizer on a busy machine

// Panel 1 texts, compared by value, so they must match the form's strings exactly.
const QString kRunning = "运行中";
const QString kStopped = "已停止";

// Looked up by object name; if the form renames the memo this returns null and every helper using
// it crashes.
QPlainTextEdit* MemoLog(TMainForm& form) { return form.findChild<QPlainTextEdit*>("MemoLog"); }

// The log lines without their "[date time] " prefix; a line without one is kept whole.
QStringList LogTexts(TMainForm& form) {
  // Static so it is compiled once; month, day and hour may have one or two digits, minutes and
  // seconds two, and the ^ anchor limits removal to the line's start.
  static const QRegularExpression stamp(R"(^\[\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{2}:\d{2}\] )");
  // SkipEmptyParts keeps a trailing newline from adding an empty entry.
  QStringList lines = MemoLog(form)->toPlainText().split('\n', Qt::SkipEmptyParts);
  for (QString& line : lines) line.remove(stamp);
  return lines;
}

// The tests read panels right after this call, so they rely on the action's handlers running
// before trigger returns.
void Trigger(TMainForm& form, const char* item) { form.findChild<QAction*>(item)->trigger(); }

std::string Token(const std::string& plain) {
  // The plain request is converted from UTF-8 to the ANSI code page and encrypted with the MD5 of
  // g_sWClientPass; the service must decode it the same way.
  return SimpleEnStringMsg(AnsiFromUtf8(plain), MD5String(g_sWClientPass));
}

// The body the running service gives for image 0 of Data/hum.wzl, or nothing when nothing answers.
std::optional<std::string> FetchImage(uint16_t port) {
  // HttpGet may throw when nothing listens; catching lets tests tell a running service from a
  // stopped one through has_value.
  try {
    const THttpReply reply = HttpGet(port, "/wclientdat/" + Token("data|hum.wzl|0") + "/1.html");
    // Any status other than 200 counts as no answer.
    if (reply.Status != 200) return std::nullopt;
    return reply.Body;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string ImageInCatalogue(const TMainForm& form) {
  const auto lib = form.Control().GameLib();
  // GameLib is null after an unload or a close, which gives an empty string.
  return lib ? lib->GetImageBuff("\\data\\hum.wzl", 0) : "";
}

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Decimal output in the traffic line follows the default locale, which one test switches to
    // German.
    QLocale::setDefault(QLocale::c());
    FBed = std::make_unique<TConsoleTestBed>();
    // The probing acceptor is closed on return, so the port is free but not reserved until the
    // form binds it.
    FPort = FreePort();
  }
  void cleanup() {
    // Destroying the bed first restores the dialog hooks and resets shared state before the locale
    // is restored.
    FBed.reset();
    QLocale::setDefault(QLocale::c());
  }

  void startShowsStartingThenRunningAndServes() {
    FBed->WriteClient(FPort);
    TMainForm form;
    // Before the first pass has ended, whatever the loader does meanwhile.
    QCOMPARE(form.PanelText(0), QString("[-]"));
    QCOMPARE(form.PanelText(1), QString("启动中"));
    QCOMPARE(form.PanelText(2), QString("[-]"));
    QCOMPARE(form.windowTitle(), QString("Ostrel引擎微端服务器【Varrow微端】"));

    QTRY_COMPARE_WITH_TIMEOUT(form.PanelText(1), kRunning, kWait);
    QCOMPARE(form.PanelText(0), QString::number(FPort));
    QCOMPARE(form.PanelText(2), QString::fromStdString(MegabytesText()));
    const QString address = QString("微端部署地址: http://127.0.0.1:%1/wclientdat/").arg(FPort);
    QTRY_VERIFY_WITH_TIMEOUT(LogTexts(form).contains(address), kWait);

    const QStringList log = LogTexts(form);
    QCOMPARE(log.mid(0, 3), (QStringList{"程序更新:v2.1 2024/7/2", "程序开发:WWW.NUVOCLIENT.EXAMPLE",
                                         "程序名称:微端服务器(IIS+HTTP)"}));
    QVERIFY(MemoLog(form)->toPlainText().startsWith("["));
    const qsizetype started = log.indexOf(QString("微端服务器启动完毕！[%1]").arg(FPort));
    // The start line comes after the banner, and the deployment address follows it directly.
    QVERIFY(started > 2);
    QCOMPARE(log.indexOf(address), started + 1);
    // Only bad.jpk is listed with a wrong password, so exactly one password error is expected.
    QCOMPARE(log.filter("Jpk密码错误！").size(), 1);

    // The window's service answers clients.
    const std::optional<std::string> body = FetchImage(FPort);
    QVERIFY(body.has_value());
    QVERIFY(!body->empty());
    QCOMPARE(*body, ImageInCatalogue(form));
    // This fetch is the first request since shared state was reset, so the read counter is 1.
    QCOMPARE(g_nDataRead.load(), uint64_t{1});
  }

  void stopStartUnloadLoad() {
    FBed->WriteClient(FPort);
    TMainForm form;
    QTRY_COMPARE_WITH_TIMEOUT(form.PanelText(1), kRunning, kWait);

    Trigger(form, "N6");
    QCOMPARE(form.PanelText(0), QString("----"));
    QCOMPARE(form.PanelText(1), kStopped);
    QVERIFY(!g_boStart);
    QVERIFY(!form.Control().NuvoClientServer());
    QVERIFY(!FetchImage(FPort).has_value());
    // Log lines reach the memo after the action returns, hence QTRY here and the 250 ms wait
    // before counting below.
    QTRY_VERIFY(LogTexts(form).contains("微端服务器已停止.."));
    Trigger(form, "N6");  // nothing to stop: nothing happens
    QTest::qWait(250);
    QCOMPARE(LogTexts(form).count("微端服务器已停止.."), 1);

    Trigger(form, "N5");
    // Starting is synchronous: the port panel and the service answer at once.
    QCOMPARE(form.PanelText(0), QString::number(FPort));
    QCOMPARE(form.PanelText(1), kRunning);
    QVERIFY(FetchImage(FPort).has_value());

    Trigger(form, "N8");  // stop, then unload
    QCOMPARE(form.PanelText(1), kStopped);
    QCOMPARE(form.PanelText(3), QString("微端服务器停止，卸载资源完毕...."));
    QVERIFY(ImageInCatalogue(form).empty());
    QTRY_VERIFY(LogTexts(form).contains("卸载资源完毕.."));

    Trigger(form, "N9");  // a load pass ends by starting the service again
    // Loading runs asynchronously, so only the end of the pass brings the status back to running.
    QTRY_COMPARE_WITH_TIMEOUT(form.PanelText(1), kRunning, kWait);
    QVERIFY(!ImageInCatalogue(form).empty());
    QCOMPARE(FetchImage(FPort).value_or(""), ImageInCatalogue(form));

    // Unloading with no service still empties the catalogue and says so.
    MemoLog(form)->clear();
    Trigger(form, "N6");
    QTRY_VERIFY(LogTexts(form).contains("微端服务器已停止.."));
    MemoLog(form)->clear();
    // Blanking panel 3 proves that the next action writes the unload message again.
    form.ShowLoadLabel("");
    Trigger(form, "N8");
    QCOMPARE(form.PanelText(3), QString("微端服务器停止，卸载资源完毕...."));
    QVERIFY(ImageInCatalogue(form).empty());
    QTRY_VERIFY(LogTexts(form).contains("卸载资源完毕.."));
    // With the service already stopped, unloading must not log another stop line.
    QCOMPARE(LogTexts(form).count("微端服务器已停止.."), 0);
  }

  void failedStartIsShownStopped() {
    FBed->WriteClient(FPort);
    boost::asio::io_context io;
    // Holding the port makes the form's bind fail.
    auto holder = std::make_unique<boost::asio::ip::tcp::acceptor>(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), FPort));
    TMainForm form;
    // The address line is logged even after a failed start, with an empty address.
    QTRY_VERIFY_WITH_TIMEOUT(!LogTexts(form).filter("微端部署地址: ").isEmpty(), kWait);
    QCOMPARE(form.PanelText(0), QString("----"));
    QCOMPARE(form.PanelText(1), kStopped);
    QVERIFY(!g_boStart);
    const QStringList log = LogTexts(form);
    const qsizetype failed = log.indexOf(QRegularExpression("^微端服务器启动异常！\\[.+\\]$"));
    // On failure, the whole log is printed to help diagnosis.
    QVERIFY2(failed >= 0, qPrintable(log.join('\n')));
    QCOMPARE(log.value(failed + 1), QString("微端部署地址: "));

    // Once the port is free, the start command retries on the same object.
    holder.reset();
    Trigger(form, "N5");
    QCOMPARE(form.PanelText(1), kRunning);
    QVERIFY(FetchImage(FPort).has_value());
  }

  void megabytesRoundHalfToEven() {
    // An empty SearchDir leaves nothing to load, so the start is quick.
    FBed->WriteConfig(FPort, "");
    TMainForm form;
    QTRY_COMPARE_WITH_TIMEOUT(form.PanelText(1), kRunning, kWait);
    const std::pair<uint64_t, QString> cases[] = {
        {1572864, "2 M"}, {2621440, "2 M"}, {3670016, "4 M"}, {1048575, "1 M"}, {0, "0 M"}};
    for (const auto& [bytes, text] : cases) {
      g_nDataMemory = bytes;
      Trigger(form, "N5");
      QCOMPARE(form.PanelText(2), text);
    }
  }

  void trafficLineOncePerSecondAndReset() {
    FBed->WriteConfig(FPort, "");
    TMainForm form;
    QTRY_COMPARE_WITH_TIMEOUT(form.PanelText(1), kRunning, kWait);
    // Stopping the real timer means that only the manual ticks below refresh the line.
    form.findChild<QTimer*>("Timer1")->stop();
    uint64_t now = 50000;
    form.TickCount = [&now] { return now; };

    g_nDataRead = 10;
    g_nDataRead404 = 2;
    g_nDataSec = 2048;
    g_nDataSend = 1048576;
    form.Timer1Timer();  // the first tick after the start refreshes at once
    // 2048 bytes per second shows as 2.00 KB and 1048576 total as 1.00 MB; the tick then zeroes
    // g_nDataSec.
    QCOMPARE(form.PanelText(3), QString("请求: 10/错误：2/每秒发出: 2.00 KB/总发出: 1.00 MB"));
    QCOMPARE(g_nDataSec.load(), uint64_t{0});

    g_nDataSec = 3584;
    g_nDataSend = 3 * 1048576 + 524288;
    now += 999;
    form.Timer1Timer();
    // Only 999 ms after the last refresh, the line and the per-second counter stay as they were.
    QCOMPARE(form.PanelText(3), QString("请求: 10/错误：2/每秒发出: 2.00 KB/总发出: 1.00 MB"));
    QCOMPARE(g_nDataSec.load(), uint64_t{3584});
    now += 1;
    form.Timer1Timer();
    // At a full 1000 ms: 3584 / 1024 gives 3.50 KB, and 3.5 MB total gives 3.50 MB.
    QCOMPARE(form.PanelText(3), QString("请求: 10/错误：2/每秒发出: 3.50 KB/总发出: 3.50 MB"));
    QCOMPARE(g_nDataSec.load(), uint64_t{0});

    // Stopped: the line stays as it was, though the counters move on.
    Trigger(form, "N6");
    g_nDataRead = 11;
    now += 5000;
    form.Timer1Timer();
    // While stopped, neither the new read count nor the 5000 ms gap changes the line.
    QCOMPARE(form.PanelText(3), QString("请求: 10/错误：2/每秒发出: 3.50 KB/总发出: 3.50 MB"));

    // The decimals follow the locale's separator.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Restarting makes the next tick refresh at once; 1536 bytes shows as 1,50 KB.
    Trigger(form, "N5");
    g_nDataSec = 1536;
    now += 1000;
    form.Timer1Timer();
    QCOMPARE(form.PanelText(3), QString("请求: 11/错误：2/每秒发出: 1,50 KB/总发出: 3,50 MB"));
  }

  void logViewClearsAbove2000Lines() {
    FBed->WriteConfig(FPort, "");
    TMainForm form;
    QTRY_VERIFY_WITH_TIMEOUT(!LogTexts(form).filter("微端部署地址: ").isEmpty(), kWait);
    form.findChild<QTimer*>("Timer1")->stop();
    // A double-click on the memo's viewport empties the log.
    QTest::mouseDClick(MemoLog(form)->viewport(), Qt::LeftButton);
    QCOMPARE(form.LogLineCount(), 0);

    // Messages are queued and reach the memo only on the next tick.
    for (int i = 0; i < 2000; ++i) MainOutMessage("line " + std::to_string(i));
    form.Timer1Timer();
    QCOMPARE(form.LogLineCount(), 2000);
    QCOMPARE(LogTexts(form).first(), QString("line 0"));
    QCOMPARE(LogTexts(form).last(), QString("line 1999"));

    MainOutMessage("one too many");
    form.Timer1Timer();
    // Reaching 2001 lines clears the whole memo, the newest line included.
    QCOMPARE(form.LogLineCount(), 0);  // emptied, the new line included
    MainOutMessage("fresh");
    form.Timer1Timer();
    QCOMPARE(LogTexts(form), QStringList{"fresh"});
  }

  void menusWindowAndItems() {
    FBed->WriteConfig(FPort, "");
    TMainForm form;
    QTRY_COMPARE_WITH_TIMEOUT(form.PanelText(1), kRunning, kWait);
    QStringList titles;
    QList<QStringList> items;
    for (QAction* top : form.findChild<QMenuBar*>("MainMenu1")->actions()) {
      titles << top->text();
      QStringList texts;
      // Separators are recorded as "-" so that the menu layout can be compared as plain strings.
      for (QAction* item : top->menu()->actions()) texts << (item->isSeparator() ? "-" : item->text());
      items << texts;
    }
    QCOMPARE(titles, (QStringList{"控制", "选项", "帮助"}));
    QCOMPARE(items.value(0),
             (QStringList{"启动服务", "停止服务", "-", "卸载微端资源", "加载微端资源", "-", "退出"}));
    QCOMPARE(items.value(1), (QStringList{"基本设置(&B)", "安全过滤(&S)", "查看资源(&V)"}));
    QCOMPARE(items.value(2), QStringList{"关于"});
    QVERIFY(!form.findChild<QAction*>("S1")->isVisible());
    QVERIFY(form.findChild<QAction*>("N13")->isVisible());

    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.width(), 550);
    QCOMPARE(form.findChild<QStatusBar*>("StatusBar1")->height(), 19);
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));

    Trigger(form, "N2");  // "关于" does nothing
    // After a short wait the service must still be running.
    QTest::qWait(150);
    QVERIFY(g_boStart);
    QCOMPARE(form.PanelText(1), kRunning);

    // "退出" closes the window the way its close button does.
    form.show();
    Trigger(form, "N10");
    QVERIFY(!form.isVisible());
    QVERIFY(!g_boStart);
    QVERIFY(!form.Control().NuvoClientServer());
    QVERIFY(!form.Control().GameLib());
  }

  void closingWhileAPassEndsReleasesEverything() {
    FBed->WriteClient(FPort);
    for (int round = 0; round < 4; ++round) {
      auto form = std::make_unique<TMainForm>();
      // Round 0 closes before the first pass ends; rounds 1 to 3 start a reload and wait 2, 4 and
      // 6 ms, so the close lands at different points of the pass.
      if (round > 0) {
        QTRY_COMPARE_WITH_TIMEOUT(form->PanelText(1), kRunning, kWait);
        Trigger(*form, "N9");
        QTest::qWait(round * 2);
      }
      form->close();  // may meet the pass at any point
      QVERIFY(!form->Control().GameLib());
      QVERIFY(!form->Control().NuvoClientServer());
      QVERIFY(!g_boStart);
      Trigger(*form, "N5");  // the commands do nothing once the window has closed
      QVERIFY(!form->Control().NuvoClientServer());
      form.reset();
      // Pending events from the destroyed form are processed before the next round starts.
      QCoreApplication::processEvents();
      // Emptying g_ErrorList keeps entries from an interrupted pass out of the next round.
      g_ErrorList.Drain();
    }
  }

 private:
  // Recreated for each test in init and destroyed in cleanup.
  std::unique_ptr<TConsoleTestBed> FBed;
  uint16_t FPort = 0;
};

// QTEST_MAIN provides the QApplication that the widgets and QTimer need.
QTEST_MAIN(MainFormTest)
#include "MainUnit_test.moc"
