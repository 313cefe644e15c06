// The object behind a file handle, and the one open routine that CreateFileW
// and CopyFileW share.
#pragma once

#include <memory>
#include <string>

#include "platform/KernelObject.h"

namespace platform {

class FileObject final : public KernelObject {
 public:
  static constexpr KernelObjectKind kKind = KernelObjectKind::File;

  FileObject(int descriptor, bool canRead, bool canWrite)
      : descriptor_(descriptor), canRead_(canRead), canWrite_(canWrite) {}

  KernelObjectKind Kind() const override { return kKind; }
  int Descriptor() const { return descriptor_; }
  bool CanRead() const { return canRead_; }
  bool CanWrite() const { return canWrite_; }

 private:
  // Closing the descriptor also drops the file's sharing locks.
  ~FileObject() override;

  const int descriptor_;
  const bool canRead_;
  const bool canWrite_;
};

struct FileObjectRelease {
  void operator()(FileObject* file) const { file->Release(); }
};
using FileObjectOwner = std::unique_ptr<FileObject, FileObjectRelease>;

// Opens `hostPath` with CreateFileW's access, sharing and disposition; null
// with the last error set on failure. `existed` tells whether the file was
// there before.
FileObjectOwner OpenFileObject(const std::string& hostPath, DWORD desiredAccess, DWORD shareMode,
                               DWORD disposition, bool& existed);

}  // namespace platform
