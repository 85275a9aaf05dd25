#include "https_client.h"

#include <stdexcept>
#include <vector>

#include "https_module.h"
#include "module.h"

namespace {

int append(void* body, const char* data, size_t size) noexcept {
  try {
    static_cast<std::string*>(body)->append(data, size);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::string httpsGet(const std::string& url, std::span<const std::string> headers) {
  // Loaded at the first download, never at start-up; a module that cannot be loaded fails
  // each download alike.
  static const auto get = reinterpret_cast<decltype(&ambrelux_https_get)>(
      moduleSymbol(httpsModuleName, httpsModuleSymbol));
  std::vector<const char*> lines;
  for (const std::string& header : headers) lines.push_back(header.c_str());
  std::string body;
  if (const int code = get(url.c_str(), lines.data(), lines.size(), append, &body))
    throw std::runtime_error("download of " + url + " failed: libcurl code " + std::to_string(code));
  return body;
}
