/*
 * Checks how a load pass report becomes operator lines: one line for each entry that was not
 * stored or was stored only in part, in report order, then the count of stored entries.
 */
#include "app/LoadReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fills only the fields the report text reads; Error stays empty unless given, and an empty Error
// adds no text after the state.
TPassEntry Entry(const std::string& path, TEntryState state, TRefusal refusal = TRefusal::None,
                 const std::string& error = {}) {
  TPassEntry e;
  e.Path = path;
  e.State = state;
  e.Refusal = refusal;
  e.Error = error;
  return e;
}

TEST(NotLoadedLines, OneLinePerEntryNotStoredInTheFileRulesViewsWordsThenTheCount) {
  TPassReport report;
  // Ten entries, three of them Stored. The WrongPassword and NoPassword refusals come out with the
  // same words. An Unreadable entry adds its error after a colon only when it has one, so 0.map
  // and 1.map read differently.
  report.Entries = {Entry("/c/Data/A.jpk", TEntryState::Stored),
                    Entry("/c/Data/Items.jpk", TEntryState::Refused, TRefusal::WrongPassword),
                    Entry("/c/Data/Nopw.jpk", TEntryState::Refused, TRefusal::NoPassword),
                    Entry("/c/Data/Gone.jpk", TEntryState::Missing),
                    Entry("/c/Data/Readme.txt", TEntryState::Refused, TRefusal::NoLibrary),
                    Entry("/c/Map/0.map", TEntryState::Unreadable, TRefusal::None, "Cannot read file </c/Map/0.map>"),
                    Entry("/c/Map/1.map", TEntryState::Unreadable),
                    Entry("/c/Data/Hum.wzl", TEntryState::Refused, TRefusal::NoIndexFile),
                    Entry("/c/Data/Cut.jpk", TEntryState::Stored),
                    Entry("/c/Wav/1.wav", TEntryState::Stored)};
  report.Entries[0].ListedImages = report.Entries[0].HeldImages = 40;
  // Entry 8 is stored but holds only 120 of its 300 listed images, so it gets a partial-load line
  // with both numbers. Entry 0 holds all 40 of its images and gets no line.
  report.Entries[8].ListedImages = 300;
  report.Entries[8].HeldImages = 120;
  // The final count includes the partly loaded entry: 3 stored of 10 listed.
  EXPECT_EQ(NotLoadedLines(report), (std::vector<std::string>{
                                        "未加载: /c/Data/Items.jpk (密码错误)",
                                        "未加载: /c/Data/Nopw.jpk (密码错误)",
                                        "未加载: /c/Data/Gone.jpk (文件不存在)",
                                        "未加载: /c/Data/Readme.txt (不是资源库文件)",
                                        "未加载: /c/Map/0.map (无法读取: Cannot read file </c/Map/0.map>)",
                                        "未加载: /c/Map/1.map (无法读取)",
                                        "未加载: /c/Data/Hum.wzl (索引文件不存在)",
                                        "部分加载: /c/Data/Cut.jpk (索引超出文件末尾，只有 120/300 张图片可用)",
                                        "资源已加载 3/10"}));
  // An empty report still yields the count line, as 0/0.
  EXPECT_EQ(NotLoadedLines(TPassReport{}), std::vector<std::string>{"资源已加载 0/0"});
}

}  // namespace
