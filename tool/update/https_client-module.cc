// httpsGet through the libcurl client in the module "ambrelux-https" (https_client-curl.cc).
#include <exception>
#include <stdexcept>
#include <vector>

#include "base/module.h"
#include "tool/update/https_client.h"
#include "tool/update/https_module.h"

namespace {

// What crosses the module's C interface: the caller's sink, and what it threw, which the GET
// then passes on in place of libcurl's bare code.
struct Delivery {
  const BodySink& sink;
  std::exception_ptr failure;
};

int deliver(void* context, const char* data, size_t size) noexcept {
  Delivery& delivery = *static_cast<Delivery*>(context);
  try {
    delivery.sink({data, size});
    return 1;
  } catch (...) {
    delivery.failure = std::current_exception();
    return 0;
  }
}

}  // namespace

void httpsGet(const std::string& url, std::span<const std::string> headers, const BodySink& sink) {
  // Loaded at the first download, never at start-up; a module that cannot be loaded fails
  // each download alike.
  static const auto get = reinterpret_cast<decltype(&ambrelux_https_get)>(
      moduleSymbol(httpsModuleName, httpsModuleEntry));
  std::vector<const char*> lines;
  for (const std::string& header : headers) lines.push_back(header.c_str());
  Delivery delivery{sink, nullptr};
  const int code = get(url.c_str(), lines.data(), lines.size(), deliver, &delivery);
  if (delivery.failure) std::rethrow_exception(delivery.failure);
  if (code)
    throw std::runtime_error("download of " + url + " failed: libcurl code " +
                             std::to_string(code));
}
