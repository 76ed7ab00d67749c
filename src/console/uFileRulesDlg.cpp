/*
 * Dialog that shows the resource lists the client reads. JPK libraries appear in a table with
 * their password and a load check per row; WZL, map and wave files appear in text pages. Open
 * prepares the view under WithErrorBox and runs the dialog only if preparing finished. The hidden
 * scan button rebuilds the shared lists from a chosen folder under g_ConfigLock. The hidden save
 * button stores the search folder, the lists and the config, and closes the dialog only when every
 * save step succeeds.
 */
#include "console/uFileRulesDlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "console/uConsoleDialogs.h"
#include "formats/Jpk.h"
#include "formats/WIL.h"
#include "platform/AsciiText.h"
#include "platform/FileSystem.h"
#include "settings/ResourceList.h"
#include "settings/TarnShare.h"

namespace {

// Status text for a usable library; the delegate compares against it, ignoring case, to decide on
// highlighting.
const QString kStatusOk = "正常";
// Column widths in table order: index, file, password, status.
constexpr int kColumnWidths[4] = {100, 500, 150, 150};

// Creates an unparented editor; addTab reparents it to the tab widget, which then owns it.
QPlainTextEdit* Memo(QTabWidget* pages, const char* name, const QString& caption) {
  auto* memo = new QPlainTextEdit;
  memo->setObjectName(name);
  pages->addTab(memo, caption);
  return memo;
}

// Replaces the editor's whole text with the lines joined by newlines.
void SetLines(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
  QStringList texts;
  for (const std::string& line : lines) texts << QString::fromStdString(line);
  memo->setPlainText(texts.join(QLatin1Char('\n')));
}

// The check the loader makes: no object, a JPK library whose password fails, or a usable library.
// A file that is there but fails to open shows its error: it is not missing.
QString LibraryStatus(const std::string& name, const std::string& password, const TFileSource& files) {
  const TLibraryCheckResult check = CheckLibraryFile(name, password, files);
  switch (check.Kind) {
    // This case shows the check's own error text, decoded as UTF-8.
    case TLibraryCheck::Unreadable: return QString::fromUtf8(check.Error);
    case TLibraryCheck::NoLibrary: return "文件不存在";
    case TLibraryCheck::WrongPassword: return "密码错误";
    case TLibraryCheck::Usable: break;
  }
  return kStatusOk;
}

}  // namespace

void TStatusCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const QString text = index.data().toString();
  // Cells outside the status column, and cells whose text equals the ok text ignoring case, use
  // default painting. Every other status is drawn red on yellow.
  if (index.column() != TFrmFileRulesDlg::kStatusColumn || text.compare(kStatusOk, Qt::CaseInsensitive) == 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // save and restore keep the pen and font changes from leaking into the painting of other cells.
  painter->save();
  painter->fillRect(option.rect, Qt::yellow);
  painter->setPen(Qt::red);
  painter->setFont(option.font);
  // The text is inset 2 px from the left and top edges and drawn without wrapping.
  painter->drawText(option.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
  painter->restore();
}

TFrmFileRulesDlg::TFrmFileRulesDlg(QWidget* parent, const TFileSource& files) : QDialog(parent), FFiles(files) {
  setObjectName("FrmFileRulesDlg");
  setWindowTitle("客户端按照以下文件读取");
  setFont(ConsoleFont());
  setSizeGripEnabled(true);

  PageControl1 = new QTabWidget;
  PageControl1->setObjectName("PageControl1");
  MemoWzl = Memo(PageControl1, "MemoWzl", "Wzl");
  // Starts with zero rows and four columns; RefViewList sets one row per library.
  StringGridPak = new QTableWidget(0, 4);
  StringGridPak->setObjectName("StringGridPak");
  StringGridPak->setToolTip("每一个Jpk文件需要设置正确的读取密码，否则登录器无法正常读取该Jpk文件");
  StringGridPak->verticalHeader()->setVisible(false);
  // The delegate is parented to the table, so it is deleted with it, and only the status column
  // uses it.
  StringGridPak->setItemDelegateForColumn(kStatusColumn, new TStatusCellDelegate(StringGridPak));
  PageControl1->addTab(StringGridPak, "Jpk");
  MemoResources_Data = Memo(PageControl1, "MemoResources_Data", "Resources\\Data");
  MemoResources_Map = Memo(PageControl1, "MemoResources_Map", "Resources\\Map");
  MemoResources_Wav = Memo(PageControl1, "MemoResources_Wav", "Resources\\Wav");

  auto* panel = new QWidget;
  panel->setObjectName("Panel1");
  auto* panelLayout = new QHBoxLayout(panel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  ButtonLoadFile = new QPushButton("选择Varrow客户端自动读取");
  ButtonLoadFile->setObjectName("ButtonLoadFile");
  ButtonSave = new QPushButton("保存");
  ButtonSave->setObjectName("ButtonSave");
  auto* order = new QGroupBox("资源读取顺序");
  order->setObjectName("rgLoadResources");
  auto* orderLayout = new QVBoxLayout(order);
  // Radio buttons in one group box are auto-exclusive, so checking the first makes it the default.
  auto* first = new QRadioButton("Jpk→Wzl");
  first->setChecked(true);
  orderLayout->addWidget(first);
  orderLayout->addWidget(new QRadioButton("Jpk"));
  auto* rules = new QGroupBox("读取规则说明：");
  rules->setObjectName("grp1");
  QPalette red = rules->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  rules->setPalette(red);
  auto* rulesLayout = new QVBoxLayout(rules);
  auto* text = new QLabel(
      "1、当使用微端时，且读取规则列表中有Jpk，微端直接请求更新Jpk，而不再读 Wzl\n"
      "2、不使用微端时，读取按配置的规则进行");
  text->setObjectName("lbl1");
  rulesLayout->addWidget(text);
  // These three widgets are laid out but hidden; only the rules box shows, stretched across the
  // panel.
  for (QWidget* hidden :
       {static_cast<QWidget*>(ButtonLoadFile), static_cast<QWidget*>(ButtonSave), static_cast<QWidget*>(order)}) {
    panelLayout->addWidget(hidden);
    hidden->setVisible(false);
  }
  panelLayout->addWidget(rules, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1, 1);
  layout->addWidget(panel);
  resize(940, 480);

  connect(ButtonLoadFile, &QPushButton::clicked, this, &TFrmFileRulesDlg::ButtonLoadFileClick);
  connect(ButtonSave, &QPushButton::clicked, this, &TFrmFileRulesDlg::ButtonSaveClick);
}

void TFrmFileRulesDlg::Prepare() {
  // Empty folders fall back to the program folder and to a relative Resources folder before the
  // resources folder is passed to SetResDirs.
  if (SearchDir.empty()) SearchDir = g_MyDir;
  if (ResourcesDir.empty()) ResourcesDir = "Resources";
  SetResDirs(ResourcesDir);
  StringGridPak->setRowCount(0);
  StringGridPak->setHorizontalHeaderLabels({"序号", "文件", "密码", "状态"});
  for (int c = 0; c < 4; ++c) StringGridPak->setColumnWidth(c, kColumnWidths[c]);
  RefViewList();
  PageControl1->setCurrentWidget(StringGridPak);
}

void TFrmFileRulesDlg::Open() {
  bool prepared = false;
  // prepared turns true only if Prepare returns normally; otherwise exec is skipped and the dialog
  // never shows.
  WithErrorBox(this, [this, &prepared] {
    Prepare();
    prepared = true;
  });
  if (prepared) exec();
}

void TFrmFileRulesDlg::RefViewList() {
  // The row count is set first so setItem can fill every row. Row i shows i counted from 0, the
  // name, the password and the checked status.
  StringGridPak->setRowCount(static_cast<int>(g_JpkList.Count()));
  for (size_t i = 0; i < g_JpkList.Count(); ++i) {
    const TNameValue& pair = g_JpkList[i];
    const QString cells[4] = {QString::number(i), QString::fromStdString(pair.Name),
                              QString::fromStdString(pair.Value), LibraryStatus(pair.Name, pair.Value, FFiles)};
    // setItem takes ownership of each new item and replaces whatever was in that cell.
    for (int c = 0; c < 4; ++c) StringGridPak->setItem(static_cast<int>(i), c, new QTableWidgetItem(cells[c]));
  }
  SetLines(MemoWzl, g_WzlList);
  SetLines(MemoResources_Map, g_MapList);
  SetLines(MemoResources_Wav, g_WavList);
}

void TFrmFileRulesDlg::ButtonLoadFileClick() {
  QString chosen = QString::fromStdString(SearchDir);
  // Cancelling the folder choice leaves SearchDir and the lists untouched.
  if (!SelectDirectory(this, "请选择Varrow根目录", chosen)) return;
  // Trailing separators are removed so the joins below give single separators; for example, root
  // /game/ becomes /game and then /game/Data/.
  SearchDir = WithoutTrailingSeparators(chosen).toStdString();
  {
    // The shared lists are emptied under the lock. Each SearchLib call takes the lock again for
    // its own folder.
    std::lock_guard hold(g_ConfigLock);
    g_JpkList.Clear();
    g_WzlList.clear();
    g_MapList.clear();
    g_WavList.clear();
  }
  // Fixed subfolders are scanned first and the five configured ones after, so list order follows
  // this scan order.
  for (const char* sub : {"/Data/", "/Map/", "/Wav/"}) SearchLib(SearchDir + sub);
  for (const std::string* dir : {&g_ResHumanDir, &g_ResWeaponDIr, &g_ResDataDir, &g_ResMapDir, &g_ResWavDir}) {
    SearchLib(SearchDir + "/" + *dir);
  }
  WithErrorBox(this, [this] { RefViewList(); });
}

void TFrmFileRulesDlg::SearchLib(const std::string& sLibsPath) {
  // Names are appended to sLibsPath as they are, so the path needs a trailing separator; the fixed
  // paths above have one.
  if (sLibsPath.empty()) return;
  std::vector<std::string> names = ListFiles(sLibsPath);
  std::sort(names.begin(), names.end());  // in name order, whatever order the directory keeps
  // The lock is taken after listing and sorting, so the file-system work happens outside it.
  std::lock_guard hold(g_ConfigLock);
  for (const std::string& name : names) {
    // The extension is compared in upper case, so .jpk and .Jpk match too; files with other
    // extensions are skipped.
    const std::string ext = UpperCaseAscii(ExtractFileExt(name));
    const std::string path = sLibsPath + name;
    if (ext == ".JPK") {
      // Each JPK found starts with the default password.
      g_JpkList.SetValue(path, g_sDefaultPassWord);
    } else if (ext == ".WZL") {
      g_WzlList.push_back(path);
    } else if (ext == ".MAP") {
      g_MapList.push_back(path);
    } else if (ext == ".WAV") {
      g_WavList.push_back(path);
    }
  }
}

void TFrmFileRulesDlg::ButtonSaveClick() {
  {
    std::lock_guard hold(g_ConfigLock);
    // g_sSearchDir is written under the same lock that guards the lists.
    g_sSearchDir = SearchDir;
  }
  // An exception from any save step shows an error and keeps the dialog open; steps that already
  // ran are not undone.
  try {
    SaveJpkList();
    for (TResourceList list : {TResourceList::Wzl, TResourceList::Map, TResourceList::Wav}) SaveLibList(LibListType(list));
    SaveConfig();
  } catch (const std::exception& e) {
    ShowErrorBox(this, QString::fromUtf8(e.what()));
    return;
  }
  accept();
}
