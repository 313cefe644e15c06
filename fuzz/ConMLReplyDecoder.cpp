// Feeds arbitrary bytes to the ConML message decoder, as a phone's reply could
// hold them. Whatever the reader takes, the writer must give back as bytes
// that read to the same elements and decode to the same message; whatever it
// refuses, the decoder must refuse too.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/conml/ConMLMessages.h"
#include "sim/conml/ConMLWbxml.h"

namespace {

bool SameMessage(const sim::conml::Message& one, const sim::conml::Message& other) {
  return one.taskId == other.taskId && one.status == other.status && one.document == other.document &&
         one.data == other.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  sim::conml::Node root;
  const bool read = sim::conml::ReadWbxml(bytes, root);
  sim::conml::Message message;
  const HRESULT decoded = sim::conml::DecodeMessage(bytes, message);
  if (!read) {
    if (decoded != E_INVALIDARG) __builtin_trap();
    return 0;
  }
  const sim::conml::Bytes written = sim::conml::WriteWbxml(root);
  sim::conml::Node again;
  if (!sim::conml::ReadWbxml(written, again) || !(again == root)) __builtin_trap();
  sim::conml::Message rewritten;
  if (sim::conml::DecodeMessage(written, rewritten) != decoded) __builtin_trap();
  if (decoded != S_OK) return 0;
  if (!SameMessage(message, rewritten) || !message.document.starts_with(u"<ConML")) __builtin_trap();
  // The reply the phone would make of what was read carries the same data.
  if (!message.taskId || !message.status) return 0;
  sim::conml::Bytes reply;
  sim::conml::Message answered;
  if (sim::conml::EncodeReply(*message.taskId, *message.status, u"", message.data, reply) != S_OK ||
      sim::conml::DecodeMessage(reply, answered) != S_OK || answered.data != message.data ||
      answered.status != message.status || answered.taskId != message.taskId) {
    __builtin_trap();
  }
  return 0;
}
