/*
 * Turns one encoded request into one encoded reply, with the stored contents as the memory between
 * exchanges. AnswerConMLExchange runs Answer inside a store update, which sorts the request into a
 * status query, a cancel or a task to start. A started task may meet a fault, be answered at once,
 * or be kept as pending with its request text; status queries then count it down and run it
 * through Result.
 */
#include "sim/phone/ConMLExchange.h"

#include <algorithm>
#include <string>

#include <pugixml.hpp>

#include "include/RuvResultCodes.h"
#include "platform/Text.h"
#include "sim/conml/ConMLMessages.h"
#include "sim/phone/ConMLDeviceTasks.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/OwnerDataTasks.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/PublicFiles.h"
#include "sim/phone/StoreFile.h"

namespace sim {

namespace {

constexpr uint32_t kDone = 200;
constexpr uint32_t kPending = 201;
constexpr uint32_t kCancelled = 300;
constexpr uint32_t kBadRequest = 400;
constexpr uint32_t kNotImplemented = 501;

using conml::Bytes;

// ListPublicFiles: for each owner the request names (by UID; every record of
// that UID), the files it declares on each drive the request names.
std::string PublicFilesResult(const Device& device, const DataOwnerContents& contents,
                              const pugi::xml_node& task) {
  pugi::xml_document document;
  pugi::xml_node files =
      document.append_child("ListPublicFiles").append_child("Results").append_child("Files");
  const PhoneFileSystem fileSystem(device, device.Description());
  for (const pugi::xml_node sid : task.children("SID")) {
    const std::string uid = sid.child("UID").text().as_string();
    for (const PhoneDataOwner& owner : contents.owners) {
      if (owner.uid != uid) continue;
      for (const pugi::xml_node drive : sid.child("Drives").children("Drive")) {
        AppendPublicFiles(fileSystem, owner.publicFiles, drive.child("Name").text().as_string(),
                          files);
      }
    }
  }
  return DocumentText(document);
}

// The result of a task that has run to its end.
Bytes Result(DataOwnerContents& contents, const Device& device, uint32_t taskId,
             const pugi::xml_node& task) {
  const std::string name = task.name();
  ConMLTaskAnswer answer{kNotImplemented, {}};
  if (name == "UpdateDeviceInfo") answer = AnswerUpdateDeviceInfo(contents);
  if (name == "ListDataOwners") answer = AnswerListDataOwners(contents);
  if (name == "SetBURMode") answer = AnswerSetBURMode(contents, task);
  if (name == "ListPublicFiles") answer = {kDone, PublicFilesResult(device, contents, task)};
  return ConMLReply(taskId, answer.status, answer.taskXml);
}

// Returns the first fault of the task whose chosen counter is above zero, so a spent one gives way
// to the next. Callers count down through the pointer, in the stored contents.
ConMLTaskFault* FaultOf(DataOwnerContents& contents, const std::string& task, uint32_t ConMLTaskFault::*counter) {
  for (ConMLTaskFault& fault : contents.faults) {
    if (fault.task == task && fault.*counter > 0) return &fault;
  }
  return nullptr;
}

// A request that goes on with the task of the one before it, alike, counts
// as a repeat of that one.
void Record(DataOwnerContents& contents, ConMLReceived received) {
  // Only the last entry is compared: three alike requests in a row make one entry whose `repeats`
  // went up twice, while a status query between them starts a new entry.
  if (!contents.received.empty()) {
    ConMLReceived& last = contents.received.back();
    if (last.kind == received.kind && last.name == received.name && last.id == received.id &&
        last.request == received.request) {
      ++last.repeats;
      return;
    }
  }
  contents.received.push_back(std::move(received));
}

Bytes StartTask(DataOwnerContents& contents, const Device& device, const conml::Message& request,
                const pugi::xml_node& taskNode) {
  const std::string task = taskNode.name();
  // A supply names task 0 until the phone has given it an id.
  const uint32_t id = request.taskId.value_or(0) != 0 ? *request.taskId : contents.nextTaskId++;
  // Recorded before the faults are looked at, so a request that gets no reply still shows. One
  // sent again with id 0 has a new id by now and does not count as a repeat.
  Record(contents, {"task", task, id, NodeText(taskNode)});
  if (ConMLTaskFault* fault = FaultOf(contents, task, &ConMLTaskFault::noReply)) {
    --fault->noReply;
    return {};
  }
  if (ConMLTaskFault* fault = FaultOf(contents, task, &ConMLTaskFault::count)) {
    // With `after` 2 and `count` 1, two tasks pass and bring `after` to 0, the third answers the
    // status, and the fault is then spent.
    if (fault->after == 0) {
      --fault->count;
      return ConMLReply(id, fault->status);
    }
    --fault->after;
  }
  if (IsOwnerDataTask(task)) return AnswerOwnerDataTask(contents, device, id, taskNode, request.data);
  if (ConMLTaskFault* fault = FaultOf(contents, task, &ConMLTaskFault::pending)) {
    // The reply below is the first 201, hence the minus 1, which cannot wrap as FaultOf found
    // `pending` above 0. With `pending` 3 and no empty replies, two polls answer 201 and the next
    // runs the task. The fault is not counted down, so it meets later starts too.
    contents.tasks.push_back({id, task, fault->pending - 1, fault->empty, 0, NodeText(taskNode)});
    return ConMLReply(id, kPending);
  }
  return Result(contents, device, id, taskNode);
}

Bytes AnswerStatusQuery(DataOwnerContents& contents, const Device& device, uint32_t id) {
  contents.received.push_back({"status", "", id, {}});
  const auto found = std::find_if(contents.tasks.begin(), contents.tasks.end(),
                                  [&](const ConMLTask& task) { return task.id == id; });
  if (found == contents.tasks.end()) return ConMLReply(id, kBadRequest);
  if (found->status != 0) return ConMLReply(id, found->status);
  if (found->pollsLeft > 0) {
    --found->pollsLeft;
    if (found->emptyLeft == 0) return ConMLReply(id, kPending);
    // An empty reply uses up a poll as well: with 2 polls and 1 empty left, the first query gets
    // nothing, the second 201 and the third the result.
    --found->emptyLeft;
    return {};
  }
  // A task written without its request runs as one without arguments.
  pugi::xml_document request;
  if (!request.load_string(found->request.c_str()) || !request.first_child()) {
    request.reset();
    request.append_child(found->name.c_str());
  }
  // Erased only now, as the request and name were read through `found`. The task runs on the
  // contents as they are at this poll, not as they were at its start.
  contents.tasks.erase(found);
  return Result(contents, device, id, request.first_child());
}

Bytes AnswerCancel(DataOwnerContents& contents) {
  contents.received.push_back({"cancel", "", 0, {}});
  for (ConMLTask& task : contents.tasks) {
    // The task stays listed, so a later query for it answers 300 and does not run it.
    if (task.status == 0) task.status = kCancelled;
  }
  contents.mode = {};
  return ConMLReply(0, kDone);
}

Bytes Answer(DataOwnerContents& contents, const Device& device, const Bytes& requestBytes) {
  conml::Message request;
  pugi::xml_document document;
  if (FAILED(conml::DecodeMessage(requestBytes, request)) ||
      !document.load_string(platform::Utf16ToUtf8(request.document).c_str())) {
    contents.received.push_back({"unreadable", "", 0, {}});
    return ConMLReply(0, kBadRequest);
  }
  const pugi::xml_node body = document.child("ConML").first_child();
  const std::string kind = body.name();
  if (kind == "GetStatus" && request.taskId) {
    return AnswerStatusQuery(contents, device, *request.taskId);
  }
  if (kind == "Cancel") return AnswerCancel(contents);
  if (kind == "Execute") {
    // The first element other than ID is the task and later ones are ignored; with none, the
    // request ends as unreadable below.
    for (const pugi::xml_node task : body.children()) {
      if (task.type() == pugi::node_element && std::string(task.name()) != "ID") {
        return StartTask(contents, device, request, task);
      }
    }
  }
  contents.received.push_back({"unreadable", kind, 0, {}});
  return ConMLReply(request.taskId.value_or(0), kBadRequest);
}

}  // namespace

Bytes ConMLReply(uint32_t taskId, uint32_t status, const std::string& taskXml, std::span<const uint8_t> data) {
  Bytes reply;
  if (FAILED(conml::EncodeReply(taskId, status, platform::Utf8ToUtf16(taskXml), data, reply))) {
    throw uint32_t{ErrorOutOfMemory};
  }
  return reply;
}

uint32_t AnswerConMLExchange(TypedExchange& exchange) {
  if (!exchange.isRead) return ErrorNotSupported;
  DataOwnerStore(exchange.device).Update([&](DataOwnerContents& contents) {
    exchange.reply = Answer(contents, exchange.device, exchange.request);
  });
  // A refused task is still a delivered reply: its status, such as 400, travels inside the reply.
  return ResultOk;
}

}  // namespace sim
