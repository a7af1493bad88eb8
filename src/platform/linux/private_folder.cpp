#include "platform/linux/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mvd::platform {

AppError os_failure(const std::string& what, int error) {
  return AppError::message(what + ": " + os_error_text(error));
}

Status make_folders(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string part = path.substr(0, end);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return os_failure("cannot create " + part, errno);
    if (end == std::string::npos) return {};
  }
}

Status create_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken bits away that the owner needs.
    if (::chmod(path.c_str(), 0700) != 0) return os_failure("cannot protect " + path, errno);
  } else if (errno != EEXIST) {
    return os_failure("cannot create " + path, errno);
  }
  return {};
}

Status make_private_folder(const std::string& path, uid_t uid) {
  if (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    if (Status above = make_folders(path.substr(0, slash)); !above) return above;
  }
  if (Status made = create_private_folder(path); !made) return made;
  // One that was there keeps its mode: looked at and changed through one descriptor, so that what
  // is checked is what is tightened.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure("cannot open " + path, errno);
  Status result;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result = os_failure("cannot look at " + path, errno);
  } else if (info.st_uid != uid) {
    result = AppError::message(path + " belongs to another user");
  } else if ((info.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) {
    result = os_failure("cannot protect " + path, errno);
  }
  ::close(fd);
  return result;
}

}  // namespace mvd::platform
