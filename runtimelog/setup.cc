// The runtime-log setup record: reading "logsetup_w.properties", filling the
// defaults, deriving flags and the log path, and the "-Lfn" override.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "runtimelog/runtimelog.h"
#include "settings/settings.h"

namespace runtimelog {
namespace {

constexpr std::u16string_view kSetupFileName = u"\\logsetup_w.properties";
constexpr size_t kMaxKeyLength = 49;
// The file is read in chunks of this many code units at most; a chunk also
// ends after a line feed.
constexpr size_t kChunkUnits = 254;
constexpr int32_t kDefaultRetryCount = 200;
constexpr int32_t kMaxRetryCount = 10000;
constexpr size_t kUnlimited = 0;

// Module words, their key areas and default log names, in block order.
struct ModuleNames {
  std::u16string_view word;
  std::u16string_view activeKey;
  std::u16string_view errActiveKey;
  std::u16string_view outFileKey;
  std::u16string_view defaultLog;
};
constexpr std::array<ModuleNames, kModuleBlockCount> kModules = {{
    {u"Dovra", u"runtime.dovra.active", u"runtime.dovra.erractive", u"runtime.dovra.outfile", u"dovra.log"},
    {u"Gemlo", u"runtime.gemlo.active", u"runtime.gemlo.erractive", u"runtime.gemlo.outfile", u"gemlo.log"},
    {u"Nimbo", u"runtime.nimbo.active", u"runtime.nimbo.erractive", u"runtime.nimbo.outfile", u"nimbo.log"},
    {u"Kelvo", u"runtime.kelvo.active", u"runtime.kelvo.erractive", u"runtime.kelvo.outfile", u"kelvo.log"},
    {u"Tarsi", u"runtime.tarsi.active", u"runtime.tarsi.erractive", u"runtime.tarsi.outfile", u"tarsi.log"},
    {u"Ulmet", u"runtime.ulmet.active", u"runtime.ulmet.erractive", u"runtime.ulmet.outfile", u"ulmet.log"},
}};

// One key of the setup file: the field it fills and the field's capacity in
// characters with terminator (kUnlimited for owned texts).
struct KeyEntry {
  std::u16string_view key;
  std::u16string* field;
  size_t capacity;
};
constexpr size_t kKeyCount = 12 + 3 * kModuleBlockCount;

std::array<KeyEntry, kKeyCount> KeyTable(RuntimeLogSettings& s) {
  std::array<KeyEntry, kKeyCount> table = {{
      {u"runtime.output.errcodeonly", &s.errCodeOnly, 2},
      {u"runtime.rotate.active", &s.rotateActiveText, 2},
      {u"runtime.rotate.rule.dateflg", &s.dateRuleText, 2},
      {u"runtime.rotate.rule.datetype", &s.dateTypeText, 2},
      {u"runtime.rotate.rule.sizeflg", &s.sizeRuleText, 2},
      {u"runtime.rotate.rule.size", &s.sizeText, 3},
      {u"runtime.rotate.times", &s.keepCountText, 3},
      {u"runtime.rotate.name.description", &s.nameDescription, 12},
      {u"runtime.rotate.name.position", &s.namePositionText, 2},
      {u"runtime.output.dir", &s.outputDir, kUnlimited},
      {u"runtime.rotate.dir", &s.rotateDir, kUnlimited},
      {u"runtime.output.retrycount", &s.retryCountText, 6},
  }};
  size_t next = 12;
  for (size_t i = 0; i < kModuleBlockCount; ++i) {
    table[next++] = {kModules[i].activeKey, &s.modules[i].active, 2};
    table[next++] = {kModules[i].errActiveKey, &s.modules[i].errActive, 2};
    table[next++] = {kModules[i].outFileKey, &s.modules[i].outFile, kUnlimited};
  }
  return table;
}

bool Fits(std::u16string_view value, size_t capacity) { return capacity == kUnlimited || value.size() < capacity; }

// A line's fate and, for a known key, its field's capacity.
struct LineOutcome {
  SetupLineFate fate;
  size_t capacity = kUnlimited;
};

LineOutcome ApplySetupLine(std::u16string_view line, const std::array<KeyEntry, kKeyCount>& table) {
  size_t equals = line.find(u'=');
  // A line without "=" or with an empty or over-long key matches no entry.
  if (line.empty()) return {SetupLineFate::Empty};
  if (equals == std::u16string_view::npos) return {SetupLineFate::NoEquals};
  if (equals == 0) return {SetupLineFate::EmptyKey};
  if (equals > kMaxKeyLength) return {SetupLineFate::KeyTooLong};
  std::u16string_view key = line.substr(0, equals);
  std::u16string_view value = line.substr(equals + 1);
  for (const KeyEntry& entry : table) {
    if (key != entry.key) continue;
    if (!Fits(value, entry.capacity)) return {SetupLineFate::ValueTooLong, entry.capacity};
    entry.field->assign(value);
    return {SetupLineFate::Applied, entry.capacity};
  }
  return {SetupLineFate::UnknownKey};
}

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A setup text "on" switch is exactly "1".
int32_t IsOn(std::u16string_view text) { return text == u"1" ? 1 : 0; }

void DeriveRotationValues(RuntimeLogSettings& s) {
  s.rotateActive = IsOn(s.rotateActiveText);
  s.sizeRule = IsOn(s.sizeRuleText);
  if (s.sizeRule) s.sizeThresholdMiB = TextToInt(s.sizeText);
  s.dateRule = IsOn(s.dateRuleText);
  if (s.dateRule) {
    if (s.dateTypeText == u"0") s.dateType = 0;
    if (s.dateTypeText == u"1") s.dateType = 1;
    if (s.dateTypeText == u"2") s.dateType = 2;
  }
}

// The setup file's text while HoldSetupFile is in force; read at the first
// load. A process runs one launcher run on one thread.
struct SetupHold {
  bool active = false;
  bool read = false;
  std::optional<std::u16string> text;
};
SetupHold gHold;

std::optional<std::u16string> SetupText() {
  if (gHold.active && gHold.read) return gHold.text;
  std::optional<std::u16string> text = ReadUtf16TextFile(LocateLogSetupFile());
  if (gHold.active) gHold = SetupHold{true, true, text};
  return text;
}

void SelectRunningModule(RuntimeLogSettings& s) {
  for (size_t i = 0; i < kModuleBlockCount; ++i) {
    if (s.moduleWord != kModules[i].word) continue;
    s.moduleActive = IsOn(s.modules[i].active);
    s.logPath = JoinPath(s.outputDir, s.modules[i].outFile);
  }
}

}  // namespace

int32_t TextToInt(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // The magnitude is held in 64 bits and capped at 2^31, so the lowest value
  // fits and a text beyond the 32-bit range saturates.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - u'0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(magnitude >= kLimit ? kLimit - 1 : magnitude);
}

std::u16string LocateLogSetupFile() {
  std::u16string path = settings::ReadSettingString(u"Common", u"Logsetup", u"");
  if (path.empty()) path = settings::GetPrivateDir() + std::u16string(kSetupFileName);
  return path;
}

std::u16string SetupTextFromBytes(std::string_view bytes) {
  std::u16string text;
  if (bytes.size() <= 2) return text;
  // The first two bytes, the place of the byte-order mark, are not examined.
  bytes.remove_prefix(2);
  size_t unitCount = bytes.size() / 2;  // an odd last byte is no code unit
  text.resize(unitCount);
  size_t kept = 0;
  size_t chunkLength = 0;
  bool chunkCut = false;
  for (size_t i = 0; i < unitCount; ++i) {
    char16_t unit = Utf16LeUnitAt(bytes, i);
    // Chunks are appended as zero-terminated texts: a zero unit drops the
    // rest of its chunk.
    if (unit == 0) chunkCut = true;
    if (!chunkCut) text[kept++] = unit;
    ++chunkLength;
    if (unit == u'\n' || chunkLength == kChunkUnits) {
      chunkLength = 0;
      chunkCut = false;
    }
  }
  text.resize(kept);
  return text;
}

std::optional<std::u16string> ReadUtf16TextFile(std::u16string_view path) {
  std::optional<std::string> bytes = platform::ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  return SetupTextFromBytes(*bytes);
}

SetupLineFate ParseSetupLine(std::u16string_view line, RuntimeLogSettings& settings) {
  return ApplySetupLine(line, KeyTable(settings)).fate;
}

void ParseSetupText(std::u16string_view text, RuntimeLogSettings& settings) {
  // One key table for all lines of the text.
  const std::array<KeyEntry, kKeyCount> table = KeyTable(settings);
  size_t lineStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    ApplySetupLine(text.substr(lineStart, i - lineStart), table);
    lineStart = i + 1;
  }
  // Text after the last line break is not parsed.
}

std::vector<SetupLineReport> ReportSetupText(std::u16string_view text) {
  RuntimeLogSettings scratch;
  const std::array<KeyEntry, kKeyCount> table = KeyTable(scratch);
  std::vector<SetupLineReport> reports;
  std::array<size_t, kKeyCount> lastApplied{};  // report index + 1 per key
  size_t lineStart = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    bool atEnd = i == text.size();
    if (!atEnd && text[i] != u'\r' && text[i] != u'\n') continue;
    // The load sees an empty line between CR and LF; an editor sees none.
    if (!atEnd && text[i] == u'\n' && i > 0 && text[i - 1] == u'\r' && lineStart == i) {
      lineStart = i + 1;
      continue;
    }
    if (atEnd && lineStart == text.size()) break;
    std::u16string_view line = text.substr(lineStart, i - lineStart);
    SetupLineReport report{reports.size() + 1, std::u16string(line)};
    LineOutcome outcome = atEnd ? LineOutcome{SetupLineFate::Unterminated} : ApplySetupLine(line, table);
    report.fate = outcome.fate;
    if (outcome.fate == SetupLineFate::ValueTooLong) report.longestValue = outcome.capacity - 1;
    if (outcome.fate == SetupLineFate::Applied) {
      size_t key = 0;
      while (table[key].key != line.substr(0, line.find(u'='))) ++key;
      if (lastApplied[key] != 0) reports[lastApplied[key] - 1].replacedBy = report.lineNumber;
      lastApplied[key] = reports.size() + 1;
    }
    reports.push_back(std::move(report));
    lineStart = i + 1;
  }
  return reports;
}

int LoadRuntimeLogSetup(RuntimeLogSettings& settings) {
  std::optional<std::u16string> text = SetupText();
  if (!text) return 0;
  ParseSetupText(*text, settings);
  return 1;
}

void FinaliseRuntimeLogSettings(RuntimeLogSettings& settings) {
  // Held as texts, so a long base folder is kept whole rather than cut.
  std::u16string defaultFolder = JoinPath(settings::GetLogBaseDir(), u"log");
  if (settings.outputDir.empty()) settings.outputDir = defaultFolder;
  if (settings.rotateDir.empty()) settings.rotateDir = defaultFolder;
  for (size_t i = 0; i < kModuleBlockCount; ++i) {
    if (settings.modules[i].outFile.empty()) settings.modules[i].outFile = kModules[i].defaultLog;
  }
  settings.startTime = platform::CurrentTime().seconds;
  DeriveRotationValues(settings);
  SelectRunningModule(settings);
  // logSizeMiB is left to the rotation, which measures the log under its
  // lock when the size rule asks for it: no user reads a size taken here.
  if (settings.namePositionText == u"0") settings.namePosition = 0;
  if (settings.namePositionText == u"1") settings.namePosition = 1;
  if (!settings.retryCountText.empty()) {
    settings.retryCount = TextToInt(settings.retryCountText);
    if (settings.retryCount < 1 || settings.retryCount > kMaxRetryCount) settings.retryCount = kDefaultRetryCount;
  }
}

void ApplyLogNameOverride(RuntimeLogSettings& settings, std::u16string_view value) {
  if (value.empty()) return;
  if (value.find_first_of(u"\\/") == std::u16string_view::npos) {
    settings.logPath = JoinPath(settings.outputDir, value);
    return;
  }
  settings.outputDir = PathDirPart(value);
  settings.logPath = settings.outputDir;
  if (settings.logPath.empty() || settings.logPath.back() != u'\\') settings.logPath += u'\\';
  settings.logPath += PathFileName(value);
}

void HoldSetupFile() { gHold = SetupHold{true, false, std::nullopt}; }

void ReleaseSetupFile() { gHold = SetupHold{}; }

}  // namespace runtimelog
