/*
 * Answers the five owner-data requests of the task protocol, chosen by element name in
 * AnswerOwnerDataTask. Progress lives in the DataOwnerContents passed in: readiness counts, open
 * transfers, archive records and the reboot count change there, and the caller has to keep them
 * for the next request to carry on. A transfer may span several requests with one task id; it is
 * recorded on the first, moved on by each part and erased when it completes or is refused. Sending
 * needs backup mode and gathering needs restore mode; otherwise the answer is 409.
 */
#include "sim/phone/OwnerDataTasks.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "include/RuvResultCodes.h"
#include "sim/phone/ConMLExchange.h"
#include "sim/phone/OwnerArchives.h"
#include "sim/phone/StoreFile.h"
#include "sim/phone/StoreValues.h"

namespace sim {

namespace {

constexpr uint32_t kDone = 200;
constexpr uint32_t kPartial = 206;
constexpr uint32_t kBadRequest = 400;
constexpr uint32_t kConflict = 409;
constexpr uint32_t kNotReady = 3;
constexpr uint32_t kReady = 2;
// What a reply's "Data" element adds to the message besides its bytes: its
// tag, the opaque token, at most five length bytes and its end.
constexpr size_t kDataElementFrame = 8;

using conml::Bytes;

// The SID of a request, as the phone reads it.
struct OwnerName {
  std::string type;
  std::string uid;
  std::string transferType;
  std::vector<std::string> drives;
};

// Missing children read as empty strings, so an incomplete SID gives empty fields and no error.
OwnerName NameOf(const pugi::xml_node& sid) {
  OwnerName name{sid.child_value("Type"), sid.child_value("UID"), sid.child_value("TransferDataType"), {}};
  for (const pugi::xml_node drive : sid.child("Drives").children("Drive")) {
    name.drives.emplace_back(drive.child_value("Name"));
  }
  return name;
}

// A transfer covers one drive, the first one named; AnswerDataSize in contrast adds up all the
// drives of the SID.
std::string FirstDrive(const OwnerName& name) { return name.drives.empty() ? std::string() : name.drives.front(); }

// The task element with its results under "Results/DataOwners".
struct ResultOwners {
  explicit ResultOwners(const char* task) {
    owners = document.append_child(task).append_child("Results").append_child("DataOwners");
  }
  pugi::xml_node Add(const OwnerName& name) {
    pugi::xml_node sid = owners.append_child("SID");
    sid.append_child("Type").text() = name.type.c_str();
    sid.append_child("UID").text() = name.uid.c_str();
    return sid;
  }
  pugi::xml_document document;
  // A handle into `document`, usable only as long as that lives.
  pugi::xml_node owners;
};

bool HasOwner(const DataOwnerContents& contents, const std::string& uid) {
  return std::any_of(contents.owners.begin(), contents.owners.end(),
                     [&](const PhoneDataOwner& owner) { return owner.uid == uid; });
}

// Counts down as it answers: an owner with notReady 2 is answered 3, 3 and from then on 2. Asking
// for the status therefore changes `contents`.
uint32_t NextReadiness(DataOwnerContents& contents, const std::string& uid) {
  for (OwnerReadiness& readiness : contents.readiness) {
    if (readiness.uid != uid || readiness.notReady == 0) continue;
    --readiness.notReady;
    return kNotReady;
  }
  return kReady;
}

Bytes AnswerOwnerStatus(DataOwnerContents& contents, uint32_t taskId, const pugi::xml_node& task) {
  ResultOwners result("GetDataOwnerStatus");
  for (const pugi::xml_node sid : task.child("DataOwners").children("SID")) {
    const OwnerName name = NameOf(sid);
    // An owner the phone does not have is left out of the result; the reply is still 200.
    if (!HasOwner(contents, name.uid)) continue;
    result.Add(name).append_child("DataOwnerStatus").text() = NextReadiness(contents, name.uid);
  }
  return ConMLReply(taskId, kDone, DocumentText(result.document));
}

// The archive's own length, without the length that leads it.
uint64_t ArchiveLength(DataOwnerContents& contents, const Device& device, const OwnerName& name,
                       const std::string& drive) {
  const OwnerArchive* archive = FindArchive(contents, name.uid, name.transferType, drive);
  if (archive == nullptr) return 0;
  const uint64_t length = FileLength(device.Folder() / archive->file);
  // A file of 108 bytes counts as 100. One too short to hold its own length counts as 0, where the
  // subtraction would wrap.
  return length < kArchiveLengthBytes ? 0 : length - kArchiveLengthBytes;
}

Bytes AnswerDataSize(DataOwnerContents& contents, const Device& device, uint32_t taskId,
                     const pugi::xml_node& task) {
  ResultOwners result("GetDataSize");
  for (const pugi::xml_node sid : task.child("DataOwners").children("SID")) {
    const OwnerName name = NameOf(sid);
    if (!HasOwner(contents, name.uid)) continue;
    uint64_t size = 0;
    for (const std::string& drive : name.drives) size += ArchiveLength(contents, device, name, drive);
    pugi::xml_node owner = result.Add(name);
    owner.append_copy(sid.child("Drives"));
    owner.append_child("Size").text() = static_cast<unsigned long long>(size);
    owner.append_child("TransferDataType").text() = name.transferType.c_str();
  }
  return ConMLReply(taskId, kDone, DocumentText(result.document));
}

// The most archive bytes one reply may carry within the phone's max object
// size; no limit when it names none.
size_t PartLimit(const DataOwnerContents& contents, uint32_t taskId) {
  const std::optional<uint32_t> most = ParseStoreNumber(contents.maxObjectSize.c_str());
  if (!most || *most == 0) return SIZE_MAX;
  // The frame is measured on a real reply without data, so it follows the size that this task id
  // takes up.
  const size_t frame = ConMLReply(taskId, kPartial).size() + kDataElementFrame;
  // At least one byte, so that a transfer still moves on when the limit is smaller than the frame.
  // With a limit of 1000 and a bare reply of 60 bytes, 932 are left for data.
  return *most > frame ? *most - frame : 1;
}

// The task name belongs to the key, so a RequestData and a SupplyData can be open under the same
// id.
std::vector<OwnerTransfer>::iterator TransferOf(DataOwnerContents& contents, uint32_t taskId, const char* task) {
  return std::find_if(contents.transfers.begin(), contents.transfers.end(), [&](const OwnerTransfer& transfer) {
    return transfer.taskId == taskId && transfer.task == task;
  });
}

// Sends the archive file, its length bytes included, from where the last part ended. A file of
// 1008 bytes with a part limit of 400 goes out as 400 and 400 with status 206, then 208 with
// status 200. Without an archive the first reply is a 200 that carries no bytes.
Bytes AnswerRequestData(DataOwnerContents& contents, const Device& device, uint32_t taskId,
                        const pugi::xml_node& task) {
  if (contents.mode.name != PhoneModeBackup) return ConMLReply(taskId, kConflict);
  const OwnerName name = NameOf(task.child("SID"));
  auto transfer = TransferOf(contents, taskId, "RequestData");
  if (transfer == contents.transfers.end()) {
    // Owner, type and drive are fixed here; later requests with this id go by the record and not
    // by their own SID.
    contents.transfers.push_back({taskId, "RequestData", name.uid, name.transferType, FirstDrive(name), 0, {}});
    transfer = std::prev(contents.transfers.end());
  }
  const OwnerArchive* archive = FindArchive(contents, transfer->uid, transfer->transferType, transfer->drive);
  const std::filesystem::path file = archive != nullptr ? device.Folder() / archive->file : std::filesystem::path();
  const uint64_t total = archive != nullptr ? FileLength(file) : 0;
  // The min keeps the difference from wrapping if the file is now shorter than what was already
  // sent.
  const uint64_t left = total - std::min(total, transfer->offset);
  const size_t count = static_cast<size_t>(std::min<uint64_t>(left, PartLimit(contents, taskId)));
  const Bytes part = count != 0 ? ReadFilePart(file, transfer->offset, count) : Bytes();
  transfer->offset += part.size();
  const bool whole = part.size() == left;
  // With the record gone, a further request under the same id starts again at offset 0.
  if (whole) contents.transfers.erase(transfer);
  return ConMLReply(taskId, whole ? kDone : kPartial, {}, part);
}

// The length the leading u64 of a gathered archive names.
uint64_t GatheredTotal(const std::filesystem::path& file) {
  const Bytes head = ReadFilePart(file, 0, kArchiveLengthBytes);
  uint64_t length = 0;
  for (size_t at = 0; at < head.size(); ++at) length |= uint64_t{head[at]} << (8 * at);
  return kArchiveLengthBytes + length;
}

// The gathered archive replaces the owner's archive, under a name of its own.
void KeepGathered(DataOwnerContents& contents, const Device& device, const OwnerTransfer& transfer) {
  const std::string kept = "archive-t" + std::to_string(transfer.taskId) + ".bin";
  // Renamed before the records change: a rename that throws leaves them as they were.
  std::filesystem::rename(device.Folder() / transfer.file, device.Folder() / kept);
  if (OwnerArchive* archive = FindArchive(contents, transfer.uid, transfer.transferType, transfer.drive)) {
    std::error_code ignored;
    // If the same task id supplied this archive before, the old name equals the new one and the
    // rename has already replaced that file; removing it here would delete the new archive.
    if (archive->file != kept) std::filesystem::remove(device.Folder() / archive->file, ignored);
    archive->file = kept;
    return;
  }
  contents.archives.push_back({transfer.uid, transfer.transferType, transfer.drive, kept});
}

Bytes AnswerSupplyData(DataOwnerContents& contents, const Device& device, uint32_t taskId,
                       const pugi::xml_node& task, const Bytes& data) {
  if (contents.mode.name != PhoneModeRestore) return ConMLReply(taskId, kConflict);
  auto transfer = TransferOf(contents, taskId, "SupplyData");
  if (transfer == contents.transfers.end()) {
    const OwnerName name = NameOf(task.child("SID"));
    const std::string file = "supply-" + std::to_string(taskId) + ".part";
    std::error_code ignored;
    // AppendToFile adds to what is there, so a part file left over from an earlier supply with
    // this id would end up in front of the new bytes.
    std::filesystem::remove(device.Folder() / file, ignored);
    contents.transfers.push_back({taskId, "SupplyData", name.uid, name.transferType, FirstDrive(name), 0, file});
    transfer = std::prev(contents.transfers.end());
  }
  const std::filesystem::path file = device.Folder() / transfer->file;
  AppendToFile(file, data);
  transfer->offset += data.size();
  // The total is unknown until the length bytes are in, and chunks may split them anywhere. For a
  // length of 100 the total is 108: chunks of 5 and 60 are answered 206, and a last one of 43
  // completes the file with 200.
  const uint64_t total = transfer->offset >= kArchiveLengthBytes ? GatheredTotal(file) : UINT64_MAX;
  if (transfer->offset == total) {
    // Has to come before the erase, since it reads the record that the erase destroys.
    KeepGathered(contents, device, *transfer);
    contents.transfers.erase(transfer);
    return ConMLReply(taskId, kDone);
  }
  if (!data.empty() && transfer->offset < total) return ConMLReply(taskId, kPartial);
  // A chunk of no bytes before the end, or bytes past it: the supply is refused whole.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  contents.transfers.erase(transfer);
  return ConMLReply(taskId, kBadRequest);
}

}  // namespace

bool IsOwnerDataTask(std::string_view task) {
  constexpr std::array<std::string_view, 5> kTasks = {"GetDataOwnerStatus", "GetDataSize", "RequestData",
                                                      "SupplyData", "Reboot"};
  return std::find(kTasks.begin(), kTasks.end(), task) != kTasks.end();
}

Bytes AnswerOwnerDataTask(DataOwnerContents& contents, const Device& device, uint32_t taskId,
                          const pugi::xml_node& task, const Bytes& data) {
  const std::string_view name = task.name();
  if (name == "GetDataOwnerStatus") return AnswerOwnerStatus(contents, taskId, task);
  if (name == "GetDataSize") return AnswerDataSize(contents, device, taskId, task);
  if (name == "RequestData") return AnswerRequestData(contents, device, taskId, task);
  if (name == "SupplyData") return AnswerSupplyData(contents, device, taskId, task, data);
  // Whatever is left is taken for a Reboot without a test, so callers must ask IsOwnerDataTask
  // first, and a name added there needs a branch here.
  ++contents.reboots;
  return ConMLReply(taskId, kDone);
}

}  // namespace sim
