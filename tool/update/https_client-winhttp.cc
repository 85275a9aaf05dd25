#include "tool/update/https_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/last_error.h"
#include "base/utf8.h"
#include "tool/update/content_length.h"
#include "tool/update/revocation-win32.h"

namespace {

constexpr DWORD connectTimeout = 10'000;   // ms, name lookup and connection each
constexpr DWORD downloadTimeout = 30'000;  // ms, the whole download
constexpr DWORD pieceSize = 64 * 1024;     // the most of a body held at once

void check(BOOL ok, const char* what) {
  if (!ok) throwLastError(what);
}

// WinHTTP's functions that a download calls. The tool does not import WinHTTP but loads it from
// System32 at the first download: never from the tool's folder, and at no other operation's
// start.
struct WinHttp {
  decltype(&WinHttpCloseHandle) closeHandle;
  decltype(&WinHttpConnect) connect;
  decltype(&WinHttpCrackUrl) crackUrl;
  decltype(&WinHttpOpen) open;
  decltype(&WinHttpOpenRequest) openRequest;
  decltype(&WinHttpQueryDataAvailable) queryDataAvailable;
  decltype(&WinHttpQueryHeaders) queryHeaders;
  decltype(&WinHttpReadData) readData;
  decltype(&WinHttpReceiveResponse) receiveResponse;
  decltype(&WinHttpSendRequest) sendRequest;
  decltype(&WinHttpSetOption) setOption;
  decltype(&WinHttpSetStatusCallback) setStatusCallback;
  decltype(&WinHttpSetTimeouts) setTimeouts;
};

template <typename Function>
void find(HMODULE winhttp, const char* name, Function& function) {
  const FARPROC address = GetProcAddress(winhttp, name);
  if (!address) throwLastError(std::string("WinHTTP has no ") + name);
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

WinHttp loadWinHttp() {
  const HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!winhttp) throwLastError("cannot load WinHTTP");
  WinHttp api;
  find(winhttp, "WinHttpCloseHandle", api.closeHandle);
  find(winhttp, "WinHttpConnect", api.connect);
  find(winhttp, "WinHttpCrackUrl", api.crackUrl);
  find(winhttp, "WinHttpOpen", api.open);
  find(winhttp, "WinHttpOpenRequest", api.openRequest);
  find(winhttp, "WinHttpQueryDataAvailable", api.queryDataAvailable);
  find(winhttp, "WinHttpQueryHeaders", api.queryHeaders);
  find(winhttp, "WinHttpReadData", api.readData);
  find(winhttp, "WinHttpReceiveResponse", api.receiveResponse);
  find(winhttp, "WinHttpSendRequest", api.sendRequest);
  find(winhttp, "WinHttpSetOption", api.setOption);
  find(winhttp, "WinHttpSetStatusCallback", api.setStatusCallback);
  find(winhttp, "WinHttpSetTimeouts", api.setTimeouts);
  return api;
}

// Loaded once, and kept loaded until the tool ends; a failed load is tried again.
const WinHttp& winHttp() {
  static const WinHttp api = loadWinHttp();
  return api;
}

using Handle = std::unique_ptr<void, decltype(&WinHttpCloseHandle)>;

Handle own(HINTERNET handle, const char* what) {
  if (!handle) throwLastError(what);
  return Handle(handle, winHttp().closeHandle);
}

// WinHTTP times each wait on its own, so the waits are given time from what remains of the
// download's whole time: the name lookup and the connection at most `connectTimeout` each,
// sending (the TLS handshake included) what they leave, and each wait to receive all there is.
void limitWaits(HINTERNET request, ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  if (now >= deadline) {
    SetLastError(ERROR_WINHTTP_TIMEOUT);
    throwLastError("download timed out");
  }
  const int remaining = static_cast<int>(deadline - now);
  const int connect = std::min(remaining, static_cast<int>(connectTimeout));
  const int send = std::max(remaining - 2 * connect, 1);
  check(winHttp().setTimeouts(request, connect, connect, send, remaining),
        "cannot set the time-outs");
}

// TLS 1.2 and 1.3 only, whatever the system's defaults. A WinHTTP without TLS 1.3 refuses its
// flag: there TLS 1.2 alone.
void requireCurrentTls(HINTERNET session) {
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (winHttp().setOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
    return;
  protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  check(winHttp().setOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols),
        "cannot ask for TLS 1.2");
}

// Collects the flags of WinHTTP's reports of the server's certificates into the DWORD that
// the request's context points to.
void CALLBACK noteCertificateFailures(HINTERNET, DWORD_PTR context, DWORD status,
                                      LPVOID information, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context && information &&
      length >= sizeof(DWORD))
    *reinterpret_cast<DWORD*>(context) |= *static_cast<const DWORD*>(information);
}

enum class Revocation { checked, unchecked };

// What WinHTTP takes of a response besides its body, as the libcurl client bounds it: the head
// (a longer one fails with ERROR_WINHTTP_HEADER_SIZE_OVERFLOW), what it reads past a body that
// it does not hand over (a redirect's, a chunked body's trailers), and the redirects it follows.
void boundResponse(HINTERNET request) {
  const std::pair<DWORD, DWORD> bounds[] = {
      {WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, responseHeadLimit},
      {WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, responseHeadLimit},
      {WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, redirectLimit},
  };
  for (auto [option, value] : bounds)
    check(winHttp().setOption(request, option, &value, sizeof value), "cannot bound the response");
}

// A request whose response's head has arrived, or why there is none.
struct Exchange {
  Handle request;  // null where it failed
  DWORD error = ERROR_SUCCESS;
  const char* what = "";
};

// Opens the request for `path` on `connection`, sends it with the header `lines` and receives
// the response's head, the certificates' revocation checked or not. The request's callback
// notes the certificates' failures in `certificateFailures`, which must outlive the request.
Exchange exchange(HINTERNET connection, const std::wstring& path, const std::wstring& lines,
                  ULONGLONG deadline, Revocation revocation, DWORD& certificateFailures) {
  Exchange result{
      own(winHttp().openRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE),
          "cannot open the request")};
  HINTERNET request = result.request.get();
  boundResponse(request);
  if (revocation == Revocation::checked) {
    DWORD feature = WINHTTP_ENABLE_SSL_REVOCATION;
    check(winHttp().setOption(request, WINHTTP_OPTION_ENABLE_FEATURE, &feature, sizeof feature),
          "cannot ask for the certificates' revocation");
  }
  if (winHttp().setStatusCallback(request, noteCertificateFailures,
                                  WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                  0) == WINHTTP_INVALID_STATUS_CALLBACK)
    throwLastError("cannot follow the certificates' check");
  const auto fail = [&](const char* what) {
    result.error = GetLastError();
    result.what = what;
    result.request.reset();
    return std::move(result);
  };
  limitWaits(request, deadline);
  certificateFailures = 0;
  if (!winHttp().sendRequest(request, lines.c_str(), static_cast<DWORD>(lines.size()),
                             WINHTTP_NO_REQUEST_DATA, 0, 0,
                             reinterpret_cast<DWORD_PTR>(&certificateFailures)))
    return fail("cannot send the request");
  limitWaits(request, deadline);
  if (!winHttp().receiveResponse(request, nullptr)) return fail("no response");
  return result;
}

bool hasHeader(HINTERNET request, DWORD header) {
  DWORD size = 0;
  winHttp().queryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                         &size, WINHTTP_NO_HEADER_INDEX);
  return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// The value of each Content-Length field of the response's head, in order.
std::vector<std::string> contentLengths(HINTERNET request) {
  std::vector<std::string> values;
  for (DWORD index = 0;;) {
    DWORD size = 0;
    DWORD at = index;
    winHttp().queryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           WINHTTP_NO_OUTPUT_BUFFER, &size, &at);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return values;  // no more
    std::wstring value(size / sizeof(wchar_t), L'\0');
    at = index;
    check(winHttp().queryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH,
                                 WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, &at),
          "cannot read the response's head");
    value.resize(size / sizeof(wchar_t));
    values.push_back(utf8FromWide(value));
    if (at == index) return values;
    index = at;
  }
}

// A head that gives the body two lengths frames it two ways, and WinHTTP would take one.
void checkFraming(HINTERNET request) {
  const std::vector<std::string> lengths = contentLengths(request);
  const std::vector<std::string_view> values(lengths.begin(), lengths.end());
  if (!contentLengthsAgree(values)) {
    SetLastError(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    throwLastError("the response gives its body two lengths");
  }
}

// The head's bound, where WinHTTP does not keep to it itself (Wine's does not).
void checkHeadSize(HINTERNET request) {
  DWORD size = 0;
  winHttp().queryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                         WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (size / sizeof(wchar_t) > responseHeadLimit) {
    SetLastError(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);
    throwLastError("the response's head passes its limit");
  }
}

// WinHTTP can end a body without an error when the connection closes early. A body sent as it
// is, neither chunked nor coded, must have the length that the response declared.
void checkLength(HINTERNET request, size_t received) {
  if (hasHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING) ||
      hasHeader(request, WINHTTP_QUERY_CONTENT_ENCODING))
    return;
  wchar_t length[24];
  DWORD size = sizeof length;
  if (!winHttp().queryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                              length, &size, WINHTTP_NO_HEADER_INDEX))
    return;  // no length declared: the body ends where the connection does
  wchar_t* end = nullptr;
  const unsigned long long declared = std::wcstoull(length, &end, 10);
  if (end != length && *end == L'\0' && declared != received) {
    SetLastError(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    throwLastError("the response broke off");
  }
}

// The parts of an https address that the request needs.
struct Address {
  std::wstring host;
  INTERNET_PORT port;
  std::wstring path;  // with the query
};

Address crack(const std::string& url) {
  const std::wstring address = wideFromUtf8(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  check(winHttp().crackUrl(address.c_str(), 0, 0, &parts), "not an address");
  if (parts.nScheme != INTERNET_SCHEME_HTTPS)
    throw std::runtime_error("not an https address: " + url);
  return {std::wstring(parts.lpszHostName, parts.dwHostNameLength), parts.nPort,
          std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength)};
}

Handle openSession() {
  // No agent name of WinHTTP's own: the caller's headers carry the User-Agent.
  Handle session = own(winHttp().open(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0),
                       "cannot open a WinHTTP session");
  // Where WinHTTP cannot decompress (Windows before 8.1, Wine), it offers no content coding
  // either, and the body comes as it is.
  DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
  winHttp().setOption(session.get(), WINHTTP_OPTION_DECOMPRESSION, &decompression,
                      sizeof decompression);
  requireCurrentTls(session.get());
  return session;
}

std::wstring headerLines(std::span<const std::string> headers) {
  std::wstring lines;
  for (const std::string& header : headers) lines += wideFromUtf8(header) + L"\r\n";
  return lines;
}

// The request, answered. A revocation that cannot be checked passes, as in browsers: the
// request is made again without the check, the certificates' other checks all made anew.
// `certificateFailures` as for exchange.
Handle answeredRequest(HINTERNET connection, const std::wstring& path, const std::wstring& lines,
                       ULONGLONG deadline, DWORD& certificateFailures) {
  Exchange done =
      exchange(connection, path, lines, deadline, Revocation::checked, certificateFailures);
  if (!done.request && onlyRevocationUnknown(done.error, certificateFailures))
    done = exchange(connection, path, lines, deadline, Revocation::unchecked, certificateFailures);
  if (!done.request) {
    SetLastError(done.error);
    throwLastError(done.what);
  }
  return std::move(done.request);
}

// Hands the body to `sink` a piece at a time, each wait bounded by `deadline`.
void readBody(HINTERNET request, ULONGLONG deadline, const BodySink& sink) {
  const auto piece = std::make_unique_for_overwrite<char[]>(pieceSize);
  size_t received = 0;
  for (;;) {
    limitWaits(request, deadline);
    DWORD available = 0;
    check(winHttp().queryDataAvailable(request, &available), "the response broke off");
    if (available == 0) {
      checkLength(request, received);
      return;
    }
    DWORD read = 0;
    check(winHttp().readData(request, piece.get(), std::min(available, pieceSize), &read),
          "the response broke off");
    received += read;
    sink({piece.get(), read});
  }
}

}  // namespace

void httpsGet(const std::string& url, std::span<const std::string> headers, const BodySink& sink) {
  const WinHttp& api = winHttp();
  const ULONGLONG deadline = GetTickCount64() + downloadTimeout;
  const Address address = crack(url);
  const Handle session = openSession();
  const Handle connection =
      own(api.connect(session.get(), address.host.c_str(), address.port, 0), "cannot connect");
  DWORD certificateFailures = 0;  // where the request's callback writes, while it lives
  const Handle request = answeredRequest(connection.get(), address.path, headerLines(headers),
                                         deadline, certificateFailures);
  checkHeadSize(request.get());
  checkFraming(request.get());
  readBody(request.get(), deadline, sink);
}
