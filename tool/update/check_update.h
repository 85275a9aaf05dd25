#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "tool/update/https_client.h"
#include "tool/update/update_sources.h"  // the addresses, userAgent and updateInfoLimit

// "checkupdate": downloads the update information into the folder `inputpath`, printing
// "failed" for each download that fails. Never throws.
void checkUpdate(const std::string& inputpath, std::ostream& out);

// The same with the HTTPS client `get` in place of httpsGet (https_client.h).
using HttpsGet = std::function<void(const std::string& url, std::span<const std::string> headers,
                                    const BodySink& sink)>;
void checkUpdate(const std::string& inputpath, std::ostream& out, const HttpsGet& get);
