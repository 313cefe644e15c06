// The owner and public-file records of the task-protocol smartphone handler,
// and the order of its owner maps.
#include "backup/families/DEHandlerVorSP.h"

#include "RuvResultCodes.h"

namespace {

// A null text stays null; a text that cannot be copied is a failure.
platform::BstrOwner CopyText(BSTR text) {
  if (text == nullptr) return {};
  platform::BstrOwner copy(SysAllocStringLen(text, SysStringLen(text)));
  if (!copy) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

std::vector<platform::BstrOwner> CopyTexts(const std::vector<platform::BstrOwner>& texts) {
  std::vector<platform::BstrOwner> copies;
  copies.reserve(texts.size());
  for (const platform::BstrOwner& text : texts) copies.push_back(CopyText(text.get()));
  return copies;
}

}  // namespace

// The chain is copied one record at a time: a phone may list one UID many times.
CDEHandlerVorSP::CSPDataOwner::CSPDataOwner(const CSPDataOwner& source) : CSPDataOwner(source, Alone{}) {
  std::unique_ptr<CSPDataOwner>* tail = &next;
  for (const CSPDataOwner* record = source.next.get(); record != nullptr; record = record->next.get()) {
    *tail = record->CopyAlone();
    tail = &(*tail)->next;
  }
}

CDEHandlerVorSP::CSPDataOwner::CSPDataOwner(const CSPDataOwner& source, Alone)
    : dataOwnerStatus(source.dataOwnerStatus),
      type(source.type),
      sizeReplyValue(source.sizeReplyValue),
      options(source.options),
      dataSize(source.dataSize),
      packageName(CopyText(source.packageName.get())),
      drives(CopyTexts(source.drives)),
      publicFiles(CopyTexts(source.publicFiles)) {}

std::unique_ptr<CDEHandlerVorSP::CSPDataOwner> CDEHandlerVorSP::CSPDataOwner::CopyAlone() const {
  return std::unique_ptr<CSPDataOwner>(new CSPDataOwner(*this, Alone{}));
}

// A long chain is taken apart one record at a time rather than by recursion.
CDEHandlerVorSP::CSPDataOwner::~CSPDataOwner() {
  std::unique_ptr<CSPDataOwner> rest = std::move(next);
  while (rest) rest = std::move(rest->next);
}

void CDEHandlerVorSP::CSPDataOwner::AddDrive(BSTR drive) { drives.push_back(CopyText(drive)); }

void CDEHandlerVorSP::CSPDataOwner::AddPublicFile(BSTR name) { publicFiles.push_back(CopyText(name)); }

CDEHandlerVorSP::CSPPublicFile::CSPPublicFile(const CSPPublicFile& source)
    : name(CopyText(source.name.get())),
      modified(CopyText(source.modified.get())),
      userPerm(CopyText(source.userPerm.get())),
      size(source.size) {}

bool CDEHandlerVorSP::OwnerKeyLess::Less(BSTR left, BSTR right) {
  return VarBstrCmp(left, right, LOCALE_USER_DEFAULT, 0) == VARCMP_LT;
}
