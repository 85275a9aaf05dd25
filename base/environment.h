#pragma once

#include <stdlib.h>

// Sets the environment variable `name` of this process to `value`, in the C runtime's copy that
// the libraries' getenv reads.
inline void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}
