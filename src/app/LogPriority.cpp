#include "app/LogPriority.h"

#include <array>
#include <string>

namespace {

enum class TMatch { Starts, Contains, Ends };

struct TPriorityRule {
  TMatch Match;
  std::string_view Text;
  TLogPriority Priority;
};

// The failure lines by their fixed parts; everything else is information.
constexpr std::array<TPriorityRule, 15> kRules{{
    {TMatch::Starts, "微端服务器启动异常！", TLogPriority::Error},       // the start failed
    {TMatch::Starts, "[Exception] ", TLogPriority::Error},                // a pass or a request failed
    {TMatch::Contains, " 加载失败: ", TLogPriority::Error},               // the file that failed a pass
    {TMatch::Starts, "未加载: ", TLogPriority::Warning},                  // a listed resource not served
    {TMatch::Ends, " Jpk密码不能为空！", TLogPriority::Warning},
    {TMatch::Ends, " Jpk文件不存在！", TLogPriority::Warning},
    {TMatch::Ends, " Wzl资源文件异常！", TLogPriority::Warning},
    {TMatch::Ends, " Jpk密码错误！", TLogPriority::Warning},
    {TMatch::Contains, " 资源文件已被修改", TLogPriority::Warning},       // a served library changed on disk
    {TMatch::Contains, " 资源文件已被替换", TLogPriority::Warning},
    {TMatch::Contains, " 资源文件被原地改写", TLogPriority::Warning},
    {TMatch::Starts, "工作日志写入失败", TLogPriority::Warning},
    {TMatch::Starts, "未找到 Config.ini", TLogPriority::Warning},
    {TMatch::Starts, "重新读取失败", TLogPriority::Warning},           // a file the operator edited
    {TMatch::Contains, ": that is the game port", TLogPriority::Error},  // a listener refused at start
}};

bool Matches(const TPriorityRule& rule, std::string_view text) {
  switch (rule.Match) {
    case TMatch::Starts:
      return text.substr(0, rule.Text.size()) == rule.Text;
    case TMatch::Contains:
      return text.find(rule.Text) != std::string_view::npos;
    case TMatch::Ends:
      return text.size() >= rule.Text.size() && text.substr(text.size() - rule.Text.size()) == rule.Text;
  }
  return false;
}

}  // namespace

TLogPriority OperatorLinePriority(std::string_view line) {
  if (!line.empty() && line.front() == '[') {
    const size_t end = line.find("] ");
    // "[yyyy/M/d H:mm:ss] ": a digit follows the bracket; "[Exception] " is text.
    if (end != std::string_view::npos && line.size() > 1 && line[1] >= '0' && line[1] <= '9') line.remove_prefix(end + 2);
  }
  for (const TPriorityRule& rule : kRules)
    if (Matches(rule, line)) return rule.Priority;
  return TLogPriority::Info;
}

std::string JournalLine(const std::string& line, bool journal) {
  const TLogPriority priority = OperatorLinePriority(line);
  if (!journal || priority == TLogPriority::Info) return line;
  return "<" + std::to_string(static_cast<int>(priority)) + ">" + line;
}
