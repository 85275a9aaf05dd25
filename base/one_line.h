#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// `text` for a report that stays one line: a control character, such as a line break in a
// file's name, shows as "\xHH".
inline std::string oneLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      line += escaped;
    } else {
      line += c;
    }
  }
  return line;
}
