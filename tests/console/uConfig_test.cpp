// The settings dialog and the file rules dialog it leads to.
#include "console/uConfig.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>
#include <new>

#include "ConsoleTestBed.h"
#include "console/MainUnit.h"
#include "console/uFileRulesDlg.h"
#include "formats/Jpk.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/ReadFile.h"
#include "platform/TextFile.h"
#include "support/SharedStateTest.h"

namespace {

template <typename W>
W* Child(QWidget* parent, const char* name) {
  // Like findChild, but aborts with the name when the widget is missing, instead of returning null
  // to the caller.
  W* w = parent->findChild<W*>(name);
  if (!w) qFatal("no widget %s", name);
  return w;
}

// Replaces the field's text by typing `text`, one key per character (any script).
template <typename Field>
void Type(Field* field, const QString& text) {
  // Selecting all first makes the first key replace the old contents. Each key carries its
  // character as text with Key_unknown, so characters without a key code, such as Chinese, go in
  // as typed and the field's change signals fire as for real typing.
  field->selectAll();
  for (const QChar ch : text)
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

std::string IniValue(const std::string& key) {
  return TIniFile("./Config.ini").ReadString("Setup", key, "<none>");
}

// Looks at values only: the stored paths hold a temporary folder's random digits.
bool AnyIniValueIs(const std::string& value) {
  for (const std::string& line : ReadTextLines("./Config.ini")) {
    const size_t eq = line.find('=');
    // The compare is zero only when the whole text after the first '=' equals value; lines without
    // '=' are skipped.
    if (eq != std::string::npos && line.compare(eq + 1, std::string::npos, value) == 0) return true;
  }
  return false;
}

QStringList GridRow(QTableWidget* grid, int row) {
  QStringList cells;
  // The grid must have an item in every cell of the row, or the text() call is made on null.
  for (int c = 0; c < grid->columnCount(); ++c) cells << grid->item(row, c)->text();
  return cells;
}

QStringList HeaderTexts(QTableWidget* grid) {
  QStringList texts;
  for (int c = 0; c < grid->columnCount(); ++c) texts << grid->horizontalHeaderItem(c)->text();
  return texts;
}

QString MemoText(QWidget* dialog, const char* name) { return Child<QPlainTextEdit>(dialog, name)->toPlainText(); }

// Whether the status cell of `row` is filled yellow with red text on the grid as drawn.
bool CellRedOnYellow(QTableWidget* grid, int row) {
  // The viewport as drawn. Coordinates are scaled by the image's device pixel ratio, since on a
  // high-density screen the image has more pixels than the logical rectangle.
  const QImage image = grid->viewport()->grab().toImage();
  const QRect cell = grid->visualRect(grid->model()->index(row, TFrmFileRulesDlg::kStatusColumn));
  const qreal ratio = image.devicePixelRatio();
  auto pixel = [&](int x, int y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
  // The background is sampled 2 pixels inside the cell's bottom-right corner, away from the text.
  // Then any strongly red pixel in the first 60 pixels of the cell counts as red text.
  if (pixel(cell.right() - 2, cell.bottom() - 2) != QColor(Qt::yellow)) return false;
  for (int y = cell.top() + 2; y < cell.bottom(); ++y) {
    for (int x = cell.left() + 2; x < cell.left() + 60; ++x) {
      const QColor c = pixel(x, y);
      if (c.red() > 200 && c.green() < 90 && c.blue() < 90) return true;
    }
  }
  return false;
}

// Opens a file rules dialog on the given directories and runs `body` on it while it is shown.
void WithFileRules(const std::string& searchDir, const std::string& resourcesDir,
                   const std::function<void(TFrmFileRulesDlg*)>& body) {
  // The dialog lives on the stack. Both directories are set before Open, and Open returns only
  // after the modal dialog has closed.
  TFrmFileRulesDlg dialog;
  dialog.SearchDir = searchDir;
  dialog.ResourcesDir = resourcesDir;
  // The shown widget is cast to the dialog type for body; a different widget would reach body as
  // null.
  WhenModal([&body](QWidget* w) { body(qobject_cast<TFrmFileRulesDlg*>(w)); });
  dialog.Open();
}

// Every library file is there, and reading it fails with an error other than input/output: an
// allocation sized by a damaged file.
class TAllocationFails final : public TFileSource {
  struct TFile final : TReadFile {
    // Every read throws bad_alloc, while Size reports 1000 bytes, so a read is attempted. Exists
    // is true for any path.
    size_t ReadAt(uint64_t, void*, size_t) const override { throw std::bad_alloc(); }
    uint64_t Size() const override { return 1000; }
  };

 public:
  std::unique_ptr<TReadFile> Open(const std::string&) const override { return std::make_unique<TFile>(); }
  bool Exists(const std::string&) const override { return true; }
  std::vector<std::string> List(const std::string&) const override { return {}; }
};

void LoadLists() {
  LoadConfig();
  LoadJpkList();
  // The three library lists are loaded by number, 0 to 2.
  for (uint8_t n : {0, 1, 2}) LoadLibList(n);
}

}  // namespace

class SettingsDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Fixes the default locale to C so the numbers shown and typed in the spin boxes do not depend
    // on the machine's settings.
    QLocale::setDefault(QLocale::c());
    FBed = std::make_unique<TConsoleTestBed>();
  }
  void cleanup() { FBed.reset(); }

  void opensFilledAndUnchanged() {
    g_sTitle = "标题";
    // The password is kept in the ANSI code page, and the edit field must show it converted back
    // to the typed text.
    g_sWClientPass = AnsiFromUtf8("密码");
    g_sSearchDir = "/srv/client";
    TFormConfig dialog;
    bool seen = false;
    WhenModal([&](QWidget* d) {
      QCOMPARE(d->windowTitle(), QString("基本设置"));
      QCOMPARE(Child<QLineEdit>(d, "EditTitle")->text(), QString("标题"));
      // With no configuration written, the fields show a port of 8800 and a bandwidth of 100 out
      // of at most 1000.
      QCOMPARE(Child<QSpinBox>(d, "EditServerPort")->value(), 8800);
      QCOMPARE(Child<QSpinBox>(d, "EditMaxBandwidth")->value(), 100);
      QCOMPARE(Child<QSpinBox>(d, "EditMaxBandwidth")->maximum(), 1000);
      QCOMPARE(Child<QLineEdit>(d, "EditSearchDir")->text(), QString("/srv/client"));
      QVERIFY(Child<QLineEdit>(d, "EditSearchDir")->isReadOnly());
      QCOMPARE(Child<QLineEdit>(d, "EditWClientDir")->text(), QString("Resources"));
      QCOMPARE(Child<QLineEdit>(d, "EditWClientPass")->text(), QString("密码"));
      QVERIFY(!Child<QPushButton>(d, "ButtonSave")->isEnabled());
      QVERIFY(!dialog.boModValued);
      Type(Child<QLineEdit>(d, "EditWClientDir"), "x");
      QVERIFY(Child<QPushButton>(d, "ButtonSave")->isEnabled());
      seen = true;
    });
    dialog.Open();
    QVERIFY(seen);
    // The field was changed but never saved, so the global keeps its old value.
    QCOMPARE(g_sWClientDir, std::string("Resources"));  // closed without saving: nothing stored
  }

  void resourceButtonOpensFileRulesOnlyWhileUnchanged() {
    FBed->Dir.WriteFile("JpkList.txt", "");
    g_sSearchDir = "/srv/a";
    TFormConfig dialog;
    QString opened;
    std::string searchDir, resourcesDir;
    WhenModal([&](QWidget* d) {
      // Registered inside the settings dialog's callback so that it handles the file rules dialog
      // opened from there.
      WhenModal([&](QWidget* rules) {
        opened = rules->objectName();
        auto* dlg = qobject_cast<TFrmFileRulesDlg*>(rules);
        searchDir = dlg->SearchDir;
        resourcesDir = dlg->ResourcesDir;
        g_sSearchDir = "/srv/b";  // as a save in the file rules dialog would
      });
      Child<QPushButton>(d, "Button7")->click();
      // After the file rules dialog closes, the field is refreshed from the global value it
      // changed.
      QCOMPARE(Child<QLineEdit>(d, "EditSearchDir")->text(), QString("/srv/b"));

      dialog.uModValue();
      Type(Child<QLineEdit>(d, "EditTitle"), "y");
      Child<QPushButton>(d, "Button7")->click();  // refuses: no dialog opens
      QCOMPARE(FBed->Boxes.size(), size_t{1});
      QCOMPARE(FBed->Boxes[0].Text, QString("配置有更改请先保存！"));
      QCOMPARE(FBed->Boxes[0].Caption, QString("提示信息"));
      QCOMPARE(FBed->Boxes[0].Icon, QMessageBox::Information);
      // The message box is owned by the settings dialog.
      QCOMPARE(FBed->Boxes[0].Owner, d);
    });
    dialog.Open();
    QCOMPARE(opened, QString("FrmFileRulesDlg"));
    // The file rules dialog received the search directory as it stood when it opened.
    QCOMPARE(searchDir, std::string("/srv/a"));
    QCOMPARE(resourcesDir, std::string("Resources"));
  }

  void saveValidatesStoresAndWritesThroughTheMainWindow() {
    FBed->WriteConfig(FreePort(), "");
    const std::string client = FBed->Dir.PathOf("客户端");
    std::filesystem::create_directory(client);
    TMainForm form;
    bool saved = false;
    WhenModal([&](QWidget* d) {
      Type(Child<QLineEdit>(d, "EditTitle"), "新标题");
      Type(Child<QSpinBox>(d, "EditServerPort"), "70000");
      Type(Child<QSpinBox>(d, "EditMaxBandwidth"), "500");
      Type(Child<QLineEdit>(d, "EditWClientPass"), "密码甲");

      // A failed check leaves the dialog open and every global unchanged.
      Child<QPushButton>(d, "ButtonSave")->click();  // no client directory yet
      QCOMPARE(FBed->Boxes.size(), size_t{1});
      QCOMPARE(FBed->Boxes[0].Text, QString("Varrow目录不存在..."));
      QCOMPARE(FBed->Boxes[0].Caption, QString("错误信息"));
      QCOMPARE(FBed->Boxes[0].Icon, QMessageBox::Critical);
      QVERIFY(d->isVisible());
      QCOMPARE(g_sTitle, std::string("Varrow微端"));

      // The picked path ends in "//", and the field shows it without the trailing slashes.
      FBed->Picked = QString::fromStdString(client + "//");
      Child<QPushButton>(d, "ButtonSelectDir")->click();
      QCOMPARE(FBed->Pickers.at(0).Prompt, QString("请选择Varrow根目录"));
      QCOMPARE(Child<QLineEdit>(d, "EditSearchDir")->text(), QString::fromStdString(client));
      Child<QPushButton>(d, "ButtonSave")->click();
      saved = !d->isVisible();
    });
    // The main window's action opens the settings dialog, and saving also updates the main
    // window's title.
    form.findChild<QAction*>("N4")->trigger();
    QVERIFY(saved);
    QCOMPARE(g_sTitle, std::string("新标题"));
    // The typed 70000 is kept as 4464, which is 70000 − 65536, the value that fits in 16 bits.
    QCOMPARE(g_nServerPort.load(), uint16_t{4464});
    QCOMPARE(g_nMaxBandwidth.load(), uint16_t{500});
    QCOMPARE(g_sSearchDir, client);
    QCOMPARE(g_sWClientPass, AnsiFromUtf8("密码甲"));
    QCOMPARE(form.windowTitle(), QString("Ostrel引擎微端服务器【新标题】"));
    QCOMPARE(IniValue("Port"), std::string("4464"));
    QCOMPARE(IniValue("WClientPass"), std::string("密码甲"));
    // The bandwidth is not written to Config.ini, so after the restart below it is back at its
    // default.
    QVERIFY(!AnyIniValueIs("500"));

    // After a restart the bandwidth cap is back at 100; the rest was kept.
    form.FormDestroy();
    // Destroying the main window, resetting shared state and reloading the configuration stand in
    // for a restart.
    ResetSharedState();
    LoadConfig();
    QCOMPARE(g_nMaxBandwidth.load(), uint16_t{100});
    QCOMPARE(g_nServerPort.load(), uint16_t{4464});
    QCOMPARE(g_sWClientPass, AnsiFromUtf8("密码甲"));
  }

  void emptiedNumberFieldsReadAsZeroAndMarkTheDialogChanged() {
    // An existing directory, so the save's directory check passes.
    g_sSearchDir = FBed->Dir.Path();
    for (const char* name : {"EditServerPort", "EditMaxBandwidth"}) {
      TFormConfig dialog;
      WhenModal([&](QWidget* d) {
        auto* box = Child<QSpinBox>(d, name);
        // The field is set to 0 first so that emptying it is checked as a change even when the
        // value is already 0.
        box->setValue(0);  // a field already at 0 is marked changed when emptied too
        dialog.uModValue();
        box->findChild<QLineEdit*>()->clear();
        QVERIFY2(dialog.boModValued, name);
        QVERIFY(Child<QPushButton>(d, "ButtonSave")->isEnabled());
        box->setValue(7);
        box->findChild<QLineEdit*>()->clear();
        // Leaving the field keeps the reading of the empty text instead of bringing back 7.
        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(box, &leave);
        // After leaving the field, the emptied text reads 0, and saving stores 0 for both fields,
        // including the port in Config.ini.
        QCOMPARE(box->text(), QString("0"));
        Child<QPushButton>(d, "ButtonSave")->click();
      });
      dialog.Open();
    }
    QCOMPARE(g_nServerPort.load(), uint16_t{0});
    QCOMPARE(g_nMaxBandwidth.load(), uint16_t{0});
    QCOMPARE(IniValue("Port"), std::string("0"));
  }

  void bandwidthFieldLeavesItsUnitInSight() {
    TFormConfig dialog;
    // Geometry is read without showing the dialog; the checks below need only the layout.
    const QRect field = Child<QSpinBox>(&dialog, "EditMaxBandwidth")->geometry();
    QRect caption, unit;
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
      if (l->text() == "最大带宽：") caption = l->geometry();
      if (l->text() == "MB") unit = l->geometry();
    }
    QVERIFY(caption.isValid() && unit.isValid());
    QVERIFY(caption.right() < field.left());
    QVERIFY2(field.right() < unit.left(), qPrintable(QString("%1 >= %2").arg(field.right()).arg(unit.left())));
    QVERIFY(unit.top() < field.bottom() && unit.bottom() > field.top());  // on the field's row
    QVERIFY(field.width() >= Child<QSpinBox>(&dialog, "EditMaxBandwidth")->minimumSizeHint().width());
  }

  void failedWriteKeepsTheDialogOpenAndChanged() {
    // A directory named Config.ini makes writing the file fail.
    std::filesystem::create_directory("Config.ini");
    g_sSearchDir = FBed->Dir.Path();
    TFormConfig dialog;
    WhenModal([&](QWidget* d) {
      Type(Child<QSpinBox>(d, "EditServerPort"), "9000");
      Child<QPushButton>(d, "ButtonSave")->click();
      QCOMPARE(FBed->Boxes.size(), size_t{1});
      QVERIFY2(FBed->Boxes[0].Text.startsWith("Unable to write to"), qPrintable(FBed->Boxes[0].Text));
      // The message starts with the write error text and ends with a period, and its caption is
      // the application name.
      QVERIFY(FBed->Boxes[0].Text.endsWith("."));
      QCOMPARE(FBed->Boxes[0].Caption, QApplication::applicationName());
      QCOMPARE(FBed->Boxes[0].Icon, QMessageBox::Critical);
      QVERIFY(d->isVisible());
      QVERIFY(dialog.boModValued);
      QVERIFY(Child<QPushButton>(d, "ButtonSave")->isEnabled());
    });
    dialog.Open();
    QCOMPARE(g_nServerPort.load(), uint16_t{9000});  // assigned before the write failed
  }

  void fileRulesGridStatusesAndPages() {
    // The installation supplies the first three grid rows; rows 3 to 5 are the three entries set
    // below, in the order they are set.
    const TClientInstall c = FBed->WriteClient(FreePort());
    LoadLists();
    g_JpkList.SetValue(c.Wzl, "any");                           // a WZL library has no password to fail
    g_JpkList.SetValue(FBed->Dir.PathOf("JpkList.txt"), "pw");  // neither JPK nor WZL: no library
    FBed->Dir.WriteUnreadable("client/Data/locked.jpk");        // there, but reading it fails
    g_JpkList.SetValue(c.Root + "/Data/locked.jpk", "pw");
    WithFileRules(c.Root, "", [&](TFrmFileRulesDlg* d) {
      QCOMPARE(d->windowTitle(), QString("客户端按照以下文件读取"));
      auto* grid = Child<QTableWidget>(d, "StringGridPak");
      QCOMPARE(Child<QTabWidget>(d, "PageControl1")->currentWidget(), grid);
      QCOMPARE(HeaderTexts(grid), (QStringList{"序号", "文件", "密码", "状态"}));
      QCOMPARE(grid->columnWidth(0), 100);
      QCOMPARE(grid->columnWidth(1), 500);
      QCOMPARE(grid->columnWidth(3), 150);
      QCOMPARE(grid->rowCount(), 6);
      const QString root = QString::fromStdString(c.Root);
      QCOMPARE(GridRow(grid, 0), (QStringList{"0", root + "/Data/ok.jpk", "pw-ok", "正常"}));
      QCOMPARE(GridRow(grid, 1), (QStringList{"1", root + "/Data/bad.jpk", "wrong", "密码错误"}));
      QCOMPARE(GridRow(grid, 2), (QStringList{"2", root + "/Data/gone.jpk", "pw", "文件不存在"}));
      // The WZL library is shown as normal whatever its password.
      QCOMPARE(GridRow(grid, 3).last(), QString("正常"));
      // A file that exists but is neither JPK nor WZL gets the same status as row 2's missing
      // file.
      QCOMPARE(GridRow(grid, 4).last(), QString("文件不存在"));
      // The failure is told as it is, not as a missing file.
      QCOMPARE(GridRow(grid, 5).last(), "Cannot read file " + root + "/Data/locked.jpk: Input/output error");
      // Every row whose status is not normal is drawn red on yellow; row 0, the normal one, is
      // not.
      QVERIFY(CellRedOnYellow(grid, 5));

      QVERIFY(!CellRedOnYellow(grid, 0));
      QVERIFY(CellRedOnYellow(grid, 1));
      QVERIFY(CellRedOnYellow(grid, 2));

      QCOMPARE(MemoText(d, "MemoWzl"), QString::fromStdString(c.Wzl));
      QCOMPARE(MemoText(d, "MemoResources_Map"), QString::fromStdString(c.Map));
      QCOMPARE(MemoText(d, "MemoResources_Wav"), QString::fromStdString(c.Wav));
      QCOMPARE(MemoText(d, "MemoResources_Data"), QString());
      QVERIFY(!Child<QPushButton>(d, "ButtonLoadFile")->isVisibleTo(d));
      QVERIFY(!Child<QPushButton>(d, "ButtonSave")->isVisibleTo(d));
      QVERIFY(Child<QWidget>(d, "grp1")->isVisibleTo(d));
    });
    // An empty resources directory falls back to "Resources", which sets the data directory
    // global.
    QCOMPARE(g_ResDataDir, std::string("Resources/Data/"));
  }

  void fileRulesEditsAreNotStoredAndEveryOpenChecksAgain() {
    const TClientInstall c = FBed->WriteClient(FreePort());
    LoadLists();
    const std::string listFile = FBed->Dir.ReadFile("JpkList.txt");
    WithFileRules(c.Root, "Res2", [&](TFrmFileRulesDlg* d) {
      auto* grid = Child<QTableWidget>(d, "StringGridPak");
      grid->setCurrentCell(0, 2);
      grid->editItem(grid->item(0, 2));
      auto* editor = grid->findChild<QLineEdit*>();
      QVERIFY(editor);
      editor->selectAll();
      QTest::keyClicks(editor, "edited");
      QTest::keyClick(editor, Qt::Key_Return);
      QTRY_COMPARE(grid->item(0, 2)->text(), QString("edited"));  // committed by a queued call
    });
    // The password edited in the grid reaches neither the list in memory nor its file.
    QCOMPARE(g_JpkList[0].Value, std::string("pw-ok"));
    QCOMPARE(FBed->Dir.ReadFile("JpkList.txt"), listFile);
    // The resources directory given on opening sets the map directory global.
    QCOMPARE(g_ResMapDir, std::string("Res2/Map/"));

    // Changing the library's password between openings changes its status, so each opening checks
    // the libraries again.
    TConsoleTestBed::WriteJpk(c.Ok, "another");  // the library changes between two openings
    WithFileRules(c.Root, "", [&](TFrmFileRulesDlg* d) {
      QCOMPARE(Child<QTableWidget>(d, "StringGridPak")->item(0, 3)->text(), QString("密码错误"));
    });
  }

  void fileRulesEmptyListAndDefaultDirectories() {
    g_MyDir = "/opt/nuvo";
    WithFileRules("", "", [&](TFrmFileRulesDlg* d) {
      auto* grid = Child<QTableWidget>(d, "StringGridPak");
      QCOMPARE(grid->rowCount(), 0);
      QCOMPARE(HeaderTexts(grid), (QStringList{"序号", "文件", "密码", "状态"}));
      // Empty directories fall back to g_MyDir and to "Resources".
      QCOMPARE(d->SearchDir, std::string("/opt/nuvo"));
      QCOMPARE(d->ResourcesDir, std::string("Resources"));
    });
  }

  void fileRulesShowAFailedLibraryCheckInTheErrorBox() {
    g_JpkList.SetValue("/srv/client/Data/damaged.jpk", "pw");
    const TAllocationFails files;
    TFrmFileRulesDlg dialog(nullptr, files);
    bool shown = false;
    // The zero timer fires only if an event loop runs while Open is in progress. shown staying
    // false means Open returned without showing the dialog.
    QTimer::singleShot(0, &dialog, [&] {
      shown = true;
      dialog.close();
    });
    dialog.Open();  // the error must not leave it: from a menu command, it would end the program
    QVERIFY(!shown);
    QCOMPARE(FBed->Boxes.size(), size_t{1});
    // The box shows the exception's what() text with a period appended.
    QCOMPARE(FBed->Boxes[0].Text, QString("std::bad_alloc."));
    QCOMPARE(FBed->Boxes[0].Icon, QMessageBox::Critical);
  }

  void fileRulesScanRebuildsTheListsAndSaveWritesThem() {
    const TClientInstall c = FBed->WriteClient(FreePort());
    LoadLists();
    std::filesystem::create_directories(c.Root + "/Resources/Map");
    FBed->Dir.WriteFile("client/Resources/Map/r.MAP", "m");
    FBed->Dir.WriteFile("client/Data/x.wzl", "w");
    FBed->Dir.WriteFile("client/Data/readme.txt", "t");
    // The picked directory ends in a slash, and SearchDir takes it without the slash.
    FBed->Picked = QString::fromStdString(c.Root + "/");
    WithFileRules("/elsewhere", "", [&](TFrmFileRulesDlg* d) {
      Child<QPushButton>(d, "ButtonLoadFile")->click();
      QCOMPARE(d->SearchDir, c.Root);
      // After the scan the grid holds only two libraries; readme.txt does not become a library
      // row.
      QCOMPARE(Child<QTableWidget>(d, "StringGridPak")->rowCount(), 2);
      Child<QPushButton>(d, "ButtonSave")->click();
      QVERIFY(!d->isVisible());
    });
    const std::string data = c.Root + "/Data/";
    QCOMPARE(g_JpkList.Count(), size_t{2});
    QCOMPARE(g_JpkList[0].Name, data + "bad.jpk");
    QCOMPARE(g_JpkList[1].Name, data + "ok.jpk");
    // The scan gives every library the default password, replacing the one it had before.
    QCOMPARE(g_JpkList[1].Value, g_sDefaultPassWord);  // had its own password before the scan
    QCOMPARE(g_WzlList, (std::vector<std::string>{data + "hum.wzl", data + "x.wzl"}));
    // The scan adds the new map and WZL files to their lists.
    QCOMPARE(g_MapList, (std::vector<std::string>{c.Map, c.Root + "/Resources/Map/r.MAP"}));
    QCOMPARE(g_WavList, std::vector<std::string>{c.Wav});
    QCOMPARE(g_sSearchDir, c.Root);
    QCOMPARE(IniValue("SearchDir"), c.Root);
    QCOMPARE(FBed->Dir.ReadFile("WzlList.txt"), data + "hum.wzl\r\n" + data + "x.wzl\r\n");
    // Saving writes one "name|password" line per library, each ended by CRLF, and stores the
    // search directory in Config.ini.
    QCOMPARE(FBed->Dir.ReadFile("JpkList.txt"),
             data + "bad.jpk|" + g_sDefaultPassWord + "\r\n" + data + "ok.jpk|" + g_sDefaultPassWord + "\r\n");
  }

 private:
  std::unique_ptr<TConsoleTestBed> FBed;
};

QTEST_MAIN(SettingsDialogTest)
#include "uConfig_test.moc"
