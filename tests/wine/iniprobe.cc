// iniprobe: prints what GetPrivateProfileStringW and GetPrivateProfileIntW
// answer, so that the native settings-file reader can be compared with them.
//
//   wine iniprobe.exe FILE SECTION KEY DEFAULT [CAPACITY [INT_DEFAULT]]
//   wine iniprobe.exe --batch QUERIES
//
// QUERIES is a UTF-8 file with one query per line, its fields separated by
// tabs in the order of the arguments above; empty lines are skipped. Within a
// field \uXXXX (four hex digits) stands for that UTF-16 unit (\u0009 for a
// tab); every other backslash is itself. CAPACITY (in characters, terminator
// included) defaults to 2600, INT_DEFAULT to 0.
// Arguments given on the command line are taken as they are.
//
// One line per query on standard output, in ASCII:
//   <characters copied>\t<value>\t<integer>
// where every character of the value outside printable ASCII, and the
// backslash, is written \uXXXX, and the integer is the signed result of
// GetPrivateProfileIntW with INT_DEFAULT.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Query {
  std::wstring file, section, key, defaultValue;
  DWORD capacity = 2600;
  int intDefault = 0;
};

bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

// \uXXXX (exactly four hex digits) is one UTF-16 unit; any other backslash
// stands for itself, so that Windows paths need no doubling.
std::wstring Unescape(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, L"\\u") == 0 && i + 5 < text.size() && IsHex(text[i + 2]) && IsHex(text[i + 3]) &&
        IsHex(text[i + 4]) && IsHex(text[i + 5])) {
      out.push_back(static_cast<wchar_t>(std::wcstoul(text.substr(i + 2, 4).c_str(), nullptr, 16)));
      i += 5;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string Escape(const wchar_t* text, size_t length) {
  std::string out;
  char code[8];
  for (size_t i = 0; i < length; ++i) {
    wchar_t c = text[i];
    if (c >= 0x20 && c < 0x7F && c != L'\\') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
      out += code;
    }
  }
  return out;
}

// fields: file, section, key, default, then optional capacity and int default.
bool QueryOf(const std::vector<std::wstring>& fields, Query* query) {
  if (fields.size() < 4 || fields.size() > 6) return false;
  query->file = fields[0];
  query->section = fields[1];
  query->key = fields[2];
  query->defaultValue = fields[3];
  if (fields.size() > 4) query->capacity = static_cast<DWORD>(std::wcstoul(fields[4].c_str(), nullptr, 10));
  if (fields.size() > 5) query->intDefault = static_cast<int>(std::wcstol(fields[5].c_str(), nullptr, 10));
  return query->capacity <= (1u << 20);
}

void Answer(const Query& query) {
  // Room for the terminator that a capacity of 0 would not leave.
  std::vector<wchar_t> buffer(query.capacity + 1, L'\0');
  DWORD copied = GetPrivateProfileStringW(query.section.c_str(), query.key.c_str(), query.defaultValue.c_str(),
                                          buffer.data(), query.capacity, query.file.c_str());
  UINT number = GetPrivateProfileIntW(query.section.c_str(), query.key.c_str(), query.intDefault, query.file.c_str());
  size_t shown = copied < buffer.size() ? copied : buffer.size() - 1;
  std::printf("%lu\t%s\t%d\n", static_cast<unsigned long>(copied), Escape(buffer.data(), shown).c_str(),
              static_cast<int>(number));
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::vector<std::wstring> SplitTabs(const std::wstring& line) {
  std::vector<std::wstring> fields(1);
  for (wchar_t c : line) {
    if (c == L'\t') fields.emplace_back();
    else fields.back().push_back(c);
  }
  for (std::wstring& field : fields) field = Unescape(field);
  return fields;
}

int RunBatch(const wchar_t* path) {
  FILE* file = _wfopen(path, L"rb");
  if (!file) {
    std::fprintf(stderr, "iniprobe: cannot open %ls\n", path);
    return 2;
  }
  std::string bytes;
  char block[4096];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
  std::fclose(file);

  size_t position = 0;
  while (position < bytes.size()) {
    size_t end = bytes.find('\n', position);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(position, end - position);
    position = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Query query;
    if (!QueryOf(SplitTabs(FromUtf8(line)), &query)) {
      std::fprintf(stderr, "iniprobe: bad query line: %s\n", line.c_str());
      return 2;
    }
    Answer(query);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc == 3 && std::wstring(argv[1]) == L"--batch") return RunBatch(argv[2]);
  Query query;
  std::vector<std::wstring> fields;
  for (int i = 1; i < argc; ++i) fields.push_back(argv[i]);
  if (!QueryOf(fields, &query)) {
    std::fputs("usage: iniprobe.exe FILE SECTION KEY DEFAULT [CAPACITY [INT_DEFAULT]]\n"
               "       iniprobe.exe --batch QUERIES\n",
               stderr);
    return 2;
  }
  Answer(query);
  return 0;
}
