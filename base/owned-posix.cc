#include "base/owned.h"

#include <unistd.h>

// What a close reports is of no use here: a caller that must know closes what it releases.
void DescriptorKind::close(int descriptor) { ::close(descriptor); }

void FolderStreamKind::close(DIR* folder) { closedir(folder); }
