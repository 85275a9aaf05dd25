// A stand-in for the module "ambrelux-video" that opens no video: the file's first line is the
// value ("13.5", "nan"), and a line "fail:TEXT" fails with the message TEXT; "crash" writes
// through a null pointer, "block" waits for ever without using the processor. With it the tests
// drive the tool's side of the module on every platform, the Windows loader included.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/module.h"
#include "tool/video/video_module.h"

AMBRELUX_MODULE_ENTRY int ambrelux_video_property(const AmbreluxVideoInput* input, int,
                                                  double* value, char* message, size_t size) {
  char line[256] = "";
  if (std::FILE* file = std::fopen(input->path, "rb")) {
    if (!std::fgets(line, sizeof line, file)) line[0] = '\0';
    std::fclose(file);
  }
  line[std::strcspn(line, "\r\n")] = '\0';
  if (std::strncmp(line, "fail:", 5) == 0) {
    std::strncpy(message, line + 5, size - 1);
    message[size - 1] = '\0';
    return 0;
  }
  if (std::strcmp(line, "crash") == 0) {
    int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  if (std::strcmp(line, "block") == 0)
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  *value = std::strtod(line, nullptr);
  return 1;
}
