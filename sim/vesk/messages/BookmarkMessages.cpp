// The bookmark message group of a feature phone (0x3F01 to 0x3F05), served
// from the phone's bookmark list. A connection opens the list before it
// reads, adds or deletes, and closes it afterwards.
#include <algorithm>
#include <mutex>
#include <vector>

#include "outside/VeskBookmarks.h"
#include "platform/Memory.h"
#include "sim/phone/BookmarkListStore.h"
#include "sim/vesk/MessageHandlers.h"

namespace sim::vesk {

namespace {

// The connections of this process whose bookmark list is open.
class OpenLists {
 public:
  // Forgetting first keeps one entry for each connection however often it opens, so a single Close
  // is enough to end it.
  void Open(const std::weak_ptr<const void>& connection) {
    const std::lock_guard lock(mutex_);
    Forget(connection);
    open_.push_back(connection);
  }
  void Close(const std::weak_ptr<const void>& connection) {
    const std::lock_guard lock(mutex_);
    Forget(connection);
  }
  // Dropping the expired entries first means that a connection that died without a close, or an
  // empty one, is reported as not open.
  bool IsOpen(const std::weak_ptr<const void>& connection) {
    const std::lock_guard lock(mutex_);
    std::erase_if(open_, [](const std::weak_ptr<const void>& held) { return held.expired(); });
    return std::any_of(open_.begin(), open_.end(), [&](const auto& held) { return Same(held, connection); });
  }

 private:
  static bool Same(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
    // Owner order compares what the two pointers share, not the object's address, so it also works
    // on expired pointers and needs no lock() on either.
    return !a.owner_before(b) && !b.owner_before(a);
  }
  // The caller must hold mutex_; locking again here would deadlock, as std::mutex is not
  // recursive.
  void Forget(const std::weak_ptr<const void>& connection) {
    std::erase_if(open_, [&](const auto& held) { return held.expired() || Same(held, connection); });
  }

  std::mutex mutex_;
  // Held weakly, so an open list does not keep its connection alive.
  std::vector<std::weak_ptr<const void>> open_;
};

// Built on the first call and shared by the handlers below, which is how Read knows what Open did.
OpenLists& Lists() {
  static OpenLists lists;
  return lists;
}

// Null stands for a missing record and for one of another size; callers answer both with a
// bad-record status.
template <class Record>
Record* RecordOf(Message& message, uint32_t size) {
  auto* record = static_cast<Record*>(message.record);
  return record != nullptr && record->size == size ? record : nullptr;
}

// A read's or an add's request on an open list with its record, or the status that refuses it.
uint32_t EntryRequest(Message& message, BOOKMARK_ENTRY_MSG*& request) {
  // The open list is checked before the record, so a closed connection with a bad record is told
  // that it is not open. The request may be used only after a result of 0.
  if (!Lists().IsOpen(message.connection)) return BookmarkStatusNotOpen;
  request = RecordOf<BOOKMARK_ENTRY_MSG>(message, BookmarkEntryMsgSize);
  if (request == nullptr || request->record == nullptr || request->record->size != BookmarkRecordSize) {
    return BookmarkStatusBadRecord;
  }
  return 0;
}

std::u16string TextOf(const WCHAR* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

uint32_t Open(Message& message) {
  if (RecordOf<BOOKMARK_SHORT_MSG>(message, BookmarkShortMsgSize) == nullptr) return BookmarkStatusBadRecord;
  Lists().Open(message.connection);
  return 0;
}

// Neither looks at the record nor minds a connection that was not open.
uint32_t Close(Message& message) {
  Lists().Close(message.connection);
  return 0;
}

uint32_t Read(Message& message) {
  BOOKMARK_ENTRY_MSG* request = nullptr;
  if (const uint32_t refused = EntryRequest(message, request); refused != 0) return refused;
  ListBookmark bookmark;
  // The store fills a local bookmark, so a failed read leaves the caller's record as it was.
  const uint32_t status = BookmarkListStore(message.device).Read(request->index, bookmark);
  if (status != 0) return status;
  BOOKMARK_RECORD& record = *request->record;
  record.id = bookmark.id;
  record.byte = bookmark.byte;
  record.flag = bookmark.flag;
  // Both strings are fresh copies that outlive the local bookmark; the receiver has to free them.
  record.first = SysAllocStringLen(bookmark.name.data(), static_cast<UINT>(bookmark.name.size()));
  record.second = SysAllocStringLen(bookmark.url.data(), static_cast<UINT>(bookmark.url.size()));
  return 0;
}

uint32_t Add(Message& message) {
  BOOKMARK_ENTRY_MSG* request = nullptr;
  if (const uint32_t refused = EntryRequest(message, request); refused != 0) return refused;
  const BOOKMARK_RECORD& record = *request->record;
  uint16_t added = 0;
  // The sender's id is not passed on: the store gets 0, and what it puts in added stays here.
  return BookmarkListStore(message.device)
      .Add({0, record.byte, record.flag, TextOf(record.first), TextOf(record.second)}, added);
}

uint32_t Delete(Message& message) {
  if (!Lists().IsOpen(message.connection)) return BookmarkStatusNotOpen;
  auto* request = RecordOf<BOOKMARK_SHORT_MSG>(message, BookmarkShortMsgSize);
  if (request == nullptr) return BookmarkStatusBadRecord;
  return BookmarkListStore(message.device).Delete(request->value);
}

// The constructors run during static initialization; nothing calls these handlers by name.
const MessageHandlerRegistration bookmarkOpen(0x1000001, VeskMsgBookmarkOpen, VeskMsgBookmarkOpen, Open);
const MessageHandlerRegistration bookmarkClose(0x1000001, VeskMsgBookmarkClose, VeskMsgBookmarkClose, Close);
const MessageHandlerRegistration bookmarkRead(0x1000001, VeskMsgBookmarkRead, VeskMsgBookmarkRead, Read);
const MessageHandlerRegistration bookmarkAdd(0x1000001, VeskMsgBookmarkAdd, VeskMsgBookmarkAdd, Add);
const MessageHandlerRegistration bookmarkDelete(0x1000001, VeskMsgBookmarkDelete, VeskMsgBookmarkDelete, Delete);

}  // namespace

}  // namespace sim::vesk
