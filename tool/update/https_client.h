#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// The most that a response may hold besides its body, its head and its trailers together, and
// the most redirects that a GET follows: far above what the services send, so that a server that
// sends head or trailer fields without end, or redirects without end, fails the GET rather than
// growing it.
inline constexpr std::size_t responseHeadLimit = 64 * 1024;
inline constexpr int redirectLimit = 10;

// Receives the next piece of a body, in order. An exception thrown here stops the transfer,
// and the GET passes it on.
using BodySink = std::function<void(std::string_view piece)>;

// One GET of the absolute "https" address `url`, with `headers` ("Name: value" lines) added
// to the request. Certificates and host names are always verified (on Windows, TLS 1.2 or 1.3
// only, and the certificates not revoked where that can be checked). Hands the body to `sink`
// piece by piece as it arrives, with chunking and content coding undone, so that no more of
// it than a piece is ever held; an HTTP error status is no failure, its body is handed over
// like any other. Returns once the whole response has arrived. Throws std::runtime_error when
// no complete response arrives: a failed lookup, connection or TLS set-up, a transfer that
// breaks off, a time-out (10 s to connect, 30 s for the whole download), a head and trailers
// past responseHeadLimit or more redirects than redirectLimit.
void httpsGet(const std::string& url, std::span<const std::string> headers, const BodySink& sink);
