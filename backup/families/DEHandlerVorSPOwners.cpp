// The device tasks of the task-protocol smartphone handler: what the phone
// speaks, which data owners it has, and its backup and restore modes.
#include "RuvResultCodes.h"
#include "backup/families/ConMLTaskDocument.h"
#include "backup/families/DEHandlerVorSP.h"
#include "backup/families/VorSPDataSupport.h"

namespace {

using backup::vorsp::IntegerOf;

// The protocol version the handler announces.
constexpr WCHAR kConMLVersion[] = u"2.0";
constexpr WCHAR kAnnouncedMaxObjectSize[] = u"1000000";
constexpr const WCHAR* kSupportedMethods[] = {u"ListDataOwners", u"SetBURMode", u"GetDataSize", u"RequestData",
                                              u"SupplyData"};

constexpr WCHAR kVersionPath[] = u"/ConML/Status/Task/UpdateDeviceInfo/Results/DeviceInfo/Version";
constexpr WCHAR kMaxObjectSizePath[] = u"/ConML/Status/Task/UpdateDeviceInfo/Results/DeviceInfo/MaxObjectSize";
constexpr WCHAR kOwnersPath[] = u"/ConML/Status/Task/ListDataOwners/Results/DataOwners/SID";

constexpr uint32_t kLargestMaxObjectSize = 0x1000000;
// What a larger answer is cut to: not quite the largest.
constexpr uint32_t kCutMaxObjectSize = 0xFFFF00;

constexpr WCHAR kPartialTypeBackup[] = u"2";
constexpr WCHAR kPartialTypeRestore[] = u"4";
constexpr WCHAR kPartialTypeNormal[] = u"1";
constexpr WCHAR kIncTypeOn[] = u"100";
constexpr WCHAR kIncTypeOff[] = u"0";

// A locale comparison with no flags set, so case counts. The owner maps order their UIDs with the
// same call and locale.
bool SameText(BSTR left, BSTR right) { return VarBstrCmp(left, right, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ; }

bool Holds(const std::vector<platform::BstrOwner>& texts, BSTR text) {
  for (const platform::BstrOwner& held : texts) {
    if (SameText(held.get(), text)) return true;
  }
  return false;
}

// The children of an element that are elements, in document order.
std::vector<platform::ComRef<IXMLDOMNode>> ChildElements(IXMLDOMNode* node) {
  // A node whose type cannot be read is left out, while a failed step to the next sibling ends the
  // walk with the children gathered so far. Callers see a shorter list, not an error.
  std::vector<platform::ComRef<IXMLDOMNode>> children;
  platform::ComRef<IXMLDOMNode> child;
  if (FAILED(node->get_firstChild(child.Put()))) return children;
  while (child) {
    DOMNodeType type = NODE_INVALID;
    if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT) children.push_back(child);
    platform::ComRef<IXMLDOMNode> next;
    if (FAILED(child->get_nextSibling(next.Put()))) break;
    child = std::move(next);
  }
  return children;
}

// For the first three names the element's presence is enough and its text is not read. "HasFiles"
// is a number whose two low bits become two separate flags: 3 sets both, 2 sets OwnerHasFilesBit1
// alone, 4 sets neither. An unknown name gives 0, so it adds nothing when ORed into the options.
uint32_t BUROptionFlag(IXMLDOMNode* option, BSTR name) {
  if (BstrEqualsW(name, u"RequiresBoot")) return CDEHandlerVorSP::OwnerRequiresBoot;
  if (BstrEqualsW(name, u"SupportsInc")) return CDEHandlerVorSP::OwnerSupportsInc;
  if (BstrEqualsW(name, u"DelayToPrepareData")) return CDEHandlerVorSP::OwnerDelayToPrepareData;
  if (!BstrEqualsW(name, u"HasFiles")) return 0;
  const int32_t hasFiles = IntegerOf(ConMLNodeText(option).get());
  return ((hasFiles & 1) != 0 ? CDEHandlerVorSP::OwnerHasFilesBit0 : 0) |
         ((hasFiles & 2) != 0 ? CDEHandlerVorSP::OwnerHasFilesBit1 : 0);
}

}  // namespace

uint32_t CDEHandlerVorSP::UpdateDeviceInfo() {
  ConMLTaskDocument request;
  platform::ComRef<IXMLDOMNode> info;
  platform::ComRef<IXMLDOMNode> methods;
  // Each step runs only while `built` is still ResultOk, so the first failure falls through to
  // RunTask, which hands it back without sending the half-built document.
  uint32_t built = request.Create(u"UpdateDeviceInfo");
  if (built == ResultOk) built = request.Add(request.Root(), u"DeviceInfo", nullptr, &info);
  if (built == ResultOk) built = request.Add(info.Get(), u"Version", kConMLVersion);
  if (built == ResultOk) built = request.Add(info.Get(), u"SupportedMethods", nullptr, &methods);
  for (const WCHAR* method : kSupportedMethods) {
    if (built == ResultOk) built = request.Add(methods.Get(), method);
  }
  if (built == ResultOk) built = request.Add(info.Get(), u"MaxObjectSize", kAnnouncedMaxObjectSize);
  platform::BstrOwner resultXml;
  uint32_t status = 0;
  if (const uint32_t ran = RunTask(built, request, &resultXml, &status); ran != ResultOk) return ran;
  // From ConMLStatusCancelled upward the task status itself becomes the result, so callers can get
  // a protocol status here as well as a result code. ListDataOwners treats the same case as
  // success with no owners read.
  if (status >= ConMLStatusCancelled) return status;
  return ReadDeviceInfo(resultXml.get());
}

uint32_t CDEHandlerVorSP::ReadDeviceInfo(BSTR resultXml) {
  platform::ComRef<IXMLDOMDocument2> result;
  if (const uint32_t loaded = LoadConMLResult(resultXml, &result); loaded != ResultOk) return loaded;
  const auto versions = SelectConMLNodes(result.Get(), kVersionPath);
  if (versions.empty()) return static_cast<uint32_t>(E_FAIL);
  // Stored before the size is looked for, so an answer with a version but no MaxObjectSize fails
  // and still leaves the version set. OfferStoredOwner later compares this text with "1.0".
  deviceConMLVersion_ = ConMLNodeText(versions.front().Get());
  const auto sizes = SelectConMLNodes(result.Get(), kMaxObjectSizePath);
  if (sizes.empty()) return static_cast<uint32_t>(E_FAIL);
  // The limit itself passes and anything above it is cut: 16777216 stays, 16777217 becomes
  // 16776960. The comparison is signed, so an answer of -1 is not cut and ends up as 0xFFFFFFFF in
  // the unsigned field.
  const int32_t answered = IntegerOf(ConMLNodeText(sizes.front().Get()).get());
  // Zero and negative answers are kept as they are.
  maxObjectSize_ = answered > static_cast<int32_t>(kLargestMaxObjectSize) ? kCutMaxObjectSize
                                                                           : static_cast<uint32_t>(answered);
  return ResultOk;
}

uint32_t CDEHandlerVorSP::ListDataOwners() {
  // A cancel, here or as the phone's status, counts as success and leaves deviceOwners_ as it was.
  if (CancelRequested()) return ResultOk;
  ConMLTaskDocument request;
  const uint32_t built = request.Create(u"ListDataOwners");
  platform::BstrOwner resultXml;
  uint32_t status = 0;
  if (const uint32_t ran = RunTask(built, request, &resultXml, &status); ran != ResultOk) return ran;
  if (status >= ConMLStatusCancelled) return ResultOk;
  return ReadDataOwners(resultXml.get());
}

uint32_t CDEHandlerVorSP::ReadDataOwners(BSTR resultXml) {
  platform::ComRef<IXMLDOMDocument2> result;
  if (const uint32_t loaded = LoadConMLResult(resultXml, &result); loaded != ResultOk) return loaded;
  for (const platform::ComRef<IXMLDOMNode>& sid : SelectConMLNodes(result.Get(), kOwnersPath)) {
    // The result is not looked at: an element that yields no record does not stop the ones after
    // it.
    ParseDataOwner(sid.Get());
  }
  return ResultOk;
}

// A UID met again links the record after the first record of that UID,
// ahead of the records linked there before; a second "UID" child of the
// same element is passed over, so no record is ever held twice.
uint32_t CDEHandlerVorSP::ParseDataOwner(IXMLDOMNode* sid) {
  if (CancelRequested() || sid == nullptr) return ResultOk;
  auto record = std::make_unique<CSPDataOwner>();
  // `record` gives up ownership as soon as the UID is met, but the children may come in any order.
  // `filled` keeps pointing at the same heap object, which the map then owns, so a "Type" or
  // "Drives" after the "UID" still reaches the record.
  CSPDataOwner* filled = record.get();
  for (const platform::ComRef<IXMLDOMNode>& child : ChildElements(sid)) {
    const platform::BstrOwner name = ConMLNodeName(child.Get());
    if (BstrEqualsW(name.get(), u"Type")) {
      filled->type = IntegerOf(ConMLNodeText(child.Get()).get());
    } else if (BstrEqualsW(name.get(), u"UID")) {
      if (record) PlaceOwner(ConMLNodeText(child.Get()), std::move(record));
    } else if (BstrEqualsW(name.get(), u"Drives")) {
      for (const platform::ComRef<IXMLDOMNode>& drive : ChildElements(child.Get())) {
        platform::BstrOwner letter = ConMLNodeText(drive.Get());
        // Must come before the move below, which empties `letter`. The record keeps the drive
        // either way, while ownerDrives_ takes it just when the device has such a drive.
        AddOwnerDrive(letter.get());
        filled->drives.push_back(std::move(letter));
      }
    } else if (BstrEqualsW(name.get(), u"PackageInfo")) {
      for (const platform::ComRef<IXMLDOMNode>& info : ChildElements(child.Get())) {
        if (BstrEqualsW(ConMLNodeName(info.Get()).get(), u"Name")) {
          filled->packageName = DecodeUtf8Bstr(ConMLNodeText(info.Get()).get());
        }
      }
    } else if (BstrEqualsW(name.get(), u"BUROptions")) {
      // Starts afresh, so a second "BUROptions" element replaces the flags of the first instead of
      // adding to them.
      filled->options = 0;
      for (const platform::ComRef<IXMLDOMNode>& option : ChildElements(child.Get())) {
        filled->options |= BUROptionFlag(option.Get(), ConMLNodeName(option.Get()).get());
      }
    }
  }
  // A record still held here met no "UID" and is dropped.
  if (record || filled->type != 3) return ResultOk;
  // A Type 3 owner is held as two records, Type 1 followed directly by Type 2, with the rest of
  // the chain behind: 3 -> X becomes 1 -> 2 -> X. This waits until the children are all read, so
  // that the copy has the drives, package name and options too. CopyAlone leaves `next` out, which
  // is why the link is moved over by hand.
  std::unique_ptr<CSPDataOwner> restored = filled->CopyAlone();
  restored->type = 2;
  restored->next = std::move(filled->next);
  filled->next = std::move(restored);
  filled->type = 1;
  return ResultOk;
}

void CDEHandlerVorSP::PlaceOwner(platform::BstrOwner uid, std::unique_ptr<CSPDataOwner> record) {
  const auto found = deviceOwners_.find(uid.get());
  if (found == deviceOwners_.end()) {
    deviceOwners_.emplace(std::move(uid), std::move(record));
    return;
  }
  // The first record stays the head that the map owns, and newcomers go right behind it: A, then
  // B, then C under one UID gives A -> C -> B. The old tail has to be moved into the new record
  // before `next` is overwritten, or the tail would be destroyed.
  record->next = std::move(found->second->next);
  found->second->next = std::move(record);
}

uint32_t CDEHandlerVorSP::SetBURMode(const WCHAR* partialType, const WCHAR* incType,
                                     const std::vector<platform::BstrOwner>* drives) {
  ConMLTaskDocument request;
  uint32_t built = request.Create(u"SetBURMode");
  // With a null or empty list the "Drives" element is left out altogether, as SetRestoreMode does
  // by passing null.
  if (built == ResultOk && drives != nullptr && !drives->empty()) {
    platform::ComRef<IXMLDOMNode> list;
    built = request.Add(request.Root(), u"Drives", nullptr, &list);
    for (const platform::BstrOwner& drive : *drives) {
      platform::ComRef<IXMLDOMNode> entry;
      if (built == ResultOk) built = request.Add(list.Get(), u"Drive", nullptr, &entry);
      // A null drive text is sent as an empty name.
      if (built == ResultOk) built = request.Add(entry.Get(), u"Name", drive ? drive.get() : u"");
    }
  }
  if (built == ResultOk) built = request.Add(request.Root(), u"PartialType", partialType);
  if (built == ResultOk) built = request.Add(request.Root(), u"IncType", incType);
  platform::BstrOwner resultXml;
  uint32_t status = 0;
  const uint32_t ran = RunTask(built, request, &resultXml, &status);
  // Only a result that is negative as a signed number is passed on. Other results count as
  // success, and the status the phone answered with is not examined.
  return static_cast<int32_t>(ran) < 0 ? ran : ResultOk;
}

uint32_t CDEHandlerVorSP::SetBackupMode(bool on) {
  // Tests cancelSent_, not CancelRequested(): the mode can still be switched, for example back to
  // normal, until the cancel has gone out to the phone.
  if (cancelSent_) return ResultOk;
  // Drives are gathered for switching off as well, so both requests name the drives of the
  // selected owners as they stand at that moment.
  const std::vector<platform::BstrOwner> drives = BackupDrives();
  return SetBURMode(on ? kPartialTypeBackup : kPartialTypeNormal, on ? kIncTypeOn : kIncTypeOff, &drives);
}

uint32_t CDEHandlerVorSP::SetRestoreMode(bool on) {
  if (cancelSent_) return ResultOk;
  return SetBURMode(on ? kPartialTypeRestore : kPartialTypeNormal, on ? kIncTypeOn : kIncTypeOff, nullptr);
}

// A record counts when it names at least one drive and its type is 0 to 9. Type 0 must also have
// one of the two HasFiles bits; types 1 to 9 need no option.
bool CDEHandlerVorSP::IsOwnerSelected(const CSPDataOwner& record) const {
  return !record.drives.empty() && record.type >= 0 && record.type <= 9 &&
         (record.type != 0 || (record.options & (OwnerHasFilesBit0 | OwnerHasFilesBit1)) != 0);
}

std::vector<platform::BstrOwner> CDEHandlerVorSP::BackupDrives() const {
  // The drives of the selected records without repeats, in map and chain order: records with C, D
  // and then D, E give C, D, E. Drives missing from ownerDrives_ are left out, and the texts are
  // copies that the caller owns.
  std::vector<platform::BstrOwner> drives;
  for (const auto& [uid, first] : deviceOwners_) {
    for (const CSPDataOwner* record = first.get(); record != nullptr; record = record->next.get()) {
      if (!IsOwnerSelected(*record)) continue;
      for (const platform::BstrOwner& drive : record->drives) {
        if (IsOwnerDrive(drive.get()) && !Holds(drives, drive.get())) {
          drives.emplace_back(SysAllocStringLen(drive.get(), SysStringLen(drive.get())));
        }
      }
    }
  }
  return drives;
}

void CDEHandlerVorSP::AddOwnerDrive(BSTR drive) {
  // deviceDrives_ has to be filled before the owners are parsed. A drive not yet known there is
  // turned away, and BackupDrives and SupplyOwnerData then refuse it too.
  if (Holds(ownerDrives_, drive) || !IsDeviceDrive(drive)) return;
  ownerDrives_.emplace_back(SysAllocStringLen(drive, SysStringLen(drive)));
}

bool CDEHandlerVorSP::IsDeviceDrive(BSTR drive) const { return Holds(deviceDrives_, drive); }

bool CDEHandlerVorSP::IsOwnerDrive(BSTR drive) const { return Holds(ownerDrives_, drive); }

uint32_t CDEHandlerVorSP::RunTask(uint32_t built, const ConMLTaskDocument& request, platform::BstrOwner* resultXml,
                                  uint32_t* status) {
  platform::BstrOwner taskXml;
  // `built` carries the caller's building result, so a request that failed halfway is never
  // executed. In that case `status` and `resultXml` stay untouched, and callers have to check the
  // result before they read either.
  if (built == ResultOk) built = request.Text(&taskXml);
  if (built != ResultOk) return built;
  BSTR result = nullptr;
  uint32_t taskId = 0;
  platform::VariantOwner data;
  const uint32_t ran = ExecuteTask(taskXml.get(), &result, &taskId, status, data.Put());
  // Taken over whatever `ran` says, so a result text handed out along with a failure is still
  // freed by its owner.
  resultXml->reset(result);
  return ran;
}
