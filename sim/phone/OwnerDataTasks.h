// The task-protocol smartphone's owner-data tasks: the owners' readiness and
// data sizes, their archives sent in parts and gathered back, the reboot.
#pragma once

#include <cstdint>
#include <string_view>

#include <pugixml.hpp>

#include "sim/conml/ConMLWbxml.h"
#include "sim/phone/DataOwnerStore.h"

namespace sim {

bool IsOwnerDataTask(std::string_view task);

// The reply to one request of such a task: `task` is the task element, `data`
// the bytes a supply carries.
conml::Bytes AnswerOwnerDataTask(DataOwnerContents& contents, const Device& device, uint32_t taskId,
                                 const pugi::xml_node& task, const conml::Bytes& data);

}  // namespace sim
