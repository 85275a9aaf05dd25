// The bcrypt functions that FFmpeg's random seed calls (av_get_random_seed, which "fps" and
// "countframe" never reach), defined here in place of the import library's: imported, bcrypt.dll
// and the DLLs it imports would be loaded with the module at every call. Here bcrypt.dll is
// loaded from System32 at the first call for randomness, and each call is passed on to it.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

namespace {

// ntstatus.h's values, which cannot be included beside windows.h.
constexpr NTSTATUS dllNotFound = static_cast<NTSTATUS>(0xC0000135);
constexpr NTSTATUS entryPointNotFound = static_cast<NTSTATUS>(0xC0000139);

HMODULE bcrypt() {
  static const HMODULE module =
      LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

// bcrypt.dll's function `name`, or null where bcrypt.dll cannot be loaded or has none.
template <typename Function>
Function* bcryptFunction(const char* name) {
  const HMODULE module = bcrypt();
  if (!module) return nullptr;
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A failure that the caller takes as bcrypt's own: FFmpeg then seeds from other sources.
NTSTATUS unavailable() { return bcrypt() ? entryPointNotFound : dllNotFound; }

}  // namespace

extern "C" {

NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR id,
                                            LPCWSTR implementation, ULONG flags) {
  static const auto function =
      bcryptFunction<decltype(BCryptOpenAlgorithmProvider)>("BCryptOpenAlgorithmProvider");
  return function ? function(algorithm, id, implementation, flags) : unavailable();
}

NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size,
                                ULONG flags) {
  static const auto function = bcryptFunction<decltype(BCryptGenRandom)>("BCryptGenRandom");
  return function ? function(algorithm, buffer, size, flags) : unavailable();
}

NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) {
  static const auto function =
      bcryptFunction<decltype(BCryptCloseAlgorithmProvider)>("BCryptCloseAlgorithmProvider");
  return function ? function(algorithm, flags) : unavailable();
}

}  // extern "C"
