#include "file_replace.h"

bool ReplaceFileWithCopy(const std::filesystem::path&, const std::filesystem::path&,
                         std::error_code& error) {
  error = std::make_error_code(std::errc::function_not_supported);  // TODO
  return false;
}
