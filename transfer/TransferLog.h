// The transfer-log document that the file finder keeps on the PC and uploads
// to the phone: the logger interface, the base logger that builds the common
// tree, and the text forms and keys both writers share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "RuvResultCodes.h"
#include "core/xml/XMLParser.h"
#include "outside/Ostrum.h"
#include "platform/Owners.h"

class CIEHandler;
struct IEFetchedFile;

class CIEAbstractLogger {
 public:
  virtual ~CIEAbstractLogger() = default;
  virtual uint32_t CreateLog(CIEHandler* session) = 0;
  virtual uint32_t LogFile(const IEFetchedFile* file) = 0;
  virtual uint32_t SaveAndPublish() = 0;
  virtual void SetKeepPrevious(uint32_t flag) = 0;
  // Called on a new PC-side log and before a loaded one's version check; no
  // logger does anything in it.
  virtual void Prepare() = 0;
  virtual uint32_t Save() = 0;
  virtual uint32_t Publish() = 0;
};

class CIEBaseLogger : public CIEAbstractLogger, public CXMLParser {
 public:
  uint32_t CreateLog(CIEHandler* session) override;
  uint32_t LogFile(const IEFetchedFile* file) override;
  uint32_t SaveAndPublish() override;
  void SetKeepPrevious(uint32_t flag) override { keepPrevious_ = flag; }
  void Prepare() override {}
  // Each writer saves in its own way.
  uint32_t Save() override = 0;
  uint32_t Publish() override;

  const char16_t* GetFilePath() const { return filePath_.get(); }
  uint32_t SetFilePath(const char16_t* path);
  uint32_t SetTransferStart(const char16_t* text);

 protected:
  // Sets "version" on the first transfer details, when there are any.
  uint32_t SetVersion();

  platform::BstrOwner filePath_;
  CIEHandler* session_ = nullptr;
  uint32_t keepPrevious_ = 0;
};

namespace transfer {

inline constexpr char16_t kTransferDetailsPath[] = u"/transfer-log/transfer-details";
inline constexpr char16_t kFolderListingPath[] = u"/transfer-log/folder-listings/folder-listing";
inline constexpr char16_t kLogVersion[] = u"1.0";

// The text of a string that may be null.
std::u16string_view TextOf(const char16_t* text);
// The directory part of a phone folder path: leading backslashes, the drive
// and the last name part dropped, the trailing separator kept; a part longer
// than 255 characters is cut there rather than emptied, so that two long
// folders never share the empty key.
std::u16string LogFolderKey(const char16_t* phoneFolderPath);
// Universal time with "Z".
std::u16string ModifiedText(const FILETIME& modified);
// The 32-bit size as a signed decimal.
std::u16string SizeText(uint32_t size);
// A signed 32-bit decimal read back, bit for bit; nothing for any other text.
std::optional<uint32_t> ParseSize(std::u16string_view text);
// "COMPUTERNAME" from the environment, empty when unset.
std::u16string ComputerName();
// Folded as names are compared without regard to case, for look-up keys.
std::u16string FoldedKey(std::u16string_view text);
// A hash of the folded text: texts that SameNameIgnoringCase holds equal share it.
size_t FoldedHash(std::u16string_view text);
// The memory name of the fetched file's folder, empty when there is none.
std::u16string_view MemoryNameOf(const IEFetchedFile& file);
bool SameNameIgnoringCase(std::u16string_view left, std::u16string_view right);
// The attribute's text (entity-decoded unless the document reads raw text),
// nothing when the element lacks it.
std::optional<std::u16string> AttributeText(CXMLParser& document, IXMLDOMNode* node, const char16_t* name);

// Releases a node reference at the end of a scope.
class NodeRef {
 public:
  explicit NodeRef(IXMLDOMNode* node = nullptr) : node_(node) {}
  ~NodeRef() { reset(); }
  NodeRef(NodeRef&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
  NodeRef& operator=(NodeRef&& other) noexcept {
    if (this != &other) {
      reset();
      node_ = other.node_;
      other.node_ = nullptr;
    }
    return *this;
  }
  IXMLDOMNode* get() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }
  void reset() {
    if (node_ != nullptr) node_->Release();
    node_ = nullptr;
  }

 private:
  IXMLDOMNode* node_;
};

}  // namespace transfer
