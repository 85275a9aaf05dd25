// Ambrelux-Tool: prints one fact about a video or an animated image, or downloads the
// update information, as the operation word in its second argument says.
#include <iostream>
#include <string>
#include <vector>

#include "tool.h"

#ifdef _WIN32
#include "base/utf8.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8FromWide(argv[i]));
  return runTool(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return runTool(args, std::cout, std::cerr);
}
#endif
