#include "tool/tool.h"

#include <cerrno>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "base/error_line.h"
#include "base/one_line.h"
#include "tool/image/duration.h"
#include "tool/update/check_update.h"
#include "tool/video/video_info.h"

namespace {

// The tool's two arguments: taken from the process's arguments once, before any operation
// runs, and passed read-only to the operation that needs them. Text is UTF-8 on every platform.
struct CommandLine {
  std::string inputpath;  // a video, an image or a folder, as the operation word says
  std::string opt;        // the operation word
};

CommandLine takeCommandLine(std::span<const std::string> args) {
  if (args.size() < 2)
    throw std::runtime_error(args.empty() ? "missing arguments: input path and operation word"
                                          : "missing argument: operation word");
  return {args[0], args[1]};
}

void dispatch(const CommandLine& commandLine, std::ostream& out) {
  const std::string& opt = commandLine.opt;
  if (opt == "fps" || opt == "countframe")
    getVideoInfo(commandLine.inputpath, opt, out);
  else if (opt == "duration")
    getDuration(commandLine.inputpath, out);
  else if (opt == "checkupdate")
    checkUpdate(commandLine.inputpath, out);
  // Any other word is no operation.
}

// The answer is the run's purpose: one that did not reach the stream is a failure.
void flushAnswer(std::ostream& out) {
  errno = 0;
  out.flush();
  if (out) return;
  if (errno != 0)
    throw std::system_error(errno, std::generic_category(), "cannot write the answer");
  throw std::runtime_error("cannot write the answer");
}

}  // namespace

int runTool(std::span<const std::string> args, std::ostream& out) {
  try {
    dispatch(takeCommandLine(args), out);
    flushAnswer(out);
    return 0;
  } catch (const std::exception& e) {
    writeErrorLine("Ambrelux-Tool: " + oneLine(e.what()));
  } catch (...) {
    writeErrorLine("Ambrelux-Tool: unexpected failure");
  }
  return 1;
}
