/*
 * Answers three device tasks by building the result element in a pugixml document and returning it
 * as text with a status. The two that report only read the contents passed in, while the mode
 * answer replaces the mode in them. Nothing here loads or saves the store, so a mode change lasts
 * only if the caller runs this inside a store update.
 */
#include "sim/phone/ConMLDeviceTasks.h"

#include "sim/phone/StoreFile.h"

namespace sim {

namespace {

constexpr uint32_t kDone = 200;
constexpr uint32_t kBadRequest = 400;

// The task element with an empty "Results" child, to be filled.
pugi::xml_node Results(pugi::xml_document& document, const char* task) {
  // The returned node is a handle into `document`, which must outlive it.
  return document.append_child(task).append_child("Results");
}

ConMLTaskAnswer Done(const pugi::xml_document& document) { return {kDone, NodeText(document.first_child())}; }

void AppendText(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text() = text.c_str();
}

void AppendOwner(pugi::xml_node owners, const PhoneDataOwner& owner) {
  pugi::xml_node sid = owners.append_child("SID");
  AppendText(sid, "Type", std::to_string(owner.type));
  AppendText(sid, "UID", owner.uid);
  pugi::xml_node drives = sid.append_child("Drives");
  for (const std::string& drive : owner.drives) AppendText(drives.append_child("Drive"), "Name", drive);
  if (!owner.packageName.empty()) AppendText(sid.append_child("PackageInfo"), "Name", owner.packageName);
  // True flags are empty elements and false ones are left out, as is HasFiles when it is 0.
  pugi::xml_node options = sid.append_child("BUROptions");
  if (owner.requiresBoot) options.append_child("RequiresBoot");
  if (owner.hasFiles != 0) AppendText(options, "HasFiles", std::to_string(owner.hasFiles));
  if (owner.supportsInc) options.append_child("SupportsInc");
  if (owner.delayToPrepareData) options.append_child("DelayToPrepareData");
}

}  // namespace

ConMLTaskAnswer AnswerUpdateDeviceInfo(const DataOwnerContents& contents) {
  pugi::xml_document document;
  pugi::xml_node info = Results(document, "UpdateDeviceInfo").append_child("DeviceInfo");
  AppendText(info, "Version", contents.conmlVersion);
  AppendText(info, "MaxObjectSize", contents.maxObjectSize);
  return Done(document);
}

ConMLTaskAnswer AnswerListDataOwners(const DataOwnerContents& contents) {
  pugi::xml_document document;
  pugi::xml_node owners = Results(document, "ListDataOwners").append_child("DataOwners");
  for (const PhoneDataOwner& owner : contents.owners) AppendOwner(owners, owner);
  return Done(document);
}

ConMLTaskAnswer AnswerSetBURMode(DataOwnerContents& contents, const pugi::xml_node& task) {
  const std::string partialType = task.child("PartialType").text().as_string();
  // Built apart and moved in once the type is accepted, so a refused request changes nothing. Type
  // 1 keeps the name a new PhoneBURMode has, and a request without drives leaves an empty list,
  // not the earlier drives.
  PhoneBURMode mode;
  if (partialType == "2") {
    mode.name = PhoneModeBackup;
  } else if (partialType == "4") {
    mode.name = PhoneModeRestore;
  } else if (partialType != "1") {
    return {kBadRequest, {}};
  }
  for (const pugi::xml_node drive : task.child("Drives").children("Drive")) {
    mode.drives.emplace_back(drive.child("Name").text().as_string());
  }
  contents.mode = std::move(mode);
  pugi::xml_document document;
  Results(document, "SetBURMode");
  return Done(document);
}

}  // namespace sim
