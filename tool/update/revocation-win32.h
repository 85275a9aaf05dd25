#pragma once

#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

// Whether a request failed only because the revocation of the server's certificates could not
// be checked (the revocation server unreachable, say), which browsers take as passed: `error`
// is WinHTTP's failure, `certificateFailures` the flags of its reports of the certificates
// (WINHTTP_CALLBACK_STATUS_SECURE_FAILURE). A revoked certificate, or any other failure of
// theirs, is no such request.
inline bool onlyRevocationUnknown(DWORD error, DWORD certificateFailures) {
  if (error == ERROR_WINHTTP_SECURE_CERT_REV_FAILED)
    return (certificateFailures & ~WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) == 0;
  return error == ERROR_WINHTTP_SECURE_FAILURE &&
         certificateFailures == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED;
}
