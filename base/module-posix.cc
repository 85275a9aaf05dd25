#include "base/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/program_path.h"

namespace {

#ifdef AMBRELUX_SANITIZE
constexpr int deepBinding = 0;  // AddressSanitizer refuses RTLD_DEEPBIND
#else
constexpr int deepBinding = RTLD_DEEPBIND;
#endif

}  // namespace

std::string moduleFileName(std::string_view name) { return std::string(name) + ".so"; }

void* moduleSymbol(std::string_view name, const char* symbol) {
  const std::filesystem::path path = ownProgramPath().parent_path() / moduleFileName(name);
  // Lazy binding: a module's calls are bound only as they are made, and a run makes few.
  // Deep binding: each symbol is looked for among the module's own libraries first, rather
  // than first among the tool's.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | deepBinding);
  if (!module) throw std::runtime_error("cannot load " + path.string() + ": " + dlerror());
  void* address = dlsym(module, symbol);
  if (!address) throw std::runtime_error(path.string() + " has no " + symbol);
  return address;
}
