#include "duration.h"

#include <ostream>

void getDuration(const std::string&, std::ostream& out) { out << "0\n"; }
