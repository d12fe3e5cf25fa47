// The setup file as a whole, bytes in and record out: the bytes are read as
// the file reader reads them (mark skipped, chunks of 254 units that end
// after a line feed, a zero unit dropping the rest of its chunk), the lines
// are parsed into a fresh record, and the record must equal the one a plain
// reading of the key table gives (last accepted line wins, values longer than
// their field refused, text after the last line break ignored). Every
// accepted inline value is shorter than its capacity.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "runtimelog/runtimelog.h"

namespace {

using runtimelog::RuntimeLogSettings;

using fuzz_support::Require;
// The file's text read chunk by chunk, each chunk appended up to its first
// zero unit.
std::u16string ReferenceText(std::string_view bytes) {
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  std::u16string text;
  size_t position = 0;
  while (position < units.size()) {
    size_t length = std::min<size_t>(254, units.size() - position);
    size_t lineFeed = units.find(u'\n', position);
    if (lineFeed != std::u16string::npos && lineFeed < position + length) length = lineFeed - position + 1;
    std::u16string_view chunk = std::u16string_view(units).substr(position, length);
    text += chunk.substr(0, chunk.find(u'\0'));
    position += length;
  }
  return text;
}

// Capacity with terminator; 0 takes any length.
const std::map<std::u16string, size_t>& KeyCapacities() {
  static const std::map<std::u16string, size_t> capacities = {
      {u"runtime.output.errcodeonly", 2}, {u"runtime.rotate.active", 2},
      {u"runtime.rotate.rule.dateflg", 2}, {u"runtime.rotate.rule.datetype", 2},
      {u"runtime.rotate.rule.sizeflg", 2}, {u"runtime.rotate.rule.size", 3},
      {u"runtime.rotate.times", 3},        {u"runtime.rotate.name.description", 12},
      {u"runtime.rotate.name.position", 2}, {u"runtime.output.dir", 0},
      {u"runtime.rotate.dir", 0},          {u"runtime.output.retrycount", 6},
      {u"runtime.dovra.active", 2},        {u"runtime.dovra.erractive", 2},
      {u"runtime.dovra.outfile", 0},       {u"runtime.gemlo.active", 2},
      {u"runtime.gemlo.erractive", 2},     {u"runtime.gemlo.outfile", 0},
      {u"runtime.nimbo.active", 2},        {u"runtime.nimbo.erractive", 2},
      {u"runtime.nimbo.outfile", 0},       {u"runtime.kelvo.active", 2},
      {u"runtime.kelvo.erractive", 2},     {u"runtime.kelvo.outfile", 0},
      {u"runtime.tarsi.active", 2},        {u"runtime.tarsi.erractive", 2},
      {u"runtime.tarsi.outfile", 0},       {u"runtime.ulmet.active", 2},
      {u"runtime.ulmet.erractive", 2},     {u"runtime.ulmet.outfile", 0},
  };
  return capacities;
}

// Key -> last accepted value, from the complete lines of the text.
std::map<std::u16string, std::u16string> ReferenceValues(std::u16string_view text) {
  std::map<std::u16string, std::u16string> values;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    std::u16string_view line = text.substr(start, i - start);
    start = i + 1;
    size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos) continue;
    auto entry = KeyCapacities().find(std::u16string(line.substr(0, equals)));
    if (entry == KeyCapacities().end()) continue;
    std::u16string_view value = line.substr(equals + 1);
    if (entry->second == 0 || value.size() < entry->second) values[entry->first] = std::u16string(value);
  }
  return values;
}

std::map<std::u16string, const std::u16string*> RecordFields(const RuntimeLogSettings& s) {
  std::map<std::u16string, const std::u16string*> fields = {
      {u"runtime.output.errcodeonly", &s.errCodeOnly},  {u"runtime.rotate.active", &s.rotateActiveText},
      {u"runtime.rotate.rule.dateflg", &s.dateRuleText}, {u"runtime.rotate.rule.datetype", &s.dateTypeText},
      {u"runtime.rotate.rule.sizeflg", &s.sizeRuleText}, {u"runtime.rotate.rule.size", &s.sizeText},
      {u"runtime.rotate.times", &s.keepCountText},       {u"runtime.rotate.name.description", &s.nameDescription},
      {u"runtime.rotate.name.position", &s.namePositionText}, {u"runtime.output.dir", &s.outputDir},
      {u"runtime.rotate.dir", &s.rotateDir},              {u"runtime.output.retrycount", &s.retryCountText},
  };
  const char16_t* words[] = {u"dovra", u"gemlo", u"nimbo", u"kelvo", u"tarsi", u"ulmet"};
  for (int i = 0; i < runtimelog::kModuleBlockCount; ++i) {
    std::u16string area = std::u16string(u"runtime.") + words[i];
    fields[area + u".active"] = &s.modules[i].active;
    fields[area + u".erractive"] = &s.modules[i].errActive;
    fields[area + u".outfile"] = &s.modules[i].outFile;
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string text = runtimelog::SetupTextFromBytes(bytes);
  Require(text == ReferenceText(bytes));
  Require(text.find(u'\0') == std::u16string::npos);

  RuntimeLogSettings record;
  runtimelog::ParseSetupText(text, record);

  const std::map<std::u16string, std::u16string> expected = ReferenceValues(text);
  for (const auto& [key, field] : RecordFields(record)) {
    auto value = expected.find(key);
    Require(*field == (value == expected.end() ? std::u16string() : value->second));
    size_t capacity = KeyCapacities().at(key);
    Require(capacity == 0 || field->size() < capacity);
    Require(field->find_first_of(u"\r\n") == std::u16string::npos);
  }
  // Parsing does not touch what only the caller and finalisation set.
  Require(record.moduleWord.empty() && record.logPath.empty() && record.startTime == 0);
  Require(record.retryCount == 200 && record.sizeThresholdMiB == 10 && record.moduleActive == 0);

  // The integer reading of the numeric texts takes anything the file gives.
  runtimelog::TextToInt(record.sizeText);
  runtimelog::TextToInt(record.keepCountText);
  runtimelog::TextToInt(record.retryCountText);
  return 0;
}
