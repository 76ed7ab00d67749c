/*
 * Checks the priority given to each line as it leaves the operator log queue, and the journal form
 * built from that priority. A failed start, an exception, a failed load and a listener clash with
 * the game port are errors. Refused, missing or changed resources, a failed work log, a missing
 * Config.ini and a failed reread are warnings. Status lines are information.
 */
#include "app/LogPriority.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The lines the program logs, as they come out of the queue, and the priority the journal gets.
TEST(LogPriority, FailuresAreErrorsOrWarningsAndTheRestInformation) {
  // Each case is a whole queued line, with the "[date time] " prefix that MainOutMessage adds.
  struct TCase {
    std::string Line;
    TLogPriority Priority;
  };
  // The last group shows that words matching a failure inside a key or path do not make the line a
  // failure. An empty line and a lone bracket, which have no prefix to skip, fall back to Info.
  const std::vector<TCase> cases = {
      {"[2026/12/11 9:05:01] 微端服务器启动异常！[port 8800: Address already in use]", TLogPriority::Error},
      {"[2026/12/11 9:05:01] [Exception] TGameLib::Execute Error ", TLogPriority::Error},
      {"[2026/12/11 9:05:01] /srv/client/Map/0.map 加载失败: Permission denied", TLogPriority::Error},
      {"[2026/12/11 9:05:01] [Exception] TNuvoHttpServer::Process /wclientdat/x EInOutError", TLogPriority::Error},
      {"[2026/12/11 9:05:01] 未加载: /srv/client/Data/Hum.wzl (文件不存在)", TLogPriority::Warning},
      {"[2026/12/11 9:05:01] \\data\\items.jpk Jpk密码错误！", TLogPriority::Warning},
      {"[2026/12/11 9:05:01] \\data\\items.jpk Jpk密码不能为空！", TLogPriority::Warning},
      {"[2026/12/11 9:05:01] \\data\\items.jpk Jpk文件不存在！", TLogPriority::Warning},
      {"[2026/12/11 9:05:01] \\data\\hum.wzl Wzl资源文件异常！", TLogPriority::Warning},
      {"[2026/12/11 9:05:01] \\data\\hum.wzl 资源文件已被修改，请重新加载微端资源！", TLogPriority::Warning},
      {"[2026/12/11 9:05:01] \\data\\hum.wzl 资源文件已被替换：新文件等待重新加载微端资源，在此之前仍按原文件回答",
       TLogPriority::Warning},
      {"[2026/12/11 9:05:01] \\data\\hum.wzl 资源文件被原地改写：该资源停止回答，直到重新加载微端资源；安全的做法是写入新文件，再改名覆盖原文件",
       TLogPriority::Warning},
      {"[2026/12/11 9:05:01] 工作日志写入失败，拒绝的请求照常回答：No space left on device", TLogPriority::Warning},
      {"[2026/12/11 9:05:01] 未找到 Config.ini，使用默认设置", TLogPriority::Warning},
      {"[2026/12/11 9:05:01] 重新读取失败，沿用内存中的内容: Cannot open file ./WzlList.txt: Permission denied",
       TLogPriority::Warning},
      {"[2026/12/11 9:05:01] metrics 127.0.0.1:8800: that is the game port (Port in Config.ini); give the listener "
       "another port",
       TLogPriority::Error},
      {"[2026/12/11 9:05:01] 微端服务器启动完毕！[8800]", TLogPriority::Info},
      {"[2026/12/11 9:05:01] 微端部署地址: http://127.0.0.1:8800/wclientdat/", TLogPriority::Info},
      {"[2026/12/11 9:05:01] 资源已加载 3/3", TLogPriority::Info},
      {"[2026/12/11 9:05:01] 请求: 10/错误：2/每秒发出: 2.00 KB/总发出: 1.00 MB", TLogPriority::Info},
      {"[2026/12/11 9:05:01] 微端服务器已停止..", TLogPriority::Info},
      // A key or path that merely holds a failure's words is no failure.
      {"[2026/12/11 9:05:01] 准备加载 Wzl 资源 [1]", TLogPriority::Info},
      {"[2026/12/11 9:05:01] \\data\\未加载: .wzl [1/3]", TLogPriority::Info},
      {"", TLogPriority::Info},
      {"[", TLogPriority::Info},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(OperatorLinePriority(c.Line), c.Priority) << c.Line;
    const std::string out = JournalLine(c.Line, true);
    // An Info line goes to the journal bare. Any other line gets the integer value of its
    // TLogPriority in angle brackets, and the text after that prefix is untouched.
    const std::string prefix = c.Priority == TLogPriority::Info ? "" : "<" + std::to_string(int(c.Priority)) + ">";
    EXPECT_EQ(out, prefix + c.Line) << "the text itself unchanged";
    // With false, the line comes back unchanged whatever its priority.
    EXPECT_EQ(JournalLine(c.Line, false), c.Line) << "no prefix outside the journal";
  }
}

}  // namespace
