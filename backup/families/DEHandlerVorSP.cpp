/*
 * Carries one ConML task from its XML text to a final status over the open phone connection.
 * ExecuteTask encodes the task with the codec, passes the bytes through SendReceiveWbxml and
 * decodes the reply; while the status is not final it goes on with PollTaskStatus, which makes the
 * same round trip with a status query. These steps share the codec and the file-system session, so
 * both must exist before the first task. A cancel seen between polls goes out through the same
 * exchange and ends the task on this side.
 */
#include "backup/families/DEHandlerVorSP.h"

#include <cstring>

#include "RuvResultCodes.h"
#include "outside/Ostrum.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace {

constexpr WCHAR kConMLMimeType[] = u"application/vnd.quenor.conml+wbxml";
constexpr DWORD kPollPauseMs = 50;
constexpr WCHAR kCancelDocument[] = u"<ConML><Cancel><All/></Cancel></ConML>";

// For example, 200, 206, 300 and 404 end the polling, while 201 or 250 leads to another query.
bool IsFinal(uint32_t status) {
  return status == CDEHandlerVorSP::ConMLStatusOk || status == CDEHandlerVorSP::ConMLStatusPartial ||
         status >= CDEHandlerVorSP::ConMLStatusCancelled;
}

// The connectivity API's buffer, freed on every path.
struct BufferFree {
  void operator()(uint8_t* buffer) const { OstrumFreeBuffer(buffer); }
};
using BufferOwner = std::unique_ptr<uint8_t, BufferFree>;

// Copies `count` bytes between a byte array's data and `bytes`, one way or
// the other; ErrorBadHandle when the data cannot be reached.
uint32_t CopyArrayData(SAFEARRAY* array, uint8_t* bytes, size_t count, bool intoArray) {
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data)) || data == nullptr) return ErrorBadHandle;
  if (count != 0) {
    if (intoArray) {
      std::memcpy(data, bytes, count);
    } else {
      std::memcpy(bytes, data, count);
    }
  }
  // Undoes the lock that SafeArrayAccessData took; an array that stays locked cannot be destroyed
  // by its owner.
  SafeArrayUnaccessData(array);
  return ResultOk;
}

}  // namespace

void CDEHandlerVorSP::CloseFileSystem::operator()(void* session) const { OstrumCloseFS(session); }

CDEHandlerVorSP::CDEHandlerVorSP() = default;

// The order in which the operation's resources go: the heap, the connection,
// the codec, then what the handler learnt of the phone.
CDEHandlerVorSP::~CDEHandlerVorSP() {
  privateHeap_.reset();
  fileSystem_.reset();
  codec_.Reset();
  deviceConMLVersion_.reset();
  deviceDrives_.clear();
  storedOwners_.clear();
  deviceOwners_.clear();
  ownerDrives_.clear();
}

uint32_t CDEHandlerVorSP::CreateCodec() {
  codec_.Reset();
  return static_cast<uint32_t>(
      CoCreateInstance(CLSID_ConMLCodec, nullptr, 0x17, IID_IConMLCodec, reinterpret_cast<void**>(codec_.Put())));
}

uint32_t CDEHandlerVorSP::ExecuteTask(BSTR taskXml, BSTR* resultXml, uint32_t* taskId, uint32_t* status,
                                      VARIANT* data) {
  // A task started after a cancel (switching the mode off) still runs to its
  // end, and sends no second cancel document.
  const bool cancelledBefore = CancelRequested();
  platform::VariantOwner request;
  if (const HRESULT encoded = codec_->EncodeTask(taskXml, request.Put()); FAILED(encoded)) {
    return static_cast<uint32_t>(encoded);
  }
  platform::VariantOwner reply;
  if (const uint32_t sent = SendReceiveWbxml(&request.Get(), reply.Put()); sent != ResultOk) {
    *status = ConMLStatusSendFailed;
    // A first send that fails leaves *resultXml null, whereas a failure to encode or decode leaves
    // the caller's string as it was.
    SysFreeString(*resultXml);
    *resultXml = nullptr;
    return sent;
  }
  BSTR decoded = nullptr;
  if (const HRESULT answer = codec_->DecodeReply(&reply.Get(), taskId, status, &decoded, data); FAILED(answer)) {
    return static_cast<uint32_t>(answer);
  }
  platform::BstrOwner latest(decoded);
  while (!IsFinal(*status)) {
    // One wait serves both as the pause between polls and as the watch for a cancel, so a cancel
    // does not have to wait out the 50 ms.
    const bool signalled = WaitForSingleObject(CancelEvent(), kPollPauseMs) == WAIT_OBJECT_0;
    if (signalled && !cancelledBefore) {
      SendCancel();
      *status = ConMLStatusCancelled;
      break;
    }
    // With the cancel event already set the wait above returns at once, so this sleep keeps the
    // polls 50 ms apart instead of letting the loop spin.
    if (signalled) Sleep(kPollPauseMs);
    // An empty poll reply leaves `data` untouched, so the previous reply's bytes are cleared first
    // and cannot be taken for new ones.
    VariantClear(data);
    // PollTaskStatus frees and replaces the string it is given, so ownership is lent through a raw
    // pointer and taken back whatever the outcome.
    BSTR polled = latest.release();
    const uint32_t result = PollTaskStatus(&polled, taskId, status, data);
    latest.reset(polled);
    if (result != ResultOk) {
      *status = ConMLStatusSendFailed;
      return result;
    }
  }
  SysFreeString(*resultXml);
  *resultXml = latest.release();
  return ResultOk;
}

uint32_t CDEHandlerVorSP::SendReceiveWbxml(const VARIANT* request, VARIANT* reply) {
  if (request == nullptr || request->vt != (VT_ARRAY | VT_UI1) || request->parray == nullptr) {
    return ErrorBadArgument;
  }
  LONG lower = 0;
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(request->parray, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(request->parray, 1, &upper))) {
    return ErrorBadHandle;
  }
  // The bounds are inclusive: 0 to 9 gives 10 bytes.
  const uint32_t count = static_cast<uint32_t>(upper - lower + 1);
  BufferOwner buffer(OstrumAllocBuffer(count));
  if (!buffer) return ErrorOutOfMemory;
  if (const uint32_t copied = CopyArrayData(request->parray, buffer.get(), count, false); copied != ResultOk) {
    return copied;
  }
  bytesSent_ += count;
  OSTRUM_FILE_INFO object{};
  object.size = count;
  object.mimeType = const_cast<WCHAR*>(kConMLMimeType);
  // The call gets the address of the buffer pointer and can change it, so ownership is given up
  // beforehand and whatever pointer comes back is owned again, even when the call fails.
  uint8_t* exchanged = buffer.release();
  const uint32_t read = OstrumReadFile(fileSystem_.get(), &object, &exchanged, maxObjectSize_, nullptr);
  buffer.reset(exchanged);
  if (read != ResultOk) return read;
  VariantClear(reply);
  bytesReceived_ += object.size;
  if (object.size == 0) return ResultOk;
  platform::SafeArrayOwner array(SafeArrayCreateVector(VT_UI1, 0, object.size));
  if (!array) return ErrorOutOfMemory;
  if (const uint32_t copied = CopyArrayData(array.get(), buffer.get(), object.size, true); copied != ResultOk) {
    return copied;
  }
  reply->vt = VT_ARRAY | VT_UI1;
  reply->parray = array.release();
  return ResultOk;
}

uint32_t CDEHandlerVorSP::PollTaskStatus(BSTR* resultXml, uint32_t* taskId, uint32_t* status, VARIANT* data) {
  platform::VariantOwner query;
  if (const HRESULT encoded = codec_->EncodeStatusQuery(*taskId, query.Put()); FAILED(encoded)) {
    return static_cast<uint32_t>(encoded);
  }
  platform::VariantOwner reply;
  if (const uint32_t sent = SendReceiveWbxml(&query.Get(), reply.Put()); sent != ResultOk) return sent;
  // Nothing is decoded here, so the task id and the previous result stay as they were, and
  // ExecuteTask polls again on the pending status.
  if (reply.Get().vt == VT_EMPTY || reply.Get().vt == VT_ERROR) {
    *status = ConMLStatusPending;
    return ResultOk;
  }
  BSTR decoded = nullptr;
  if (const HRESULT answer = codec_->DecodeReply(&reply.Get(), taskId, status, &decoded, data); FAILED(answer)) {
    return static_cast<uint32_t>(answer);
  }
  SysFreeString(*resultXml);
  *resultXml = decoded;
  return ResultOk;
}

uint32_t CDEHandlerVorSP::SendCancel() {
  platform::VariantOwner document;
  platform::BstrOwner text(SysAllocString(kCancelDocument));
  if (text && SUCCEEDED(codec_->EncodeDocument(text.get(), document.Put()))) {
    platform::VariantOwner ignored;
    SendReceiveWbxml(&document.Get(), ignored.Put());
  }
  // Set even when the document could not be encoded or sent, so it does not prove that the phone
  // received the cancel.
  cancelSent_ = true;
  return ResultOk;
}
