#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "https_client.h"

// "checkupdate": downloads the update information into the folder `inputpath`, printing
// "failed" for each download that fails. Never throws.
void checkUpdate(const std::string& inputpath, std::ostream& out);

// The most of a body that makes a copy: far above any real update information, so that a
// server that sends without end costs neither memory nor more than this much disk. A longer
// body fails its download.
inline constexpr std::size_t updateInfoLimit = 16 << 20;

// The same with the HTTPS client `get` in place of httpsGet (https_client.h).
using HttpsGet = std::function<void(const std::string& url, std::span<const std::string> headers,
                                    const BodySink& sink)>;
void checkUpdate(const std::string& inputpath, std::ostream& out, const HttpsGet& get);
