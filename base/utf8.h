#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Both programs keep all text as UTF-8; files are opened through std::filesystem::path, which
// holds the wide form on Windows, so that every path reaches the system unchanged.
inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32
// Windows' wide text (UTF-16) and UTF-8. Never fail: what is no valid text in one (a lone
// surrogate, a stray byte) becomes U+FFFD in the other.
std::string utf8FromWide(std::wstring_view text);
std::wstring wideFromUtf8(std::string_view text);
#endif
