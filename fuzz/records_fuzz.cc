// The record-line parser against the writer's own formatter, both ways. A
// line the parser takes is exactly what FormatLogRecord writes for the
// fields it read (nothing the writer never writes counts as a record, and
// no two lines read as the same one), with every field a view into the
// line. And fields the writer formats read back as themselves.
//
// The first byte chooses: bit 0, the rest as one unit per byte or as
// UTF-16LE pairs; bit 1, also build fields from those units and format them;
// bits 2 to 5, the length of that job identifier.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "runtimelog/records.h"
#include "runtimelog/runtimelog.h"

namespace {

using fuzz_support::Require;
using runtimelog::ParsedRecord;

bool Within(std::u16string_view part, std::u16string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void CheckTakenLine(std::u16string_view line) {
  std::optional<ParsedRecord> record = runtimelog::ParseRecordLine(line);
  if (!record) return;
  for (std::u16string_view field :
       {record->timestamp, record->jobId, record->programCode, record->code, record->commandLine}) {
    Require(Within(field, line));
  }
  Require(record->timestamp.size() == runtimelog::kTimestampLength);
  Require(record->recordClass == runtimelog::RecordClassOf(record->number));
  Require(record->category == runtimelog::RecordCategory(record->number));
  Require(record->number >= 0 && record->number <= 2147483648);
  const std::u16string again = runtimelog::FormatLogRecord(record->timestamp, record->jobId, record->programCode,
                                                           record->detail, record->number, record->commandLine);
  Require(again.size() == line.size() + 2 && again.compare(0, line.size(), line) == 0);
}

// Fields made of the units, formatted, must read back as themselves.
void CheckFormattedFields(std::u16string_view units, size_t jobLength) {
  if (units.size() < runtimelog::kTimestampLength + 10) return;
  std::u16string timestamp(u"0000/00/00,00:00:00.000");
  for (size_t i = 0; i < timestamp.size(); ++i) {
    if (timestamp[i] == u'0') timestamp[i] = static_cast<char16_t>(u'0' + units[i] % 10);
  }
  units.remove_prefix(timestamp.size());
  // The writer's job identifiers hold no comma: the field ends at the first.
  std::u16string jobId;
  for (char16_t unit : units.substr(0, jobLength)) {
    if (unit != u',') jobId += unit;
  }
  units.remove_prefix(std::min(jobLength, units.size()));
  if (units.size() < 10) return;
  std::u16string programCode{static_cast<char16_t>(u'A' + units[0] % 26), static_cast<char16_t>(u'A' + units[1] % 26)};
  uint32_t detailBits = static_cast<uint32_t>(units[2]) << 16 | units[3];
  int32_t detail = static_cast<int32_t>(detailBits);
  uint32_t code = static_cast<uint32_t>(units[4]) << 16 | units[5];
  // The magnitude of a 32-bit code, as the writer takes it.
  int64_t number = static_cast<int32_t>(code) < 0 ? -static_cast<int64_t>(static_cast<int32_t>(code)) : code;
  std::u16string_view commandLine = units.substr(6);
  std::u16string line = runtimelog::FormatLogRecord(timestamp, jobId, programCode, detail, number, commandLine);
  Require(line.size() >= 2 && line.substr(line.size() - 2) == u"\r\n");
  line.resize(line.size() - 2);
  std::optional<ParsedRecord> record = runtimelog::ParseRecordLine(line);
  Require(record.has_value());
  Require(record->timestamp == timestamp && record->jobId == jobId && record->programCode == programCode);
  Require(record->detail == detail && record->number == number && record->commandLine == commandLine);
  Require(record->recordClass == runtimelog::RecordClassOf(number));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::u16string units = fuzz_support::Units(data + 1, size - 1, (mode & 1) == 0);
  CheckTakenLine(units);
  if (mode & 2) CheckFormattedFields(units, (mode >> 2) & 15);
  return 0;
}
