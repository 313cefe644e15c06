// File-system sessions: opening one on a phone, its current folder,
// enumerations, folders, whole-file reads and writes and the memories.
#include "outside/Ostrum.h"

#include <cstdlib>
#include <cstring>

#include "platform/Text.h"
#include "sim/ostrum/Api.h"
#include "sim/ostrum/Guard.h"
#include "sim/ostrum/Records.h"
#include "sim/phone/BackupMode.h"
#include "sim/phone/Faults.h"
#include "sim/phone/TypedExchange.h"

using namespace sim::ostrum;

namespace {

// The media of the automatic choice, in the order they are tried.
constexpr uint32_t kProbedMedia[] = {0x10, 2, 4, 8};

// Expects the value without the mode flag; OstrumOpenFS strips it first.
bool IsKnownMedium(uint32_t medium) {
  return medium == OstrumMediaAutoProbe || medium == 2 || medium == 4 || medium == 8 || medium == 0x10;
}

// The media form the outer loop, so kProbedMedia decides and not the order of the connections: a
// phone listing medium 2 before 0x10 still gives 0x10 for the automatic choice. A fixed medium
// skips the other candidates. The result points into `description`, which must outlive it.
const sim::DeviceConnection* SelectConnection(const sim::DeviceDescription& description, uint32_t medium) {
  for (uint32_t candidate : kProbedMedia) {
    if (medium != OstrumMediaAutoProbe && candidate != medium) continue;
    for (const auto& connection : description.connections) {
      if (connection.media == candidate) return &connection;
    }
  }
  return nullptr;
}

// The id alone is not enough when a medium is fixed: a connection with the right id on another
// medium gives null.
const sim::DeviceConnection* ConnectionById(const sim::DeviceDescription& description, uint32_t id, uint32_t medium) {
  for (const auto& connection : description.connections) {
    if (connection.id == id && (medium == OstrumMediaAutoProbe || connection.media == medium)) return &connection;
  }
  return nullptr;
}

// Throws ErrorBadHandle for an unknown handle. The shared pointer keeps the session alive for the
// running call even if another thread closes it meanwhile.
std::shared_ptr<Session> SessionOf(HANDLE session) { return Api::Instance().sessions.Find(session); }

// Typed exchanges: a record that names no file but a MIME type.
bool IsTypedExchange(const OSTRUM_FILE_INFO& file) { return file.name == nullptr && file.mimeType != nullptr; }

// Carries a record with a MIME type through sim::RunTypedExchange, for both OstrumReadFile and
// OstrumWriteFile. A null `reply` drops the answer's bytes.
uint32_t RunExchange(const std::shared_ptr<Session>& session, const sim::PhoneFileSystem& files,
                     const OSTRUM_FILE_INFO& file, const uint8_t* request, bool isRead,
                     std::vector<uint8_t>* reply) {
  sim::TypedExchange exchange{files.Owner(), files.Description().deviceType, TextOf(file.mimeType), file.attributes,
                              {}, {}, isRead, session->ModeSession(), session->HoldsMode(), {}};
  // `request` must hold file.size bytes; both callers refuse a null buffer with a non-zero size
  // beforehand.
  if (request != nullptr) exchange.request.assign(request, request + file.size);
  // Captures the session by value, so it lives as long as the exchange may notify.
  exchange.notify = [session](uint32_t event, uint32_t value) {
    session->Callbacks().ForEach([&](OSTRUM_FS_CALLBACK callback) { return callback(session->Handle(), event, value); });
  };
  const uint32_t answer = sim::RunTypedExchange(exchange);
  // Stored whatever the answer was, because OstrumCloseFS relies on this flag to decide whether
  // backup mode must be ended.
  session->SetHoldsMode(exchange.holdsMode);
  if (reply != nullptr) *reply = std::move(exchange.reply);
  return answer;
}

// Changes the phone at the path that `name` names in `folder`.
template <class Change>
uint32_t ChangeNamedPath(const char* operation, HANDLE session, const WCHAR* name, const WCHAR* folder,
                         Change&& change) {
  // The order matters: the name is checked before it is used, the call is admitted before the
  // phone is touched, and ResolveName needs the admitted file system to look for an entry of that
  // literal name.
  return Guarded([&] {
    CheckPointer(name);
    const auto owner = SessionOf(session);
    auto files = owner->Admit(operation, name);
    change(files, owner->ResolveName(name, folder, files));
    return ResultOk;
  });
}

// An empty vector still gives a non-null buffer, since OstrumAllocBuffer turns size 0 into one
// byte; null therefore means out of memory.
uint8_t* CopyToBuffer(const std::vector<uint8_t>& bytes) {
  uint8_t* buffer = OstrumAllocBuffer(static_cast<uint32_t>(bytes.size()));
  if (buffer == nullptr) throw uint32_t{ErrorOutOfMemory};
  // data() of an empty vector may be null, which memcpy must not be given even for a length of 0.
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return buffer;
}

}  // namespace

// `media` is read and written: the wanted medium goes in, the one chosen comes out. With a serial
// the phone is found by it and the medium picks the connection; without one, `deviceId` names the
// connection. The results are written only after the last check, so a failed open leaves them as
// they were.
OSTRUM_API uint32_t OstrumOpenFS(const WCHAR* serial, uint32_t* media, HANDLE* session, uint32_t* deviceId) {
  return Guarded([&] {
    CheckPointer(media);
    CheckPointer(session);
    // The flag is split off for the medium checks and put back into *media at the end: flag plus
    // automatic choice on a phone reached over 0x10 returns 0x10 plus the flag.
    const uint32_t modeFlag = *media & OstrumMediaModeFlag;
    const uint32_t medium = *media & ~OstrumMediaModeFlag;
    if (!IsKnownMedium(medium)) throw uint32_t{ErrorBadArgument};
    Api::Instance().RequireInitialized();
    // A null serial and an empty one both become "" and take the branch by connection id.
    const std::u16string serialText = TextOf(serial);
    std::optional<sim::Device> device;
    if (serialText.empty()) {
      // Required only here, as input; with a serial it is an optional output.
      CheckPointer(deviceId);
      device = sim::FindDeviceByConnection(*deviceId);
    } else {
      device = sim::FindDevice(serialText);
    }
    if (!device) throw uint32_t{ErrorNoConnection};
    // There is no session yet whose Admit could do this, so both steps are made by hand. The call
    // answer is taken only once the device has admitted the call.
    uint32_t answer = sim::AdmitDeviceCall(*device);
    if (answer == ResultOk) answer = sim::TakeCallAnswer(*device, "OstrumOpenFS", {});
    if (answer != ResultOk) throw answer;
    // Must stay a named local: `connection` points into it until the results are written.
    const auto description = device->Description();
    const auto* connection =
        serialText.empty() ? ConnectionById(description, *deviceId, medium) : SelectConnection(description, medium);
    if (connection == nullptr) throw uint32_t{ErrorNoConnection};
    auto opened = std::make_shared<Session>(*device, description.serial);
    opened->SetModeSession(modeFlag != 0);
    // The table assigns the number, so the session can learn its handle only after it was added.
    // Callbacks receive this handle.
    opened->SetHandle(Api::Instance().sessions.Add(opened));
    *session = opened->Handle();
    *media = connection->media | modeFlag;
    if (deviceId != nullptr) *deviceId = connection->id;
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumCloseFS(HANDLE session) {
  return Guarded([&] {
    // Removing comes first, so new calls with the handle, a second close included, get
    // ErrorBadHandle. Calls already running keep their own reference.
    const auto closed = Api::Instance().sessions.Remove(session);
    // Only requests the cancel and does not wait for the transfer to end.
    closed->CancelTransfer();
    if (closed->HoldsMode()) sim::EndBackupMode(closed->Owner());
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumRefreshMemoryInfo(HANDLE session) {
  return Guarded([&] {
    // The file system is dropped at once; only the admission counts. Nothing needs refreshing,
    // because each Admit reads the device's description anew.
    SessionOf(session)->Admit();
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumGetMemoryTypes(HANDLE session, WCHAR** names) {
  return Guarded([&] {
    CheckPointer(names);
    std::string list;
    // Joins with commas, none at the front: "A" and "B" give "A,B", and no memories give an empty
    // string.
    for (const auto& name : SessionOf(session)->Admit().MemoryNames()) list += (list.empty() ? "" : ",") + name;
    *names = NewStringUtf8(list);
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumGetMemoryValues(HANDLE session, const WCHAR* memoryName, uint64_t* total, uint64_t* free,
                                          uint64_t* used) {
  return Guarded([&] {
    // The casts bring pointers of different types into one list. All four are checked before the
    // session is looked up.
    for (const void* pointer : {static_cast<const void*>(memoryName), static_cast<const void*>(total),
                                static_cast<const void*>(free), static_cast<const void*>(used)})
      CheckPointer(pointer);
    const auto values = SessionOf(session)->Admit().Memory(platform::ToUtf8(memoryName));
    *total = values.total;
    *free = values.free;
    *used = values.used;
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumSetCurrentFolder(HANDLE session, const WCHAR* path) {
  return Guarded([&] {
    CheckPointer(path);
    const auto owner = SessionOf(session);
    const auto files = owner->Admit("OstrumSetCurrentFolder", path);
    const auto folder = owner->ResolveFolder(path);
    if (!files.FolderExists(folder)) throw uint32_t{ErrorFolderNotFound};
    // Stores the path from the phone's own entry rather than the one resolved from the caller's
    // text, so OstrumGetCurrentFolder reports the entry's form.
    owner->SetCurrentFolder(files.FolderInfo(folder).path);
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumGetCurrentFolder(HANDLE session, WCHAR** path) {
  return Guarded([&] {
    CheckPointer(path);
    const auto owner = SessionOf(session);
    // Called for its checks alone; the current folder itself is kept in the session.
    owner->Admit("OstrumGetCurrentFolder", nullptr);
    *path = NewString(owner->CurrentFolder().FolderText());
    return ResultOk;
  });
}

// Takes a snapshot of both lists, so later changes on the phone do not show in this enumeration.
// The enumeration shares ownership of the session and stays usable after OstrumCloseFS.
OSTRUM_API uint32_t OstrumFindBegin(HANDLE session, uint32_t options, HANDLE* find, const WCHAR* folder) {
  return Guarded([&] {
    CheckPointer(find);
    if (options != OstrumFindOptionsNone && options != OstrumFindOptionsCurrent) throw uint32_t{ErrorBadArgument};
    const auto owner = SessionOf(session);
    const auto files = owner->Admit("OstrumFindBegin", folder);
    const auto path = owner->ResolveFolder(folder);
    auto enumeration = std::make_shared<FolderEnumeration>();
    enumeration->session = owner;
    enumeration->folders = files.Folders(path);
    enumeration->files = files.Files(path);
    *find = Api::Instance().enumerations.Add(std::move(enumeration));
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumFindNextFolder(HANDLE find, OSTRUM_FOLDER_INFO* folder) {
  return Guarded([&] {
    CheckPointer(folder);
    const auto enumeration = Api::Instance().enumerations.Find(find);
    // Admitted again at each step, so a phone that stops answering ends the walk with its error
    // although the snapshot is still there.
    enumeration->session->Admit();
    // Folders and files have separate positions and may be read in any mix. With three folders the
    // fourth call gives ErrorNoMoreItems, and so does each one after it.
    if (enumeration->nextFolder >= enumeration->folders.size()) throw uint32_t{ErrorNoMoreItems};
    FillFolderInfo(*folder, enumeration->folders[enumeration->nextFolder++]);
    return ResultOk;
  });
}

// The record is zeroed before filling because FillFileDetails frees the MIME type it finds there,
// and an uninitialised field would be freed as a string. Strings from an earlier step must be
// released by the caller first.
OSTRUM_API uint32_t OstrumFindNextFile(HANDLE find, OSTRUM_FILE_INFO* file) {
  return Guarded([&] {
    CheckPointer(file);
    const auto enumeration = Api::Instance().enumerations.Find(find);
    enumeration->session->Admit();
    if (enumeration->nextFile >= enumeration->files.size()) throw uint32_t{ErrorNoMoreItems};
    *file = OSTRUM_FILE_INFO{};
    FillFileInfo(*file, enumeration->files[enumeration->nextFile++]);
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumFindEnd(HANDLE find) {
  return Guarded([&] {
    // Also drops the enumeration's hold on its session; an ended handle gives ErrorBadHandle.
    Api::Instance().enumerations.Remove(find);
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumCreateFolder(HANDLE session, const WCHAR* name, const WCHAR* parent) {
  return ChangeNamedPath("OstrumCreateFolder", session, name, parent,
                         [](sim::PhoneFileSystem& files, const sim::PhonePath& path) { files.CreateFolder(path); });
}

OSTRUM_API uint32_t OstrumDeleteFolder(HANDLE session, const WCHAR* name, uint32_t flags, const WCHAR* parent,
                                       uint32_t) {
  return ChangeNamedPath("OstrumDeleteFolder", session, name, parent, [flags](sim::PhoneFileSystem& files, const sim::PhonePath& path) {
    // Only the tree bit is looked at; other bits have no effect.
    files.DeleteFolder(path, (flags & OstrumDeleteFolderTree) != 0);
  });
}

OSTRUM_API uint32_t OstrumGetFileInfo(HANDLE session, const WCHAR* name, OSTRUM_FILE_INFO* file, const WCHAR* folder) {
  return Guarded([&] {
    CheckPointer(name);
    CheckPointer(file);
    const auto owner = SessionOf(session);
    const auto files = owner->Admit("OstrumGetFileInfo", name);
    // Looked up before the caller's record is cleared, so a missing file leaves the record
    // untouched.
    const auto entry = files.FileInfo(owner->ResolveName(name, folder, files));
    *file = OSTRUM_FILE_INFO{};
    FillFileInfo(*file, entry);
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumDeleteFile(HANDLE session, const WCHAR* name, const WCHAR* folder) {
  return ChangeNamedPath("OstrumDeleteFile", session, name, folder,
                         [](sim::PhoneFileSystem& files, const sim::PhonePath& path) { files.DeleteFile(path); });
}

// For a typed exchange *buffer is input and output: it brings the request and is replaced by the
// reply, so it must come from OstrumAllocBuffer or be null. For a plain file it is output only,
// and its old value is neither read nor freed.
OSTRUM_API uint32_t OstrumReadFile(HANDLE session, OSTRUM_FILE_INFO* file, uint8_t** buffer, uint32_t maxSize,
                                   const WCHAR* folder) {
  return Guarded([&] {
    CheckPointer(file);
    CheckPointer(buffer);
    const auto owner = SessionOf(session);
    const auto files = owner->Admit("OstrumReadFile", file->name);
    if (IsTypedExchange(*file)) {
      if (*buffer == nullptr && file->size != 0) throw uint32_t{ErrorBadPointer};
      std::vector<uint8_t> reply;
      const uint32_t answer = RunExchange(owner, files, *file, *buffer, true, &reply);
      // The caller keeps its request buffer and record unchanged when the exchange fails.
      if (answer != ResultOk) return answer;
      // A `maxSize` of 0 means no limit; with 100, a reply of 150 bytes is refused.
      if (maxSize != 0 && reply.size() > maxSize) throw uint32_t{ErrorBadArgument};
      // Copied before the request is freed, so running out of memory leaves *buffer valid.
      uint8_t* replyBuffer = CopyToBuffer(reply);
      OstrumFreeBuffer(*buffer);
      *buffer = replyBuffer;
      file->size = static_cast<uint32_t>(reply.size());
      return ResultOk;
    }
    // Typed exchanges are done by now, so this record has neither a name nor a MIME type.
    if (file->name == nullptr) throw uint32_t{ErrorBadArgument};
    const auto path = owner->ResolveName(file->name, folder, files);
    const auto entry = files.FileInfo(path);
    // Tested on the entry's size, before any content is read.
    if (maxSize != 0 && entry.size > maxSize) throw uint32_t{ErrorBadArgument};
    const auto bytes = files.ReadFile(path);
    *buffer = CopyToBuffer(bytes);
    // Not FillFileInfo: the name is the caller's input and must stay as it is.
    FillFileDetails(*file, entry);
    file->size = static_cast<uint32_t>(bytes.size());
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumWriteFile(HANDLE session, const OSTRUM_FILE_INFO* file, const uint8_t* buffer,
                                    const WCHAR* folder) {
  return Guarded([&] {
    CheckPointer(file);
    // A null buffer with size 0 is allowed and writes an empty file.
    if (buffer == nullptr && file->size != 0) throw uint32_t{ErrorBadPointer};
    const auto owner = SessionOf(session);
    auto files = owner->Admit("OstrumWriteFile", file->name);
    if (IsTypedExchange(*file)) return RunExchange(owner, files, *file, buffer, false, nullptr);
    if (file->name == nullptr) throw uint32_t{ErrorBadArgument};
    files.WriteFile(owner->ResolveName(file->name, folder, files), {buffer, file->size}, file->attributes,
                    FromFILETIME(file->modified));
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumFreeFileInfo(OSTRUM_FILE_INFO* file) {
  return Guarded([&] {
    CheckPointer(file);
    // Clears the fields as well, so a second call finds nulls. The record's own memory stays with
    // the caller.
    FreeFileStrings(*file);
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumFreeFolderInfo(OSTRUM_FOLDER_INFO* folder) {
  return Guarded([&] {
    CheckPointer(folder);
    FreeString(folder->name);
    FreeString(folder->fullPath);
    FreeString(folder->memoryName);
    return ResultOk;
  });
}

OSTRUM_API uint8_t* OstrumAllocBuffer(uint32_t size) {
  // Zero-filled, and at least one byte long so that null can only mean out of memory.
  return static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
}

// Must stay the counterpart of the calloc in OstrumAllocBuffer; null is accepted.
OSTRUM_API void OstrumFreeBuffer(uint8_t* buffer) { std::free(buffer); }
