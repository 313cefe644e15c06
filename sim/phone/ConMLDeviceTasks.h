// The task-protocol smartphone's device tasks on its data-owner store: what
// it speaks (UpdateDeviceInfo), which data owners it has (ListDataOwners) and
// the mode it is in (SetBURMode).
#pragma once

#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "sim/phone/DataOwnerStore.h"

namespace sim {

// A task's final status and its task element with the results (UTF-8 XML,
// empty for none).
struct ConMLTaskAnswer {
  uint32_t status = 0;
  std::string taskXml;
};

ConMLTaskAnswer AnswerUpdateDeviceInfo(const DataOwnerContents& contents);
ConMLTaskAnswer AnswerListDataOwners(const DataOwnerContents& contents);
// "PartialType" 2 is backup, 4 restore, 1 normal; the mode keeps the drives
// the request names. Any other type answers 400 and leaves the mode.
ConMLTaskAnswer AnswerSetBURMode(DataOwnerContents& contents, const pugi::xml_node& task);

}  // namespace sim
