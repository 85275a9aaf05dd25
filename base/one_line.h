#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// `text` for a report that stays one line: a control character, such as a line break in a
// file's name, shows as "\xHH". A C1 control (U+0080 to U+009F, in UTF-8 0xC2 and 0x80 to
// 0x9F), which a terminal may take as a command, shows so too, as "\x80" to "\x9f".
inline std::string oneLine(std::string_view text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xc2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (c1) byte = static_cast<unsigned char>(text[++i]);
    if (byte < 0x20 || byte == 0x7f || c1) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      line += escaped;
    } else {
      line += text[i];
    }
  }
  return line;
}
