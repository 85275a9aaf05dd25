#include "tool/update/content_length.h"

#include <optional>

namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool isNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool contentLengthsAgree(std::span<const std::string_view> values) {
  std::optional<std::string_view> length;
  for (std::string_view value : values) {
    for (;;) {
      const size_t comma = value.find(',');
      std::string_view item = trimmed(value.substr(0, comma));
      // Leading zeros name the same number.
      while (item.size() > 1 && item.front() == '0') item.remove_prefix(1);
      if (!isNumber(item) || (length && item != *length)) return false;
      length = item;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return true;
}
