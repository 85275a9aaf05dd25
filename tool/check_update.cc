#include "check_update.h"

void checkUpdate(const std::string&, std::ostream&) {}
