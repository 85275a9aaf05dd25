// The video module's bcrypt functions, with FFmpeg's random seed, which calls them. A bcrypt.dll
// that marks its load (scripts/tests/planted_dll.cc) lies beside this test, and Wine is told to
// take a bcrypt.dll found there before its own, as Windows would in a plain search.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/random_seed.h>
}

namespace {

std::wstring moduleFileName(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring lowered(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return std::towlower(c); });
  return text;
}

std::wstring systemBcrypt() {
  std::wstring folder(MAX_PATH, L'\0');
  folder.resize(GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size())));
  return folder + L"\\bcrypt.dll";
}

std::filesystem::path plantedMark() {
  return std::filesystem::path(moduleFileName(nullptr)).parent_path() / "bcrypt.dll.loaded";
}

// The first test of this program: no call before it has asked for randomness.
TEST(BcryptOnFirstUse, FfmpegsFirstSeedLoadsSystem32sBcryptAndNotBefore) {
  std::filesystem::remove(plantedMark());
  ASSERT_EQ(GetModuleHandleW(L"bcrypt.dll"), nullptr) << "loaded before any call";
  av_get_random_seed();
  const HMODULE loaded = GetModuleHandleW(L"bcrypt.dll");
  ASSERT_NE(loaded, nullptr) << "FFmpeg's seed did not go through bcrypt";
  EXPECT_EQ(lowered(moduleFileName(loaded)), lowered(systemBcrypt()));
  EXPECT_FALSE(std::filesystem::exists(plantedMark())) << "the planted bcrypt.dll was loaded";
}

TEST(BcryptOnFirstUse, CallsReachBcryptsGenerator) {
  // Through an algorithm handle, as FFmpeg asks, and through the system's preferred one.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  ASSERT_TRUE(BCRYPT_SUCCESS(
      BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_RNG_ALGORITHM, MS_PRIMITIVE_PROVIDER, 0)));
  for (const auto& [handle, flags] :
       {std::pair{algorithm, ULONG{0}},
        std::pair{BCRYPT_ALG_HANDLE{}, ULONG{BCRYPT_USE_SYSTEM_PREFERRED_RNG}}}) {
    std::array<UCHAR, 32> first{}, second{};
    ASSERT_TRUE(BCRYPT_SUCCESS(BCryptGenRandom(handle, first.data(), first.size(), flags)));
    ASSERT_TRUE(BCRYPT_SUCCESS(BCryptGenRandom(handle, second.data(), second.size(), flags)));
    // 256 random bits each: equal, or all zeros, only when nothing was generated.
    EXPECT_NE(first, second);
    EXPECT_NE(first, (std::array<UCHAR, 32>{}));
  }
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptCloseAlgorithmProvider(algorithm, 0)));
  // bcrypt's own answer to a bad handle comes back as it is.
  UCHAR byte = 0;
  EXPECT_FALSE(BCRYPT_SUCCESS(BCryptGenRandom(nullptr, &byte, 1, 0)));
}

}  // namespace
