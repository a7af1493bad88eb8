#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace mvd::testing {

// An environment variable as it was when this was made; restore() puts it back, or unsets it
// again when it was not set.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = getenv(name)) value_ = value;
  }

  void restore() const {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

}  // namespace mvd::testing
