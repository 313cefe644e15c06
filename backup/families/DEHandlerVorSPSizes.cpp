// The task-protocol smartphone handler's owner-status and data-size tasks,
// and the readiness wait of the data-size step.
#include <deque>
#include <utility>

#include "RuvResultCodes.h"
#include "backup/families/ConMLTaskDocument.h"
#include "backup/families/DEHandlerVorSP.h"
#include "backup/families/VorSPDataSupport.h"
#include "platform/Sync.h"

using backup::vorsp::AddElement;
using backup::vorsp::DecimalText;
using backup::vorsp::IntegerOf;

namespace {

constexpr uint32_t kNotReady = 3;
constexpr uint32_t kReady = 2;
// The wait counts polls that ready nobody, across all waiting owners together. Fifty of them are
// followed by a pause and the 51st ends the wait, so the pauses add up to at most 50 × 100 ms = 5
// s since the last owner became ready, plus the time of the requests.
constexpr uint32_t kMostIdlePolls = 50;
constexpr DWORD kReadinessPauseMs = 100;

constexpr WCHAR kStatusResults[] = u"/ConML/Status/Task/GetDataOwnerStatus/Results/DataOwners/SID";
constexpr WCHAR kSizeResults[] = u"/ConML/Status/Task/GetDataSize/Results/DataOwners/SID";

// A task document with its one "DataOwners" element.
struct OwnersTask {
  explicit OwnersTask(const WCHAR* task) : created(document.Create(task)) {
    // When Create fails, owners stays null, so a user of the struct tests created before adding
    // anything below it.
    if (created == ResultOk) owners = AddElement(document, document.Root(), u"DataOwners");
  }
  // Members are initialised in the order they are declared: document must stay ahead of created,
  // whose initialiser calls Create on it.
  ConMLTaskDocument document;
  uint32_t created;
  platform::ComRef<IXMLDOMNode> owners;
};

void AddStatusSid(OwnersTask& task, BSTR uid, BSTR typeText) {
  const platform::ComRef<IXMLDOMNode> sid = AddElement(task.document, task.owners.Get(), u"SID");
  AddElement(task.document, sid.Get(), u"UID", uid);
  AddElement(task.document, sid.Get(), u"Type", typeText);
}

// What one reply "SID" names: its UID (empty when absent) and Type, and the
// texts of its other children.
template <class Other>
platform::BstrOwner ReadSid(IXMLDOMNode* sid, int32_t& type, Other&& other) {
  // Starting from an empty text gives the lookup in deviceOwners_ a real string even when the
  // reply names no UID.
  platform::BstrOwner uid = backup::vorsp::NewText(u"");
  // The children are matched by name, so their order in the reply does not matter; if one is
  // repeated, the later one wins.
  for (const platform::ComRef<IXMLDOMNode>& child : SelectConMLNodes(sid, u"*")) {
    const platform::BstrOwner name = ConMLNodeName(child.Get());
    platform::BstrOwner text = ConMLNodeText(child.Get());
    if (BstrEqualsW(name.get(), u"UID")) {
      uid = std::move(text);
    } else if (BstrEqualsW(name.get(), u"Type")) {
      // Without a Type child the caller's starting value stays, which is 0 in both callers, so
      // such a reply is applied to records of type 0.
      type = IntegerOf(text.get());
    } else {
      // Both texts are freed at the end of this turn, so the callback has to convert what it needs
      // and must not keep the pointers.
      other(name.get(), text.get());
    }
  }
  return uid;
}

}  // namespace

// Adds one record to a size request: its type, UID, the drives that pass IsOwnerDrive and the
// transfer data type. The Drives element is added even when no drive passes.
void CDEHandlerVorSP::AddSizeSid(ConMLTaskDocument& document, IXMLDOMNode* owners, BSTR uid,
                                 const CSPDataOwner& record) {
  const platform::ComRef<IXMLDOMNode> sid = AddElement(document, owners, u"SID");
  AddElement(document, sid.Get(), u"Type", DecimalText(record.type).get());
  AddElement(document, sid.Get(), u"UID", uid);
  const platform::ComRef<IXMLDOMNode> drives = AddElement(document, sid.Get(), u"Drives");
  for (const platform::BstrOwner& drive : record.drives) {
    if (!IsOwnerDrive(drive.get())) continue;
    AddElement(document, AddElement(document, drives.Get(), u"Drive").Get(), u"Name", drive.get());
  }
  // A type 2 record is asked for with "3", and every other type with "6". These are the transfer
  // types that BackupOwnerData requests for sub-items 0x1006 and 0x1004.
  AddElement(document, sid.Get(), u"TransferDataType", record.type == 2 ? u"3" : u"6");
}

// Runs apply on each node the path selects. A reply that cannot be loaded is answered before any
// record is touched; one that loads but holds no matching node is ResultOk and changes nothing.
template <class Apply>
uint32_t CDEHandlerVorSP::ForEachReplyRecord(BSTR resultXml, const WCHAR* path, Apply&& apply) {
  platform::ComRef<IXMLDOMDocument2> result;
  if (const uint32_t loaded = LoadConMLResult(resultXml, &result); loaded != ResultOk) return loaded;
  for (const platform::ComRef<IXMLDOMNode>& sid : SelectConMLNodes(result.Get(), path)) apply(sid.Get());
  return ResultOk;
}

// Every "SID" of a status reply sets the status of the records of its UID and Type.
uint32_t CDEHandlerVorSP::ApplyOwnerStatus(BSTR resultXml) {
  return ForEachReplyRecord(resultXml, kStatusResults, [&](IXMLDOMNode* sid) {
    int32_t type = 0;
    uint32_t status = 0;
    const platform::BstrOwner uid = ReadSid(sid, type, [&](BSTR name, BSTR text) {
      if (BstrEqualsW(name, u"DataOwnerStatus")) status = static_cast<uint32_t>(IntegerOf(text));
    });
    const auto found = deviceOwners_.find(uid.get());
    // An owner the handler does not know is skipped, and the remaining replies are still applied.
    if (found == deviceOwners_.end()) return;
    for (CSPDataOwner* record = found->second.get(); record != nullptr; record = record->next.get()) {
      if (record->type == type) record->dataOwnerStatus = status;
    }
  });
}

// Every "SID" of a size reply sets the size and the reply value of the
// records of its UID and Type.
uint32_t CDEHandlerVorSP::ApplySizes(BSTR resultXml) {
  return ForEachReplyRecord(resultXml, kSizeResults, [&](IXMLDOMNode* sid) {
    int32_t type = 0;
    uint32_t size = 0;
    uint32_t replyValue = 0;
    const platform::BstrOwner uid = ReadSid(sid, type, [&](BSTR name, BSTR text) {
      if (BstrEqualsW(name, u"Size")) {
        size = backup::vorsp::SaturatedUnsignedOf(text);
      } else if (!BstrEqualsW(name, u"Drives")) {
        // ReadSid has already taken UID and Type, so a child other than Size and Drives lands
        // here. The number is kept as sizeReplyValue, which WriteOwnerRecord stores in the
        // section.
        replyValue = static_cast<uint32_t>(IntegerOf(text));
      }
    });
    const auto found = deviceOwners_.find(uid.get());
    if (found == deviceOwners_.end()) return;
    for (CSPDataOwner* record = found->second.get(); record != nullptr; record = record->next.get()) {
      if (record->type != type) continue;
      // The size replaces the old one and is not added to it; a reply without a Size child sets it
      // to 0.
      record->dataSize = size;
      record->sizeReplyValue = replyValue;
    }
  });
}

uint32_t CDEHandlerVorSP::GetDataOwnerStatus() {
  return backup::vorsp::Guarded([&]() -> uint32_t {
    if (CancelRequested()) return ResultOk;
    OwnersTask task(u"GetDataOwnerStatus");
    if (task.created != ResultOk) return task.created;
    for (const auto& [uid, first] : deviceOwners_) {
      for (CSPDataOwner* record = first.get(); record != nullptr; record = record->next.get()) {
        // Each record is cleared before the request, so one that is not asked about, or that the
        // reply leaves out, ends at 0 and GetDataSize does not wait for it.
        record->dataOwnerStatus = 0;
        const bool hasFiles = (record->options & (OwnerHasFilesBit0 | OwnerHasFilesBit1)) != 0;
        // Types 1 to 9 are asked about in any case, type 0 only when one of its file bits is set.
        // A type of 10 or a negative one stays out of the request.
        if ((record->type > 0 && record->type < 10) || (record->type == 0 && hasFiles)) {
          AddStatusSid(task, uid.get(), DecimalText(record->type).get());
        }
      }
    }
    platform::BstrOwner resultXml;
    uint32_t status = 0;
    if (const uint32_t ran = RunTask(ResultOk, task.document, &resultXml, &status); ran != ResultOk) return ran;
    // A phone that cannot tell leaves every record at status 0: nobody waits.
    if (status >= ConMLStatusCancelled) return kReady;
    return ApplyOwnerStatus(resultXml.get());
  });
}

uint32_t CDEHandlerVorSP::GetDataOwnerStatusOne(BSTR uid, BSTR typeText) {
  return backup::vorsp::Guarded([&]() -> uint32_t {
    if (CancelRequested()) return ResultOk;
    OwnersTask task(u"GetDataOwnerStatus");
    if (task.created != ResultOk) return task.created;
    const int32_t type = IntegerOf(typeText);
    if (const auto found = deviceOwners_.find(uid); found != deviceOwners_.end()) {
      for (CSPDataOwner* record = found->second.get(); record != nullptr; record = record->next.get()) {
        // Clearing first keeps an old status from passing for a new one: if the poll fails, the
        // record stays at 0, which GetDataSize does not take as ready.
        if (record->type == type) record->dataOwnerStatus = 0;
      }
      // One element is enough for a chain with several records of this type, because
      // ApplyOwnerStatus sets all of them from the one reply.
      if (type >= 1 && type <= 9) AddStatusSid(task, uid, typeText);
    }
    platform::BstrOwner resultXml;
    uint32_t status = 0;
    if (const uint32_t ran = RunTask(ResultOk, task.document, &resultXml, &status); ran != ResultOk) return ran;
    if (status >= ConMLStatusCancelled) return ErrorUnexpected;
    return ApplyOwnerStatus(resultXml.get());
  });
}

uint32_t CDEHandlerVorSP::GetDataSizeOne(platform::BstrOwner uid, CSPDataOwner& record) {
  return backup::vorsp::Guarded([&]() -> uint32_t {
    if (CancelRequested()) return ResultOk;
    OwnersTask task(u"GetDataSize");
    if (task.created != ResultOk) return task.created;
    if (IsOwnerSelected(record)) AddSizeSid(task.document, task.owners.Get(), uid.get(), record);
    platform::BstrOwner resultXml;
    uint32_t status = 0;
    if (const uint32_t ran = RunTask(ResultOk, task.document, &resultXml, &status); ran != ResultOk) return ran;
    if (status >= ConMLStatusCancelled) return status;
    return ApplySizes(resultXml.get());
  });
}

// Sizes are fetched in two passes: one request for all selected owners that are not preparing,
// then single requests for the others as each becomes ready.
uint32_t CDEHandlerVorSP::GetDataSize() {
  return backup::vorsp::Guarded([&]() -> uint32_t {
    if (CancelRequested()) return ResultOk;
    // The answer is not looked at; the status left on each record decides whether it is asked now
    // or queued.
    GetDataOwnerStatus();
    struct Pending {
      // This points into the chains of deviceOwners_, so no record may be removed or rebuilt while
      // the queue is in use. The status and size replies only set fields.
      CSPDataOwner* record;
      platform::BstrOwner uid;
    };
    std::deque<Pending> pending;
    OwnersTask task(u"GetDataSize");
    if (task.created != ResultOk) return task.created;
    for (const auto& [uid, first] : deviceOwners_) {
      for (CSPDataOwner* record = first.get(); record != nullptr; record = record->next.get()) {
        if (!IsOwnerSelected(*record)) continue;
        if (record->dataOwnerStatus == kNotReady) {
          pending.push_back({record, backup::vorsp::CopyText(uid.get())});
        } else {
          AddSizeSid(task.document, task.owners.Get(), uid.get(), *record);
        }
      }
    }
    platform::BstrOwner resultXml;
    uint32_t status = 0;
    if (const uint32_t ran = RunTask(ResultOk, task.document, &resultXml, &status); ran != ResultOk) return ran;
    if (status >= ConMLStatusCancelled) return status;
    if (const uint32_t applied = ApplySizes(resultXml.get()); applied != ResultOk) return applied;
    // Owners still preparing are asked in turn; a poll that readies one is
    // followed by the next at once, a round without progress by a pause.
    size_t last = pending.size();
    uint32_t idle = 0;
    while (!pending.empty()) {
      Pending entry = std::move(pending.front());
      pending.pop_front();
      // The poll's own answer is dropped, and the status it left on the record is tested instead.
      GetDataOwnerStatusOne(entry.uid.get(), DecimalText(entry.record->type).get());
      if (entry.record->dataOwnerStatus == kReady) {
        // The owner leaves the queue whether or not its size request succeeds; after a failure,
        // dataSize keeps its earlier value.
        GetDataSizeOne(std::move(entry.uid), *entry.record);
      } else {
        // Going to the back gives the other owners their turn. The pause follows each single poll
        // without progress, so with three owners waiting, each is asked again after three pauses.
        pending.push_back(std::move(entry));
      }
      if (pending.size() != last) {
        last = pending.size();
        idle = 0;
        continue;
      }
      if (++idle > kMostIdlePolls) break;
      // Waiting on the cancel event instead of sleeping lets a cancel end the pause at once. The
      // answer is still ResultOk; SizeBackup tests for the cancel itself.
      if (WaitForSingleObject(CancelEvent(), kReadinessPauseMs) == WAIT_OBJECT_0) break;
    }
    return ResultOk;
  });
}
