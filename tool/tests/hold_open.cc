// Opens a file for reading as the C runtime's fopen does, sharing reading and writing but not
// deletion, as Ambrelux does while it reads its update information; says "open" on standard
// output and holds the file until standard input ends.
//   hold_open FILE
#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: hold_open FILE\n", stderr);
    return 2;
  }
  std::FILE* file = _wfopen(argv[1], L"rb");
  if (!file) {
    std::perror("hold_open");
    return 1;
  }
  std::puts("open");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  std::fclose(file);
  return 0;
}
