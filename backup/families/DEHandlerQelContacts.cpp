// The contacts section of the feature-phone backup: the phonebook messages
// that walk the phone's records and the entries of its phone memory, write
// them back and empty the memory, and the phone files the file fields name,
// around the section's stored form (backup/families/ContactsSection.h).
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/DECTHandler.h"
#include "backup/families/ContactsSection.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/DevicePaths.h"
#include "core/Guarded.h"
#include "core/vesk/VeskCatalogue.h"
#include "platform/Owners.h"

using backup::qel::ContactsValueForm;
using backup::qel::kPhonebookEntriesDetail;
using backup::qel::kPhonebookRecordsDetail;
using backup::qel::PhonebookFields;
using backup::qel::RestoredPaths;
using backup::qel::StoredPaths;
using backup::qel::TextOf;

namespace {

// The records' progress runs over a hundred steps, each record one.
constexpr uint32_t kRecordProgressSteps = 100;

// A text the container can hold; an empty one is no value.
bool IsStorableText(BSTR text) {
  // MostEntryFields and the writers share this test, so the fields counted beforehand and the
  // texts written agree on what is left out.
  const size_t units = TextOf(text).size();
  return units != 0 && units <= backup::kXrbStringMaxUnits;
}

// The phonebook session of the phone memory, closed with its scope.
class PhonebookSession {
 public:
  // The message goes out in Open, not here, so that its result can be answered.
  explicit PhonebookSession(CDEHandlerQel& handler) : handler_(handler) {}
  ~PhonebookSession() {
    // A session the phone refused to open is not closed. The status of the close is dropped, since
    // a destructor has nobody to answer.
    if (!open_) return;
    PHONEBOOK_SESSION_MSG close{PhonebookSessionMsgSize, PhonebookMemoryPhone, {}};
    handler_.SendMessage(VeskMsgPhonebookClose, &close);
  }
  PhonebookSession(const PhonebookSession&) = delete;
  PhonebookSession& operator=(const PhonebookSession&) = delete;

  uint32_t Open() {
    PHONEBOOK_SESSION_MSG open{PhonebookSessionMsgSize, PhonebookMemoryPhone, {}};
    const uint32_t result = handler_.Send(VeskMsgPhonebookOpen, &open);
    open_ = result == ResultOk;
    return result;
  }

 private:
  CDEHandlerQel& handler_;
  bool open_ = false;
};

// Stores the type byte, then the text. The caller has tested the text's length; a failed write
// throws, so nothing is written behind half a field.
void WriteText(CDEHandlerQel& handler, uint8_t type, const WCHAR* text) {
  core::ThrowIfFailed(handler.Stored(handler.WriteByte(type)));
  core::ThrowIfFailed(handler.Stored(handler.WriteString(text)));
}

void WriteNumber(CDEHandlerQel& handler, uint8_t type, uint32_t number) {
  core::ThrowIfFailed(handler.Stored(handler.WriteByte(type)));
  core::ThrowIfFailed(handler.Stored(handler.WriteDWord(number)));
}

// Stores the type byte, the year as a word, then one byte for each further part in array order.
void WriteDate(CDEHandlerQel& handler, const PHONEBOOK_DATE& date) {
  core::ThrowIfFailed(handler.Stored(handler.WriteByte(PhonebookTypeDate)));
  core::ThrowIfFailed(handler.Stored(handler.WriteWord(date.year)));
  for (uint8_t part : date.parts) core::ThrowIfFailed(handler.Stored(handler.WriteByte(part)));
}

// The fields an entry of a reply stores at most: each address part apart.
uint32_t MostEntryFields(const PHONEBOOK_FIELD* fields, uint8_t count) {
  // Counted in 32 bits, because one address field becomes several stored fields and the sum can
  // pass what the reply's u8 count could hold. It is an upper bound: a file may still fail, and
  // full names may be dropped.
  uint32_t most = 0;
  for (uint8_t at = 0; at < count; ++at) {
    const PHONEBOOK_FIELD& field = fields[at];
    if (field.type == PhonebookTypeAddress) {
      // The address itself is not stored, only its parts with a storable text: an address with two
      // such parts and one number field give 3.
      for (BSTR part : field.addressTexts) most += IsStorableText(part) ? 1 : 0;
      continue;
    }
    switch (backup::qel::EntryFormOf(field.type)) {
      case ContactsValueForm::Text:
      case ContactsValueForm::TypedText:
        most += IsStorableText(field.value.text) ? 1 : 0;
        break;
      case ContactsValueForm::Number:
      case ContactsValueForm::File:
      case ContactsValueForm::Date:
        ++most;
        break;
      default:
        break;
    }
  }
  return most;
}

// The handler in the phone's place of the section's restore. Every
// failure is reported; the first one that lost a record, an entry or a
// file is kept for the section's answer.
class ContactsSender : public backup::qel::ContactsPhone {
 public:
  ContactsSender(CDEHandlerQel& handler, RestoredPaths* written) : handler_(handler), written_(written) {}

  bool Cancelled() const override { return handler_.Cancelled(); }
  void BeginRecords(uint16_t count) override {
    detail_ = kPhonebookRecordsDetail;
    handler_.StartProgress(count);
  }
  // Opens the phonebook session that the SendEntry calls need and keeps it until CloseSession or
  // the sender's end. Whatever kept it from opening is answered as ErrorDeviceRequest.
  uint32_t BeginEntries(uint32_t count) override {
    detail_ = kPhonebookEntriesDetail;
    session_.emplace(handler_);
    if (session_->Open() != ResultOk) return ErrorDeviceRequest;
    handler_.StartProgress(count);
    return ResultOk;
  }
  uint32_t RestoreFile(uint8_t type, bool clear, uint32_t* id) override {
    // The pictures of a contact share the section's list; the other files keep their own.
    const uint32_t result =
        handler_.RestoreReferencedFile(clear, id, type == PhonebookTypePicture ? written_ : nullptr);
    if (result != ResultOk) Failed(result);
    return result;
  }
  // A failure here is only returned; it is neither reported nor kept as the first failure by this
  // sender.
  uint32_t RegisterPath(const WCHAR* path, uint32_t* id) override {
    return handler_.RegisterContactPicture(path, id);
  }
  uint32_t SendRecord(uint16_t id, PHONEBOOK_FIELD* fields, uint8_t count) override {
    PHONEBOOK_RECORD_MSG restore{PhonebookRecordMsgSize, PhonebookRecordRestore, 0, id, count, {}, fields};
    return Sent(handler_.Send(VeskMsgPhonebookRestoreEntry, &restore));
  }
  uint32_t SendEntry(PHONEBOOK_FIELD* fields, uint8_t count) override {
    // The entry is sent without a location, so it does not ask for the place it had when it was
    // backed up.
    PHONEBOOK_WRITE_MSG write{PhonebookRecordMsgSize, PhonebookMemoryPhone, 0, PhonebookNoLocation, count, {}, fields};
    return Sent(handler_.Send(VeskMsgPhonebookWrite, &write));
  }

  // Lets the caller send the close message before it leaves the sub-item, while the sender is
  // still needed for FirstFailure.
  void CloseSession() { session_.reset(); }
  uint32_t FirstFailure() const { return firstFailure_; }

 private:
  uint32_t Sent(uint32_t result) {
    if (result == ResultOk) {
      handler_.Tell(DEPhaseProgress, 0, detail_, handler_.StepProgress());
    } else {
      Failed(result);
    }
    return result;
  }
  // Reports the failure and keeps it if it is the first; the restore may go on, so the code must
  // outlast later successes.
  void Failed(uint32_t result) {
    handler_.Tell(DEPhaseError, 0, detail_, result);
    if (firstFailure_ == ResultOk) firstFailure_ = result;
  }

  CDEHandlerQel& handler_;
  // Borrowed from the caller, who must keep the lists alive as long as the sender.
  RestoredPaths* written_;
  uint32_t detail_ = kPhonebookRecordsDetail;
  // Empty while records are restored; the session belongs to the entries.
  std::optional<PhonebookSession> session_;
  uint32_t firstFailure_ = ResultOk;
};

}  // namespace

void CDEHandlerQel::FreePhonebookFields(PHONEBOOK_FIELD* fields, uint32_t count) {
  backup::qel::FreePhonebookFieldArray(fields, count);
}

bool CDEHandlerQel::IsPathSeen(StoredPaths& paths, const WCHAR* path) {
  // One insertion does both the test and the adding: it fails exactly when the path was listed.
  // The comparison is exact, so a path in other letter case counts as a new one.
  return !paths.emplace(TextOf(path)).second;
}

// --- Backup ----------------------------------------------------------------------

uint32_t CDEHandlerQel::BackupContacts() {
  if (!Connected()) return ErrorBadHandle;
  return core::Guarded([&]() -> uint32_t {
    core::ThrowIfFailed(Stored(WriteByte(SectionFormatMessages)));
    uint32_t recordsStored = 0;
    // A records failure that does not end the run becomes 0 here, and `recordsStored` is then 0,
    // so the entries are still tried.
    const uint32_t records = MapError(BackupPhonebookRecords(&recordsStored));
    if (records != ResultOk) return records;
    Tell(DEPhaseSectionBegin, 0, kPhonebookEntriesDetail, 0);
    const uint32_t begun = BeginSubItem(backup::qel::kPhonebookEntriesSubItem);
    if (begun != ResultOk) return begun;
    uint32_t result = BackupPhonebookEntries();
    if (result == ResultOk) {
      core::ThrowIfFailed(Stored(EndSubItem()));
    } else {
      CloseSubItem();
      Tell(DEPhaseError, 0, kPhonebookEntriesDetail, result);
    }
    Tell(DEPhaseSectionEnd, 0, kPhonebookEntriesDetail, 0);
    // Records stored and an empty phone memory give 1, both parts stored give 2.
    const uint32_t subItems = (recordsStored != 0 ? 1 : 0) + (result == ResultOk ? 1 : 0);
    core::ThrowIfFailed(Stored(SetSectionItemCount(subItems)));
    // A phone of records alone keeps its records; a section of only its
    // format byte is not kept.
    if (result == ErrorNotFound && recordsStored != 0) result = ResultOk;
    return result;
  });
}

// Writes a 32-bit count and then the entries into the sub-item that BackupContacts has begun, and
// which that method ends or closes by the result.
uint32_t CDEHandlerQel::BackupPhonebookEntries() {
  uint32_t used = 0;
  uint32_t result = GetPhonebookUsedCount(&used);
  if (result != ResultOk) return result;
  // Answered before anything is written to the sub-item.
  if (used == 0) return ErrorNotFound;
  // The used count serves the progress only; the walk below ends by the phone's replies.
  StartProgress(used);
  const uint64_t countPosition = GetPosition();
  // A placeholder: entries may be refused, so the true count is written after the walk.
  core::ThrowIfFailed(Stored(WriteDWord(0)));
  uint32_t counted = 0;
  {
    // The scope closes the session before the count is written and the result judged, also when a
    // container write throws.
    PhonebookSession session(*this);
    result = session.Open();
    if (result != ResultOk) return result;
    PHONEBOOK_ENTRY_MSG request{PhonebookListingMsgSize, PhonebookReadFirst, 1, 0, PhonebookMemoryPhone,
                                PhonebookNoLocation, {}, 0, 0, {}, nullptr};
    // A walk that meets a location again has come round; a phone whose
    // first entry went meanwhile would otherwise be walked without end.
    std::set<uint16_t> seen;
    do {
      // The reply is a fresh copy, so the field array that the phone hands out stays with `fields`
      // and does not travel into the next request.
      PHONEBOOK_ENTRY_MSG reply = request;
      result = Send(VeskMsgPhonebookRead, &reply);
      const PhonebookFields fields(reply.fields, reply.fieldCount);
      // A read that fails ends the walk, whatever the reason; the test after the scope decides
      // whether the entries so far are kept.
      if (result != ResultOk) {
        Tell(DEPhaseError, 0, 0, result);
        break;
      }
      // Replies at locations 1, 4, 7 and again 1 store three entries and stop, with `result` still
      // 0.
      if (!seen.insert(reply.location).second) break;
      result = WritePhonebookEntry(reply);
      const uint32_t percent = StepProgress();
      if (result == ResultOk) {
        ++counted;
      } else {
        Tell(DEPhaseError, 0, kPhonebookEntriesDetail, result);
      }
      Tell(DEPhaseProgress, 0, kPhonebookEntriesDetail, percent);
      request.mode = PhonebookReadNext;
      // The next read continues from this location even when its entry was refused; otherwise one
      // bad entry would hold up the walk.
      request.location = reply.location;
    } while (!Cancelled());
  }
  // Entries already stored outlive a failed read that ended the walk, but not a lost connection or
  // a cancel.
  if (counted != 0 && result != ErrorConnectionLost && !Cancelled()) {
    return Stored(WriteAt(countPosition, sizeof counted, &counted));
  }
  return result == ResultOk && counted == 0 ? ErrorNotFound : result;
}

// On failure *count is 0, so the caller must look at the result to tell an unreadable memory from
// an empty one.
uint32_t CDEHandlerQel::GetPhonebookUsedCount(uint32_t* count) {
  PHONEBOOK_MEMORY_STATUS_MSG status{PhonebookMemoryStatusMsgSize, PhonebookMemoryPhone, {}, 0, {}};
  const uint32_t result = Send(VeskMsgPhonebookMemoryStatus, &status);
  *count = result == ResultOk ? status.used : 0;
  return result;
}

// Writes a count byte and then the fields, leaving out what cannot be stored and splitting
// addresses into their parts. The count byte is first the reply's own and is overwritten at the
// end if the number stored differs.
uint32_t CDEHandlerQel::WritePhonebookEntry(const PHONEBOOK_ENTRY_MSG& reply) {
  if (reply.fields == nullptr) return ErrorBadArgument;
  // Tested before the first write, so a refused entry leaves nothing in the container and the walk
  // can go on behind it.
  if (MostEntryFields(reply.fields, reply.fieldCount) > backup::qel::kMostStoredFields) return ErrorBadArgument;
  const uint64_t countPosition = GetPosition();
  core::ThrowIfFailed(Stored(WriteByte(reply.fieldCount)));
  // Starts at the reply's count and is corrected field by field. With an address of two storable
  // parts, an empty text and a number: 3, less the address 2, plus its parts 4, less the text 3;
  // the count byte is already right.
  uint32_t stored = reply.fieldCount;
  // The name fields go last: the first and last names when either is
  // there, else the full name.
  std::vector<const PHONEBOOK_FIELD*> names[2];
  std::vector<const PHONEBOOK_FIELD*> fullNames;
  for (uint8_t at = 0; at < reply.fieldCount; ++at) {
    const PHONEBOOK_FIELD& field = reply.fields[at];
    if (field.type == PhonebookTypeAddress) {
      --stored;
      for (uint8_t part = 0; part < std::size(field.addressTexts); ++part) {
        if (!IsStorableText(field.addressTexts[part])) continue;
        // Each part gets a type of its own, the first part's type plus its index, so a part left
        // out does not shift the meaning of the next.
        WriteText(*this, static_cast<uint8_t>(PhonebookTypeAddressFirstPart + part), field.addressTexts[part]);
        ++stored;
      }
      continue;
    }
    const ContactsValueForm form = backup::qel::EntryFormOf(field.type);
    const bool textForm = form == ContactsValueForm::Text || form == ContactsValueForm::TypedText;
    // This test stands before the name cases, so that a name held as text is collected only when
    // its text can be stored.
    if (textForm && !IsStorableText(field.value.text)) {
      --stored;
    } else if (field.type == PhonebookTypeFirstName || field.type == PhonebookTypeLastName) {
      // The index relies on the last name's type being the first name's type plus one; another
      // value would run past the two lists.
      names[field.type - PhonebookTypeFirstName].push_back(&field);
    } else if (field.type == PhonebookTypeName) {
      fullNames.push_back(&field);
    } else if (form == ContactsValueForm::Text) {
      WriteText(*this, field.type, field.value.text);
    } else if (form == ContactsValueForm::TypedText) {
      core::ThrowIfFailed(Stored(WriteByte(field.type)));
      core::ThrowIfFailed(Stored(WriteByte(field.numberType)));
      core::ThrowIfFailed(Stored(WriteString(field.value.text)));
    } else if (form == ContactsValueForm::Number) {
      WriteNumber(*this, field.type, field.value.number);
    } else if (form == ContactsValueForm::Date) {
      WriteDate(*this, field.value.date);
    } else if (form != ContactsValueForm::File ||
               BackupReferencedFile(field.value.pictureId, field.type, true, nullptr) != ResultOk) {
      --stored;
    }
  }
  if (!names[0].empty() || !names[1].empty()) {
    // The full names were still in the count from the start, so dropping them must take them off:
    // a first, a last and a full name give 2.
    stored -= static_cast<uint32_t>(fullNames.size());
    fullNames.clear();
  }
  for (const auto* group : {&names[0], &names[1], &fullNames}) {
    for (const PHONEBOOK_FIELD* name : *group) WriteText(*this, name->type, name->value.text);
  }
  if (stored == reply.fieldCount) return ResultOk;
  // The cast loses nothing, because the test on entry has bounded the number of stored fields.
  const uint8_t patched = static_cast<uint8_t>(stored);
  return Stored(WriteAt(countPosition, sizeof patched, &patched));
}

// Walks the phone's records from the first by the id of the one before. The sub-item is begun with
// the first record, so a phone without records gets none and the answer is 0 with *stored 0.
uint32_t CDEHandlerQel::BackupPhonebookRecords(uint32_t* stored) {
  *stored = 0;
  if (!Connected()) return ErrorBadHandle;
  Tell(DEPhaseSectionBegin, 0, kPhonebookRecordsDetail, 0);
  StartProgress(kRecordProgressSteps);
  PHONEBOOK_RECORD_MSG request{PhonebookRecordMsgSize, PhonebookReadFirst, 0, PhonebookNoLocation, 0, {}, nullptr};
  // As with the entries, an id met again ends the walk.
  std::set<uint16_t> seen;
  bool begun = false;
  uint64_t countPosition = 0;
  uint16_t counted = 0;
  uint32_t status = ResultOk;
  uint32_t result = ResultOk;
  // The stored count is a 16-bit word, so the walk stops at 65535 records rather than wrap it.
  while (result == ResultOk && !Cancelled() && counted < UINT16_MAX) {
    PHONEBOOK_RECORD_MSG reply = request;
    // The raw status is kept, because PhonebookStatusNoRecord, the end of the walk, must be told
    // from a failure after the loop.
    status = SendMessage(VeskMsgPhonebookReadNext, &reply);
    const PhonebookFields fields(reply.fields, reply.fieldCount);
    if (status != ResultOk || !seen.insert(reply.id).second) break;
    if (!begun) {
      result = BeginSubItem(backup::qel::kPhonebookRecordsSubItem);
      if (result != ResultOk) break;
      begun = true;
      countPosition = GetPosition();
      core::ThrowIfFailed(Stored(WriteWord(0)));
    }
    const uint32_t written = WritePhonebookRecord(reply);
    // A refused record whose code does not end the run leaves `result` at 0: it is reported, not
    // counted, and the walk goes on.
    result = MapError(written);
    if (written == ResultOk) {
      ++counted;
      Tell(DEPhaseProgress, 0, kPhonebookRecordsDetail, StepProgress());
    } else if (result == ResultOk) {
      Tell(DEPhaseError, 0, kPhonebookRecordsDetail, written);
      Tell(DEPhaseProgress, 0, kPhonebookRecordsDetail, StepProgress());
    }
    // Built anew from the id just read, also after a refused record, so that the walk moves past
    // it.
    request = {PhonebookRecordMsgSize, PhonebookReadNext, 0, reply.id, 0, {}, nullptr};
  }
  // An id met again or a full count leaves the loop with status 0, which gives 0 here too; a
  // failed read makes the whole sub-item fail, even with records stored before it.
  if (result == ResultOk && status != PhonebookStatusNoRecord) result = ResultOfSend(status);
  if (result == ResultOk && counted != 0) result = Stored(WriteAt(countPosition, sizeof counted, &counted));
  // The sub-item is ended only with its count in place; a failure, or records that were all
  // refused, closes it instead.
  if (begun && result == ResultOk && counted != 0) {
    result = Stored(EndSubItem());
  } else if (begun) {
    CloseSubItem();
  }
  // Set on success only, since BackupContacts counts this sub-item and keeps the section by it.
  if (result == ResultOk) *stored = counted;
  if (result != ResultOk) Tell(DEPhaseError, 0, kPhonebookRecordsDetail, result);
  Tell(DEPhaseSectionEnd, 0, kPhonebookRecordsDetail, 0);
  return result;
}

// Writes the id, a count byte and the fields. A record splits no field, so the number stored
// cannot pass the reply's count and needs no test beforehand, unlike an entry.
uint32_t CDEHandlerQel::WritePhonebookRecord(const PHONEBOOK_RECORD_MSG& reply) {
  // A count without its array: nothing of the record is stored.
  if (reply.fieldCount != 0 && reply.fields == nullptr) return ErrorBadArgument;
  core::ThrowIfFailed(Stored(WriteWord(reply.id)));
  const uint64_t countPosition = GetPosition();
  core::ThrowIfFailed(Stored(WriteByte(reply.fieldCount)));
  uint8_t stored = 0;
  for (uint8_t at = 0; at < reply.fieldCount; ++at) {
    const PHONEBOOK_FIELD& field = reply.fields[at];
    switch (backup::qel::RecordFormOf(field.type)) {
      case ContactsValueForm::Text:
        // `continue` goes on with the next field of the loop and so skips the counting behind the
        // switch.
        if (!IsStorableText(field.value.text)) continue;
        WriteText(*this, field.type, field.value.text);
        break;
      case ContactsValueForm::Number:
        WriteNumber(*this, field.type, field.value.number);
        break;
      case ContactsValueForm::File:
        // A record may not store a bare path: an unreadable file takes the empty form, which still
        // counts as a stored field.
        if (BackupReferencedFile(field.value.pictureId, field.type, false, nullptr) != ResultOk) continue;
        break;
      default:
        continue;
    }
    ++stored;
  }
  if (stored == reply.fieldCount) return ResultOk;
  return Stored(WriteAt(countPosition, sizeof stored, &stored));
}

// Asks the phone for the path behind the picture id and stores one of three forms: the type byte
// with the file's item record, the path marker with type and path, or the type byte with a zero
// word when there is no file content.
uint32_t CDEHandlerQel::BackupReferencedFile(uint32_t value, uint8_t type, bool pathOnlyAllowed,
                                             StoredPaths* storedPaths) {
  if (!Connected()) return ErrorBadHandle;
  uint32_t result = OpenFileSystem();
  if (result != ResultOk) return result;
  CONTACT_PICTURE_MSG picture{ContactPictureMsgSize, value, nullptr};
  result = Send(VeskMsgContactPicture, &picture);
  const platform::BstrOwner path(picture.path);
  if (result != ResultOk) return result;
  if (Cancelled()) return ErrorCancelled;
  if (path == nullptr) return ErrorBadArgument;
  const auto writePath = [&] {
    core::ThrowIfFailed(Stored(WriteByte(backup::qel::kStoredPathMarker)));
    WriteText(*this, type, path.get());
    return ResultOk;
  };
  // A file stored whole earlier in the same list is only named by its path, which saves a second
  // copy. The contact callers here pass no list, so they store the file at each mention.
  if (storedPaths != nullptr && IsPathSeen(*storedPaths, path.get())) return writePath();
  BSTR madeFull = nullptr;
  result = NormalizeDevicePath(true, path.get(), &madeFull);
  const platform::BstrOwner full(madeFull);
  BSTR madeFolder = nullptr;
  BSTR madeName = nullptr;
  if (result == ResultOk) result = SplitPath(full.get(), &madeFolder, &madeName, false);
  const platform::BstrOwner splitFolder(madeFolder);
  const platform::BstrOwner name(madeName);
  if (result != ResultOk) return result;
  // A file in a drive root keeps the root's backslash: "\\C:" alone names no folder.
  std::u16string folder(TextOf(splitFolder.get()));
  if (backup::qel::DriveRootOf(folder) == backup::qel::WithOneSeparator(folder)) folder.push_back(u'\\');
  // The place of the type byte is kept, because a file that proves unreadable has its type byte
  // turned into the path marker.
  const uint64_t typePosition = GetPosition();
  core::ThrowIfFailed(Stored(WriteByte(type)));
  result = BackupDeviceFile(folder.c_str(), name.get(), false, 0);
  if (result == ResultOk) return ResultOk;
  const bool unreadable = result == ErrorFileSkipped || result == ErrorAccessDenied || result == ErrorFolderNotFound;
  if (unreadable && pathOnlyAllowed) {
    const uint8_t marker = backup::qel::kStoredPathMarker;
    // The marker replaces the type byte, and type and path follow at the current position. This
    // form is right only while the position is still directly behind that byte.
    core::ThrowIfFailed(Stored(WriteAt(typePosition, sizeof marker, &marker)));
    WriteText(*this, type, path.get());
    return ResultOk;
  }
  // A failure that ends the run is passed on; any other keeps the field without its content.
  const uint32_t stop = MapError(result);
  if (stop != ResultOk) return stop;
  // The zero word stands where the item record would begin, so the field stays complete for a
  // reader.
  core::ThrowIfFailed(Stored(WriteWord(0)));
  return ResultOk;
}

// --- Restore ---------------------------------------------------------------------

uint32_t CDEHandlerQel::ClearPhonebook() {
  if (!Connected()) return ErrorBadHandle;
  // The one point where a cancel is looked at: the phone empties the memory in a single message
  // that cannot be stopped halfway.
  if (Cancelled()) return ErrorCancelled;
  // Closed on return, after the delete below has been answered.
  PhonebookSession session(*this);
  const uint32_t opened = session.Open();
  if (opened != ResultOk) return opened;
  PHONEBOOK_CLEAR_MSG clear{PhonebookClearMsgSize, PhonebookNoLocation, PhonebookMemoryPhone, PhonebookDeleteAll, 0,
                            {}};
  return Send(VeskMsgPhonebookDelete, &clear);
}

// Restores the records first, then the entries, which are told how many records were restored. A
// records failure that does not end the run lets the entries go ahead and is answered at the end.
uint32_t CDEHandlerQel::RestoreContacts() {
  if (!Connected()) return ErrorBadHandle;
  // One list for both parts, so the contact pictures written with the records are known while the
  // entries are restored.
  RestoredPaths written;
  uint32_t recordsRestored = 0;
  const uint32_t records = RestorePhonebookRecords(&recordsRestored, &written);
  uint32_t result = MapError(records);
  Tell(DEPhaseSectionBegin, 0, kPhonebookEntriesDetail, 0);
  uint32_t firstFailure = ResultOk;
  if (result == ResultOk) result = FindSubItem(backup::qel::kPhonebookEntriesSubItem);
  if (result == ResultOk) {
    ContactsSender phone(*this, &written);
    result = backup::qel::RestoreStoredEntries(
        *this, backup::SubItemEnd(*this, backup::qel::kPhonebookEntriesSubItem), recordsRestored, phone);
    // The phone's session is closed before the sub-item is left and the end is reported.
    phone.CloseSession();
    EndSubItem();
    firstFailure = phone.FirstFailure();
  }
  if (result != ResultOk) Tell(DEPhaseError, 0, kPhonebookEntriesDetail, result);
  Tell(DEPhaseSectionEnd, 0, kPhonebookEntriesDetail, 0);
  // With a records sub-item, no entries is no failure; what the records'
  // reading, a refused record or a file lost is answered instead.
  if (result == ErrorNotFound && records != ErrorNotFound) result = ResultOk;
  // Keeps a failure of the records that did not end the run from being hidden by entries that went
  // well. A missing records sub-item is no such failure.
  if (result == ResultOk && records != ErrorNotFound) result = records;
  // The order of the answer: what stopped the entries, then the records' failure, then the first
  // entry or file that was lost.
  return result == ResultOk ? firstFailure : result;
}

uint32_t CDEHandlerQel::RestorePhonebookRecords(uint32_t* restored, RestoredPaths* written) {
  if (!Connected()) return ErrorBadHandle;
  *restored = 0;
  // Answered before the begin notice. RestoreContacts reads this code as a file without records
  // and goes on with the entries.
  if (FindSubItem(backup::qel::kPhonebookRecordsSubItem) != ResultOk) return ErrorNotFound;
  Tell(DEPhaseSectionBegin, 0, kPhonebookRecordsDetail, 0);
  ContactsSender phone(*this, written);
  const backup::qel::ContactsOutcome outcome = backup::qel::RestoreStoredRecords(
      *this, backup::SubItemEnd(*this, backup::qel::kPhonebookRecordsSubItem), phone);
  EndSubItem();
  Tell(DEPhaseSectionEnd, 0, kPhonebookRecordsDetail, 0);
  *restored = outcome.restored;
  // What ended the reading comes first; without it, the first record or file the phone did not
  // take is answered.
  return outcome.last != ResultOk ? outcome.last : phone.FirstFailure();
}

uint32_t CDEHandlerQel::RestoreReferencedFile(bool clear, uint32_t* id, RestoredPaths* written) {
  *id = 0;
  // WriteDeviceFile gives the path it wrote only through such a list, so a caller who keeps none
  // still needs one here.
  RestoredPaths own;
  RestoredPaths* paths = written != nullptr ? written : &own;
  // The list may hold paths of earlier files. Its size before the write shows whether this record
  // added one.
  const size_t before = paths->written.size();
  const uint32_t result = WriteDeviceFile(backup::qel::kAnyDriveRoot, paths, true, clear);
  if (result != ResultOk) return result;
  // Without a new path, back() would name an earlier file, or read from an empty list.
  if (paths->written.size() == before) return ErrorNotFound;
  return RegisterContactPicture(paths->written.back().c_str(), id);
}

// Turns a phone path into the id that a contact's file field carries. *id stays 0 on failure.
uint32_t CDEHandlerQel::RegisterContactPicture(const WCHAR* path, uint32_t* id) {
  *id = 0;
  BSTR madeBare = nullptr;
  uint32_t result = NormalizeDevicePath(false, path, &madeBare);
  const platform::BstrOwner bare(madeBare);
  if (result != ResultOk) return result;
  // The message borrows the path, so `bare` must outlive the send; the phone's new id comes back
  // in the same message.
  CONTACT_PICTURE_WRITE_MSG registration{ContactPictureWriteMsgSize, 0, bare.get(), 0, 0};
  result = Send(VeskMsgContactPictureWrite, &registration);
  if (result == ResultOk) *id = registration.pictureId;
  return result;
}
