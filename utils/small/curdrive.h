// The drive the process is on, for the volume tools.
#pragma once

#include <string>

// 1 = a:. The drive whose directory holds the current directory: a mapped directory
// drive when the current directory lies inside it, else c:. 0 when the current
// directory can't be read (error set); *cwd gets the directory.
int current_drive(std::string *cwd);
