/*
 * Lists, reads, writes and deletes a phone's items through a content server, one content type per
 * connection. OpenPIMDataStore sets contentBit_, which decides how later calls treat an item, then
 * subscribes to store notices and starts listening; Close takes this down in reverse. Reads fetch
 * a byte array and hand it on as versit text or convert it into the caller's record. A write opens
 * a server item, updates it and queues it in pending_; FlushCommit sends the queue in one call and
 * reports a result for each queued item. Helpers throw uint32_t codes inside core::Guarded bodies.
 */
#include "content/vor/PIMSyncConnBase.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "RuvContentAccessExports.h"
#include "RuvResultCodes.h"
#include "content/DateTimeConversions.h"
#include "content/RecordHelpers.h"
#include "content/vor/MMSCodec2.h"
#include "core/ByteSafeArray.h"
#include "core/MemoryHelpers.h"
#include "core/device/DeviceAccessInfo.h"
#include "outside/Crandel.h"
#include "platform/CodePages.h"
#include "platform/Text.h"

namespace {

// These numbers also index the table of record sizes in WriteVersitItem, so both must keep the
// same order.
constexpr uint32_t kConverterContact = 1;
constexpr uint32_t kConverterCalendar = 2;
constexpr uint32_t kConverterSms = 3;
constexpr uint32_t kConverterBookmark = 4;

// The marker both offsets of a calendar date-time carry once it holds local
// time, so that the phone takes it as it stands.
constexpr int32_t kLocalTimeOffsetMarker = 65535;

// The same ids as in kMessageFolders; reading and writing an MMS depend on them to tell the inbox
// and the outbox from other folders.
constexpr uint32_t kServerFolderInbox = 1;
constexpr uint32_t kServerFolderOutbox = 2;
// The kinds of an MMS record's flags: a received message, any other.
constexpr uint32_t kMmsKindReceived = 0x1000;
constexpr uint32_t kMmsKindOther = 0x3000;

// One message folder under its two names: the server's, used in calls to it, and the one shown in
// the folder tree.
struct MessageFolderName {
  uint32_t folderId;
  const char16_t* serverName;
  const char16_t* caName;
  uint32_t options;
};
// Searched both ways: GetMessageFolderName goes from id to server name, GetFolderTree from server
// name to the rest of the row. Id 4 has no row.
const MessageFolderName kMessageFolders[] = {
    {1, PimFolderInbox, u"predefinbox", CaFolderOrdinary},
    {2, PimFolderOutbox, u"predefoutbox", CaFolderMarked},
    {3, PimFolderSent, u"predefsent", CaFolderOrdinary},
    {5, PimFolderDrafts, u"predefdrafts", CaFolderOrdinary},
};

bool IsMessageBit(uint32_t bit) { return bit == PimServerSms || bit == PimServerMms; }

// The caller owns the string. A null text also ends in the throw, since SysAllocString answers
// null for it.
BSTR NewBstr(const WCHAR* text) {
  BSTR made = SysAllocString(text);
  if (made == nullptr) throw uint32_t{ErrorOutOfMemory};
  return made;
}

// The root every folder tree starts from: "\" as its name and path.
void FillRoot(CA_FOLDER_INFO& root, uint32_t options) {
  // Both strings are made before the root is touched, so running out of memory for the second
  // frees the first and leaves the root as it was.
  platform::BstrOwner name(NewBstr(u"\\"));
  platform::BstrOwner path(NewBstr(u"\\"));
  root.folderId = 0;
  root.options = options;
  root.name = name.release();
  root.path = path.release();
  root.subFolderCount = 0;
  root.subFolders = nullptr;
  root.parent = nullptr;
}

// A zero-filled process-heap array of `count` folder records.
CA_FOLDER_INFO* NewFolderArray(uint32_t count) {
  auto* folders =
      static_cast<CA_FOLDER_INFO*>(HeapAllocCopy(BlockSize(count, sizeof(CA_FOLDER_INFO)), nullptr));
  if (folders == nullptr) throw uint32_t{ErrorOutOfMemory};
  return folders;
}

// The texts of a VT_ARRAY|VT_BSTR answer; false for any other answer.
bool TextsOf(const VARIANT& answer, std::vector<std::u16string>& texts) {
  if (answer.vt != (VT_ARRAY | VT_BSTR) || answer.parray == nullptr) return false;
  LONG lower = 0;
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(answer.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(answer.parray, 1, &upper))) {
    return false;
  }
  for (LONG index = lower; index <= upper; ++index) {
    BSTR text = nullptr;
    // A failure part-way answers false but leaves the texts read so far in the vector.
    if (FAILED(SafeArrayGetElement(answer.parray, &index, &text))) return false;
    // SafeArrayGetElement hands out a copy of the string, which has to be freed here.
    const platform::BstrOwner owned(text);
    // A null element becomes an empty text rather than being dropped, so positions in the vector
    // match those in the array.
    texts.emplace_back(text == nullptr ? u"" : std::u16string(text, SysStringLen(text)));
  }
  return true;
}

// The broken-down universal time of a message date, or of now when the
// header gave none. A time the calendar cannot hold leaves the fields alone.
void FillMessageDate(bool haveDate, uint32_t seconds, ITEM_DATE_TIME& date) {
  constexpr uint64_t kUnixEpochIn100ns = 116444736000000000ULL;
  SYSTEMTIME time{};
  if (haveDate) {
    // A FILETIME counts 100 ns steps from 1601, hence the offset to 1970 and ten million steps per
    // second. The seconds are widened first because the product needs more than 32 bits: one day,
    // 86400 seconds, already adds 864000000000.
    const uint64_t ticks = kUnixEpochIn100ns + uint64_t{seconds} * 10000000ULL;
    const FILETIME fileTime{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    if (!FileTimeToSystemTime(&fileTime, &time)) return;
  } else {
    GetSystemTime(&time);
  }
  // Just the size and the broken-down fields are written; ReadMms sets the offsets afterwards.
  date.size = sizeof(ITEM_DATE_TIME);
  date.year = time.wYear;
  date.month = static_cast<uint8_t>(time.wMonth);
  date.day = static_cast<uint8_t>(time.wDay);
  date.hour = static_cast<uint8_t>(time.wHour);
  date.minute = static_cast<uint8_t>(time.wMinute);
  date.second = static_cast<uint8_t>(time.wSecond);
}

// The message's address as a new process-heap record, or null.
ITEM_ADDRESS* NewMessageAddress(const WCHAR* text) {
  // Handles the null that ReadMms passes when the header gave no address.
  if (IsBadCodePtr(text) || *text == 0) return nullptr;
  platform::BstrOwner copy(SysAllocString(text));
  if (!copy) return nullptr;
  // An at sign is all that makes the address an email one; any other text counts as a phone
  // number.
  const bool email = std::u16string_view(text).find(u'@') != std::u16string_view::npos;
  const ITEM_ADDRESS record{sizeof(ITEM_ADDRESS), email ? AddressEmail : AddressPhone, copy.get()};
  auto* address = static_cast<ITEM_ADDRESS*>(HeapAllocCopy(sizeof(ITEM_ADDRESS), &record));
  // The heap record holds the same string pointer, so the string changes owner only once the
  // record exists; otherwise it is freed here.
  if (address != nullptr) copy.release();
  return address;
}

// Frees the text inside a VERSIT_DATA, not the structure, which is a local of the function that
// owns it. That local must therefore be declared before its owner, so that it still exists when
// the owner runs.
struct VersitTextFree {
  void operator()(VERSIT_DATA* text) const {
    if (text->text != nullptr) FreeVersitData(text);
  }
};
using MadeVersitText = std::unique_ptr<VERSIT_DATA, VersitTextFree>;

// The four date-times of a calendar record, in record order.
std::array<ITEM_DATE_TIME*, 4> DateTimesOf(CA_CALENDAR_DATA& record) {
  // The pointers lead into the record itself, so writing through them changes it.
  return {&record.dateTime1, &record.dateTime2, &record.dateTime3, &record.dateTime4};
}

}  // namespace

platform::BstrOwner ServerIdText(uint64_t id) {
  const std::string digits = std::to_string(id);
  // Decimal digits are ASCII, so widening each char gives the right UTF-16 unit.
  const std::u16string text(digits.begin(), digits.end());
  platform::BstrOwner made(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (!made) throw static_cast<uint32_t>(E_OUTOFMEMORY);
  return made;
}

bool ParseServerId(const WCHAR* text, uint64_t& id) {
  if (text == nullptr || *text == 0) return false;
  std::string digits;
  for (const WCHAR* at = text; *at != 0; ++at) {
    // Digits only: a sign, a space or a hexadecimal prefix makes the whole text no id.
    if (*at < u'0' || *at > u'9') return false;
    digits.push_back(static_cast<char>(*at));
  }
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // A number above 64 bits, such as 18446744073709551616, passes the digit test but fails here,
  // and id keeps its old value.
  return error == std::errc() && end == digits.data() + digits.size();
}

// Copies the array's bytes into a new process-heap block that the caller must free. The answer
// must have passed HasByteArray, as its array is used here without a test.
uint32_t CopyAnswerBytes(const VARIANT& answer, uint32_t& length, uint8_t*& bytes) {
  length = 0;
  bytes = nullptr;
  LONG lower = 0;
  LONG upper = -1;
  HRESULT bound = SafeArrayGetLBound(answer.parray, 1, &lower);
  if (SUCCEEDED(bound)) bound = SafeArrayGetUBound(answer.parray, 1, &upper);
  if (FAILED(bound)) return static_cast<uint32_t>(bound);
  // Both bounds are inclusive: 0 and 4 mean five bytes, 0 and -1 none.
  const auto count = static_cast<uint32_t>(upper - lower + 1);
  // An empty array is a success with length 0 and null bytes, so callers have to test the length
  // themselves.
  if (count == 0) return ResultOk;
  void* elements = nullptr;
  const HRESULT accessed = SafeArrayAccessData(answer.parray, &elements);
  if (FAILED(accessed)) return static_cast<uint32_t>(accessed);
  bytes = static_cast<uint8_t*>(HeapAllocCopy(count, elements));
  // Unlocked before the allocation is checked, so the throw below does not leave the array locked.
  SafeArrayUnaccessData(answer.parray);
  if (bytes == nullptr) throw uint32_t{ErrorOutOfMemory};
  length = count;
  return ResultOk;
}

bool HasByteArray(const VARIANT& answer) { return answer.vt == (VT_ARRAY | VT_UI1) && answer.parray != nullptr; }

CPIMSyncConnBase::CPIMSyncConnBase() { server_.SetStopTimeout(ServerStopTimeoutMs); }

// Named with its class because an override in a derived class can no longer run during
// destruction.
CPIMSyncConnBase::~CPIMSyncConnBase() { CPIMSyncConnBase::Close(); }

// The read methods use this and so answer a closed connection with ErrorNoConnection, while the
// listing and writing methods test it themselves and answer ErrorBadPointer.
void CPIMSyncConnBase::RequireServer() {
  if (!IsServerOpen()) throw uint32_t{ErrorNoConnection};
}

uint32_t CPIMSyncConnBase::OpenPIMDataStore(const WCHAR* serial, uint32_t* media, uint32_t contentType) {
  return core::Guarded([&]() -> uint32_t {
    const HRESULT opened = server_.Open(serial);
    if (FAILED(opened)) return static_cast<uint32_t>(opened);
    uint32_t mask = 0;
    // The result of the call is not looked at; a mask still 0 afterwards fails the support test
    // below.
    server_.CallServer([&](IVeskPIMAccessHandler* access) { return access->GetSupportedContent(0, &mask); });
    // Content type n has bit n - 1: type 3 becomes 1 << 2 = 4. A type outside the range becomes 0,
    // which no mask contains, so it ends as not supported.
    const uint32_t bit = contentType >= ContentContacts && contentType <= ContentBookmarks ? 1u << (contentType - 1) : 0;
    if ((mask & bit) == 0) {
      server_.Close();
      contentBit_ = NoContentBit;
      return ErrorNotSupported;
    }
    platform::ComRef<IUnknown> object;
    HRESULT result = server_.CallServer(
        [&](IVeskPIMAccessHandler* access) { return access->OpenDataStore(bit, 0, object.Put()); });
    platform::ComRef<IVeskPIMDataStoreHandler> store;
    if (SUCCEEDED(result)) {
      // A call that succeeds without giving an object counts as a failure, so the store is known
      // to exist further down.
      result = object ? object->QueryInterface(IID_IVeskPIMDataStoreHandler, reinterpret_cast<void**>(store.Put()))
                      : E_POINTER;
    }
    if (SUCCEEDED(result)) {
      contentBit_ = bit;
      // A store that takes no sink does not fail the opening; its notices just do not arrive. The
      // store itself is let go at the end, and later calls get their own from GetDataStoreHandler.
      AdviseSink(store.Get());
    }
    SetDeviceSerial(serial);
    if (media != nullptr) SetMedia(*media);
    // Checked after the serial and the media are stored, so these stay set even when the store
    // could not be opened.
    if (FAILED(result)) {
      server_.Close();
      contentBit_ = NoContentBit;
      return static_cast<uint32_t>(result);
    }
    // Set before StartListening so that Close also stops listening if the start throws half-way.
    listening_ = true;
    StartListening();
    return ResultOk;
  });
}

void CPIMSyncConnBase::AdviseSink(IUnknown* store) {
  platform::ComRef<IConnectionPointContainer> container;
  if (FAILED(store->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Put())))) return;
  platform::ComRef<IConnectionPoint> point;
  if (FAILED(container->FindConnectionPoint(IID_IVeskPIMDataStoreHandlerNotify, point.Put())) || !point) return;
  DWORD cookie = 0;
  // The server receives this object as its sink, so it must stay alive until UnadviseSink has run.
  if (FAILED(point->Advise(static_cast<IVeskPIMDataStoreHandlerNotify*>(this), &cookie))) return;
  // Needed twice: to unsubscribe, and in the Synchronize calls. The point is kept only after a
  // successful Advise, so a non-null sinkPoint_ means a subscription exists.
  adviseCookie_ = cookie;
  sinkPoint_ = std::move(point);
}

HRESULT CPIMSyncConnBase::UnadviseSink() {
  if (!sinkPoint_) return S_OK;
  const HRESULT result = sinkPoint_->Unadvise(adviseCookie_);
  // Released whatever Unadvise answered, so a second call finds nothing and answers S_OK.
  sinkPoint_.Reset();
  return result;
}

uint32_t CPIMSyncConnBase::Close() {
  return core::Guarded([&]() -> uint32_t {
    // The exchange makes repeated calls harmless: the destructor runs Close again after an
    // explicit one, and listening is stopped once.
    if (std::exchange(listening_, false)) StopListening();
    // Unsubscribing is a call to the server, so it comes before the server is closed. Its result
    // becomes the answer, but a failure does not stop the remaining steps.
    const HRESULT unadvised = UnadviseSink();
    ReleasePending();
    server_.Close();
    return static_cast<uint32_t>(unadvised);
  });
}

void CPIMSyncConnBase::ReleasePending() { pending_.clear(); }

uint32_t CPIMSyncConnBase::SetDeviceInfo(uint32_t deviceType, const WCHAR*) {
  deviceType_ = deviceType;
  return ResultOk;
}

uint32_t CPIMSyncConnBase::BeginCommit() {
  // Objects left from a commit that was not flushed would shift the positions FlushCommit uses to
  // match results to entries.
  ReleasePending();
  return ResultOk;
}

uint32_t CPIMSyncConnBase::CancelCommit() {
  // The queued objects are let go without the Synchronize call that FlushCommit would make.
  ReleasePending();
  return ResultOk;
}

// Opens the store anew on each call with the current content bit. The caller owns the reference in
// *store, which is null after a failure.
uint32_t CPIMSyncConnBase::GetDataStoreHandler(IVeskPIMDataStoreHandler** store) {
  return core::Guarded([&]() -> uint32_t {
    core::CheckPointer(store);
    *store = nullptr;
    platform::ComRef<IUnknown> object;
    const HRESULT opened = server_.CallServer(
        [&](IVeskPIMAccessHandler* access) { return access->OpenDataStore(contentBit_, 0, object.Put()); });
    if (FAILED(opened)) return static_cast<uint32_t>(opened);
    if (!object) return ErrorBadPointer;
    return static_cast<uint32_t>(object->QueryInterface(IID_IVeskPIMDataStoreHandler, reinterpret_cast<void**>(store)));
  });
}

uint32_t CPIMSyncConnBase::PrepareIDList(void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (!IsServerOpen()) return ErrorBadPointer;
    platform::VariantOwner items;
    auto* object = static_cast<IUnknown*>(item);
    // Without an object the variant stays empty and Synchronize gets no item list; with one it
    // gets an array of exactly that object.
    if (object != nullptr) {
      platform::SafeArrayOwner array(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
      if (!array) throw uint32_t{ErrorOutOfMemory};
      LONG index = 0;
      // Putting the object into the array adds a reference, so the caller keeps its own.
      core::ThrowIfFailed(static_cast<uint32_t>(SafeArrayPutElement(array.get(), &index, object)));
      items.Get().vt = VT_ARRAY | VT_UNKNOWN;
      // The variant owns the array from here on and frees it when the function ends.
      items.Get().parray = array.release();
    }
    const auto synchronize = [&] {
      return server_.CallServer([&](IVeskPIMAccessHandler* access) {
        return access->Synchronize(contentBit_, 0, GetMedia(), adviseCookie_, &items.Get());
      });
    };
    auto result = static_cast<uint32_t>(synchronize());
    // Other failures are tried once more after a pause; a lost connection or a cancelled call
    // would not change by waiting. The second result is final.
    if (FAILED(static_cast<HRESULT>(result)) && result != ErrorConnectionLost && result != ErrorCancelled) {
      Sleep(RefreshRetryMs);
      result = static_cast<uint32_t>(synchronize());
    }
    return result;
  });
}

uint32_t CPIMSyncConnBase::FlushCommit(void* results) {
  return core::Guarded([&]() -> uint32_t {
    if (!IsServerOpen()) return ErrorBadPointer;
    auto* block = static_cast<CA_COMMIT_RESULTS*>(results);
    // Emptied on every way out: these objects belong to this commit only.
    std::vector<platform::ComRef<IUnknown>> pending = std::exchange(pending_, {});
    ULONG readable = 0;
    // A null entry stands for a write that failed before the commit; it is left out of what is
    // sent.
    for (const auto& object : pending) readable += object ? 1 : 0;
    // Nothing to send counts as success, and the caller's result entries are not touched.
    if (readable == 0) return ResultOk;
    platform::SafeArrayOwner array(SafeArrayCreateVector(VT_UNKNOWN, 0, readable));
    if (!array) return ResultOk;
    // The slot counts sent objects, the index below counts writes. With pending items A, null, B
    // the array holds A and B in slots 0 and 1, but B's result goes to entry 2.
    LONG slot = 0;
    for (const auto& object : pending) {
      if (!object) continue;
      core::ThrowIfFailed(static_cast<uint32_t>(SafeArrayPutElement(array.get(), &slot, object.Get())));
      ++slot;
    }
    platform::VariantOwner items;
    items.Get().vt = VT_ARRAY | VT_UNKNOWN;
    items.Get().parray = array.release();
    auto result = static_cast<uint32_t>(server_.CallServer([&](IVeskPIMAccessHandler* access) {
      return access->Synchronize(contentBit_, 0, GetMedia(), adviseCookie_, &items.Get());
    }));
    // To the caller a device error during the commit means that the connection is gone.
    if (result == ErrorDevice) result = ErrorConnectionLost;
    // Each item is asked for its own result even when the call as a whole failed, since some of
    // them may have gone through.
    for (size_t i = 0; i < pending.size(); ++i) {
      if (!pending[i]) continue;
      platform::ComRef<IVeskPIMItem> item;
      // Stands when the object does not offer the item interface.
      uint32_t itemResult = ErrorUnexpected;
      if (SUCCEEDED(pending[i]->QueryInterface(IID_IVeskPIMItem, reinterpret_cast<void**>(item.Put()))) && item) {
        uint32_t detail = 0;
        BSTR text = nullptr;
        itemResult = static_cast<uint32_t>(item->GetCommitResult(&detail, &text));
        // The message text is not passed on, but it was allocated for this caller and has to be
        // freed.
        SysFreeString(text);
      }
      // Extra items beyond the block's count are dropped, and entries of null items keep the value
      // they had.
      if (!IsBadCodePtr(block) && block->entries != nullptr && i < block->count) block->entries[i].result = itemResult;
    }
    return result;
  });
}

// Answers 0 for notes and MMS, which have no converter and are handled field by field where they
// are read, written and freed.
uint32_t CPIMSyncConnBase::ConverterKind() const {
  switch (contentBit_) {
    case PimServerContacts: return kConverterContact;
    case PimServerCalendar: return kConverterCalendar;
    case PimServerSms: return kConverterSms;
    case PimServerBookmarks: return kConverterBookmark;
    default: return 0;
  }
}

uint32_t CPIMSyncConnBase::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    core::CheckPointer(item);
    if (format == ItemDataVersit) {
      auto* versit = static_cast<VERSIT_DATA*>(item);
      // The size is tested before a pointer is freed, so a record of another layout is refused
      // rather than read.
      if (versit->size != sizeof(VERSIT_DATA)) return ErrorBadArgument;
      FreeVersitData(versit);
      *versit = {};
      return ResultOk;
    }
    if (format != ItemDataNative) return ResultOk;
    if (const uint32_t kind = ConverterKind(); kind != 0) {
      FreeConverterData(kind, item);
      return ResultOk;
    }
    if (contentBit_ == PimServerNotes) {
      auto* note = static_cast<CA_NOTE_DATA*>(item);
      if (note->size != sizeof(CA_NOTE_DATA)) return ErrorBadArgument;
      // The pointer is cleared as it is taken, so freeing the same record twice does nothing the
      // second time.
      SysFreeString(std::exchange(note->text, nullptr));
    } else if (contentBit_ == PimServerMms) {
      auto* mms = static_cast<CA_MMS_DATA*>(item);
      if (mms->size != sizeof(CA_MMS_DATA)) return ErrorBadArgument;
      // One address record at most, the one NewMessageAddress makes: its string goes first, then
      // the block that holds it.
      if (ITEM_ADDRESS* address = std::exchange(mms->addresses, nullptr)) {
        SysFreeString(address->address);
        SafeHeapFree(address, false);
      }
      SafeHeapFree(std::exchange(mms->data, nullptr), false);
    }
    return ResultOk;
  });
}

// Checks that a record is sized and empty before a read fills it; the reads overwrite its pointers
// without freeing what they held.
uint32_t CPIMSyncConnBase::ValidateItemBuffer(uint32_t format, void* item) {
  if (IsBadCodePtr(item)) return ErrorBadPointer;
  if (format == ItemDataVersit) {
    const auto& versit = *static_cast<const VERSIT_DATA*>(item);
    return versit.size == sizeof(VERSIT_DATA) && versit.reserved == 0 && versit.length == 0 && versit.text == nullptr
               ? ResultOk
               : ErrorBadArgument;
  }
  if (format != ItemDataNative) return ErrorNotAvailable;
  bool empty = false;
  switch (contentBit_) {
    case PimServerContacts: {
      const auto& contact = *static_cast<const CA_CONTACT_DATA*>(item);
      empty = contact.size == sizeof(CA_CONTACT_DATA) && contact.count1 == 0 && contact.count2 == 0 &&
              contact.count3 == 0 && contact.fields1 == nullptr && contact.fields2 == nullptr;
      break;
    }
    case PimServerCalendar: {
      const auto& calendar = *static_cast<const CA_CALENDAR_DATA*>(item);
      empty = calendar.size == sizeof(CA_CALENDAR_DATA) && calendar.entryType == 0 && calendar.code == 0 &&
              calendar.fieldCount == 0 && calendar.fields == nullptr;
      break;
    }
    case PimServerNotes:
      // For a note the size alone is tested; its text may hold anything.
      empty = static_cast<const CA_NOTE_DATA*>(item)->size == sizeof(CA_NOTE_DATA);
      break;
    case PimServerSms: {
      const auto& sms = *static_cast<const CA_SMS_DATA*>(item);
      empty = sms.size == sizeof(CA_SMS_DATA) && sms.flags == 0 && sms.textLength == 0 && sms.text == nullptr &&
              sms.addressCount == 0 && sms.addresses == nullptr;
      break;
    }
    case PimServerMms: {
      auto& mms = *static_cast<CA_MMS_DATA*>(item);
      empty = mms.size == sizeof(CA_MMS_DATA) && mms.flags == 0 && mms.dataSize == 0 && mms.data == nullptr;
      // The one change this check makes: FillMessageDate can leave the date alone, so it must not
      // start with leftover values.
      if (empty) std::memset(&mms.date, 0, sizeof(mms.date));
      break;
    }
    case PimServerBookmarks: {
      const auto& bookmark = *static_cast<const CA_BOOKMARK_DATA*>(item);
      empty = bookmark.size == sizeof(CA_BOOKMARK_DATA) && bookmark.title == nullptr && bookmark.url == nullptr &&
              bookmark.third == nullptr;
      break;
    }
    default:
      return ErrorNotAvailable;
  }
  return empty ? ResultOk : ErrorBadArgument;
}

// Three answers: null for other content or an unknown id, an empty string for id 0, and otherwise
// the server's name. The caller owns the string.
BSTR CPIMSyncConnBase::GetMessageFolderName(uint32_t folderId) {
  if (!IsMessageBit(contentBit_)) return nullptr;
  if (folderId == 0) return SysAllocString(u"");
  for (const MessageFolderName& folder : kMessageFolders) {
    if (folder.folderId == folderId) return SysAllocString(folder.serverName);
  }
  return nullptr;
}

uint32_t CPIMSyncConnBase::GetFolderTree(CA_FOLDER_INFO* root) {
  return core::Guarded([&]() -> uint32_t {
    if (IsBadCodePtr(root) || !IsServerOpen()) return ErrorBadPointer;
    platform::ComRef<IVeskPIMDataStoreHandler> store;
    // Opened for every content type, so a store that cannot be reached is reported even where the
    // tree is just a root.
    core::ThrowIfFailed(GetDataStoreHandler(store.Put()));
    if (!store) return ErrorBadPointer;
    switch (contentBit_) {
      case PimServerContacts:
      case PimServerCalendar:
      case PimServerNotes:
        FillRoot(*root, CaFolderOrdinary);
        return ResultOk;
      case PimServerSms:
      case PimServerMms:
      case PimServerBookmarks:
        break;
      default:
        return ErrorBadArgument;
    }
    platform::VariantOwner answer;
    const HRESULT listed = store->GetFolders(0, answer.Put());
    std::vector<std::u16string> names;
    // The names decide what is built; the listing's own result is kept and returned with the tree.
    const bool haveNames = TextsOf(answer.Get(), names);
    if (contentBit_ == PimServerBookmarks) {
      if (!haveNames) return static_cast<uint32_t>(listed);
      FillRoot(*root, CaFolderOrdinary);
      // The first name stands for the root, which is already filled. Three names therefore give
      // two subfolders, with ids 1 and 2 from names 1 and 2.
      if (names.size() <= 1) return static_cast<uint32_t>(listed);
      const auto count = static_cast<uint32_t>(names.size() - 1);
      CA_FOLDER_INFO* folders = NewFolderArray(count);
      // Attached before the names are made, so if one of them throws, what exists so far can still
      // be reached from the root.
      root->subFolders = folders;
      root->subFolderCount = count;
      for (uint32_t i = 0; i < count; ++i) {
        CA_FOLDER_INFO& folder = folders[i];
        folder.size = sizeof(CA_FOLDER_INFO);
        folder.folderId = i + 1;
        folder.options = CaFolderOrdinary;
        folder.parent = root;
        // Name and path have the same text but are separate strings, each owned by its field.
        folder.name = NewBstr(names[i + 1].c_str());
        folder.path = NewBstr(names[i + 1].c_str());
      }
      return static_cast<uint32_t>(listed);
    }
    if (!haveNames || names.empty()) return static_cast<uint32_t>(listed);
    // Message content has a root with options 0, and here the first name is a folder like the
    // others.
    FillRoot(*root, 0);
    const auto count = static_cast<uint32_t>(names.size());
    CA_FOLDER_INFO* folders = NewFolderArray(count);
    root->subFolders = folders;
    root->subFolderCount = count;
    for (uint32_t i = 0; i < count; ++i) {
      CA_FOLDER_INFO& folder = folders[i];
      folder.size = sizeof(CA_FOLDER_INFO);
      folder.parent = root;
      for (const MessageFolderName& known : kMessageFolders) {
        // Server names are compared without regard to case. A folder that matches no row stays in
        // the array with a null name, id 0 and options 0.
        if (_wcsicmp(known.serverName, names[i].c_str()) != 0) continue;
        folder.name = NewBstr(known.caName);
        folder.folderId = known.folderId;
        folder.options = known.options;
      }
    }
    return static_cast<uint32_t>(listed);
  });
}

uint32_t CPIMSyncConnBase::GetItemIDs(uint32_t folderId, const WCHAR* folderPath, std::vector<uint64_t>& ids) {
  return core::Guarded([&]() -> uint32_t {
    ids.clear();
    if (!IsServerOpen()) return ErrorBadPointer;
    platform::BstrOwner folder;
    if (IsMessageBit(contentBit_)) {
      // An id without a row gives null here, and the server is then asked without a folder name.
      folder.reset(GetMessageFolderName(folderId));
    } else if (contentBit_ == PimServerBookmarks && folderPath != nullptr) {
      folder.reset(NewBstr(folderPath));
    }
    platform::ComRef<IVeskPIMDataStoreHandler> store;
    core::ThrowIfFailed(GetDataStoreHandler(store.Put()));
    platform::VariantOwner answer;
    const HRESULT listed = store->GetItemIds(1, folder.get(), answer.Put());
    std::vector<std::u16string> texts;
    if (TextsOf(answer.Get(), texts)) {
      ids.reserve(texts.size());
      for (const std::u16string& text : texts) {
        uint64_t id = 0;
        // Texts that are not decimal ids are left out, so the list can be shorter than the
        // server's.
        if (ParseServerId(text.c_str(), id)) ids.push_back(id);
      }
    }
    return static_cast<uint32_t>(listed);
  });
}

// Throws when the store cannot be opened; what it returns is the result of the read alone, so
// callers look at the answer's type as well.
uint32_t CPIMSyncConnBase::ReadServerItem(uint64_t id, platform::VariantOwner& bytes) {
  platform::ComRef<IVeskPIMDataStoreHandler> store;
  core::ThrowIfFailed(GetDataStoreHandler(store.Put()));
  const platform::BstrOwner idText = ServerIdText(id);
  BSTR folder = nullptr;
  uint32_t flags = 0;
  const HRESULT read = store->ReadItem(idText.get(), &folder, &flags, bytes.Put());
  // The server's folder text is not used but belongs to this call.
  SysFreeString(folder);
  return static_cast<uint32_t>(read);
}

uint32_t CPIMSyncConnBase::ReadConvertedItem(uint64_t id, uint32_t format, void* item, uint32_t kind,
                                             uint32_t noArrayResult) {
  RequireServer();
  core::CheckPointer(item);
  // Versit text passes for each content type because it needs no conversion; a native record needs
  // a converter kind.
  if (format != ItemDataVersit && (format != ItemDataNative || kind == 0)) return ErrorNotAvailable;
  platform::VariantOwner answer;
  const uint32_t read = ReadServerItem(id, answer);
  // A failed read reports its own code; noArrayResult is for a read that succeeded but brought no
  // bytes.
  if (!HasByteArray(answer.Get())) return FAILED(static_cast<HRESULT>(read)) ? read : noArrayResult;
  VERSIT_DATA text{sizeof(VERSIT_DATA), 0, 0, nullptr};
  core::ThrowIfFailed(CopyAnswerBytes(answer.Get(), text.length, text.text));
  // The new block goes to the caller here, who gives it back through FreeItemData. In the native
  // case it is just input for the converter and is freed on return.
  if (format == ItemDataVersit) {
    *static_cast<VERSIT_DATA*>(item) = text;
    return read;
  }
  const platform::HeapBlockOwner<uint8_t> copy(text.text);
  const uint32_t converted = MapConverterResultCA(ConvertFromVersit(kind, &text, item));
  // A conversion failure hides the read's result; after a good conversion that result is returned
  // as it came.
  return converted != ResultOk ? converted : read;
}

uint32_t CPIMSyncConnBase::ReadVersitItem(uint64_t id, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    // Bookmarks get kind 0, so a native bookmark is refused here; ReadBookmark converts those.
    const uint32_t kind = contentBit_ == PimServerBookmarks ? 0 : ConverterKind();
    const uint32_t read = ReadConvertedItem(id, format, item, kind, ErrorBadPointer);
    // The offsets are set for native SMS records after an exact ResultOk; other outcomes leave the
    // date as it is.
    if (read == ResultOk && format == ItemDataNative && contentBit_ == PimServerSms) {
      SetDateTimeOffsets(&static_cast<CA_SMS_DATA*>(item)->date);
    }
    return read;
  });
}

uint32_t CPIMSyncConnBase::ReadBookmark(uint64_t id, uint32_t format, void* item) {
  return core::Guarded([&] { return ReadConvertedItem(id, format, item, kConverterBookmark, ErrorUnexpected); });
}

uint32_t CPIMSyncConnBase::ReadNote(uint64_t id, CA_NOTE_DATA* note) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(note);
    platform::VariantOwner answer;
    const uint32_t read = ReadServerItem(id, answer);
    if (!HasByteArray(answer.Get())) return FAILED(static_cast<HRESULT>(read)) ? read : ErrorUnexpected;
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    core::ThrowIfFailed(CopyAnswerBytes(answer.Get(), length, bytes));
    const platform::HeapBlockOwner<uint8_t> copy(bytes);
    // An empty note succeeds and leaves note->text as the caller had it.
    if (length != 0) {
      // The bytes have no terminator, so their length is passed along.
      note->text = platform::AllocBstrUtf8(std::string_view(reinterpret_cast<const char*>(bytes), length));
      if (note->text == nullptr) throw uint32_t{ErrorOutOfMemory};
    }
    return read;
  });
}

uint32_t CPIMSyncConnBase::ReadMms(uint32_t folderId, uint64_t id, uint32_t, CA_MMS_DATA* mms) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(mms);
    platform::VariantOwner answer;
    const uint32_t read = ReadServerItem(id, answer);
    if (!HasByteArray(answer.Get())) return FAILED(static_cast<HRESULT>(read)) ? read : ErrorUnexpected;
    // The bytes land directly in the record and stay there if a later step fails, so the caller
    // frees them with FreeItemData.
    core::ThrowIfFailed(CopyAnswerBytes(answer.Get(), mms->dataSize, mms->data));
    if (mms->dataSize == 0) return ErrorUnexpected;
    mms->flags = folderId == kServerFolderInbox ? kMmsKindReceived : kMmsKindOther;
    CMMSHeader header;
    const int32_t decoded =
        CMMSCodec2().DecodeHeader(mms->data, static_cast<int32_t>(std::min<uint32_t>(mms->dataSize, INT32_MAX)), &header);
    // The date is unsigned: a signed reading would put every date after 2038 before 1970.
    FillMessageDate(decoded >= 0 && header.date != 0, header.date, mms->date);
    // A header that cannot be decoded does not fail the read: the message bytes are returned,
    // dated now and without an address.
    if (decoded >= 0) {
      int32_t first = 0;
      // In the inbox the other party is the sender; in other folders it is the first recipient,
      // and a null first entry means no address.
      const WCHAR* address = folderId == kServerFolderInbox ? (header.from ? header.from->c_str() : nullptr)
                                                            : header.GetAddress(&first);
      mms->addresses = NewMessageAddress(address);
      mms->addressCount = mms->addresses != nullptr ? 1 : 0;
    }
    SetDateTimeOffsets(&mms->date);
    return read;
  });
}

// Opens a new or existing item, applies one operation and queues it for FlushCommit. Each step
// runs only if the one before answered exactly ResultOk.
uint32_t CPIMSyncConnBase::PrepareServerObject(uint32_t mode, BSTR idOrPath, uint32_t operation, BSTR folder,
                                               uint32_t dataKind, const VARIANT& data, IUnknown** object) {
  platform::ComRef<IUnknown> opened;
  platform::ComRef<IVeskPIMDataStoreHandler> store;
  uint32_t result = GetDataStoreHandler(store.Put());
  if (result == ResultOk) result = static_cast<uint32_t>(store->OpenItem(mode, idOrPath, opened.Put()));
  platform::ComRef<IVeskPIMItem> item;
  if (result == ResultOk) {
    result = opened ? static_cast<uint32_t>(opened->QueryInterface(IID_IVeskPIMItem, reinterpret_cast<void**>(item.Put())))
                    : ErrorUnexpected;
  }
  if (result == ResultOk) result = static_cast<uint32_t>(item->Update(operation, folder, dataKind, data));
  // A failed item is queued as null, so that it keeps its place in the queue without being sent.
  if (FAILED(static_cast<HRESULT>(result))) opened.Reset();
  // No reference is added: the queue owns the object, and the caller's pointer is good only until
  // the queue is flushed or released.
  if (object != nullptr) *object = opened.Get();
  // Queued after a failure too, because FlushCommit matches the n-th queued write with the n-th
  // result entry.
  pending_.push_back(std::move(opened));
  return result;
}

// Id 0 means a new item: it is opened without an id and added. Any other id opens that item and
// replaces its content.
uint32_t CPIMSyncConnBase::WriteBytes(uint64_t id, uint32_t length, const uint8_t* bytes, BSTR folder,
                                      uint32_t dataKind, IUnknown** object) {
  platform::VariantOwner data;
  if (length != 0) {
    data.Get().vt = VT_ARRAY | VT_UI1;
    data.Get().parray = MakeByteSafeArray(length, bytes);
  } else {
    // An empty text is an item without bytes: the array type, no array.
    data.Get().vt = VT_ARRAY | VT_UI1;
  }
  platform::BstrOwner idText;
  if (id != 0) idText = ServerIdText(id);
  return PrepareServerObject(id == 0 ? PimOpenNewItem : PimOpenExistingItem, idText.get(),
                             id == 0 ? PimItemAdd : PimItemReplace, folder, dataKind, data.Get(), object);
}

// Points bytes at the text to send: the caller's own for versit input, or made for a converted
// record. The text in made stays with the calling function, which frees it.
uint32_t CPIMSyncConnBase::VersitBytes(uint32_t format, void* item, uint32_t kind, VERSIT_DATA& made,
                                       const VERSIT_DATA*& bytes) {
  if (format == ItemDataVersit) {
    const auto* versit = static_cast<const VERSIT_DATA*>(item);
    // Empty versit text is refused here, although WriteBytes could send an item without bytes.
    if (versit->size != sizeof(VERSIT_DATA) || versit->length == 0 || IsBadCodePtr(versit->text)) {
      return ErrorBadArgument;
    }
    bytes = versit;
    return ResultOk;
  }
  if (format != ItemDataNative) return ErrorNotAvailable;
  const uint32_t converted = MapConverterResultCA(ConvertToVersit(kind, item, &made));
  if (converted != ResultOk) return converted;
  bytes = &made;
  return ResultOk;
}

uint32_t CPIMSyncConnBase::LocalCalendarText(const VERSIT_DATA& text, VERSIT_DATA& made) {
  CA_CALENDAR_DATA record{};
  record.size = sizeof(CA_CALENDAR_DATA);
  const int32_t parsed = ConvertFromVersit(kConverterCalendar, &text, &record);
  if (parsed != 0) {
    FreeConverterData(kConverterCalendar, &record);
    // A negative status is an error. A positive one becomes ResultOk with made still empty, which
    // tells WriteVersitItem to send the original text.
    return static_cast<uint32_t>(parsed < 0 ? parsed : 0);
  }
  const auto dateTimes = DateTimesOf(record);
  // Handles the first three date-times; the fourth is written back as it was parsed.
  for (size_t i = 0; i < 3; ++i) {
    // An empty date-time stays empty: marked, it would read as a time.
    if (!IsItemDateTimePresent(*dateTimes[i])) continue;
    // The call needs room for the broken-down fields, which are not used afterwards.
    uint32_t fields[6] = {};
    DateTimeUtcToLocal(dateTimes[i], fields);
    dateTimes[i]->utcOffset = kLocalTimeOffsetMarker;
    dateTimes[i]->periodOffset = kLocalTimeOffsetMarker;
  }
  const int32_t written = ConvertToVersit(kConverterCalendar, &record, &made);
  // Freed before the status is examined, so both outcomes leave no parsed record behind.
  FreeConverterData(kConverterCalendar, &record);
  if (written == 0) return ResultOk;
  // Any other status sends the caller's own text.
  if (made.text != nullptr) FreeVersitData(&made);
  made = {sizeof(VERSIT_DATA), 0, 0, nullptr};
  return static_cast<uint32_t>(written < 0 ? written : 0);
}

uint32_t CPIMSyncConnBase::WriteVersitItem(uint32_t folderId, uint64_t id, uint32_t format, void* item,
                                           IUnknown** object) {
  return core::Guarded([&]() -> uint32_t {
    if (!IsServerOpen()) return ErrorBadPointer;
    if (object != nullptr) *object = nullptr;
    core::CheckPointer(item);
    const uint32_t kind = ConverterKind();
    if (format == ItemDataNative) {
      // Indexed by converter kind. Slot 0 is a filler for kind 0, which is refused before the
      // table is read.
      const uint32_t sizes[] = {0, sizeof(CA_CONTACT_DATA), sizeof(CA_CALENDAR_DATA), sizeof(CA_SMS_DATA),
                                sizeof(CA_BOOKMARK_DATA)};
      if (kind == 0) return ErrorNotAvailable;
      // The first four bytes of a native record are its size; a mismatch means a record of another
      // type or layout.
      if (*static_cast<const uint32_t*>(item) != sizes[kind]) return ErrorBadArgument;
    }
    // One device type receives calendar times as local time; the native and the versit form take
    // different paths to it below.
    const bool localCalendarTimes = contentBit_ == PimServerCalendar && deviceType_ == DeviceTypeVorA;
    if (localCalendarTimes && format == ItemDataNative) {
      // Works on the caller's own record, not on a copy, and goes through all four date-times.
      for (ITEM_DATE_TIME* dateTime : DateTimesOf(*static_cast<CA_CALENDAR_DATA*>(item))) {
        uint32_t fields[6] = {};
        DateTimeUtcToLocal(dateTime, fields);
      }
    }
    VERSIT_DATA made{sizeof(VERSIT_DATA), 0, 0, nullptr};
    // Covers the returns below, so a converted text is freed on every one of them after it has
    // been sent or given up.
    const MadeVersitText madeOwner(&made);
    const VERSIT_DATA* bytes = nullptr;
    const uint32_t checked = VersitBytes(format, item, kind, made, bytes);
    if (checked != ResultOk) return checked;
    VERSIT_DATA local{sizeof(VERSIT_DATA), 0, 0, nullptr};
    const MadeVersitText localOwner(&local);
    if (localCalendarTimes && format == ItemDataVersit) {
      const uint32_t converted = LocalCalendarText(*bytes, local);
      if (converted != ResultOk) return converted;
      // No text in local means the calendar text could not be rewritten, and the caller's goes out
      // unchanged.
      if (local.text != nullptr) bytes = &local;
    }
    // Null for content other than messages, which is then written without a folder.
    const platform::BstrOwner folder(GetMessageFolderName(folderId));
    return WriteBytes(id, bytes->length, bytes->text, folder.get(), PimDataItemBytes, object);
  });
}

uint32_t CPIMSyncConnBase::WriteConvertedItem(uint64_t id, uint32_t format, void* item, uint32_t kind,
                                              uint32_t recordSize, BSTR folder, uint32_t dataKind, IUnknown** object) {
  // Checked before VersitBytes hands the record to the converter, which takes its layout on trust
  // of the kind.
  if (format == ItemDataNative && *static_cast<const uint32_t*>(item) != recordSize) return ErrorBadArgument;
  VERSIT_DATA made{sizeof(VERSIT_DATA), 0, 0, nullptr};
  const MadeVersitText madeOwner(&made);
  const VERSIT_DATA* bytes = nullptr;
  const uint32_t checked = VersitBytes(format, item, kind, made, bytes);
  if (checked != ResultOk) return checked;
  return WriteBytes(id, bytes->length, bytes->text, folder, dataKind, object);
}

uint32_t CPIMSyncConnBase::WriteBookmark(uint64_t id, const WCHAR* folderPath, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (!IsServerOpen()) return ErrorBadPointer;
    core::CheckPointer(item);
    platform::BstrOwner folder;
    if (folderPath != nullptr) folder.reset(NewBstr(folderPath));
    // The queued object is not handed back for a bookmark; its result comes through FlushCommit.
    return WriteConvertedItem(id, format, item, kConverterBookmark, sizeof(CA_BOOKMARK_DATA), folder.get(),
                              PimDataItemBytes, nullptr);
  });
}

uint32_t CPIMSyncConnBase::WriteMms(uint32_t folderId, uint64_t id, CA_MMS_DATA* mms, IUnknown** object) {
  return core::Guarded([&]() -> uint32_t {
    if (!IsServerOpen()) return ErrorBadPointer;
    if (object != nullptr) *object = nullptr;
    core::CheckPointer(mms);
    if (mms->size != sizeof(CA_MMS_DATA) || IsBadCodePtr(mms->data) || mms->dataSize == 0) return ErrorBadArgument;
    const platform::BstrOwner folder(GetMessageFolderName(folderId));
    // A message for the outbox is written with a different data kind than one for any other
    // folder.
    const uint32_t dataKind = folderId == kServerFolderOutbox ? PimDataMessageIntoFolder : PimDataItemBytes;
    return WriteBytes(id, mms->dataSize, mms->data, folder.get(), dataKind, object);
  });
}

uint32_t CPIMSyncConnBase::WriteNote(uint64_t id, CA_NOTE_DATA* note, IUnknown** object) {
  return core::Guarded([&]() -> uint32_t {
    if (!IsServerOpen()) return ErrorBadPointer;
    if (object != nullptr) *object = nullptr;
    core::CheckPointer(note);
    if (note->size != sizeof(CA_NOTE_DATA) || IsBadCodePtr(note->text)) return ErrorBadArgument;
    // SysStringLen gives the stored length, so zeros inside the text are kept. An empty note
    // becomes length 0, which WriteBytes sends as an item without bytes.
    const std::string text = platform::Utf16ToUtf8(std::u16string_view(note->text, SysStringLen(note->text)));
    return WriteBytes(id, static_cast<uint32_t>(text.size()), reinterpret_cast<const uint8_t*>(text.data()), nullptr,
                      PimDataItemBytes, object);
  });
}

uint32_t CPIMSyncConnBase::WriteSmsToFolder(uint32_t folderId, uint32_t format, void* item, IUnknown** object) {
  return core::Guarded([&]() -> uint32_t {
    if (!IsServerOpen()) return ErrorBadPointer;
    if (object != nullptr) *object = nullptr;
    core::CheckPointer(item);
    if (format != ItemDataNative && format != ItemDataVersit) return ErrorBadArgument;
    const platform::BstrOwner folder(GetMessageFolderName(folderId));
    // The id is fixed at 0, so this adds a message and cannot replace one.
    return WriteConvertedItem(0, format, item, kConverterSms, sizeof(CA_SMS_DATA), folder.get(),
                              PimDataMessageIntoFolder, object);
  });
}

// Queues the deletion like a write; FlushCommit is what sends it on.
uint32_t CPIMSyncConnBase::DeleteItemById(uint64_t id, IUnknown** object) {
  return core::Guarded([&]() -> uint32_t {
    if (!IsServerOpen()) return ErrorBadPointer;
    if (object != nullptr) *object = nullptr;
    // Id 0 has no special meaning here and is sent as the text "0".
    const platform::BstrOwner idText = ServerIdText(id);
    platform::VariantOwner empty;
    return PrepareServerObject(PimOpenExistingItem, idText.get(), PimItemDelete, nullptr, PimDataNone, empty.Get(),
                               object);
  });
}

HRESULT CPIMSyncConnBase::QueryInterface(const IID& interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The object shows itself to the server as a notice sink and nothing else.
  if (!(interfaceId == IID_IUnknown || interfaceId == IID_IVeskPIMDataStoreHandlerNotify)) return E_NOINTERFACE;
  *object = static_cast<IVeskPIMDataStoreHandlerNotify*>(this);
  AddRef();
  return S_OK;
}

ULONG CPIMSyncConnBase::AddRef() { return ++sinkReferences_; }

// Reaching zero does not delete the object; the references just count the server's use, and its
// lifetime is in its owner's hands.
ULONG CPIMSyncConnBase::Release() { return --sinkReferences_; }

HRESULT CPIMSyncConnBase::OnStoreProgress(uint32_t value) {
  // A cancel by the receiver is the one answer passed back to the server; any other result reads
  // as success.
  return DeliverEvent(CaEventListProgress, value, nullptr) == ErrorCancelled ? static_cast<HRESULT>(ErrorCancelled)
                                                                             : S_OK;
}

HRESULT CPIMSyncConnBase::OnStoreEvent2(uint32_t value) {
  // Starts as ResultOk, so the server gets success unless the delivery puts another code here;
  // DeliverEvent's own answer is not used.
  uint32_t last = ResultOk;
  DeliverEvent(CaEventNewContent, value, &last);
  return static_cast<HRESULT>(last);
}

HRESULT CPIMSyncConnBase::OnStoreEvent6(uint32_t value) {
  // No result is asked for, and the server is told S_OK however the delivery went.
  DeliverEvent(CaEventStoreNotice6, value, nullptr);
  return S_OK;
}

HRESULT CPIMSyncConnBase::OnStoreEvent3(uint32_t value) {
  DeliverEvent(CaEventItemChanged, value, nullptr);
  return S_OK;
}

HRESULT CPIMSyncConnBase::OnStoreEvent5(uint32_t value) {
  DeliverEvent(CaEventStoreNotice5, value, nullptr);
  return S_OK;
}

void CPIMSyncConnBase::OnDeviceNotify(const WCHAR* serial) {
  const platform::BstrOwner own(CopyDeviceId());
  // Notices can concern other devices, so the serial must match this connection's, ignoring case.
  // Without a stored id nothing matches.
  if (own == nullptr || IsBadCodePtr(serial) || _wcsicmp(own.get(), serial) != 0) return;
  ReportConnectionLost();
}
