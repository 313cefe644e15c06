// The stored form of a feature phone's messages section as read with the
// text-message messages (format 1), apart from the messages that fill it and
// write it back: the user folders (id, name), then one block per folder (id,
// message count, messages), each message the fields of the phone's 136-byte
// record one by one. The writer turns a read reply into that form; the
// reader rebuilds each record as a store request and hands it, like each
// user folder, to whoever stands for the phone.
//
// Nothing read is trusted: every count and length is bounded by the open
// section, so that a folder entry, block or message that would cross its end
// ends the reading with ErrorBadSection before anything is allocated or sent.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/FileAccess.h"
#include "outside/VeskSms.h"

namespace backup::qel {

// The highest id of the phone's fixed folders: those above are the user's.
inline constexpr uint8_t kLastFixedMessageFolder = 5;

// Whether a read reply can be stored: every length it gives has its block
// behind it.
bool IsWholeMessageRecord(const SMS_RECORD_MSG& record);

// Appends the stored form of a whole read reply, taken from `location`.
void AppendStoredMessage(std::vector<uint8_t>& bytes, uint16_t location, const SMS_RECORD_MSG& record);

// Stands for the phone while the stored form is written back. Each operation
// answers 0 or the mapped failure, which it has reported.
class MessageFolderPhone {
 public:
  virtual bool Cancelled() const = 0;
  virtual uint32_t CreateFolder(uint8_t folder, const WCHAR* name) = 0;
  // A store request whose blocks stay the reader's.
  virtual uint32_t StoreMessage(SMS_RECORD_MSG& record) = 0;

 protected:
  ~MessageFolderPhone() = default;
};

// Reads the section after its format byte. A stored user folder of a name is
// made again; one of the fixed ids is passed over. Every stored message is
// stored into the folder of its block, with its stored location only in the
// templates (5), 2 at offset 7 in the inbox and status 1 in the sent folder
// (3). A refused message is passed over; a failure that ends the run
// (CDEHandlerBase::MapError), a refused folder, a cancel or bytes past the
// end end the reading. Answers what ended it, else the last refusal, else 0.
uint32_t RestoreStoredMessages(CFileAccess& file, MessageFolderPhone& phone);

}  // namespace backup::qel
