/*
 * Holds an INI file as its lines in memory, read once when constructed (no file, no lines) and
 * written back only by UpdateFile. A lookup finds the first section header matching by ASCII
 * case-insensitive name, then the first key line before the next header. WriteString edits the
 * line list in place, so other lines and comments survive.
 */
#include "platform/IniFile.h"

#include "platform/AsciiText.h"
#include "platform/FileSystem.h"
#include "platform/TextFile.h"

namespace {

// Works on views: every look-up scans all lines, and a copy per line made that the file's cost.
bool IsSectionLine(std::string_view line, std::string_view* name) {
  const std::string_view t = TrimBlanks(line);
  // Text after the first "]" is ignored, so "[Main] ; note" names Main.
  if (t.size() < 2 || t.front() != '[') return false;
  const size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  *name = TrimBlanks(t.substr(1, close - 1));
  return true;
}

}  // namespace

TIniFile::TIniFile(std::string path) : FPath(std::move(path)) {
  if (FileExists(FPath)) FLines = ReadTextLines(FPath);
}

int TIniFile::FindSection(const std::string& section) const {
  std::string_view name;
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (IsSectionLine(FLines[i], &name) && SameTextAscii(name, section)) return static_cast<int>(i);
  }
  return -1;
}

int TIniFile::FindKey(int sectionLine, const std::string& key, int* end) const {
  std::string_view name;
  int found = -1;
  *end = sectionLine + 1;
  for (size_t i = static_cast<size_t>(sectionLine) + 1; i < FLines.size(); ++i) {
    const std::string_view line = FLines[i];
    if (IsSectionLine(line, &name)) break;
    if (!TrimBlanks(line).empty()) *end = static_cast<int>(i) + 1;
    const size_t eq = line.find('=');
    // Only the first matching key counts; a later duplicate is never read or replaced.
    if (found < 0 && eq != std::string_view::npos && SameTextAscii(TrimBlanks(line.substr(0, eq)), key)) {
      found = static_cast<int>(i);
    }
  }
  return found;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  int s = FindSection(section);
  if (s < 0) return def;
  int end = 0;
  int k = FindKey(s, key, &end);
  if (k < 0) return def;
  const std::string_view line = FLines[static_cast<size_t>(k)];
  // Everything after the first "=" is the value, so "a = b=c" reads "b=c".
  return std::string(TrimBlanks(line.substr(line.find('=') + 1)));
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  int s = FindSection(section);
  int end = 0;
  return s >= 0 && FindKey(s, key, &end) >= 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  const std::string entry = key + "=" + value;
  int s = FindSection(section);
  if (s < 0) {
    // A new section goes last, after one blank line unless the file already ends blank.
    if (!FLines.empty() && !TrimBlanks(FLines.back()).empty()) FLines.emplace_back();
    FLines.push_back("[" + section + "]");
    FLines.push_back(entry);
    return;
  }
  int end = 0;
  int k = FindKey(s, key, &end);
  if (k >= 0) {
    FLines[static_cast<size_t>(k)] = entry;
  } else {
    FLines.insert(FLines.begin() + end, entry);
  }
}

void TIniFile::UpdateFile() const { WriteTextLines(FPath, FLines); }
