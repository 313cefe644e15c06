// CQvbConverter: turns an old content file into a backup container. ReadQvb
// reads the whole old file into the section table, WriteXrb writes that
// table as a new container; progress reaches one client through the
// converter's own notification thread.
#pragma once

#include <cstdint>
#include <memory>

#include "backup/ConvertFileNotify.h"
#include "backup/qvb/QvbParser.h"
#include "backup/qvb/QvbRecords.h"
#include "backup/qvb/SectionVectors.h"
#include "backup/qvb/XrbWriter.h"
#include "core/NotificationBase.h"
#include "core/VeskNotification.h"

inline constexpr uint32_t kQvbStageReading = 0;
inline constexpr uint32_t kQvbStageWriting = 1;

struct CQVBConvNtfData {
  uint32_t phase;    // DEPhaseConvertBegin, DEPhaseConvertProgress or DEPhaseConvertEnd
  uint32_t percent;
  uint32_t stage;    // not delivered
};

class CQvbConverter : public CVeskNotification<CQVBConvNtfData>, public CNotificationBase {
 public:
  CQvbConverter();
  // Stops the thread before the client pointer and the table go.
  ~CQvbConverter() override;

  // A null client is allowed: the conversion then reports to nobody.
  uint32_t Init(CDEConvertFileNotify* client);
  uint32_t ReadQvb(const WCHAR* path, QVBConvertInfo* out);
  uint32_t WriteXrb(const WCHAR* path, BSTR serial, BSTR fourthString, uint32_t reserved);
  // Lets the thread deliver what is queued, then stops it; always 0.
  uint32_t Uninit();

  uint32_t OnNotify(CQVBConvNtfData* item) override;
  // Queues one notification; nothing when it cannot be allocated.
  void PostConvertProgress(uint32_t phase, uint32_t percent, uint32_t stage);

 private:
  std::unique_ptr<CSectionVector> sections_;
  QVBConvertInfo info_{};
  std::unique_ptr<CQvbParser> parser_;
  std::unique_ptr<CXrbWriter> writer_;
  CDEConvertFileNotify* client_ = nullptr;
};
