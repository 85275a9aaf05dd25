#pragma once

#include <span>
#include <string>

// One GET of the absolute "https" address `url`, with `headers` ("Name: value" lines) added
// to the request. Certificates and host names are always verified. Returns the whole body,
// with chunking and content coding undone; an HTTP error status is no failure, its body is
// returned like any other. Throws std::runtime_error when no complete response arrives: a
// failed lookup, connection or TLS set-up, a transfer that breaks off, or a time-out (10 s
// to connect, 30 s for the whole download).
std::string httpsGet(const std::string& url, std::span<const std::string> headers);
