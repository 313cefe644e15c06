// CDEHandlerVorSP: the handler of the task-protocol smartphone. It talks to
// the phone in ConML tasks: each task document is encoded by the ConML codec
// server, travels as one typed object over the handler's file-system
// connection, and the phone's reply is decoded into a task id, a status, a
// result document and raw data. A task the phone cannot finish at once is
// polled until its status is final.
//
// A backup writes the whole phone into the whole-device section (the owner
// records, the public files, the owners' data); a restore supplies it back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "RuvPlatform.h"
#include "backup/ContainerFile.h"
#include "backup/ContentTransferRecords.h"
#include "backup/DEHandlerBase.h"
#include "backup/families/ConMLTaskDocument.h"
#include "backup/families/SPPublicFileRecord.h"
#include "outside/ConMLCodec.h"
#include "platform/Owners.h"
#include "platform/xml/XmlDom.h"

class ConMLTaskDocument;

// The bytes of a followed by those of b, as one byte array; VT_EMPTY when
// both are empty. A failure is thrown as a result code.
VARIANT ConcatByteArrays(const VARIANT& a, const VARIANT& b);

class CDEHandlerVorSP : public CDEHandlerBase {
 public:
  // ConML statuses as the transport judges them: 200 and 206 are final, as
  // is every value from 300; any other value below 300 means "poll again".
  static constexpr uint32_t ConMLStatusOk = 200;
  static constexpr uint32_t ConMLStatusPending = 201;
  static constexpr uint32_t ConMLStatusPartial = 206;
  static constexpr uint32_t ConMLStatusCancelled = 300;
  static constexpr uint32_t ConMLStatusSendFailed = 404;

  // What the phone says of one data owner. Records of one UID form a chain
  // through `next`, each owning the rest of the chain.
  class CSPDataOwner {
   public:
    CSPDataOwner() = default;
    // A deep copy: the strings, the lists and the chain after the source.
    CSPDataOwner(const CSPDataOwner& source);
    CSPDataOwner& operator=(const CSPDataOwner&) = delete;
    virtual ~CSPDataOwner();
    // A copy of this record without the chain after it.
    std::unique_ptr<CSPDataOwner> CopyAlone() const;

    void AddDrive(BSTR drive);
    void AddPublicFile(BSTR name);

    uint32_t dataOwnerStatus = 0;  // 3: not ready
    int32_t type = -1;             // -1: not given
    uint32_t sizeReplyValue = 0;
    uint32_t options = 0;  // the BUROptions flags below
    uint64_t dataSize = 0;
    platform::BstrOwner packageName;
    std::vector<platform::BstrOwner> drives;
    std::vector<platform::BstrOwner> publicFiles;
    std::unique_ptr<CSPDataOwner> next;

   private:
    struct Alone {};
    CSPDataOwner(const CSPDataOwner& source, Alone);
  };

  static constexpr uint32_t OwnerRequiresBoot = 0x1;
  static constexpr uint32_t OwnerHasFilesBit0 = 0x2;
  static constexpr uint32_t OwnerHasFilesBit1 = 0x4;
  static constexpr uint32_t OwnerSupportsInc = 0x8;
  static constexpr uint32_t OwnerDelayToPrepareData = 0x10;

  // One public file of the phone's owners.
  class CSPPublicFile {
   public:
    CSPPublicFile() = default;
    CSPPublicFile(const CSPPublicFile& source);
    CSPPublicFile& operator=(const CSPPublicFile&) = delete;
    virtual ~CSPPublicFile() = default;

    platform::BstrOwner name;  // full device path
    platform::BstrOwner modified;
    platform::BstrOwner userPerm;
    uint64_t size = 0;
  };

  // Orders owner UIDs as the phone's texts are compared everywhere: the
  // user's default locale, case-sensitive.
  struct OwnerKeyLess {
    using is_transparent = void;
    bool operator()(const platform::BstrOwner& left, const platform::BstrOwner& right) const {
      return Less(left.get(), right.get());
    }
    bool operator()(BSTR left, const platform::BstrOwner& right) const { return Less(left, right.get()); }
    bool operator()(const platform::BstrOwner& left, BSTR right) const { return Less(left.get(), right); }
    static bool Less(BSTR left, BSTR right);
  };
  // Owner UID to the first record of its chain; the map owns every record.
  using OwnerMap = std::map<platform::BstrOwner, std::unique_ptr<CSPDataOwner>, OwnerKeyLess>;

  CDEHandlerVorSP();
  ~CDEHandlerVorSP() override;
  CDEHandlerVorSP(const CDEHandlerVorSP&) = delete;
  CDEHandlerVorSP& operator=(const CDEHandlerVorSP&) = delete;

  // The whole phone into the whole-device section (options bit 0), and back
  // (options exactly DEOptionRestore); the last two arguments are not read.
  uint32_t Backup(uint32_t options, uint32_t contentBits, uint32_t extraFlags, uint32_t reserved,
                  const DEVICE_ACCESS_INFO* access) override;
  uint32_t Restore(uint32_t options, uint32_t contentBits, uint32_t extraFlags, uint32_t reserved,
                   const DEVICE_ACCESS_INFO* access) override;
  // Signals the cancel event while an operation runs.
  uint32_t Cancel() override;

  // --- Public files: the files the owners declare, kept in sub-item 0x1008.
  using PublicFileList = std::vector<std::unique_ptr<CSPPublicFile>>;
  // The public files of the device owners that declare some, on the owner
  // drives, each Name once in the order first listed; every record keeps the
  // names it listed. 0.
  uint32_t CollectPublicFiles(PublicFileList* list);
  // Appends the files that one owner lists on one drive; 0 without asking
  // for a Type outside 1 to 9 or after a cancel.
  uint32_t ListPublicFiles(BSTR uid, BSTR type, BSTR drive, PublicFileList* list);
  // Drops the files that the run's user-file backup holds.
  void FilterPublicFiles(PublicFileList* list);
  // Writes one public-file record into the open sub-item; the file's result.
  uint32_t BackupPublicFile(const CSPPublicFile& file);
  // Writes the stored public files back to the phone. A folder that cannot
  // be made, and a record that runs past the sub-item (ErrorBadSection), end
  // it; the answer is the first failure, of a file's write or of what ended it.
  uint32_t RestorePublicFiles();
  // Whether a stored file ("C:\folder\name") is this restore's to write: an
  // owner drive, not left to the user files, and listed by a stored owner the
  // phone has.
  bool CheckRestorePath(BSTR path);

  // Runs one task to a final status. *resultXml is replaced by the last
  // reply's result document; *taskId goes in and out (0 for a new task).
  uint32_t ExecuteTask(BSTR taskXml, BSTR* resultXml, uint32_t* taskId, uint32_t* status, VARIANT* data);
  // One exchange with the phone: the request bytes out, the reply bytes
  // back (VT_EMPTY for a reply of no bytes).
  uint32_t SendReceiveWbxml(const VARIANT* request, VARIANT* reply);
  // One status query; a reply of no bytes is status 201 with nothing decoded.
  uint32_t PollTaskStatus(BSTR* resultXml, uint32_t* taskId, uint32_t* status, VARIANT* data);
  // Cancels every running task on the phone; from then on the phone's mode
  // is no longer switched. Always 0.
  uint32_t SendCancel();

  // What the phone speaks: its ConML version and the object size it takes.
  // A final status from 300 is returned as it is.
  uint32_t UpdateDeviceInfo();
  // Fills the device-owner map and the owner-drive list.
  uint32_t ListDataOwners();
  // One "SID" element of the owner listing into the device-owner map; 0.
  uint32_t ParseDataOwner(IXMLDOMNode* sid);
  // The readers of the two tasks' result documents.
  uint32_t ReadDeviceInfo(BSTR resultXml);
  uint32_t ReadDataOwners(BSTR resultXml);
  // Switches the phone's mode for `drives` (none: no "Drives" element). Any
  // final status is 0.
  uint32_t SetBURMode(const WCHAR* partialType, const WCHAR* incType,
                      const std::vector<platform::BstrOwner>* drives);
  // Neither switches anything once the cancel document has been sent.
  uint32_t SetBackupMode(bool on);
  uint32_t SetRestoreMode(bool on);
  // Whether the owner takes part: it has a drive, a Type from 0 to 9, and
  // files when its Type is 0.
  bool IsOwnerSelected(const CSPDataOwner& record) const;
  // The drives of the selected owners that the phone has, each once.
  std::vector<platform::BstrOwner> BackupDrives() const;

  // The drive letter of a memory of the phone ("DEV", "MMC"); an empty
  // string for a memory the phone's root does not show.
  const platform::BstrOwner& GetDriveByMediaName(BSTR mediaName);
  void AddOwnerDrive(BSTR drive);
  bool IsDeviceDrive(BSTR drive) const;
  bool IsOwnerDrive(BSTR drive) const;
  bool IsUnderCData(const WCHAR* path) const;
  bool IsOnMemoryCard(const WCHAR* path);

  const OwnerMap& DeviceOwners() const { return deviceOwners_; }
  const std::vector<platform::BstrOwner>& DeviceDrives() const { return deviceDrives_; }
  const std::vector<platform::BstrOwner>& OwnerDrives() const { return ownerDrives_; }
  uint32_t MaxObjectSize() const { return maxObjectSize_; }
  BSTR DeviceConMLVersion() const { return deviceConMLVersion_.get(); }

  // Owner readiness and data sizes. GetDataOwnerStatus refreshes every
  // record that can have data; the One forms ask for one UID and Type.
  uint32_t GetDataOwnerStatus();
  uint32_t GetDataOwnerStatusOne(BSTR uid, BSTR typeText);
  // Sizes every selected record; owners not yet ready are asked again, one
  // at a time, until they are or the rounds without progress run out.
  uint32_t GetDataSize();
  uint32_t GetDataSizeOne(platform::BstrOwner uid, CSPDataOwner& record);

  // The owners' data of one transfer data type into the open sub-item, one
  // entry per owner and drive, adding up to `share` to the progress.
  uint32_t RequestAllData(BSTR transferType, double share);
  static bool IsOwnerExcluded(BSTR transferType, const CSPDataOwner& record);
  // Every part of one owner's data for one drive, appended to `file`.
  uint32_t RequestData(BSTR typeText, BSTR uid, BSTR drive, BSTR transferType, backup::ContainerFile& file);
  // Writes one entry holding the whole file; on a failure the entry is
  // taken back and the failure answered.
  uint32_t CopyTempFileToBackup(BSTR uid, BSTR typeText, BSTR transferType, BSTR drive,
                                backup::ContainerFile& file);

  // The stored owners of sub-item 0x1001, each offered to the device-owner
  // map when the device lacks its UID.
  uint32_t RestoreReadOwners();
  // Supplies every owner-data entry of sub-item `id` (0x1002 to 0x1007).
  uint32_t RestoreSection(uint32_t id);
  // One entry's data to the phone; reads exactly `size` bytes of the open
  // sub-item unless a cancel comes first.
  uint32_t SupplyOwnerData(BSTR uid, BSTR typeText, BSTR transferType, BSTR drive, uint64_t size);
  uint32_t SupplyDataChunks(BSTR document, BSTR* resultXml, uint32_t* taskId, uint32_t* status, uint64_t size);
  // Reboots the phone when one of its owners asks for it; always 0.
  uint32_t RebootIfRequired();
  uint32_t Reboot();

  uint64_t BytesSent() const { return bytesSent_; }
  uint64_t BytesReceived() const { return bytesReceived_; }
  bool CancelSent() const { return cancelSent_; }

 private:
  void AddSizeSid(ConMLTaskDocument& document, IXMLDOMNode* owners, BSTR uid, const CSPDataOwner& record);
  template <class Apply>
  uint32_t ForEachReplyRecord(BSTR resultXml, const WCHAR* path, Apply&& apply);
  uint32_t ApplyOwnerStatus(BSTR resultXml);
  uint32_t ApplySizes(BSTR resultXml);
  uint32_t AppendReplyData(backup::ContainerFile& file, const VARIANT& data);
  uint32_t FetchOwner(BSTR uid, const CSPDataOwner& record, BSTR transferType, uint32_t& localFailure);
  void ReportOwner(uint32_t status, const CSPDataOwner& record, uint32_t result);

  class SubItemReader;
  struct StoredEntry {
    platform::BstrOwner uid;
    platform::BstrOwner typeText;
    platform::BstrOwner transferType;
    platform::BstrOwner drive;
    uint64_t size = 0;
  };
  bool ReadStoredChain(SubItemReader& reader, platform::BstrOwner& uid, std::unique_ptr<CSPDataOwner>& chain);
  void OfferStoredOwner(BSTR uid, const CSPDataOwner& chain);
  bool ReadEntryHead(SubItemReader& reader, StoredEntry& entry);
  // Ends the sub-item being read as damaged: reported, ErrorBadSection.
  uint32_t EndBadSubItem();
  void AdvanceRestoreProgress(uint64_t bytes);
  VARIANT ReadChunk(uint32_t count);
  void SkipEntryBytes(uint64_t count);
  uint32_t SendChunk(BSTR document, uint32_t* taskId, VARIANT* chunk, uint32_t* status,
                     platform::BstrOwner& resultXml);
  void TopUpChunk(platform::VariantOwner& chunk, uint32_t first, uint64_t& read, uint64_t size);
  uint32_t WaitForTypeOne(BSTR uid, CSPDataOwner& record);

 protected:
  // The codec object of the running operation.
  uint32_t CreateCodec();
  // Opens the file-system connection, three attempts while the phone is
  // busy or not ready, between the operation's connecting and connected
  // statuses (operation 1 backup, 2 restore).
  uint32_t ConnectDevice(uint32_t operation);
  // The drive letters of the phone's memories ("C" alone when the phone
  // names none); the backup refreshes the memories first.
  void BuildDeviceDrives(bool refreshFirst);

  // The private heap, made on first use.
  HANDLE PrivateHeap();

  struct CloseFileSystem {
    void operator()(void* session) const;
  };
  using FileSystemOwner = std::unique_ptr<void, CloseFileSystem>;

  uint32_t maxObjectSize_ = 0x1000000;
  FileSystemOwner fileSystem_;
  platform::ComRef<IConMLCodec> codec_;
  platform::BstrOwner deviceConMLVersion_;
  double progress_ = 0.0;
  uint64_t sectionLength_ = 0;
  uint32_t contentBits_ = 0;
  uint32_t extraFlags_ = 0;
  uint16_t backupFormatVersion_ = 2;
  bool cancelSent_ = false;
  platform::PrivateHeapOwner privateHeap_;
  uint64_t bytesSent_ = 0;
  uint64_t bytesReceived_ = 0;
  uint64_t temporaryBytesCopied_ = 0;
  // The failure of the last request's append to its temporary file, if any.
  uint32_t temporaryWriteFailure_ = 0;
  // The restore's first failure of an owner entry or of a restore step.
  uint32_t firstRestoreFailure_ = 0;
  OwnerMap deviceOwners_;
  OwnerMap storedOwners_;
  std::vector<platform::BstrOwner> deviceDrives_;
  std::vector<platform::BstrOwner> ownerDrives_;

 private:
  // ExecuteTask for a new task of the document `request` whose data is not
  // read; `built` is what building the document answered, a failure of
  // which is the result.
  uint32_t RunTask(uint32_t built, const ConMLTaskDocument& request, platform::BstrOwner* resultXml,
                   uint32_t* status);
  // A record whose "UID" was read, into the device-owner map.
  void PlaceOwner(platform::BstrOwner uid, std::unique_ptr<CSPDataOwner> record);

  uint32_t BackupSmallPublicFile(const WCHAR* folder, const WCHAR* name);
  uint32_t BackupLargePublicFile(const CSPPublicFile& file, const WCHAR* folder, const WCHAR* name);
  // The large file's copy on the PC, from its fields to its last byte.
  uint32_t CopyPublicFileRecord(const WCHAR* temporaryPath, const WCHAR* folder, OSTRUM_FILE_INFO& info);
  // One stored record: 0 to go on with the next, or what ends the restore of
  // public files (a folder that cannot be made). A write's failure goes to
  // *firstFailure unless one is there.
  uint32_t RestorePublicFile(backup::ContentRecordReader& reader, uint32_t* firstFailure);
  uint32_t WriteRestoredFile(backup::ContentRecordReader& reader, const backup::SPPublicFileRecord& record);
  // The file names that stored owners the phone has list, for CheckRestorePath.
  void IndexRestorablePublicFiles();
  // `attempt` again while the phone is busy, after a wait on the cancel event.
  uint32_t RetryWhileBusy(const std::function<uint32_t()>& attempt);

  // The steps of the two sequences. modeOn tells the backup's closing steps
  // whether backup mode is still to be switched off.
  void SendPercent(uint32_t operation, double progress);
  uint32_t RunBackup(bool& modeOn);
  uint32_t SizeBackup(PublicFileList& files, double& dataTotal);
  uint32_t WriteDataOwners();
  void WriteOwnerRecord(BSTR uid, const CSPDataOwner& record);
  uint32_t RefreshBeforeFiles();
  uint32_t BackupPublicFiles(const PublicFileList& files, double fileTotal, double fileShare);
  uint32_t BackupOwnerData(double dataShare);
  uint32_t RunRestore();
  uint32_t ReadLeadingFields();
  uint32_t RestoreContents();

  // Memory name to drive letter, learnt from this handler's own phone.
  std::map<platform::BstrOwner, platform::BstrOwner, OwnerKeyLess> mediaDrives_;
  const platform::BstrOwner noDrive_{SysAllocString(u"")};

  std::optional<std::unordered_set<std::u16string>> restorablePublicFiles_;
};

// The last part of a device path into *name and the folder before it into
// *folder (empty, and *name unchanged, without a backslash); 0.
uint32_t SplitDevicePath(const WCHAR* path, platform::BstrOwner* name, platform::BstrOwner* folder);
// A text that holds UTF-8 one byte per character, decoded; the text itself
// when decoding gives no characters. A new string the caller owns.
platform::BstrOwner DecodeUtf8Bstr(BSTR text);
// A case-sensitive comparison with a literal.
bool BstrEqualsW(BSTR text, const WCHAR* literal);
