/*
 * Turns a pass report into operator lines: a reason per entry not stored, a partial-load line per
 * stored library holding fewer images than its index lists, and a closing count.
 */
#include "app/LoadReport.h"

std::string NotLoadedReason(const TPassEntry& entry) {
  switch (entry.State) {
    case TEntryState::Stored: return {};
    case TEntryState::Missing: return "文件不存在";
    case TEntryState::Refused:
      switch (entry.Refusal) {
        case TRefusal::NoLibrary: return "不是资源库文件";
        case TRefusal::WrongPassword:
        case TRefusal::NoPassword: return "密码错误";  // the view opens it and the password fails
        case TRefusal::NoIndexFile: return "索引文件不存在";
        case TRefusal::None: break;
      }
      break;
    case TEntryState::Unreadable: break;
  }
  // Unreadable entries and refusals with no reason end here; the entry's error is appended when it
  // has one.
  return entry.Error.empty() ? "无法读取" : "无法读取: " + entry.Error;
}

std::vector<std::string> NotLoadedLines(const TPassReport& report) {
  std::vector<std::string> lines;
  for (const TPassEntry& e : report.Entries) {
    if (e.State != TEntryState::Stored) lines.push_back("未加载: " + e.Path + " (" + NotLoadedReason(e) + ")");
    if (e.State == TEntryState::Stored && e.HeldImages < e.ListedImages)
      lines.push_back("部分加载: " + e.Path + " (索引超出文件末尾，只有 " + std::to_string(e.HeldImages) + "/" +
                      std::to_string(e.ListedImages) + " 张图片可用)");
  }
  // Always pushed last, so CheckDeployment can take lines.back() as the count and the headless
  // program logs it after the per-entry lines.
  lines.push_back("资源已加载 " + std::to_string(report.Count(TEntryState::Stored)) + "/" +
                  std::to_string(report.Entries.size()));
  return lines;
}
