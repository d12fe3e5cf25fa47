// Small helpers shared by the tests of every subsystem.
#ifndef TESTS_TESTING_H
#define TESTS_TESTING_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace testing_support {

/// Sets (or, with nullptr, removes) a variable of this process's environment.
inline void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

/// A fresh folder under the system's temporary folder (or under base),
/// removed with its content.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::random_device device;
    for (;;) {
      path_ = base / ("vl-test-" + std::to_string(device()));
      std::error_code error;
      if (std::filesystem::create_directory(path_, error) || !std::filesystem::is_directory(base)) break;
    }
  }
  ~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /// The folder as the core writes paths: UTF-16 with "\" separators.
  std::u16string CorePath(std::string_view child = {}) const {
    std::filesystem::path full = child.empty() ? path_ : path_ / std::filesystem::path(std::string(child));
    std::u16string text = full.u16string();
    for (char16_t& c : text) {
      if (c == u'/') c = u'\\';
    }
    return text;
  }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// UTF-16LE bytes with a byte-order mark, for setup files and logs.
inline std::string Utf16LeWithBom(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

}  // namespace testing_support

#endif  // TESTS_TESTING_H
