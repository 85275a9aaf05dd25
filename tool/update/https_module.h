#pragma once

#include <cstddef>

// The C interface of the module "ambrelux-https" (base/module.h), which holds the libcurl client,
// so that libcurl and its many libraries load only in a run that downloads. No C++ exception
// crosses it.

extern "C" {

// Receives the next piece of a body; returns 0 to stop the transfer as failed.
using AmbreluxHttpsSink = int (*)(void* context, const char* data, std::size_t size) noexcept;

// The GET of `httpsGet`, handing the body piece by piece to `sink` with `context`. Returns 0
// once the whole response has arrived, otherwise libcurl's code for the failure.
int ambrelux_https_get(const char* url, const char* const* headers, std::size_t headerCount,
                       AmbreluxHttpsSink sink, void* context) noexcept;
}

// The module's name and its entry (base/module.h).
inline constexpr const char* httpsModuleName = "ambrelux-https";
inline constexpr const char* httpsModuleEntry = "ambrelux_https_get";
