// The task-protocol smartphone handler's owner-data steps on the simulated
// phone: the phone built with owners, archives and readiness scripts, listed
// by the handler and switched into a mode; sub-items written into a section
// of the test's container and read back, or hand-made for a restore.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "backup/XrbSections.h"
#include "sim/phone/OwnerArchives.h"
#include "tests/backup/VorSPFixture.h"

namespace backuptest {

class VorSPDataFixture : public VorSPFixture {
 protected:
  void SetUp() override {
    // The readiness waits pause 50 times between polls.
    ::setenv("RUVAPI_TIME_DIVISOR", "20", 1);
    VorSPFixture::SetUp();
  }
  void TearDown() override {
    VorSPFixture::TearDown();
    ::unsetenv("RUVAPI_TIME_DIVISOR");
  }

  // The phone as built, its owners listed by the handler, in backup or
  // restore mode; the requests that took are forgotten.
  void SetUpPhone(const sim::DataOwnerStoreBuilder& builder, const char* mode = "backup") {
    handler_.LeaveRun();
    handler_.EnterRun();
    handler_.Owners().clear();
    builder.Build();
    handler_.BuildDeviceDrives(false);
    ASSERT_EQ(handler_.UpdateDeviceInfo(), 0u);
    ASSERT_EQ(handler_.ListDataOwners(), 0u);
    const std::string wanted = mode;
    if (wanted == "backup") {
      ASSERT_EQ(handler_.SetBackupMode(true), 0u);
    } else if (wanted == "restore") {
      ASSERT_EQ(handler_.SetRestoreMode(true), 0u);
    }
    sim::DataOwnerStore(*device_).Update([](sim::DataOwnerContents& contents) { contents.received.clear(); });
    sink_.Clear();
  }
  sim::DataOwnerStoreBuilder Builder() const { return sim::DataOwnerStoreBuilder(*device_); }

  // What `write` puts into sub-item `id` of a new whole-device section,
  // read back from the closed container; the handler is then open on a
  // fresh container again.
  Bytes WrittenSubItem(const std::function<void()>& write, uint32_t id = 0x1002) {
    EXPECT_EQ(handler_.BeginSection(backup::XrbSectionFull), 0u);
    EXPECT_EQ(handler_.BeginSubItem(id), 0u);
    write();
    EXPECT_EQ(handler_.WriteWord(0xFFFF), 0u);
    EXPECT_EQ(handler_.EndSubItem(), 0u);
    EXPECT_EQ(handler_.CloseSection(), 0u);
    const std::string written = current_;
    ReopenOnFreshContainer();
    return StoredSubItem(id, written);
  }
  // The payload of sub-item `id` of the written container.
  Bytes StoredSubItem(uint32_t id, const std::string& name = "backup.xrb") {
    CFileAccess reader;
    EXPECT_EQ(reader.Open(Container(name).c_str(), FileAccessRead), 0u);
    EXPECT_EQ(reader.OpenSection(backup::XrbSectionFull), 0u);
    uint64_t begin = 0;
    uint64_t end = 0;
    EXPECT_EQ(reader.GetSubItemExtent(id, &begin, &end), 0u);
    Bytes bytes(static_cast<size_t>(end - begin));
    if (!bytes.empty()) {
      EXPECT_EQ(reader.ReadAt(begin, static_cast<uint32_t>(bytes.size()), bytes.data()), 0u);
    }
    reader.Close();
    return bytes;
  }
  // The handler closed and opened on another container, still connected.
  void ReopenOnFreshContainer() { Reopen("written-" + std::to_string(++containers_) + ".xrb", FileAccessCreate); }
  void Reopen(const std::string& name, uint32_t mode) {
    current_ = name;
    handler_.LeaveRun();
    handler_.Close();
    ASSERT_EQ(handler_.Open(Container(name).c_str(), mode, &deviceHandler_, &sink_), 0u);
    handler_.EnterRun();
  }
  // The handler reading the whole-device section of a container made of
  // these sub-items, as a restore finds it.
  void OpenForRestore(const std::vector<std::pair<uint32_t, Bytes>>& subItems, const std::string& name = "in.xrb") {
    HandMadeContainer made({{backup::XrbSectionFull, ByteBuilder().U16(2).String(u"2.0").Get(), subItems, 0}});
    WriteBytesTo(HostFile(name), made.WithHeader({u"SN", u"ID", u"S3", u"S4", u"S5"}, 0x2000020));
    Reopen(name, FileAccessRead);
    ASSERT_EQ(handler_.OpenSection(backup::XrbSectionFull), 0u);
    handler_.SetSectionLength(handler_.GetSectionLength());
  }

  // An owner-data entry as the backup writes it, with a u64 size.
  static ByteBuilder& Entry(ByteBuilder& bytes, const std::u16string& uid, const std::u16string& type,
                            const std::u16string& transferType, const std::u16string& drive, const Bytes& data) {
    bytes.U16(0).String(uid).String(type).String(transferType).String(drive).U64(data.size());
    return bytes.Append(data);
  }

  // The requests the phone took of one task, as it read them.
  std::vector<std::string> RequestsOf(const std::string& task) const {
    std::vector<std::string> requests;
    for (const auto& received : sim::DataOwnerStore(*device_).Contents().received) {
      if (received.kind == "task" && received.name == task) {
        requests.insert(requests.end(), 1 + received.repeats, received.request);
      }
    }
    return requests;
  }
  std::vector<uint32_t> TaskIdsOf(const std::string& task) const {
    std::vector<uint32_t> ids;
    for (const auto& received : sim::DataOwnerStore(*device_).Contents().received) {
      if (received.kind == "task" && received.name == task) {
        ids.insert(ids.end(), 1 + received.repeats, received.id);
      }
    }
    return ids;
  }
  Bytes Archive(const std::string& uid, const std::string& type, const std::string& drive) const {
    return sim::ArchiveBytes(*device_, uid, type, drive);
  }

  std::string current_ = "backup.xrb";
  int containers_ = 0;
};

inline sim::PhoneDataOwner PhoneOwner(std::string uid, int32_t type, std::vector<std::string> drives,
                                      std::string package = "", uint32_t hasFiles = 0, bool supportsInc = false,
                                      bool requiresBoot = false) {
  return {std::move(uid), type, std::move(drives), std::move(package), requiresBoot, hasFiles, supportsInc, false};
}

}  // namespace backuptest
