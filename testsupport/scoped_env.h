#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace testsupport {

// Sets an environment variable for the scope and restores the old state. The
// tests that use it start no thread while the change is made or undone, so no
// read of the environment can race it.
// NOLINTBEGIN(concurrency-mt-unsafe)
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};
// NOLINTEND(concurrency-mt-unsafe)

}  // namespace testsupport
