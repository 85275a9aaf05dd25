#pragma once

#include <string>
#include <string_view>

#ifndef _WIN32
#include <sys/types.h>

#include <optional>
#endif

// The new file that takes a copy's place (replace_file.h): its name, by which a later
// replacement in the folder recognises one that a run ended midway left behind, and what it
// takes over from the copy.

// What follows the copy's name in the name of a new file made by process `id` at its try
// `attempt`: ".<id>.tmp", or ".<id>-<attempt>.tmp" after the first try.
std::string newFileSuffix(unsigned long id, unsigned attempt);

// Whether `name` is the name of a new file for the copy named `copy`, whoever made it.
bool isNewFileName(std::string_view copy, std::string_view name);

#ifndef _WIN32
// The permissions that a new file takes over from the entry it replaces, whose own mode (not
// a link's target's) is `mode`: a regular file's permission bits alone, never its set-user-ID,
// set-group-ID or sticky bit; nothing from anything else, which leaves a new file's own.
std::optional<mode_t> permissionsToKeep(mode_t mode);
#endif
