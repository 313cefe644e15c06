// The maker's ConML codec COM server: ConML task documents to the WBXML bytes
// the task-protocol smartphone reads, and the phone's WBXML replies back to a
// task id, a status, a result document and raw data. Created in process by
// its class id. Every byte buffer is a VARIANT of VT_ARRAY | VT_UI1 holding a
// one-dimensional byte SAFEARRAY; VT_EMPTY stands for no bytes. Slots 6, 8 and
// 9 hold operations that the system does not call; they keep their places so
// that the called slots stay where the peer has them.
#pragma once

#include <cstdint>

#include "platform/Automation.h"
#include "platform/Com.h"

// {0E1660AF-3ED3-4E22-B200-42599FD583EE}
inline constexpr CLSID CLSID_ConMLCodec = {
    0x0E1660AF, 0x3ED3, 0x4E22, {0xB2, 0x00, 0x42, 0x59, 0x9F, 0xD5, 0x83, 0xEE}};
// {7AC050DE-941C-4D4D-8F67-E052195F2DB1}
inline constexpr IID IID_IConMLCodec = {
    0x7AC050DE, 0x941C, 0x4D4D, {0x8F, 0x67, 0xE0, 0x52, 0x19, 0x5F, 0x2D, 0xB1}};

struct IConMLCodec : IUnknown {
  // Slot 3. The message that starts one task: a task element such as
  // "<UpdateDeviceInfo/>" (no envelope, no XML declaration), optionally
  // preceded by "<ID>n</ID>" and a line feed for a further request of task n.
  virtual HRESULT EncodeTask(BSTR taskXml, VARIANT* bytes) = 0;
  // Slot 4. The message that asks for the status of a running task.
  virtual HRESULT EncodeStatusQuery(uint32_t taskId, VARIANT* bytes) = 0;
  // Slot 5. One "SupplyData" request of task taskId for the owner document
  // taskXml, carrying as many bytes of *data as fit into maxObjectSize bytes
  // (at least one; 0 is no limit). The bytes not taken stay in *data, which
  // is left VT_EMPTY when every byte was taken.
  virtual HRESULT EncodeSupplyData(BSTR taskXml, uint32_t taskId, uint32_t maxObjectSize, VARIANT* data,
                                   VARIANT* bytes) = 0;
  virtual HRESULT Reserved6() = 0;
  // Slot 7. A reply: the task id (left as it was when the reply names none),
  // the ConML status (200 done, 206 partial, other values below 300 still
  // running, 300 or more failed), the ConML document without XML declaration
  // (results under "/ConML/Status/Task/<task>/Results/"; its UTF-8 bytes one
  // character each, through the ANSI code page), and the reply's raw data
  // (VT_EMPTY when it carries none). The caller frees the string and clears
  // the data.
  virtual HRESULT DecodeReply(const VARIANT* reply, uint32_t* taskId, uint32_t* status, BSTR* resultXml,
                              VARIANT* data) = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  // Slot 10. A whole ConML document as one message (the cancel document).
  virtual HRESULT EncodeDocument(BSTR document, VARIANT* bytes) = 0;

 protected:
  ~IConMLCodec() = default;
};
