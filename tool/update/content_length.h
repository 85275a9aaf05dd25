#pragma once

#include <span>
#include <string_view>

// Whether the Content-Length values of one response's head agree: each field a list of the
// same decimal number. A head that gives its body two lengths (or none that is a number)
// frames the body two ways, and neither is to be trusted (RFC 9110, 8.6).
bool contentLengthsAgree(std::span<const std::string_view> values);
