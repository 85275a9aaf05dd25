#include "module.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

#ifdef AMBRELUX_SANITIZE
constexpr int deepBinding = 0;  // AddressSanitizer refuses RTLD_DEEPBIND
#else
constexpr int deepBinding = RTLD_DEEPBIND;
#endif

}  // namespace

std::string moduleFileName(std::string_view name) { return std::string(name) + ".so"; }

void* moduleSymbol(std::string_view name, const char* symbol) {
  const std::filesystem::path path =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / moduleFileName(name);
  // Lazy binding: OpenCV brings some 90,000 relocations, of which a run needs few. Deep
  // binding: each symbol is looked for among the module's own libraries first, where nearly
  // all of them are, rather than first among the tool's.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | deepBinding);
  if (!module) throw std::runtime_error("cannot load " + path.string() + ": " + dlerror());
  void* address = dlsym(module, symbol);
  if (!address) throw std::runtime_error(path.string() + " has no " + symbol);
  return address;
}
