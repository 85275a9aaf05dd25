#include "tool.h"

#include <exception>
#include <ostream>
#include <stdexcept>

#include "base/one_line.h"
#include "command_line.h"
#include "image/duration.h"
#include "update/check_update.h"
#include "video/video_info.h"

namespace {

CommandLine takeCommandLine(std::span<const std::string> args) {
  if (args.size() < 2)
    throw std::runtime_error(args.empty() ? "missing arguments: input path and operation word"
                                          : "missing argument: operation word");
  return {args[0], args[1]};
}

void dispatch(const CommandLine& commandLine, std::ostream& out) {
  const std::string& opt = commandLine.opt;
  if (opt == "fps" || opt == "countframe")
    getVideoInfo(commandLine, out);
  else if (opt == "duration")
    getDuration(commandLine.inputpath, out);
  else if (opt == "checkupdate")
    checkUpdate(commandLine.inputpath, out);
  // Any other word is no operation.
}

}  // namespace

int runTool(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  try {
    dispatch(takeCommandLine(args), out);
    out.flush();
    return 0;
  } catch (const std::exception& e) {
    err << "Ambrelux-Tool: " << oneLine(e.what()) << '\n';
  } catch (...) {
    err << "Ambrelux-Tool: unexpected failure\n";
  }
  return 1;
}
