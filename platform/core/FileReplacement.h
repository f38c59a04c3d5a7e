// Replacing a file whole: what every writer of a user's file uses.
//
// The new content goes into a file of its own in the folder of the file it
// replaces: an unnamed file (O_TMPFILE) where the file system has them,
// else one under a hidden name. Commit syncs it to the disk, gives it the
// old file's mode and owner, and only then puts it in the old file's place
// with rename(2), so the name always holds either the whole old content or
// the whole new one. Until then the old file is untouched; a replacement
// that is abandoned, fails or is destroyed unfinished leaves no temporary
// file behind, and an unnamed one cannot outlive even a killed process.
//
// A file with more than one name (hard links), or one whose owner cannot be
// given to a new file (a user writing someone else's file), keeps its inode
// instead: once the new content is complete and synced beside it, room for
// it is reserved in the old file (a full disk fails there, with the old
// content intact) and the content is copied over the old one, so every
// name sees it and owner, group and mode stay. Only an I/O error in that
// copy can leave the old file partly rewritten; the new content then stays
// beside it under its hidden name, so it is not lost. A symbolic link is
// followed: the file it names is replaced and the link stays.
//
// Opening checks the old file as creating it would: a folder, a special
// file or a file without write permission gives ERROR_ACCESS_DENIED, a file
// that another handle holds gives ERROR_SHARING_VIOLATION, and the file is
// held exclusively (no sharing) until the replacement ends.
#pragma once

#include "Handles.h"

#include <sys/stat.h>

#include <string>

namespace corvane::platform::core {

class FileReplacement {
 public:
  explicit FileReplacement(std::string fileName);
  ~FileReplacement();  // abandons an unfinished replacement
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Starts the new content: a handle to write (and read) it, or
  // INVALID_HANDLE_VALUE with the last error set.
  HANDLE Open();
  HANDLE Handle() const { return handle_; }
  // Puts the new content in the file's place and closes the handle. FALSE
  // with the last error (ERROR_DISK_FULL when there is no room) when it
  // cannot; the old file is then as it was.
  BOOL Commit();
  // Drops the new content and closes the handle; the old file stays.
  void Abandon();

  // The name given, and the file that is replaced (a link's target).
  const std::string& FileName() const { return fileName_; }
  const std::string& Target() const { return target_; }

 private:
  BOOL Fail(int err);
  BOOL RenameOver(int fd);
  BOOL CopyOver(int fd, off_t size);

  std::string fileName_;
  std::string target_;
  std::string folder_;
  std::string tempName_;  // the new content's name while it has one
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE guard_ = INVALID_HANDLE_VALUE;  // the old file, held while replacing
  struct stat old_ {};
};

}  // namespace corvane::platform::core
