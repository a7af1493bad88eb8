#pragma once

#include <sys/types.h>

#include <string>

#include "text/result.hpp"

namespace mvd::platform {

// The Message "WHAT: " followed by the operating system's text for the error.
AppError os_failure(const std::string& what, int error);

// Makes the folder and the missing ones above it, each new one with the mode 0700.
Status make_folders(const std::string& path);

// Makes the folder with the mode 0700 whatever the umask; one that exists already is left as it is.
Status create_private_folder(const std::string& path);

// A folder of the user's own that only the user may enter: made 0700 when missing (the missing
// folders above it too), and tightened to 0700 when it exists with a looser mode. A link there is
// followed: it is the user's own arrangement. A folder of another user is left as it is and
// answered as an error, as is anything that is not a folder.
Status make_private_folder(const std::string& path, uid_t uid);

}  // namespace mvd::platform
