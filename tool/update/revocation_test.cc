#include <gtest/gtest.h>

#include "tool/update/revocation-win32.h"

namespace {

TEST(OnlyRevocationUnknown, OnlyAnUncheckedRevocationAloneIsTakenAsPassed) {
  constexpr DWORD unknown = WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED;
  constexpr DWORD revoked = WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
  constexpr DWORD unknownAuthority = WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
  const struct {
    DWORD error, failures;
    bool passed;
  } cases[] = {
      // Windows' report: the failure and, through the callback, the certificates' flags.
      {ERROR_WINHTTP_SECURE_FAILURE, unknown, true},
      {ERROR_WINHTTP_SECURE_FAILURE, unknown | revoked, false},
      {ERROR_WINHTTP_SECURE_FAILURE, unknown | unknownAuthority, false},
      {ERROR_WINHTTP_SECURE_FAILURE, revoked, false},
      {ERROR_WINHTTP_SECURE_FAILURE, 0, false},
      // The failure that names the unchecked revocation itself.
      {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, 0, true},
      {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, unknown, true},
      {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, unknown | revoked, false},
      {ERROR_WINHTTP_SECURE_CERT_REVOKED, unknown, false},
      // Wine's report of any certificate's failure, an unchecked revocation's too.
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, false},
      {ERROR_WINHTTP_TIMEOUT, unknown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "error " << c.error << ", failures " << c.failures);
    EXPECT_EQ(onlyRevocationUnknown(c.error, c.failures), c.passed);
  }
}

}  // namespace
