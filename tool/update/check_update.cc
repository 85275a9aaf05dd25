#include "tool/update/check_update.h"

#include <exception>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "base/utf8.h"
#include "tool/update/https_client.h"
#include "tool/update/replace_file.h"

namespace {

// Both services hold the same file. Each is fetched on every run: the mirror is no fallback.
struct Source {
  const char* address;
  const char* target;  // the target's name, joined to the target folder's path as it came
};

constexpr Source sources[] = {
    {githubAddress, "Update_Info_Github.ini"},
    {giteeAddress, "Update_Info_Gitee.ini"},
};

// The platform's separator, which a "\\?\" folder on Windows needs: there '/' is a character
// of the name.
constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);

}  // namespace

void checkUpdate(const std::string& inputpath, std::ostream& out, const HttpsGet& get) {
  const std::string headers[] = {std::string("User-Agent: ") + userAgent};
  for (const Source& source : sources) {
    try {
      // Replaced only by a whole body, so that Ambrelux never reads a broken one.
      Replacement target(pathFromUtf8(inputpath + separator + source.target));
      std::size_t size = 0;
      get(source.address, headers, [&](std::string_view piece) {
        size += piece.size();
        if (size > updateInfoLimit) throw std::length_error("the body passes its limit");
        target.write(piece);
      });
      target.commit();
    } catch (const std::exception&) {
      out << "failed\n";
    }
  }
}

void checkUpdate(const std::string& inputpath, std::ostream& out) {
  checkUpdate(inputpath, out, httpsGet);
}
