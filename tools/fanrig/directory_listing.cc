/*
 * Lists a directory by reading raw getdents64 batches into one heap buffer, walking each batch by
 * record length and mapping the listing's type byte to EntryType. Only an unknown type byte leads
 * to an fstatat, and that call never follows links. A visitor returning false ends the walk with
 * 0; a failed read or status call returns its errno, and an interrupted read is retried.
 */
#include "directory_listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <optional>

namespace {

// Large enough for about a hundred entries per read; on the heap, since the
// callers list directories from inside the listing of their parents.
constexpr std::size_t kBatchBytes = std::size_t{32} * 1024;

std::optional<EntryType> FromListing(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryType::kRegular;
    case DT_DIR:
      return EntryType::kDirectory;
    case DT_LNK:
      return EntryType::kLink;
    // DT_UNKNOWN is the only byte left to ForEachEntry's fstatat; any other unlisted type, such as
    // a fifo, becomes kOther.
    case DT_UNKNOWN:
      return std::nullopt;
    default:
      return EntryType::kOther;
  }
}

EntryType FromMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kRegular;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kLink;
  return EntryType::kOther;
}

}  // namespace

int ForEachEntry(int directory_fd,
                 const std::function<bool(std::string_view name, EntryType type)>& visit) {
  const auto batch = std::make_unique<char[]>(kBatchBytes);
  for (;;) {
    const ssize_t size = ::getdents64(directory_fd, batch.get(), kBatchBytes);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0) return errno;
    if (size == 0) return 0;
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(size);) {
      // The kernel writes the entries in the layout of struct dirent64.
      const auto* entry = reinterpret_cast<const struct dirent64*>(batch.get() + offset);
      // The offset advances before any continue, so skipped entries never stall the walk.
      offset += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      std::optional<EntryType> type = FromListing(entry->d_type);
      if (!type) {
        struct stat status {};
        if (::fstatat(directory_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          return errno;
        }
        type = FromMode(status.st_mode);
      }
      if (!visit(name, *type)) return 0;
    }
  }
}
