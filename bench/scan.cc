// `scan N NAME` makes the launcher's process-name scan for NAME N times, as its appearance
// wait does, and prints how many of them found no such process.
#include <cstdio>
#include <cstdlib>

#include "launcher/probes.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: scan N NAME\n", stderr);
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  long absent = 0;
  for (long i = 0; i < count; ++i) absent += judgeprocess(argv[2]) ? 1 : 0;
  std::printf("%ld\n", absent);
  return 0;
}
