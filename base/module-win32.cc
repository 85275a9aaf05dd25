#include "base/module.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/program_path.h"
#include "base/utf8.h"

std::string moduleFileName(std::string_view name) { return std::string(name) + ".dll"; }

void* moduleSymbol(std::string_view name, const char* symbol) {
  const std::filesystem::path path = ownProgramPath().parent_path() / moduleFileName(name);
  // The module itself by its full path; the DLLs it imports from System32 only: a DLL of one
  // of their names beside it is not Windows'.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) throw std::runtime_error("cannot load " + utf8FromPath(path));
  auto address = reinterpret_cast<void*>(GetProcAddress(module, symbol));
  if (!address) throw std::runtime_error(utf8FromPath(path) + " has no " + symbol);
  return address;
}
