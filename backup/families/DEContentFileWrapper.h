// CDEContentFileWrapper: the reader of a smartphone's own backup description,
// "backup.xml" in the phone folder "\\C:\System". The phone says there, for
// each content, which files and folders belong to it (INCLUDE), which of them
// go as one unit (INCLUDEATOMIC) and which path prefixes to leave out
// (EXCLUDE); the reader fetches the file over a file-system session of its
// own, parses it and hands out those paths, each with two leading
// backslashes, for one content's element path at a time.
//
// The description comes from the phone, so a path in it is taken only when
// it is a plain phone path (IsPlainPhonePath); any other entry is skipped as
// an entry whose text cannot be read is.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/xml/XMLParser.h"
#include "platform/Owners.h"

namespace backup {

// The phone paths a description hands out, each a string of its own.
using DevicePathList = std::vector<platform::BstrOwner>;

// "\\", a drive letter and ":", then nothing or "\" and plain names each
// followed by "\" (the last one may go without): no empty, "." or ".." part
// and no "/" or ":" after the drive, so the path names a place on the phone
// and nothing else.
bool IsPlainPhonePath(std::u16string_view path);

}  // namespace backup

// *out (which must be empty): the text after one added backslash when its
// first character is not one and another when its second is not one; only
// those two characters are looked at.
uint32_t NormalizeDevicePath(const WCHAR* text, BSTR* out);

class CDEContentFileWrapper final : public CXMLParser {
 public:
  CDEContentFileWrapper() = default;
  ~CDEContentFileWrapper();
  CDEContentFileWrapper(const CDEContentFileWrapper&) = delete;
  CDEContentFileWrapper& operator=(const CDEContentFileWrapper&) = delete;

  // Reads and parses "backup.xml" of the phone with that serial number:
  // ErrorBadArgument for no serial or an empty file, the connectivity API's
  // code when the file cannot be had, 0x80400004 when it does not parse.
  uint32_t Load(const WCHAR* serial);
  // Parses description bytes already in memory, as Load does with the bytes
  // it fetched.
  uint32_t Parse(const uint8_t* bytes, uint32_t size);
  // Lets the fetched bytes go and forgets the load; the parsed document stays
  // until the next load. 0.
  uint32_t Clear();

  // Appends the paths of the content's first INCLUDE, INCLUDEATOMIC and
  // EXCLUDE elements to the list pairs; the answer of the last rule element
  // read, 0 when the content has none. ErrorBadArgument for a missing path or
  // list, ErrorNotInitialized before a load.
  uint32_t GetContentRules(const WCHAR* contentPath, backup::DevicePathList* includeFiles,
                           backup::DevicePathList* includeFolders, backup::DevicePathList* atomicFiles,
                           backup::DevicePathList* atomicFolders, backup::DevicePathList* excludeFiles,
                           backup::DevicePathList* excludeFolders);
  // The FILE and FOLDER children of one rule element, in document order; a
  // child that cannot be read or names no plain phone path is skipped. The
  // answer of the last step done for the last child.
  uint32_t ReadFileFolderList(IXMLDOMNodeList* children, backup::DevicePathList* files,
                              backup::DevicePathList* folders);
  // Fetches the file of that name in "\\C:\System" into the reader's buffer
  // over a session opened for the call (no retry); the connectivity API's
  // code when it cannot.
  uint32_t ReadDeviceFile(const WCHAR* serial, const WCHAR* fileName);

 private:
  uint8_t* buffer_ = nullptr;
  uint32_t size_ = 0;
  bool descriptionLoaded_ = false;
};
