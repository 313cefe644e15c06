/*
 * Reaches a phone's contacts, calendar and messages through a COM server in another process.
 * OpenBySerial walks from the factory to a data store for one content and keeps the store, the
 * access handler and the content bit; the other calls depend on these three. Items travel as text
 * bytes: reads hand them out as they are or convert them to a native record, and writes convert
 * the other way before WriteText. Changes are set on an item object and then carried out by a
 * synchronization. Failed COM calls are thrown as codes inside core::Guarded.
 */
#include "pim/PIMSyncHandler.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "RuvResultCodes.h"
#include "content/ItemForms.h"
#include "content/qel/FirstListEntry.h"
#include "core/ByteSafeArray.h"
#include "core/Guarded.h"
#include "outside/Crandel.h"
#include "pim/PimCalendarRecord.h"
#include "pim/PimContactRecord.h"
#include "pim/PimFolderTable.h"
#include "pim/PimSmsRecord.h"
#include "pim/PimUid.h"
#include "platform/Memory.h"

namespace {

constexpr char16_t kPhoneBookName[] = u"PhoneBook";
constexpr char16_t kCalendarName[] = u"Calendar";

// Maps a content type to its bit in the server's mask of supported contents. Any other type gives
// 255, which OpenBySerial has to refuse before it looks at the mask.
uint32_t ContentBitOf(uint32_t contentType) {
  switch (contentType) {
    case ContentContacts: return PimServerContacts;
    case ContentCalendar: return PimServerCalendar;
    case ContentNotes: return PimServerNotes;
    case ContentSms: return PimServerSms;
    case ContentMms: return PimServerMms;
    default: return 255;
  }
}

// A record handed to a read of a record without a type of its own here:
// its size, and every other byte zero.
bool IsEmptyRecordBytes(const void* item, uint32_t size) {
  uint32_t given = 0;
  std::memcpy(&given, item, sizeof(given));
  // The size is compared before the rest is read, so a record that claims another size is not
  // scanned past its end.
  if (given != size) return false;
  const auto* bytes = static_cast<const uint8_t*>(item);
  return std::all_of(bytes + sizeof(given), bytes + size, [](uint8_t byte) { return byte == 0; });
}

// Each record begins with its 32-bit size. It is copied out rather than read through a cast
// pointer, so the item needs no particular alignment, only four readable bytes.
uint32_t SizeOf(const void* item) {
  uint32_t size = 0;
  std::memcpy(&size, item, sizeof(size));
  return size;
}

// An array of one item, for Synchronize.
SAFEARRAY* OneItemArray(IVeskPIMItem* item) {
  platform::SafeArrayOwner array(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
  if (!array) throw uint32_t{ErrorOutOfMemory};
  LONG index = 0;
  // Putting an interface into the array adds a reference, so the array holds its own and the
  // caller keeps the one it had. If this fails, the owner destroys the array.
  const HRESULT put = SafeArrayPutElement(array.get(), &index, static_cast<IUnknown*>(item));
  if (FAILED(put)) throw static_cast<uint32_t>(put);
  return array.release();
}

void ThrowIfFailedHr(HRESULT answer) {
  if (FAILED(answer)) throw static_cast<uint32_t>(answer);
}

// The item object of `unknown`; the query's failure is thrown.
platform::ComRef<IVeskPIMItem> ItemOf(const platform::ComRef<IUnknown>& unknown) {
  // A server call can succeed and still give no object; that is treated as an error before the
  // pointer is used.
  if (!unknown) throw uint32_t{ErrorUnexpected};
  platform::ComRef<IVeskPIMItem> item;
  ThrowIfFailedHr(unknown->QueryInterface(IID_IVeskPIMItem, reinterpret_cast<void**>(item.Put())));
  return item;
}

// A BSTR of the identifier's server id, made for one call.
platform::BstrOwner ServerIdBstr(const PIM_UID& uid) {
  const std::u16string id = ServerIdOfUid(uid);
  platform::BstrOwner text(SysAllocStringLen(id.data(), static_cast<UINT>(id.size())));
  if (!text) throw uint32_t{ErrorOutOfMemory};
  return text;
}

// The id of a server folder name: the offered rows of the folder table,
// without regard to case; 0 for any other name.
uint32_t FolderIdOf(BSTR name) {
  // Folds only a to z, so 'b' matches 'B' while an accented letter must match exactly.
  const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
  const UINT length = SysStringLen(name);
  for (uint32_t row = 0; row < PimFolderRowsOffered; ++row) {
    const PimFolderRow& folder = PimFolderTable[row];
    // The lengths are compared first, so the character comparison never reads past the end of the
    // row's name.
    if (folder.length == length &&
        std::equal(name, name + length, folder.name, [&](char16_t a, char16_t b) { return fold(a) == fold(b); })) {
      return folder.id;
    }
  }
  return 0;
}

}  // namespace

// Reads the identifier back as UTF-16, low byte first: the bytes 41 00 give 'A'. It stops at the
// first zero unit, or at the end of the slot if there is none, which is why GetUIDList and
// WriteText keep room for a terminator.
std::u16string ServerIdOfUid(const PIM_UID& uid) {
  std::u16string id;
  for (size_t at = 0; at + 1 < sizeof(uid.bytes); at += 2) {
    const auto unit = static_cast<char16_t>(uid.bytes[at] | uid.bytes[at + 1] << 8);
    if (unit == 0) break;
    id.push_back(unit);
  }
  return id;
}

// Releases the server objects before the members are destroyed.
CPIMSyncHandler::~CPIMSyncHandler() { Close(); }

// Opening by connection id succeeds but connects nothing, as the server finds the phone by its
// serial. Until OpenBySerial has run there is no data store, and listing gives nothing.
uint32_t CPIMSyncHandler::Open(uint32_t, uint32_t, uint32_t) { return ResultOk; }

void CPIMSyncHandler::ReleaseServer() {
  // The store is let go before the access handler it was opened from.
  dataStore_.Reset();
  accessHandler_.Reset();
  contentBit_ = kNoContent;
}

uint32_t CPIMSyncHandler::OpenBySerial(const WCHAR* serial, uint32_t*, uint32_t contentType) {
  return core::Guarded([&]() -> uint32_t {
    // A handler serves one store at a time. The old one goes first, so a failed reopening leaves
    // the handler closed and not on the previous phone.
    Close();
    platform::ComRef<IVeskServerFactory> factory;
    ThrowIfFailedHr(CoCreateInstance(CLSID_VeskServerFactory, nullptr, CLSCTX_LOCAL_SERVER, IID_IVeskServerFactory,
                                     reinterpret_cast<void**>(factory.Put())));
    platform::BstrOwner serialText(SysAllocString(serial));
    if (!serialText) throw uint32_t{ErrorOutOfMemory};
    platform::ComRef<IUnknown> server;
    ThrowIfFailedHr(factory->CreateServerForDevice(PimServerServiceId, serialText.get(), server.Put()));
    // A call that succeeds without giving an object is refused here, and likewise for the access
    // object and the store below.
    if (!server) throw uint32_t{ErrorComCreate};
    platform::ComRef<IVeskServerSession> session;
    ThrowIfFailedHr(server->QueryInterface(IID_IVeskServerSession, reinterpret_cast<void**>(session.Put())));
    platform::ComRef<IUnknown> accessObject;
    ThrowIfFailedHr(session->GetAccessObject(accessObject.Put()));
    if (!accessObject) throw uint32_t{ErrorComCreate};
    platform::ComRef<IVeskPIMAccessHandler> accessHandler;
    ThrowIfFailedHr(
        accessObject->QueryInterface(IID_IVeskPIMAccessHandler, reinterpret_cast<void**>(accessHandler.Put())));

    uint32_t mask = 0;
    ThrowIfFailedHr(accessHandler->GetSupportedContent(0, &mask));
    const uint32_t contentBit = ContentBitOf(contentType);
    // The comparison with kNoContent is needed beside the mask test: 255 has eight bits set and
    // would meet a mask that has any one of them.
    if (contentBit == kNoContent || (mask & contentBit) == 0) return ErrorNotSupported;
    platform::ComRef<IUnknown> storeObject;
    ThrowIfFailedHr(accessHandler->OpenDataStore(contentBit, 0, storeObject.Put()));
    if (!storeObject) throw uint32_t{ErrorComCreate};
    platform::ComRef<IVeskPIMDataStoreHandler> dataStore;
    ThrowIfFailedHr(
        storeObject->QueryInterface(IID_IVeskPIMDataStoreHandler, reinterpret_cast<void**>(dataStore.Put())));
    // The members are set only once every step has succeeded. An error above leaves them empty,
    // and the local references release what was opened.
    accessHandler_ = std::move(accessHandler);
    dataStore_ = std::move(dataStore);
    contentBit_ = contentBit;
    return ResultOk;
  });
}

uint32_t CPIMSyncHandler::Close() {
  return core::Guarded([&] {
    ReleaseServer();
    // The folder choice ends with the session. As OpenBySerial calls Close, SetTargetPath has to
    // come after it, or the choice is lost.
    selectedFolder_.Forget();
  });
}

uint32_t CPIMSyncHandler::SetTargetPath(const TARGET_PATH* path) {
  return core::Guarded([&] { return selectedFolder_.Set(path); });
}

uint32_t CPIMSyncHandler::GetTargetPaths(uint16_t* count, TARGET_PATH** paths) {
  return core::Guarded([&]() -> uint32_t {
    *count = 0;
    *paths = nullptr;
    if (!dataStore_) return ResultOk;
    std::vector<std::pair<uint32_t, platform::BstrOwner>> records;
    // Contacts and calendar have a single folder with a fixed name, so the server is asked only
    // for message folders.
    if (contentBit_ == PimServerContacts || contentBit_ == PimServerCalendar) {
      const bool contacts = contentBit_ == PimServerContacts;
      records.emplace_back(contacts ? PimFolderPhoneBook : PimFolderCalendar,
                           platform::BstrOwner(SysAllocString(contacts ? kPhoneBookName : kCalendarName)));
      if (!records.back().second) throw uint32_t{ErrorOutOfMemory};
    } else if (IsMessageContent()) {
      platform::VariantOwner names;
      ThrowIfFailedHr(dataStore_->GetFolders(0, names.Put()));
      // An answer that is not an array of strings counts as no folders, and the caller keeps the
      // zero count and null list set above.
      if (names.Get().vt != (VT_ARRAY | VT_BSTR) || names.Get().parray == nullptr) return ResultOk;
      // The count is a u16: past 65535 names the list stops, never past its block.
      const ULONG elements = std::min<ULONG>(names.Get().parray->rgsabound[0].cElements, UINT16_MAX);
      LONG lower = 0;
      ThrowIfFailedHr(SafeArrayGetLBound(names.Get().parray, 1, &lower));
      for (ULONG i = 0; i < elements; ++i) {
        // The array need not start at 0: with a lower bound of 1 and three names the indexes are
        // 1, 2 and 3.
        const LONG index = lower + static_cast<LONG>(i);
        BSTR name = nullptr;
        ThrowIfFailedHr(SafeArrayGetElement(names.Get().parray, &index, &name));
        // SafeArrayGetElement gives a copy of the string, which is owned at once so that it is
        // freed if a later step throws.
        platform::BstrOwner owned(name);
        // The id is looked up before the move below, which empties the owner.
        const uint32_t id = FolderIdOf(owned.get());
        records.emplace_back(id, std::move(owned));
      }
    }
    if (records.empty()) return ResultOk;
    auto* block = static_cast<TARGET_PATH*>(CoTaskMemAlloc(records.size() * sizeof(TARGET_PATH)));
    if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
    for (size_t i = 0; i < records.size(); ++i) {
      // The strings leave their owners only after the block has been allocated. From here the
      // caller owns both the block and every name in it.
      BSTR name = records[i].second.release();
      block[i] = TARGET_PATH{records[i].first, SysStringLen(name), name};
    }
    *count = static_cast<uint16_t>(records.size());
    *paths = block;
    return ResultOk;
  });
}

uint32_t CPIMSyncHandler::GetUIDList(uint32_t* count, PIM_UID** list) {
  return core::Guarded([&]() -> uint32_t {
    // When there is no store, or no id is found that fits, the call returns ResultOk without
    // writing *count or *list, so the caller should set them beforehand.
    if (!accessHandler_ || !dataStore_) return ResultOk;
    platform::VariantOwner nothing;
    // A synchronization without items comes before the ids are asked for.
    ThrowIfFailedHr(accessHandler_->Synchronize(contentBit_, 0, 0, 0, &nothing.Get()));
    platform::VariantOwner ids;
    // The folder narrows the list for messages only; for other contents the server is given no
    // folder.
    ThrowIfFailedHr(dataStore_->GetItemIds(1, IsMessageContent() ? selectedFolder_.Name() : nullptr, ids.Put()));
    if (ids.Get().vt != (VT_ARRAY | VT_BSTR) || ids.Get().parray == nullptr) return ResultOk;
    SAFEARRAY* array = ids.Get().parray;
    LONG lower = 0;
    ThrowIfFailedHr(SafeArrayGetLBound(array, 1, &lower));
    std::vector<PIM_UID> uids;
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
      const LONG index = lower + static_cast<LONG>(i);
      BSTR id = nullptr;
      ThrowIfFailedHr(SafeArrayGetElement(array, &index, &id));
      const platform::BstrOwner owned(id);
      // An id that would fill the slot leaves no room for the terminator
      // the identifier is read back by: it could never be named again.
      const size_t bytes = size_t{SysStringLen(id)} * sizeof(char16_t);
      // Ten characters take 20 bytes and need 22 with the terminator.
      if (bytes + sizeof(char16_t) > sizeof(PIM_UID)) continue;
      // Starting from zeros supplies the terminator and clears the bytes after the id.
      PIM_UID uid{};
      if (bytes != 0) std::memcpy(uid.bytes, id, bytes);
      uids.push_back(uid);
    }
    if (uids.empty()) return ResultOk;
    auto* block = static_cast<PIM_UID*>(CoTaskMemAlloc(uids.size() * sizeof(PIM_UID)));
    if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
    std::memcpy(block, uids.data(), uids.size() * sizeof(PIM_UID));
    *count = static_cast<uint32_t>(uids.size());
    *list = block;
    return ResultOk;
  });
}

// A result of 0 means that the open content has no native record, and the callers refuse the item
// because of it.
uint32_t CPIMSyncHandler::NativeRecordSize() const {
  switch (contentBit_) {
    case PimServerContacts: return PimContactDataSize;
    case PimServerCalendar: return PimCalendarDataSize;
    case PimServerSms: return PimSmsDataSize;
    case PimServerMms: return PimMmsDataSize;
    default: return 0;
  }
}

bool CPIMSyncHandler::IsEmptyNativeRecord(const void* item) const {
  // Calendar records have a typed check of their own; the others are compared as raw bytes, which
  // needs a known size.
  if (contentBit_ == PimServerCalendar) {
    return content::IsEmptyOutputRecord(*static_cast<const PIM_CALENDAR_DATA*>(item), PimCalendarDataSize);
  }
  const uint32_t size = NativeRecordSize();
  return size != 0 && IsEmptyRecordBytes(item, size);
}

// MMS has a record size but no converter kind. A native MMS read therefore passes the record check
// in ReadItem and is refused in ReadNative, and a native write is refused before any conversion.
uint32_t CPIMSyncHandler::ConverterKind() const {
  switch (contentBit_) {
    case PimServerContacts: return CrandelKindContact;
    case PimServerCalendar: return CrandelKindCalendar;
    case PimServerSms: return CrandelKindSms;
    default: return 0;
  }
}

// The output is checked before the server is asked, so an item that already holds something is
// refused rather than overwritten. Both formats fetch the same bytes, and the format only decides
// whether they are handed out or converted.
uint32_t CPIMSyncHandler::ReadItem(const PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (format == ItemDataNative) {
      if (!IsEmptyNativeRecord(item)) return ErrorBadArgument;
    } else if (format == ItemDataVersit) {
      if (!IsConverterLoaded()) return ErrorNotAvailable;
      if (!content::IsEmptyVersitOutput(item)) return ErrorBadArgument;
    } else {
      return ErrorBadArgument;
    }
    if (!dataStore_) return ResultOk;
    platform::BstrOwner id = ServerIdBstr(*uid);
    platform::BstrOwner folder;
    if (IsMessageContent() && selectedFolder_.Name() != nullptr) {
      folder.reset(SysAllocString(selectedFolder_.Name()));
      if (!folder) throw uint32_t{ErrorOutOfMemory};
    }
    // The server may replace the folder string. Ownership is given up for the call and taken back
    // before the result is examined, so whichever string remains is freed even when the read
    // failed.
    BSTR folderInOut = folder.release();
    uint32_t flags = 0;
    platform::VariantOwner bytes;
    const HRESULT read = dataStore_->ReadItem(id.get(), &folderInOut, &flags, bytes.Put());
    folder.reset(folderInOut);
    ThrowIfFailedHr(read);
    // An item without a byte array succeeds and leaves the caller's empty record as it is.
    if (bytes.Get().vt != (VT_ARRAY | VT_UI1) || bytes.Get().parray == nullptr) return ResultOk;
    SAFEARRAY* array = bytes.Get().parray;
    const uint32_t length = array->rgsabound[0].cElements;
    void* elements = nullptr;
    ThrowIfFailedHr(SafeArrayAccessData(array, &elements));
    // Released as a format-2 text is: with the global operator delete.
    std::unique_ptr<uint8_t[]> copy;
    // With no bytes nothing is allocated, and the text is handed on as a null pointer with length
    // 0.
    if (length != 0) {
      copy.reset(static_cast<uint8_t*>(::operator new(length)));
      std::memcpy(copy.get(), elements, length);
    }
    SafeArrayUnaccessData(array);
    VERSIT_DATA text{sizeof(VERSIT_DATA), 0, length, copy.get()};
    if (format == ItemDataVersit) {
      *static_cast<VERSIT_DATA*>(item) = text;
      // The caller's item now points to the copy, so the owner lets go of it here. The caller
      // gives it back through FreeItemData with the same format.
      copy.release();
      return ResultOk;
    }
    // The converter only reads the copy, which is released right after the conversion whether that
    // succeeded or not.
    const uint32_t converted = ReadNative(text, item);
    ::operator delete(copy.release());
    return converted;
  });
}

uint32_t CPIMSyncHandler::ReadNative(const VERSIT_DATA& text, void* item) {
  const uint32_t kind = ConverterKind();
  if (kind == 0) return ErrorBadArgument;
  // An item with no bytes reads as the empty record.
  if (text.length == 0) return ResultOk;
  return UseConverter([&](const core::ConverterFunctions& converter) {
    const int32_t status = converter.convertFromVersit(kind, &text, item);
    // A conversion that stopped partway may have filled some fields, so the converter frees them
    // before the error is returned.
    if (status != CrandelStatusOk) converter.freeConverterData(kind, item);
    return MapConverterResult(status);
  });
}

// Sends one changed item to the server and gives the item's own result. A failure of the
// synchronization as a whole is thrown, while a refusal of the item is returned, so callers must
// test the result.
HRESULT CPIMSyncHandler::CarryOut(IVeskPIMItem* item) {
  platform::SafeArrayOwner array(OneItemArray(item));
  VARIANT items;
  VariantInit(&items);
  items.vt = VT_ARRAY | VT_UNKNOWN;
  // The variant only borrows the array, which its owner destroys at the return. Clearing the
  // variant as well would destroy it twice.
  items.parray = array.get();
  ThrowIfFailedHr(accessHandler_->Synchronize(contentBit_, 0, 0, 0, &items));
  // A server that carried the update out but refused the item says so in the
  // item's own result.
  uint32_t detail = 0;
  BSTR text = nullptr;
  const HRESULT result = item->GetCommitResult(&detail, &text);
  // Freeing a null string is allowed, so no test is needed when the server gave no text.
  SysFreeString(text);
  return result;
}

// Opens the existing item by its id, marks it as deleted with an empty variant as data, and lets
// CarryOut pass the change on. An id the server cannot open fails at OpenItem, before any change
// is made.
uint32_t CPIMSyncHandler::DeleteItem(const PIM_UID* uid) {
  return core::Guarded([&]() -> uint32_t {
    if (!dataStore_) return ResultOk;
    platform::BstrOwner id = ServerIdBstr(*uid);
    platform::ComRef<IUnknown> opened;
    ThrowIfFailedHr(dataStore_->OpenItem(PimOpenExistingItem, id.get(), opened.Put()));
    const platform::ComRef<IVeskPIMItem> item = ItemOf(opened);
    VARIANT none;
    VariantInit(&none);
    ThrowIfFailedHr(item->Update(PimItemDelete, nullptr, PimDataNone, none));
    const HRESULT result = CarryOut(item.Get());
    return FAILED(result) ? static_cast<uint32_t>(result) : ResultOk;
  });
}

uint32_t CPIMSyncHandler::WriteItem(PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (format == ItemDataNative) {
      if (!IsConverterLoaded()) return ErrorNotAvailable;
      const uint32_t kind = ConverterKind();
      // The kind is tested first, as a content without a converter kind is refused whatever size
      // the record gives. The size must match exactly, because the converter gets only a bare
      // pointer to the record.
      if (kind == 0 || SizeOf(item) != NativeRecordSize()) return ErrorBadArgument;
      VERSIT_DATA text{sizeof(VERSIT_DATA), 0, 0, nullptr};
      const uint32_t converted = UseConverter([&](const core::ConverterFunctions& converter) {
        return MapConverterResult(converter.convertToVersit(kind, item, &text));
      });
      // The converter's text is freed as a format-2 record is, whatever comes after.
      struct TextFree {
        VERSIT_DATA& text;
        ~TextFree() { pim::FreeVersitText(text); }
      } freeText{text};
      if (converted != ResultOk) return converted;
      // The text is freed after WriteText has returned, so it stays valid for the whole write.
      return WriteText(*uid, text);
    }
    if (format != ItemDataVersit) return ErrorBadArgument;
    // The converter must be loaded here too, although the text goes to the server without being
    // converted.
    if (!IsConverterLoaded()) return ErrorNotAvailable;
    if (SizeOf(item) != sizeof(VERSIT_DATA)) return ErrorBadArgument;
    return WriteText(*uid, *static_cast<const VERSIT_DATA*>(item));
  });
}

// Adds the text as a new item. The identifier keeps its old value until the server has accepted
// the item; after that it is zeroed and filled in if possible, so ResultOk with an identifier of
// zeros means that the item was written but its id is not known.
uint32_t CPIMSyncHandler::WriteText(PIM_UID& uid, const VERSIT_DATA& text) {
  if (!dataStore_) return ResultOk;
  platform::ComRef<IUnknown> opened;
  ThrowIfFailedHr(dataStore_->OpenItem(PimOpenNewItem, nullptr, opened.Put()));
  const platform::ComRef<IVeskPIMItem> item = ItemOf(opened);
  platform::SafeArrayOwner bytes(MakeByteSafeArray(text.length, text.text));
  VARIANT data;
  VariantInit(&data);
  data.vt = VT_ARRAY | VT_UI1;
  // Borrowed as in CarryOut: the array's owner frees it, not the variant.
  data.parray = bytes.get();
  ThrowIfFailedHr(item->Update(PimItemAdd, nullptr, PimDataItemBytes, data));
  const HRESULT result = CarryOut(item.Get());
  if (FAILED(result)) return static_cast<uint32_t>(result);
  // The new item's id, when the server tells it and it fits with its terminator.
  uid = PIM_UID{};
  BSTR id = nullptr;
  BSTR folder = nullptr;
  uint32_t flags = 0;
  const HRESULT described = item->GetData(&id, &folder, &flags, nullptr);
  // Both strings are owned before the answer is tested, so they are freed on each path. For a null
  // id the length is 0, and the identifier stays zero.
  const platform::BstrOwner ownedId(id);
  const platform::BstrOwner ownedFolder(folder);
  const size_t idBytes = size_t{SysStringLen(id)} * sizeof(char16_t);
  if (SUCCEEDED(described) && idBytes != 0 && idBytes + sizeof(char16_t) <= sizeof(PIM_UID)) {
    std::memcpy(uid.bytes, id, idBytes);
  }
  return ResultOk;
}

// The open content decides which fields a native record has, so such a record has to be freed
// before Close or a reopening for another content. A text record does not depend on the open
// content.
uint32_t CPIMSyncHandler::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (format == ItemDataVersit) return pim::FreeVersitText(*static_cast<VERSIT_DATA*>(item));
    if (format != ItemDataNative) return ErrorBadArgument;
    const uint32_t size = NativeRecordSize();
    if (size == 0 || SizeOf(item) != size) return ErrorBadArgument;
    // The converter fills the records in the handlers' own memory, so they
    // are freed here even once the converter is gone.
    switch (contentBit_) {
      case PimServerCalendar: FreePimCalendarRecordFields(*static_cast<PIM_CALENDAR_DATA*>(item)); break;
      case PimServerContacts: FreePimContactRecordFields(*static_cast<PIM_CONTACT_DATA*>(item)); break;
      case PimServerSms: FreePimSmsFields(*static_cast<PIM_SMS_DATA*>(item)); break;
      default: break;
    }
    return ResultOk;
  });
}
