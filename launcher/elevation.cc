#include "launcher/elevation.h"

#include <algorithm>
#include <vector>

namespace {

// The words of `text` between runs of blanks and tabs.
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  constexpr std::string_view blanks = " \t";
  for (size_t start = text.find_first_not_of(blanks); start != std::string_view::npos;) {
    const size_t end = text.find_first_of(blanks, start);
    words.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(blanks, end);
  }
  return words;
}

}  // namespace

Rights rightsOfToken(bool elevated, ElevationType type, bool accountControl) {
  if (elevated) return Rights::administrator;
  switch (type) {
    case ElevationType::limited:
      return Rights::elevatable;
    case ElevationType::unlinked:
      return accountControl ? Rights::elevatable : Rights::fixed;
    case ElevationType::full:
      break;  // a full token that is not elevated is none that Windows makes
  }
  return Rights::fixed;
}

bool isRelaunchMark(std::span<const std::string> arguments, std::string_view self) {
  if (arguments.size() == 1 && arguments[0] == self) return true;
  const std::vector<std::string_view> words = wordsOf(self);
  return !words.empty() && words.size() == arguments.size() &&
         std::equal(words.begin(), words.end(), arguments.begin());
}

WhenNotWritable whenNotWritable(Rights rights, bool relaunched) {
  if (rights == Rights::elevatable && !relaunched) return WhenNotWritable::relaunch;
  return WhenNotWritable::startAmbrelux;
}
