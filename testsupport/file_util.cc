/*
 * Writes and reads whole files as raw bytes for test fixtures, and turns any failure into a
 * std::runtime_error that names the path.
 */
#include "testsupport/file_util.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

void WriteFile(const std::filesystem::path& file, const std::string& content) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // Checked after close() so that a failure while flushing the buffered content also counts.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
