// A stand-in for the module "ambrelux-video" that opens no video: the path text is the value
// ("13.5", "nan"), and a path "fail:TEXT" fails with the message TEXT. With it the tests drive
// the tool's side of the module on every platform, the Windows loader included.
#include <cstdlib>
#include <cstring>

#include "module.h"
#include "video/video_module.h"

AMBRELUX_MODULE_ENTRY int ambrelux_video_property(const char* path, int, double* value,
                                                 char* message, size_t size) {
  if (std::strncmp(path, "fail:", 5) == 0) {
    std::strncpy(message, path + 5, size - 1);
    message[size - 1] = '\0';
    return 0;
  }
  *value = std::strtod(path, nullptr);
  return 1;
}
