#pragma once

#include <iosfwd>
#include <string>

// "checkupdate": downloads the update information into the folder `inputpath`, printing
// "failed" for each download that fails. Never throws.
void checkUpdate(const std::string& inputpath, std::ostream& out);
