// The task-protocol smartphone's answer to a ConML object: the request is
// decoded, its task run against the phone's data-owner store, and the reply
// encoded as the codec server reads it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sim/conml/ConMLWbxml.h"
#include "sim/phone/TypedExchange.h"

namespace sim {

inline constexpr char16_t kConMLMimeType[] = u"application/vnd.quenor.conml+wbxml";

uint32_t AnswerConMLExchange(TypedExchange& exchange);

// A reply of the phone: the task element with its results (none when empty)
// and the reply's data; thrown ErrorOutOfMemory when it cannot be written.
conml::Bytes ConMLReply(uint32_t taskId, uint32_t status, const std::string& taskXml = {},
                        std::span<const uint8_t> data = {});

}  // namespace sim
