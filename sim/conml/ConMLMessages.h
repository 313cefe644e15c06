// The WBXML messages of the ConML task protocol as the codec server writes
// them and the task-protocol smartphone reads and answers them. Both sides
// link this one library, so that what one writes the other reads.
//
// Each message is a ConML document in the form of sim/conml/ConMLWbxml.h:
// element names as tag tokens of the form's one code page, text as inline
// UTF-8 strings, the bytes of a "Data" element as one opaque run:
//   task request    <ConML><Execute>[<ID>n</ID>]<Task .../></Execute></ConML>
//   status query    <ConML><GetStatus><ID>n</ID></GetStatus></ConML>
//   supply request  <ConML><Execute><ID>n</ID><SupplyData><SID>...<Data>bytes</Data></SID>
//                   </SupplyData></Execute></ConML>
//   reply           <ConML><Status><Task><ID>n</ID><Status>s</Status>[<Task><Results>...
//                   </Results></Task>][<Data>bytes</Data>]</Task></Status></ConML>
// Whole documents (the cancel document) go as they are.
//
// Every function answers S_OK, E_INVALIDARG for text or bytes that are no
// such message, or E_OUTOFMEMORY.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"
#include "sim/conml/ConMLWbxml.h"

namespace sim::conml {

// What a decoded message holds: the task id and the status it names (a reply
// names both, a request its id when it continues a task), the document
// (without XML declaration, its "Data" element emptied) and the data bytes.
struct Message {
  std::optional<uint32_t> taskId;
  std::optional<uint32_t> status;
  std::u16string document;
  Bytes data;
};

// One task element, optionally preceded by "<ID>n</ID>" and a line feed.
HRESULT EncodeTaskRequest(std::u16string_view taskXml, Bytes& message);
HRESULT EncodeStatusQuery(uint32_t taskId, Bytes& message);
// As many of `data`'s bytes as keep the message within maxObjectSize bytes
// (at least one while any are left; 0 is no limit); `taken` says how many.
// `ownerXml` is the "SID" element, whose "Data" element, empty or missing,
// is to carry the bytes.
HRESULT EncodeSupplyRequest(std::u16string_view ownerXml, uint32_t taskId, uint32_t maxObjectSize,
                            std::span<const uint8_t> data, size_t& taken, Bytes& message);
HRESULT EncodeWholeDocument(std::u16string_view documentXml, Bytes& message);

// A reply; `taskXml` is the task element with its results, or empty.
HRESULT EncodeReply(uint32_t taskId, uint32_t status, std::u16string_view taskXml,
                    std::span<const uint8_t> data, Bytes& message);

// Any of the messages above. Nothing in `message` is trusted: every length
// is checked and a malformed message answers E_INVALIDARG.
HRESULT DecodeMessage(std::span<const uint8_t> bytes, Message& message);

}  // namespace sim::conml
