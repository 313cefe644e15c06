/*
 * Handles text messages in both formats: the base class does the transfers, and this code picks
 * the server id and the path. A read tries the identifier's key before the listing, and a write
 * into folder 2 takes a route of its own. The read mark is the longest path: it fetches the stored
 * bytes, parses them into a record, sets the status, converts back and replaces the item. Its
 * buffers and records are put under scoped owners along the way, so that early returns and thrown
 * codes release them.
 */
#include "content/vor/VorSmsContent.h"

#include <memory>

#include "RuvResultCodes.h"
#include "content/qel/QelVeskSmsMessages.h"
#include "content/RecordHelpers.h"
#include "core/ByteSafeArray.h"
#include "core/Guarded.h"
#include "outside/Crandel.h"
#include "platform/Memory.h"

namespace {

constexpr uint32_t kConverterSms = 3;
constexpr uint32_t kOutboxFolder = 2;
// Ored into the flags, it turns the unread status 4 into the read status 5.
constexpr uint32_t kReadStatusBits = 0x500;

// Used on a record that lives on the stack, so it calls the converter's release function and not
// delete.
struct SmsRecordFree {
  void operator()(CA_SMS_DATA* record) const { FreeConverterData(kConverterSms, record); }
};

struct VersitTextFree {
  void operator()(VERSIT_DATA* text) const {
    // The text stays null until a conversion fills it, and until then there is nothing to release.
    if (text->text != nullptr) FreeVersitData(text);
  }
};

}  // namespace

CVorSmsContent::~CVorSmsContent() { Close(); }

uint32_t CVorSmsContent::ReadItem(uint32_t format, uint32_t, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(id);
    const uint32_t empty = ValidateItemBuffer(format, item);
    if (empty != ResultOk) return empty;
    uint64_t serverId = 0;
    if (!OwnKeyServerId(*id, serverId)) return ErrorBadArgument;
    // Any success code ends the read with 0. A failure is not reported yet: the listed id gets a
    // second try, and the answer to that one is returned as it is.
    if (SUCCEEDED(static_cast<HRESULT>(ReadVersitItem(serverId, format, item)))) return ResultOk;
    RequireFolder(id->folderId);
    return ReadVersitItem(ListedServerId(*id), format, item);
  });
}

uint32_t CVorSmsContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    const uint64_t serverId = ServerIdOfWrite(*id);
    if (id->folderId == kOutboxFolder) return WriteSmsToFolder(id->folderId, format, item, nullptr);
    return WriteVersitItem(id->folderId, serverId, format, item, nullptr);
  });
}

uint32_t CVorSmsContent::DeleteItem(CA_ITEM_ID* id) {
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    return DeleteMessage(*id, false);
  });
}

uint32_t CVorSmsContent::ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(id);
    core::CheckPointer(item);
    if (format == ItemDataNative) return ValidateSmsItem(id->folderId, static_cast<const CA_SMS_DATA*>(item));
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    return ErrorBadArgument;
  });
}

uint32_t CVorSmsContent::MarkItemRead(CA_ITEM_ID* id) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(id);
    platform::ComRef<IUnknown> opened;
    platform::ComRef<IVeskPIMItem> item;
    BSTR idText = ServerIdText(OpenForReadMark(*id, opened, item)).release();
    BSTR folder = SysAllocString(PimFolderInbox);
    // The texts go by reference; a server may answer texts of its own in
    // their place, which are then freed as well.
    const platform::BstrOwner idOwner(idText);
    const platform::BstrOwner folderOwner(folder);
    if (!folderOwner) return ErrorOutOfMemory;
    uint32_t word = 0;
    platform::VariantOwner bytes;
    const auto got = static_cast<uint32_t>(item->GetData(&idText, &folder, &word, bytes.Put()));
    // Owned only when the server swapped the pointer; a second owner of the same text would free
    // it twice.
    const platform::BstrOwner idAnswer(idText != idOwner.get() ? idText : nullptr);
    const platform::BstrOwner folderAnswer(folder != folderOwner.get() ? folder : nullptr);
    if (FAILED(static_cast<HRESULT>(got))) return got;
    // Without bytes there is no status to change, so the call ends with the server's success code
    // and sends no update.
    if (!HasByteArray(bytes.Get())) return got;
    VERSIT_DATA text{sizeof(VERSIT_DATA), 0, 0, nullptr};
    core::ThrowIfFailed(CopyAnswerBytes(bytes.Get(), text.length, text.text));
    const platform::HeapBlockOwner<uint8_t> textCopy(text.text);
    if (text.length == 0) return got;
    CA_SMS_DATA record{};
    record.size = sizeof(CA_SMS_DATA);
    // In place before the conversion, so that whatever a failed parse left in the record is
    // released too.
    const std::unique_ptr<CA_SMS_DATA, SmsRecordFree> recordOwner(&record);
    if (const int32_t parsed = ConvertFromVersit(kConverterSms, &text, &record); parsed != 0) {
      return static_cast<uint32_t>(parsed);
    }
    record.flags |= kReadStatusBits;
    VERSIT_DATA readText{sizeof(VERSIT_DATA), 0, 0, nullptr};
    const std::unique_ptr<VERSIT_DATA, VersitTextFree> readTextOwner(&readText);
    if (const int32_t written = ConvertToVersit(kConverterSms, &record, &readText); written != 0) {
      return static_cast<uint32_t>(written);
    }
    platform::VariantOwner data;
    data.Get().vt = VT_ARRAY | VT_UI1;
    // An empty conversion result makes this throw ErrorUnexpected, which Guarded returns to the
    // caller.
    data.Get().parray = MakeByteSafeArray(readText.length, readText.text);
    if (data.Get().parray == nullptr) return ErrorOutOfMemory;
    // By now folder may be the server's own text, which folderAnswer keeps alive during the call.
    const auto updated = static_cast<uint32_t>(item->Update(PimItemReplace, folder, PimDataItemBytes, data.Get()));
    if (FAILED(static_cast<HRESULT>(updated))) return updated;
    return PrepareIDList(opened.Get());
  });
}

uint32_t CVorSmsContent::GetItemFolder(uint32_t folderId, uint32_t* serverFolder) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(serverFolder);
    // A local takes the lookup's answer, so a failure leaves the caller's serverFolder as it was.
    uint32_t mapped = 0;
    core::ThrowIfFailed(folders_.GetDeviceFolder(folderId, &mapped));
    *serverFolder = mapped;
    return ResultOk;
  });
}
