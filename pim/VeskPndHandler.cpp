/*
 * Serves the phone's own phone book to PIM callers as contacts, over one connection. Opening also
 * asks for the memory's details, which are kept until Close and feed the rules a write is built
 * by. Listing walks the entries and makes an identifier of each; reading and deleting accept an
 * identifier that carries the signature and use the location in it. Writing adds an entry and
 * reads it back for its identifier. Requests go through Send, which throws ErrorNoConnection when
 * nothing is open.
 */
#include "pim/VeskPndHandler.h"

#include <cstring>
#include <vector>

#include "RuvResultCodes.h"
#include "content/ItemForms.h"
#include "content/qel/PhoneBookFields.h"
#include "content/qel/PhoneBookMessages.h"
#include "core/Guarded.h"
#include "core/vesk/VeskCatalogue.h"
#include "outside/Crandel.h"
#include "pim/PimContactRecord.h"
#include "pim/PimUid.h"
#include "platform/Memory.h"
#include "platform/Owners.h"

namespace {

constexpr char16_t kFolderName[] = u"PhoneBook";

using WorkingRecord =
    content::WorkingRecord<PIM_CONTACT_DATA, CrandelKindContact, FreePimContactRecordFields, pim::FreeLoadedConverterData>;

PIM_CONTACT_DATA NewPimContactRecord() {
  PIM_CONTACT_DATA record{};
  record.size = PimContactDataSize;
  return record;
}

// Each field group must have a zero count and a null pointer. Testing both matters, as a pointer
// left behind under a zero count would be overwritten by the read and its memory lost.
bool IsEmptyPimContactOutput(const void* item) {
  const auto* record = static_cast<const PIM_CONTACT_DATA*>(item);
  if (record->size != PimContactDataSize) return false;
  for (const auto& group : ContactGroups(*record)) {
    if (*group.count != 0 || *group.fields != nullptr) return false;
  }
  return true;
}

// A read request in the form every request of this handler takes.
PHONEBOOK_ENTRY_MSG EntryRequest(uint8_t mode, uint8_t listing, uint16_t location) {
  PHONEBOOK_ENTRY_MSG request{};
  request.mode = mode;
  request.one = 1;
  request.listing = listing;
  request.memory = PhonebookMemoryPhone;
  request.location = location;
  return request;
}

}  // namespace

CVeskPndHandler::CVeskPndHandler() { VeskAPI_Initialize(VeskCallerVersion, 0); }

CVeskPndHandler::~CVeskPndHandler() {
  // Done before VeskAPI_Terminate, as the connection has to be closed while the layer is still
  // referenced.
  Close();
  VeskAPI_Terminate(0);
}

// Replaces the details kept from an earlier open: the old ones are freed before the record is
// zeroed, or their pointers would be lost. The result is not returned, so a phone that refuses the
// question can still be opened, read and written.
void CVeskPndHandler::AskMemoryInfo() {
  FreePhoneBookInfo(memoryInfo_);
  memoryInfo_ = PHONEBOOK_INFO_MSG{};
  memoryInfo_.size = PhonebookInfoMsgSize;
  memoryInfo_.memory = PhonebookMemoryPhone;
  if (Send(VeskMsgPhonebookInfo, &memoryInfo_) == ResultOk) return;
  // A failed request may have filled part of the record, so it is freed here too; an entry count
  // of 0 then stands for "not known".
  FreePhoneBookInfo(memoryInfo_);
  memoryInfo_.entryCount = 0;
}

uint32_t CVeskPndHandler::Open(uint32_t, uint32_t connectionId, uint32_t) {
  return core::Guarded([&] {
    // Close drops the old connection, the target path and the memory details, so nothing of the
    // previous phone is carried into the new connection.
    if (connection_ != nullptr) Close();
    const uint32_t opened = VeskOpenConnection(connectionId, &connection_);
    if (opened == ResultOk) AskMemoryInfo();
    return opened;
  });
}

uint32_t CVeskPndHandler::OpenBySerial(const WCHAR* serial, uint32_t* media, uint32_t) {
  return core::Guarded([&] {
    if (connection_ != nullptr) Close();
    const uint32_t opened = VeskOpenConnectionUsingSN(serial, media, &connection_);
    if (opened == ResultOk) AskMemoryInfo();
    return opened;
  });
}

uint32_t CVeskPndHandler::Close() {
  return core::Guarded([&] {
    targetPath_.Forget();
    // Freed before the connection is looked at, so the details go even when none is open. Zeroing
    // the record afterwards lets a repeated Close or a later open free it again without harm.
    FreePhoneBookInfo(memoryInfo_);
    memoryInfo_ = PHONEBOOK_INFO_MSG{};
    if (connection_ == nullptr) return ResultOk;
    const uint32_t closed = VeskCloseConnection(connection_);
    // Cleared whatever the layer answered, so the same handle is not closed a second time.
    connection_ = nullptr;
    return closed;
  });
}

uint32_t CVeskPndHandler::Send(uint32_t messageId, void* record) {
  if (connection_ == nullptr) throw uint32_t{ErrorNoConnection};
  return VeskSendMessage(connection_, messageId, record);
}

uint32_t CVeskPndHandler::GetTargetPaths(uint16_t* count, TARGET_PATH** paths) {
  return core::Guarded([&] { return HandOutOneTargetPath(PimFolderPhoneBook, kFolderName, count, paths); });
}

uint32_t CVeskPndHandler::GetUIDList(uint32_t* count, PIM_UID** list) {
  return core::Guarded([&]() -> uint32_t {
    std::vector<PIM_UID> uids;
    // The walk gets four things: how to send, the first request, how to map a result, and what to
    // do with each entry. The identifier is built inside the callback, while the reply is at hand.
    const uint32_t walked = WalkPhonebook(
        [this](uint32_t messageId, void* record) { return Send(messageId, record); },
        EntryRequest(PhonebookReadFirst, 1, PhonebookNoLocation), MapPhonebookResult,
        [&](const PHONEBOOK_ENTRY_MSG& reply) {
          uids.push_back(BuildContactUid(reply));
          return ResultOk;
        });
    // Identifiers are handed out after a complete walk. If it fails halfway, those collected are
    // dropped and the caller's outputs stay untouched, so a partial list cannot pass for the whole
    // phone book.
    return walked != ResultOk ? walked : HandOutPimUids(uids, count, list);
  });
}

uint32_t CVeskPndHandler::ReadItem(const PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (format == ItemDataNative && !IsEmptyPimContactOutput(item)) return ErrorBadArgument;
    if (format == ItemDataVersit) {
      if (!IsConverterLoaded()) return ErrorNotAvailable;
      if (!content::IsEmptyVersitOutput(item)) return ErrorBadArgument;
    }
    // An identifier without the signature at its place was not made by these handlers, and the
    // bytes read as its location would mean nothing.
    if (CheckSignedPimUid(uid, ContactUidSignatureOffset) != ResultOk) return ErrorBadArgument;
    // Filled first and handed over at the end, so a failed read leaves the caller's output empty.
    WorkingRecord working(WorkingRecord::Owner::Class, NewPimContactRecord());
    const uint32_t read = ReadRecord(*uid, working.Get());
    if (read != ResultOk) return read;
    return HandOverRead(format, CrandelKindContact, working, item);
  });
}

uint32_t CVeskPndHandler::ReadRecord(const PIM_UID& uid, PIM_CONTACT_DATA& record) {
  PHONEBOOK_ENTRY_MSG reply = EntryRequest(PhonebookReadAt, 0, ContactUidLocation(uid));
  const uint32_t sent = Send(VeskMsgPhonebookRead, &reply);
  // Takes charge of the reply's fields before the result is tested, so they are released on the
  // failing return too. PimContactFromEntryFields must therefore leave nothing in `record` that
  // points into the reply.
  const PhonebookReplyFields replyFields{reply};
  if (sent != ResultOk) return MapPhonebookResult(sent);
  PimContactFromEntryFields(reply, record);
  return ResultOk;
}

// A native record goes straight to WriteRecord, a versit text by way of the converter. The
// identifier passed in is not read, since each write asks for a new entry.
uint32_t CVeskPndHandler::WriteItem(PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (format == ItemDataNative) {
      const auto* record = static_cast<const PIM_CONTACT_DATA*>(item);
      if (record->size != PimContactDataSize) return ErrorBadArgument;
      return WriteRecord(*uid, *record);
    }
    if (format != ItemDataVersit) return ErrorBadArgument;
    if (!IsConverterLoaded()) return ErrorNotAvailable;
    const VERSIT_DATA* versit = content::SizedVersitInput(item);
    if (versit == nullptr) return ErrorBadArgument;
    // Marked as the converter's because it allocates the fields; they are released after
    // WriteRecord has returned.
    WorkingRecord converted(WorkingRecord::Owner::Converter, NewPimContactRecord());
    const uint32_t status = UseConverter([&](const core::ConverterFunctions& converter) {
      return MapConverterResult(converter.convertFromVersit(CrandelKindContact, versit, &converted.Get()));
    });
    return status != ResultOk ? status : WriteRecord(*uid, converted.Get());
  });
}

uint32_t CVeskPndHandler::WriteRecord(PIM_UID& uid, const PIM_CONTACT_DATA& record) {
  // Zeroed first, so every failing return below leaves no identifier behind.
  uid = PIM_UID{};
  PHONEBOOK_WRITE_MSG request{};
  request.memory = PhonebookMemoryPhone;
  // Asks for no particular location; the one used for the read-back is taken from the request
  // after the send.
  request.location = PhonebookNoLocation;
  // Set up before the fields are built, so a throw while building still releases those already
  // made.
  const PhonebookRequestFields requestFields{request};
  // Numbers are not cut to what the phone keeps: its refusal tells the
  // caller, where a number left out would be lost without a word.
  const PhonebookMemoryRules rules(PhonebookMemoryPhone, memoryInfo_, memoryInfo_, false);
  // A contact that yields no field the phone can take is refused here, before anything is sent;
  // otherwise an empty entry would be asked for.
  if (BuildPimContactFields(record, rules, request) == 0) return ErrorBadArgument;
  const uint32_t written = MapPhonebookResult(Send(VeskMsgPhonebookWrite, &request));
  if (written != ResultOk) return written;
  // The entry was written; an identifier that cannot be had leaves the
  // caller's zeros, to be found again by a listing.
  PHONEBOOK_ENTRY_MSG reply = EntryRequest(PhonebookReadAt, 1, request.location);
  // This request has `listing` set to 1 as in GetUIDList, because both replies go to
  // BuildContactUid; ReadRecord, which fills a contact, passes 0.
  const uint32_t readBack = Send(VeskMsgPhonebookRead, &reply);
  const PhonebookReplyFields replyFields{reply};
  if (readBack == ResultOk) uid = BuildContactUid(reply);
  // Still the answer to the write, even if the read-back failed: an error here could make the
  // caller write the contact twice.
  return written;
}

uint32_t CVeskPndHandler::DeleteItem(const PIM_UID* uid) {
  return core::Guarded([&]() -> uint32_t {
    // Checked before the location is read, since a foreign identifier could otherwise name some
    // other entry for deletion.
    if (CheckSignedPimUid(uid, ContactUidSignatureOffset) != ResultOk) return ErrorBadArgument;
    PHONEBOOK_DELETE_MSG request{};
    request.location = ContactUidLocation(*uid);
    request.memory = PhonebookMemoryPhone;
    request.all = 0xFF;
    return MapPhonebookResult(Send(VeskMsgPhonebookDelete, &request));
  });
}

uint32_t CVeskPndHandler::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (format == ItemDataNative) {
      auto* record = static_cast<PIM_CONTACT_DATA*>(item);
      // A record of another size may not have its groups where this code looks for them, so it is
      // refused before anything is freed.
      if (record->size != PimContactDataSize) return ErrorBadArgument;
      FreePimContactRecordFields(*record);
      return ResultOk;
    }
    if (format == ItemDataVersit) return pim::FreeVersitText(*static_cast<VERSIT_DATA*>(item));
    return ResultOk;
  });
}
