/*
 * Translates the phone's data-owner contents to and from an XML file in the device's folder, and
 * offers them as a copy to read, as an update under the world's lock, or as a store built from
 * scratch. Parse and Serialize mirror each other, so a field added to one needs its counterpart in
 * the other or it is lost between a write and the next read. DataOwnerStore reaches both through
 * CachedStore, while the builder gathers contents in memory and touches the disk only in Build.
 */
#include "sim/phone/DataOwnerStore.h"

#include <pugixml.hpp>

#include "include/RuvResultCodes.h"
#include "sim/phone/CachedStore.h"
#include "sim/phone/OwnerArchives.h"
#include "sim/phone/StoreFile.h"
#include "sim/phone/StoreValues.h"

namespace sim {

namespace {

struct DataOwnerFormat {
  using Contents = DataOwnerContents;
  static constexpr uint32_t kStoreFailure = ErrorUnexpected;
  static Contents Missing() { return {}; }
  static Contents Parse(std::string_view bytes);
  static std::string Serialize(const Contents& contents);
};

using DataOwnerStores = CachedStore<DataOwnerFormat>;

// An absent attribute reads as 0, so a file may leave out what is zero. A caller that wants
// another default must test for the attribute first, as is done for `type` and `next-task`.
uint32_t Number(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute attribute = node.attribute(name);
  return attribute ? StoreNumber(attribute, DataOwnerFormat::kStoreFailure) : 0;
}

bool Flag(const pugi::xml_node& node, const char* name) { return Number(node, name) != 0; }

std::vector<std::string> DriveNames(const pugi::xml_node& node) {
  std::vector<std::string> drives;
  for (const pugi::xml_node drive : node.children("drive")) drives.emplace_back(drive.attribute("name").as_string());
  return drives;
}

void AppendDrives(pugi::xml_node node, const std::vector<std::string>& drives) {
  for (const std::string& drive : drives) node.append_child("drive").append_attribute("name") = drive.c_str();
}

PhoneDataOwner ParseOwner(const pugi::xml_node& node) {
  PhoneDataOwner owner;
  owner.uid = node.attribute("uid").as_string();
  const pugi::xml_attribute type = node.attribute("type");
  if (type) owner.type = static_cast<int32_t>(StoreNumber(type, DataOwnerFormat::kStoreFailure));
  owner.drives = DriveNames(node);
  owner.packageName = node.attribute("package").as_string();
  owner.requiresBoot = Flag(node, "requires-boot");
  owner.hasFiles = Number(node, "has-files");
  owner.supportsInc = Flag(node, "supports-inc");
  owner.delayToPrepareData = Flag(node, "delay-to-prepare-data");
  for (const pugi::xml_node file : node.children("public-file")) {
    owner.publicFiles.emplace_back(file.attribute("path").as_string());
  }
  return owner;
}

void AppendOwner(pugi::xml_node store, const PhoneDataOwner& owner) {
  pugi::xml_node node = store.append_child("owner");
  node.append_attribute("uid") = owner.uid.c_str();
  // Stored unsigned: a type of -1 is written as 4294967295, which the cast in ParseOwner turns
  // back into -1.
  node.append_attribute("type") = static_cast<uint32_t>(owner.type);
  node.append_attribute("package") = owner.packageName.c_str();
  node.append_attribute("requires-boot") = owner.requiresBoot ? 1 : 0;
  node.append_attribute("has-files") = owner.hasFiles;
  node.append_attribute("supports-inc") = owner.supportsInc ? 1 : 0;
  node.append_attribute("delay-to-prepare-data") = owner.delayToPrepareData ? 1 : 0;
  AppendDrives(node, owner.drives);
  for (const std::string& path : owner.publicFiles) {
    node.append_child("public-file").append_attribute("path") = path.c_str();
  }
}

DataOwnerContents DataOwnerFormat::Parse(std::string_view bytes) {
  pugi::xml_document document;
  // Unreadable XML and a missing root throw rather than pass for an empty store, which a later
  // update could then write over the file.
  if (!document.load_buffer(bytes.data(), bytes.size())) throw uint32_t{kStoreFailure};
  const pugi::xml_node store = document.child("dataowners");
  if (!store) throw uint32_t{kStoreFailure};
  Contents contents;
  contents.conmlVersion = store.attribute("conml-version").as_string(contents.conmlVersion.c_str());
  contents.maxObjectSize = store.attribute("max-object-size").as_string(contents.maxObjectSize.c_str());
  // Number would turn an absent attribute into 0, the id that stands for a task without one, so
  // the default is kept instead.
  if (store.attribute("next-task")) contents.nextTaskId = Number(store, "next-task");
  for (const pugi::xml_node node : store.children("owner")) contents.owners.push_back(ParseOwner(node));
  // Without a mode element the default mode stays; an element without a name reads as normal.
  if (const pugi::xml_node mode = store.child("mode")) {
    contents.mode.name = mode.attribute("name").as_string(PhoneModeNormal);
    contents.mode.drives = DriveNames(mode);
  }
  for (const pugi::xml_node node : store.children("fault")) {
    // The values follow the member order of ConMLTaskFault, and as the numbers are all of one
    // type, two swapped ones would still compile. The tasks and received requests below are filled
    // the same way.
    contents.faults.push_back({node.attribute("task").as_string(), Number(node, "pending"), Number(node, "empty"),
                               Number(node, "status"), Number(node, "count"), Number(node, "no-reply"),
                               Number(node, "after")});
  }
  for (const pugi::xml_node node : store.children("task")) {
    contents.tasks.push_back({Number(node, "id"), node.attribute("name").as_string(), Number(node, "polls-left"),
                              Number(node, "empty-left"), Number(node, "status"),
                              node.attribute("request").as_string()});
  }
  for (const pugi::xml_node node : store.children("received")) {
    contents.received.push_back({node.attribute("kind").as_string(), node.attribute("name").as_string(),
                                 Number(node, "id"), node.attribute("request").as_string(),
                                 Number(node, "repeats")});
  }
  // It gets the same root element, so names used there must stay apart from owner, mode, fault,
  // task and received, which the loops above would pick up.
  ParseOwnerData(store, contents);
  return contents;
}

std::string DataOwnerFormat::Serialize(const Contents& contents) {
  pugi::xml_document document;
  pugi::xml_node store = document.append_child("dataowners");
  store.append_attribute("conml-version") = contents.conmlVersion.c_str();
  store.append_attribute("max-object-size") = contents.maxObjectSize.c_str();
  store.append_attribute("next-task") = contents.nextTaskId;
  for (const PhoneDataOwner& owner : contents.owners) AppendOwner(store, owner);
  pugi::xml_node mode = store.append_child("mode");
  mode.append_attribute("name") = contents.mode.name.c_str();
  AppendDrives(mode, contents.mode.drives);
  for (const ConMLTaskFault& fault : contents.faults) {
    pugi::xml_node node = store.append_child("fault");
    node.append_attribute("task") = fault.task.c_str();
    node.append_attribute("pending") = fault.pending;
    node.append_attribute("empty") = fault.empty;
    node.append_attribute("status") = fault.status;
    node.append_attribute("count") = fault.count;
    node.append_attribute("no-reply") = fault.noReply;
    node.append_attribute("after") = fault.after;
  }
  for (const ConMLTask& task : contents.tasks) {
    pugi::xml_node node = store.append_child("task");
    node.append_attribute("id") = task.id;
    node.append_attribute("name") = task.name.c_str();
    node.append_attribute("polls-left") = task.pollsLeft;
    node.append_attribute("empty-left") = task.emptyLeft;
    node.append_attribute("status") = task.status;
    node.append_attribute("request") = task.request.c_str();
  }
  for (const ConMLReceived& received : contents.received) {
    pugi::xml_node node = store.append_child("received");
    node.append_attribute("kind") = received.kind.c_str();
    node.append_attribute("name") = received.name.c_str();
    node.append_attribute("id") = received.id;
    // An empty request and a repeat count of 0 are left out; Parse reads the absent attributes
    // back as those same values.
    if (!received.request.empty()) node.append_attribute("request") = received.request.c_str();
    if (received.repeats != 0) node.append_attribute("repeats") = received.repeats;
  }
  SerializeOwnerData(contents, store);
  return DocumentText(document);
}

}  // namespace

DataOwnerContents DataOwnerStore::Contents() const {
  // Returns a copy, so what the caller does to it never reaches the store; a change has to go
  // through Update.
  return *DataOwnerStores::Current(device_.Folder() / kFileName);
}

void DataOwnerStore::Update(const std::function<void(DataOwnerContents&)>& change) const {
  // For callers without the lock, which is held until the change is done. One that already holds
  // it passes it to the overload, as Build does.
  WorldLock lock(device_.World());
  Update(lock, change);
}

void DataOwnerStore::Update(const WorldLock& held, const std::function<void(DataOwnerContents&)>& change) const {
  DataOwnerStores::Update(held, device_.Folder() / kFileName, [&](DataOwnerContents& contents) {
    change(contents);
    // `change` returns nothing, so this answers true whatever it did.
    return true;
  });
}

DataOwnerStoreBuilder& DataOwnerStoreBuilder::ConMLVersion(std::string version) {
  contents_.conmlVersion = std::move(version);
  return *this;
}

DataOwnerStoreBuilder& DataOwnerStoreBuilder::MaxObjectSize(std::string text) {
  contents_.maxObjectSize = std::move(text);
  return *this;
}

DataOwnerStoreBuilder& DataOwnerStoreBuilder::Owner(PhoneDataOwner owner) {
  // A repeated UID is not refused: both records are kept, and the public file listing goes through
  // each.
  contents_.owners.push_back(std::move(owner));
  return *this;
}

DataOwnerStoreBuilder& DataOwnerStoreBuilder::Fault(ConMLTaskFault fault) {
  // Order matters among faults of one task, as the first unspent one is used. Take two with
  // `count` 1, the first with `after` 0 and the second with `after` 1: the first start answers the
  // first status, the second start passes, and the third answers the second status.
  contents_.faults.push_back(std::move(fault));
  return *this;
}

DataOwnerStoreBuilder& DataOwnerStoreBuilder::Archive(std::string uid, std::string transferType, std::string drive,
                                                     uint64_t length) {
  // Taken before the push, so it is the new archive's own place: the third call gets 2 and
  // "archive-2.bin". The length waits in a list of its own until Build writes the file.
  const size_t index = contents_.archives.size();
  contents_.archives.push_back(
      {std::move(uid), std::move(transferType), std::move(drive), "archive-" + std::to_string(index) + ".bin"});
  archiveLengths_.push_back({index, length});
  return *this;
}

DataOwnerStoreBuilder& DataOwnerStoreBuilder::Readiness(std::string uid, uint32_t notReady) {
  contents_.readiness.push_back({std::move(uid), notReady});
  return *this;
}

void DataOwnerStoreBuilder::Build() const {
  WorldLock lock(device_.World());
  Build(lock);
}

void DataOwnerStoreBuilder::Build(const WorldLock& held) const {
  // The files come first, so that the store does not name an archive before it has been written.
  for (const ArchiveLength& archive : archiveLengths_) {
    WritePatternArchive(device_.Folder() / contents_.archives[archive.index].file, archive.length,
                        static_cast<uint32_t>(archive.index));
  }
  // Replaces the whole earlier contents, open tasks and logged requests included. `contents_` is
  // copied, not moved, so the builder can build again.
  DataOwnerStore(device_).Update(held, [&](DataOwnerContents& contents) { contents = contents_; });
}

}  // namespace sim
