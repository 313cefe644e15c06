// A simulated feature phone with its contacts open through the content-access
// exports, contacts as a caller builds them, and what the phone's phonebook
// holds, for the tests of the contacts class.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/CalendarPhone.h"
#include "sim/phone/PhonebookStore.h"

namespace e2e {

// A contact as a caller writes it: fields sorted into their groups by kind,
// owning its texts, blocks and arrays.
class ContactRecord {
 public:
  ContactRecord() { record_.size = sizeof(record_); }
  ContactRecord(const ContactRecord&) = delete;
  ContactRecord& operator=(const ContactRecord&) = delete;
  ~ContactRecord() {
    for (auto& group : groups_) {
      for (auto& field : group) Free(field);
    }
  }

  ContactRecord& Text(uint32_t id, uint32_t kind, uint32_t subtype, const std::string& text) {
    return Add({sizeof(CA_CONTACT_FIELD), id, kind, subtype, platform::AllocBstrUtf8(text)});
  }
  ContactRecord& Address(uint32_t id, const std::vector<std::string>& texts) {
    auto* address = static_cast<CA_CONTACT_STRUCTURED*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CA_CONTACT_STRUCTURED)));
    address->size = sizeof(CA_CONTACT_STRUCTURED);
    for (size_t i = 0; i < texts.size() && i < 7; ++i) address->texts[i] = platform::AllocBstrUtf8(texts[i]);
    return Add({sizeof(CA_CONTACT_FIELD), id, ContactFieldKind3, ContactSubtypeStructured, address});
  }
  CA_CONTACT_DATA* Record() { return &record_; }

 private:
  ContactRecord& Add(const CA_CONTACT_FIELD& field) {
    groups_[field.kind - 1].push_back(field);
    const auto views = ContactGroups(record_);
    for (size_t g = 0; g < 4; ++g) {
      *views[g].count = static_cast<uint8_t>(groups_[g].size());
      *views[g].fields = groups_[g].empty() ? nullptr : groups_[g].data();
    }
    return *this;
  }
  static void Free(CA_CONTACT_FIELD& field) {
    if (field.kind == ContactFieldKind3 && field.subtype == ContactSubtypeStructured) {
      auto* address = static_cast<CA_CONTACT_STRUCTURED*>(field.value);
      for (BSTR text : address->texts) SysFreeString(text);
      HeapFree(GetProcessHeap(), 0, address);
    } else {
      SysFreeString(static_cast<BSTR>(field.value));
    }
  }

  std::vector<CA_CONTACT_FIELD> groups_[4];
  CA_CONTACT_DATA record_{};
};

// A phonebook text field as the phone keeps it.
inline sim::PhonebookValue PhoneText(uint8_t type, const std::u16string& text, uint8_t numberType = 0) {
  sim::PhonebookValue value;
  value.type = type;
  value.text = text;
  value.numberType = numberType;
  return value;
}

// The CaEvent codes a connection's listener heard, waited for with a time-out.
struct EventWatch : ICANotify {
  uint32_t OnEvent(uint32_t code, uint32_t, uint32_t) override {
    std::lock_guard hold(mutex);
    codes.push_back(code);
    changed.notify_all();
    return code == cancelOn ? ErrorCancelled : ResultOk;
  }
  bool WaitFor(uint32_t code) {
    std::unique_lock hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(20),
                            [&] { return std::find(codes.begin(), codes.end(), code) != codes.end(); });
  }
  size_t Count(uint32_t code) {
    std::lock_guard hold(mutex);
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> codes;
  uint32_t cancelOn = 0;
};

class ContactsPhone : public FeaturePhone {
 protected:
  void SetUp() override {
    FeaturePhone::SetUp();
    store_.emplace(*device_);
  }
  void TearDown() override {
    if (connection_ != nullptr) {
      EXPECT_EQ(RuvCloseCA(connection_), ResultOk);
    }
    FeaturePhone::TearDown();
  }

  // Opens the content and lists its folders, as a caller does before
  // naming one.
  void Open(uint32_t content = ContentContacts) {
    uint32_t media = 1;
    ASSERT_EQ(RuvOpenCA(kSerial, &media, content, &connection_), ResultOk);
    CA_FOLDER_INFO root = Folders();
    EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
  }
  // The root's folder record; the caller frees it.
  CA_FOLDER_INFO Folders() {
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    EXPECT_EQ(CAGetFolderInfo(connection_, &root), ResultOk);
    return root;
  }
  // The identifiers of a listing, keys copied out of the list.
  struct Listed {
    CA_ITEM_ID id;
    std::vector<uint8_t> key;
    // The identifier with its key; valid while the listed item is.
    CA_ITEM_ID Id() const {
      CA_ITEM_ID copy = id;
      copy.key = key.empty() ? nullptr : const_cast<uint8_t*>(key.data());
      return copy;
    }
  };
  uint32_t List(uint32_t folder, std::vector<Listed>& listed) {
    listed.clear();
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    const uint32_t result = CAGetIDList(connection_, folder, 0, &list);
    for (uint32_t i = 0; i < list.count; ++i) {
      Listed item{list.items[i], {}};
      if (item.id.key != nullptr) item.key.assign(item.id.key, item.id.key + item.id.keyLength);
      item.id.key = nullptr;
      listed.push_back(item);
    }
    if (result == ResultOk) {
      EXPECT_EQ(CAFreeIdListStructure(&list), ResultOk);
    }
    return result;
  }
  std::vector<Listed> List(uint32_t folder) {
    std::vector<Listed> listed;
    EXPECT_EQ(List(folder, listed), ResultOk);
    return listed;
  }
  void* BeginOperation() {
    void* operation = nullptr;
    EXPECT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
    return operation;
  }
  // A new entry of the phone's user, at the lowest free location.
  uint16_t AddOnPhone(uint8_t memory, std::vector<sim::PhonebookValue> fields) {
    for (size_t i = 0; i < fields.size(); ++i) fields[i].index = static_cast<uint8_t>(i + 1);
    return store_->Add({sim::PhonebookEntry{memory, 0, 0, fields}}).front();
  }

  std::optional<sim::PhonebookStore> store_;
  void* connection_ = nullptr;
};

}  // namespace e2e
