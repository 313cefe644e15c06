// The task-protocol smartphone's ConML side, kept in "dataowners.xml" beside
// its description: the ConML version and object size it answers, the tasks
// it is running, the faults a test gives its tasks, and the requests it took
// (in order, never read to answer).
//
// <dataowners conml-version="2.0" max-object-size="1000000" next-task="1">
//   <fault task="UpdateDeviceInfo" pending="3" empty="1"/>      answers 201 three times (its first reply and
//                                                             two queries, the first of them empty), then
//                                                             its result
//   <fault task="ListDataOwners" status="500" count="3"/>      the next 3 answer 500 at once
//   <fault task="SetBURMode" no-reply="1"/>                   the next one is answered with no bytes
//   <task id="4" name="UpdateDeviceInfo" polls-left="1" empty-left="0" status="0"/>
//   <received kind="task|status|cancel|unreadable" name="..." id="4"/>
// </dataowners>
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/phone/World.h"

namespace sim {

struct ConMLTaskFault {
  std::string task;
  uint32_t pending = 0;  // answers 201 before the result: the first reply, then status queries
  uint32_t empty = 0;    // of those queries, the first ones answered with no bytes
  uint32_t status = 0;   // a final status answered at once ...
  uint32_t count = 0;    // ... this many times
  uint32_t noReply = 0;  // requests answered with no bytes at all
};

struct ConMLTask {
  uint32_t id = 0;
  std::string name;
  uint32_t pollsLeft = 0;
  uint32_t emptyLeft = 0;
  uint32_t status = 0;  // 0 while running; the final status once ended
};

struct ConMLReceived {
  std::string kind;
  std::string name;
  uint32_t id = 0;
};

struct DataOwnerContents {
  std::string conmlVersion = "2.0";
  std::string maxObjectSize = "1000000";
  uint32_t nextTaskId = 1;
  std::vector<ConMLTaskFault> faults;
  std::vector<ConMLTask> tasks;
  std::vector<ConMLReceived> received;
};

class DataOwnerStore {
 public:
  static constexpr const char* kFileName = "dataowners.xml";

  explicit DataOwnerStore(Device device) : device_(std::move(device)) {}

  DataOwnerContents Contents() const;
  // Runs `change` under the world's lock and writes the store back.
  void Update(const std::function<void(DataOwnerContents&)>& change) const;

 private:
  Device device_;
};

// Builds a phone's store for a test or the default world.
class DataOwnerStoreBuilder {
 public:
  explicit DataOwnerStoreBuilder(Device device) : device_(std::move(device)) {}
  DataOwnerStoreBuilder& ConMLVersion(std::string version);
  DataOwnerStoreBuilder& MaxObjectSize(std::string text);
  DataOwnerStoreBuilder& Fault(ConMLTaskFault fault);
  void Build() const;

 private:
  Device device_;
  DataOwnerContents contents_;
};

}  // namespace sim
