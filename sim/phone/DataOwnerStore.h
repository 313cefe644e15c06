// The task-protocol smartphone's ConML side, kept in "dataowners.xml" beside
// its description: the ConML version and object size it answers, its data
// owners, its backup mode with the drives it was given, the tasks it is
// running, the faults a test gives its tasks, and the requests it took (in
// order, never read to answer).
//
// <dataowners conml-version="2.0" max-object-size="1000000" next-task="1">
//   <owner uid="0x10005903" type="1" package="Contacts" requires-boot="0" has-files="0"
//          supports-inc="0" delay-to-prepare-data="0">
//     <drive name="C"/>
//     <public-file path="C:\Data\Images\photo1.jpg"/>         a file it declares (ListPublicFiles)
//   </owner>
//   <mode name="backup"><drive name="C"/></mode>              normal, backup or restore
//   <fault task="UpdateDeviceInfo" pending="3" empty="1"/>      answers 201 three times (its first reply and
//                                                             two queries, the first of them empty), then
//                                                             its result
//   <fault task="ListDataOwners" status="500" count="3"/>      the next 3 answer 500 at once
//   <fault task="SetBURMode" no-reply="1"/>                   the next one is answered with no bytes
//   <fault task="RequestData" status="500" count="1" after="2"/>  the third one answers 500 at once
//   <archive uid="0x10202BE9" transfer-type="6" drive="C" file="archive-0.bin"/>
//   <readiness uid="0x10202BE9" not-ready="3"/>                 DataOwnerStatus 3 for the next 3 answers
//   <transfer id="5" task="RequestData" uid="..." transfer-type="6" drive="C" offset="65536"/>
//   <task id="4" name="UpdateDeviceInfo" polls-left="1" empty-left="0" status="0" request="<...>"/>
//   <received kind="task|status|cancel|unreadable" name="..." id="4" request="<UpdateDeviceInfo>..."/>
// </dataowners>
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/phone/BackupMode.h"
#include "sim/phone/World.h"

namespace sim {

// The device type of the phones that keep this store.
inline constexpr uint32_t TaskProtocolDeviceType = 0x2000020;

struct ConMLTaskFault {
  std::string task;
  uint32_t pending = 0;  // answers 201 before the result: the first reply, then status queries
  uint32_t empty = 0;    // of those queries, the first ones answered with no bytes
  uint32_t status = 0;   // a final status answered at once ...
  uint32_t count = 0;    // ... this many times
  uint32_t noReply = 0;  // requests answered with no bytes at all
  uint32_t after = 0;    // requests let through before the final status is answered
};

struct ConMLTask {
  uint32_t id = 0;
  std::string name;
  uint32_t pollsLeft = 0;
  uint32_t emptyLeft = 0;
  uint32_t status = 0;  // 0 while running; the final status once ended
  std::string request;  // the task element as the phone read it
};

// One data owner as the phone lists it.
struct PhoneDataOwner {
  std::string uid;
  int32_t type = 0;
  std::vector<std::string> drives;
  std::string packageName;  // UTF-8; not listed when empty
  bool requiresBoot = false;
  uint32_t hasFiles = 0;  // listed when not 0: bit 0 the owner's own files, bit 1 its public files
  bool supportsInc = false;
  bool delayToPrepareData = false;
  // Phone paths of the files it declares ("C:\Data\notes.txt"), in order.
  std::vector<std::string> publicFiles = {};
};

// The mode SetBURMode put the phone in, with the drives it named.
struct PhoneBURMode {
  std::string name = PhoneModeNormal;
  std::vector<std::string> drives;
};

struct ConMLReceived {
  std::string kind;
  std::string name;
  uint32_t id = 0;
  std::string request;  // for a task, its element as the phone read it
  // Requests that went on with the same task right after this one, alike
  // (the later parts of a transfer), so that a long transfer keeps the log short.
  uint32_t repeats = 0;
};

// The data the phone gives for one owner, transfer data type and drive: a
// file in the device folder holding the archive as the phone sends it, a
// little-endian u64 length and then that many bytes.
struct OwnerArchive {
  std::string uid;
  std::string transferType;
  std::string drive;
  std::string file;
};

// An owner still preparing its data: DataOwnerStatus 3 for its next
// `notReady` answers, then 2.
struct OwnerReadiness {
  std::string uid;
  uint32_t notReady = 0;
};

// A RequestData task between its parts (`offset` bytes of the archive sent),
// or a SupplyData task gathering an archive (`offset` bytes in `file`).
struct OwnerTransfer {
  uint32_t taskId = 0;
  std::string task;
  std::string uid;
  std::string transferType;
  std::string drive;
  uint64_t offset = 0;
  std::string file;
};

struct DataOwnerContents {
  std::string conmlVersion = "2.0";
  std::string maxObjectSize = "1000000";
  uint32_t nextTaskId = 1;
  std::vector<PhoneDataOwner> owners;
  PhoneBURMode mode;
  std::vector<ConMLTaskFault> faults;
  std::vector<ConMLTask> tasks;
  std::vector<ConMLReceived> received;
  std::vector<OwnerArchive> archives;
  std::vector<OwnerReadiness> readiness;
  std::vector<OwnerTransfer> transfers;
  uint32_t reboots = 0;
};

class DataOwnerStore {
 public:
  static constexpr const char* kFileName = "dataowners.xml";

  explicit DataOwnerStore(Device device) : device_(std::move(device)) {}

  DataOwnerContents Contents() const;
  // Runs `change` under the world's lock and writes the store back.
  void Update(const std::function<void(DataOwnerContents&)>& change) const;
  // The same, for a caller that holds the lock already.
  void Update(const WorldLock& held, const std::function<void(DataOwnerContents&)>& change) const;

 private:
  Device device_;
};

// Builds a phone's store for a test or the default world.
class DataOwnerStoreBuilder {
 public:
  explicit DataOwnerStoreBuilder(Device device) : device_(std::move(device)) {}
  DataOwnerStoreBuilder& ConMLVersion(std::string version);
  DataOwnerStoreBuilder& MaxObjectSize(std::string text);
  DataOwnerStoreBuilder& Owner(PhoneDataOwner owner);
  DataOwnerStoreBuilder& Fault(ConMLTaskFault fault);
  // The owner's archive of `length` bytes (a pattern of its own), written
  // into the device folder by Build.
  DataOwnerStoreBuilder& Archive(std::string uid, std::string transferType, std::string drive, uint64_t length);
  DataOwnerStoreBuilder& Readiness(std::string uid, uint32_t notReady);
  void Build() const;
  void Build(const WorldLock& held) const;

 private:
  struct ArchiveLength {
    size_t index;
    uint64_t length;
  };
  Device device_;
  DataOwnerContents contents_;
  std::vector<ArchiveLength> archiveLengths_;
};

}  // namespace sim
