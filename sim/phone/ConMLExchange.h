// The task-protocol smartphone's answer to a ConML object: the request is
// decoded, its task run against the phone's data-owner store, and the reply
// encoded as the codec server reads it.
#pragma once

#include <cstdint>

#include "sim/phone/TypedExchange.h"

namespace sim {

inline constexpr char16_t kConMLMimeType[] = u"application/vnd.quenor.conml+wbxml";

uint32_t AnswerConMLExchange(TypedExchange& exchange);

}  // namespace sim
