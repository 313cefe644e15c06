// The simulated PIM server through its COM interfaces: what its stores keep
// between connections, the order in which Synchronize carries changes out,
// ids that are never given twice, refresh progress and its cancel, sinks
// after Unadvise, the failures a test injects, and the devices it serves.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "outside/PimServer.h"
#include "platform/Owners.h"
#include "platform/Thread.h"
#include "sim/SimFixture.h"
#include "sim/phone/PimStore.h"
#include "sim/servers/pim/ServerControl.h"

namespace simtest {
namespace {

using platform::ComRef;

// The tests expect this for an item id, a target folder or a phone serial that the server cannot
// find.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
// RecordingSink answers OnProgress with this to stop a refresh, and Synchronize is expected to
// hand the same value back to its caller.
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x80100020);

// A sink that records the progress and the changes it hears of, from
// whatever thread, lets a test wait for a number of changes, and can ask the
// server to stop at one progress value.
class RecordingSink final : public IVeskPIMDataStoreHandlerNotify {
 public:
  // One change call as the sink heard it. The slot numbers follow the order of the methods in this
  // class counted from zero: three of IUnknown, OnProgress as 3, then OnItemAdded as 4 up to
  // OnFolderChanged as 7.
  struct Heard {
    uint32_t slot;
    std::u16string name;  // the item's id, or the folder's name
    DWORD thread;
  };

  // The out pointer is cleared first, so a refused interface leaves null behind, as COM callers
  // may expect.
  HRESULT QueryInterface(const IID& interfaceId, void** object) override {
    *object = nullptr;
    if (!(interfaceId == IID_IUnknown || interfaceId == IID_IVeskPIMDataStoreHandlerNotify)) return E_NOINTERFACE;
    *object = static_cast<IVeskPIMDataStoreHandlerNotify*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  // Release never deletes, because the tests keep their sinks on the stack. The count starts at
  // one for the test itself, so a return to one shows that the server has let go of the sink.
  ULONG Release() override { return --references_; }

  // The value is recorded before it is compared, so the one that stops the refresh is in the list
  // too: stopAt 2 leaves 1 and 2. With stopAt left at 0, a refresh that counts from 1 is not
  // stopped. No lock is taken, so the list must be read on the thread that makes these calls.
  HRESULT OnProgress(IUnknown*, uint32_t value) override {
    progress.push_back(value);
    return value == stopAt ? kCancelled : S_OK;
  }
  HRESULT OnItemAdded(IUnknown*, IUnknown* item, uint32_t) override { return Record(4, item); }
  HRESULT OnItemChanged(IUnknown*, IUnknown* item, uint32_t) override { return Record(5, item); }
  HRESULT OnItemDeleted(IUnknown*, IUnknown* item, uint32_t) override { return Record(6, item); }
  HRESULT OnFolderChanged(IUnknown*, IUnknown*, IUnknown* folder, uint32_t) override { return Record(7, folder); }

  // Count is the total since the sink was made, not the number of new changes, so successive waits
  // ask for 1, 2, 3 and so on. The condition is checked under the lock, so a change that came
  // before the wait is not missed. After ten seconds without enough changes the answer is false.
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return heard_.size() >= count; });
  }
  // Answers a copy made under the lock, so a test can walk through it while the server's thread
  // may still be adding entries.
  std::vector<Heard> Taken() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

  std::vector<uint32_t> progress;  // Synchronize's calls, on the caller's thread
  uint32_t stopAt = 0;
  std::atomic<ULONG> references_{1};

 private:
  // Runs on whichever thread the server calls from. An object that is null or is no IVeskPIMItem
  // is still recorded, with an empty name, so the number of changes stays right. The item is
  // questioned before the lock is taken, so no call into the server is made while a waiting test
  // needs the mutex.
  HRESULT Record(uint32_t slot, IUnknown* object) {
    std::u16string name;
    ComRef<IVeskPIMItem> item;
    if (object != nullptr && SUCCEEDED(object->QueryInterface(IID_IVeskPIMItem, reinterpret_cast<void**>(item.Put())))) {
      BSTR id = nullptr;
      BSTR folder = nullptr;
      uint32_t flags = 0;
      item->GetData(&id, &folder, &flags, nullptr);
      // An item is known by its id. A folder has none, so its name is taken instead.
      const BSTR text = id != nullptr ? id : folder;
      // The length comes from the BSTR itself and not from a search for a terminator. The null
      // check matters because assign must not be given a null pointer.
      if (text != nullptr) name.assign(text, SysStringLen(text));
      SysFreeString(id);
      SysFreeString(folder);
    }
    std::lock_guard lock(mutex_);
    heard_.push_back({slot, name, GetCurrentThreadId()});
    changed_.notify_all();
    return S_OK;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Heard> heard_;
};

// One connection: the server of the test's phone, its access handler and
// the store of one content.
struct Connection {
  ComRef<IVeskPIMAccessHandler> access;
  ComRef<IVeskPIMDataStoreHandler> store;
  // Kept because Synchronize goes through the access handler, which serves several contents and
  // must be told again which one is meant.
  uint32_t contentBit = 0;
};

// The helpers that change something go through the COM interfaces, while Store reads the phone
// directly. A test can so check what the server did apart from what it answered. Each test gets a
// newly built phone and control.
class PimServer : public SimFixture {
 protected:
  // The base fixture comes first, since the phone is built after it is ready. COM must be
  // initialised before the first CoCreateInstance. The assertion also refuses S_FALSE, which would
  // mean that the thread was initialised already.
  void SetUp() override {
    SimFixture::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    device_ = sim::DeviceBuilder("VORT-0001", 0x2000010).Build();
    control_.emplace();
  }
  // Undoes SetUp in reverse: the control goes while COM is still initialised, and the base fixture
  // comes last. Interface references held by a test are locals of its body, so they are released
  // before this runs.
  void TearDown() override {
    control_.reset();
    CoUninitialize();
    SimFixture::TearDown();
  }

  // Answers the first failure on the way, be it from making the factory or from the factory
  // itself, so a test can compare the result for an unknown serial or service. On failure the
  // caller should not count on a usable server reference.
  static HRESULT CreateServer(const char16_t* serial, ComRef<IUnknown>& server, uint32_t service = PimServerServiceId) {
    ComRef<IVeskServerFactory> factory;
    const HRESULT made = CoCreateInstance(CLSID_VeskServerFactory, nullptr, CLSCTX_LOCAL_SERVER, IID_IVeskServerFactory,
                                          reinterpret_cast<void**>(factory.Put()));
    if (FAILED(made)) return made;
    platform::BstrOwner text(SysAllocString(serial));
    return factory->CreateServerForDevice(service, text.get(), server.Put());
  }

  // Goes from server to session, to access object, to data store. The server and session
  // references end with this function, so the tests rely on the access and store objects working
  // without them. It uses EXPECT because the fatal ASSERT macros cannot be used in a function that
  // returns a value.
  static Connection Connect(uint32_t contentBit) {
    Connection connection;
    connection.contentBit = contentBit;
    ComRef<IUnknown> server;
    EXPECT_EQ(CreateServer(u"VORT-0001", server), S_OK);
    // Without a server the next call would go through a null pointer. The caller gets a connection
    // whose references are empty.
    if (!server) return connection;
    ComRef<IVeskServerSession> session;
    EXPECT_EQ(server->QueryInterface(IID_IVeskServerSession, reinterpret_cast<void**>(session.Put())), S_OK);
    ComRef<IUnknown> accessObject;
    EXPECT_EQ(session->GetAccessObject(accessObject.Put()), S_OK);
    EXPECT_EQ(accessObject->QueryInterface(IID_IVeskPIMAccessHandler, reinterpret_cast<void**>(connection.access.Put())),
              S_OK);
    ComRef<IUnknown> storeObject;
    EXPECT_EQ(connection.access->OpenDataStore(contentBit, 0, storeObject.Put()), S_OK);
    EXPECT_EQ(storeObject->QueryInterface(IID_IVeskPIMDataStoreHandler, reinterpret_cast<void**>(connection.store.Put())),
              S_OK);
    return connection;
  }

  // A null idOrPath is passed on as a null BSTR, not as an empty string; new items are opened that
  // way because they have no id yet. A test of a refusal gives the expected code and can ignore
  // the empty reference it gets back.
  static ComRef<IVeskPIMItem> OpenItem(Connection& connection, uint32_t mode, const char16_t* idOrPath,
                                       HRESULT expected = S_OK) {
    platform::BstrOwner text(idOrPath == nullptr ? nullptr : SysAllocString(idOrPath));
    ComRef<IUnknown> opened;
    EXPECT_EQ(connection.store->OpenItem(mode, text.get(), opened.Put()), expected);
    ComRef<IVeskPIMItem> item;
    if (opened) opened->QueryInterface(IID_IVeskPIMItem, reinterpret_cast<void**>(item.Put()));
    return item;
  }

  // Describes a change to an opened item; the store is changed by the later Synchronize. Bytes
  // without a value send a variant with no data in it, which differs from an empty string: that
  // makes an array of zero elements.
  static HRESULT Update(IVeskPIMItem* item, uint32_t operation, const char16_t* folder, uint32_t dataKind,
                        const std::optional<std::string>& bytes) {
    platform::BstrOwner folderText(folder == nullptr ? nullptr : SysAllocString(folder));
    platform::VariantOwner data;
    if (bytes) {
      // A byte array with lower bound 0 and one element per byte, so text is counted in UTF-8
      // bytes and not in characters.
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes->size()));
      void* elements = nullptr;
      SafeArrayAccessData(array, &elements);
      std::copy(bytes->begin(), bytes->end(), static_cast<char*>(elements));
      // The access lock must be given back before the array is handed on, since a SAFEARRAY that
      // is still locked cannot be destroyed.
      SafeArrayUnaccessData(array);
      data.Get().vt = VT_ARRAY | VT_UI1;
      data.Get().parray = array;
    }
    return item->Update(operation, folderText.get(), dataKind, data.Get());
  }

  // With no items the variant stays without data, which the tests use as a refresh; otherwise the
  // array keeps the order of the list, and the server carries the changes out in that order. The
  // cookie from Advise picks the sink that hears the progress. The result is that of the call as a
  // whole, so a refused item must be looked for with CommitResult.
  static HRESULT Synchronize(Connection& connection, const std::vector<IVeskPIMItem*>& items, DWORD cookie = 0) {
    platform::VariantOwner variant;
    if (!items.empty()) {
      SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(items.size()));
      // SafeArrayPutElement adds a reference for each interface it stores, so the array releases
      // its own and the caller's references stay valid for reading the results afterwards.
      for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) SafeArrayPutElement(array, &i, items[i]);
      variant.Get().vt = VT_ARRAY | VT_UNKNOWN;
      variant.Get().parray = array;
    }
    return connection.access->Synchronize(connection.contentBit, 0, 0, cookie, &variant.Get());
  }

  // The other outputs are passed as null because only the id is wanted. An item without an id
  // gives an empty string.
  static std::u16string IdOf(IVeskPIMItem* item) {
    BSTR id = nullptr;
    EXPECT_EQ(item->GetData(&id, nullptr, nullptr, nullptr), S_OK);
    const std::u16string text = id == nullptr ? u"" : std::u16string(id, SysStringLen(id));
    SysFreeString(id);
    return text;
  }

  // The text starts as null and is freed whatever the result, which is harmless when the server
  // left it unset.
  static HRESULT CommitResult(IVeskPIMItem* item) {
    uint32_t detail = 0;
    BSTR text = nullptr;
    const HRESULT result = item->GetCommitResult(&detail, &text);
    SysFreeString(text);
    return result;
  }

  // Adds one item with `bytes` through the server and answers its id.
  static std::u16string AddItem(Connection& connection, const std::string& bytes, const char16_t* folder = nullptr,
                                uint32_t dataKind = PimDataItemBytes) {
    ComRef<IVeskPIMItem> item = OpenItem(connection, PimOpenNewItem, nullptr);
    EXPECT_EQ(Update(item.Get(), PimItemAdd, folder, dataKind, bytes), S_OK);
    EXPECT_EQ(Synchronize(connection, {item.Get()}), S_OK);
    // Synchronize can answer S_OK although an item was refused, so the item's own result is
    // checked as well. The id is read only after that, since the server gives it while carrying
    // out the add.
    EXPECT_EQ(CommitResult(item.Get()), S_OK);
    return IdOf(item.Get());
  }

  // Opens the phone's store past the server. Contents is kept by the tests as a snapshot, so they
  // ask again after each change.
  sim::PimStore Store(uint32_t contentBit) const { return sim::PimStore(*device_, contentBit); }

  // Optional because neither can be made before SetUp has run the base fixture.
  std::optional<sim::Device> device_;
  std::optional<sim::PimServerControl> control_;
};

// Ids cross the interface as decimal text. The digits are ASCII, so each char widens to one UTF-16
// unit without conversion.
std::u16string IdText(uint64_t id) {
  const std::string digits = std::to_string(id);
  return std::u16string(digits.begin(), digits.end());
}

TEST_F(PimServer, StoresKeepTheirItemsForLaterConnections) {
  std::u16string id;
  {
    // This connection ends with the block, so what the second one reads must have been kept by the
    // phone and not by the connection.
    Connection first = Connect(PimServerNotes);
    id = AddItem(first, "note \xE2\x82\xAC");
  }
  EXPECT_EQ(id, IdText(sim::PimStoreContents::kFirstId));
  const sim::PimStoreContents stored = Store(PimServerNotes).Contents();
  ASSERT_EQ(stored.items.size(), 1u);
  EXPECT_EQ(stored.items[0].bytes, "note \xE2\x82\xAC");
  Connection second = Connect(PimServerNotes);
  platform::BstrOwner idText(SysAllocString(id.c_str()));
  BSTR folder = nullptr;
  uint32_t flags = 0;
  platform::VariantOwner bytes;
  ASSERT_EQ(second.store->ReadItem(idText.get(), &folder, &flags, bytes.Put()), S_OK);
  SysFreeString(folder);
  EXPECT_EQ(bytes.Get().vt, VT_ARRAY | VT_UI1);
  // Five bytes for "note " and three for the euro sign in UTF-8 make 8.
  EXPECT_EQ(bytes.Get().parray->rgsabound[0].cElements, 8u);
}

TEST_F(PimServer, IdsAreNeverGivenTwice) {
  Connection connection = Connect(PimServerContacts);
  const std::u16string first = AddItem(connection, "A");
  ComRef<IVeskPIMItem> removal = OpenItem(connection, PimOpenExistingItem, first.c_str());
  ASSERT_EQ(Update(removal.Get(), PimItemDelete, nullptr, PimDataNone, std::nullopt), S_OK);
  ASSERT_EQ(Synchronize(connection, {removal.Get()}), S_OK);
  EXPECT_EQ(CommitResult(removal.Get()), S_OK);
  // The deleted id is refused on the same connection at once.
  OpenItem(connection, PimOpenExistingItem, first.c_str(), kNotFound);
  Connection later = Connect(PimServerContacts);
  EXPECT_NE(AddItem(later, "B"), first);
  // "A" took kFirstId and "B" kFirstId + 1, which leaves kFirstId + 2 as the next. Taking the
  // highest stored id plus one would fail here, because the store was empty when "B" was added.
  EXPECT_EQ(Store(PimServerContacts).Contents().nextId, sim::PimStoreContents::kFirstId + 2);
}

TEST_F(PimServer, ChangesAreCarriedOutInTheirOrder) {
  Connection messages = Connect(PimServerSms);
  ComRef<IVeskPIMItem> folder = OpenItem(messages, PimOpenNewFolder, u"Work");
  ComRef<IVeskPIMItem> message = OpenItem(messages, PimOpenNewItem, nullptr);
  ASSERT_EQ(Update(folder.Get(), PimItemCreateFolder, nullptr, PimDataNone, std::nullopt), S_OK);
  ASSERT_EQ(Update(message.Get(), PimItemAdd, u"Work", PimDataMessageIntoFolder, "BEGIN:VMSG"), S_OK);
  // The message first: its folder does not exist yet.
  ASSERT_EQ(Synchronize(messages, {message.Get(), folder.Get()}), S_OK);
  // Update accepted the unknown folder; the failure shows only when the change is carried out. The
  // folder after it is still made, so one refused item does not stop the rest.
  EXPECT_EQ(CommitResult(message.Get()), kNotFound);
  EXPECT_EQ(CommitResult(folder.Get()), S_OK);
  EXPECT_TRUE(Store(PimServerSms).Contents().items.empty());

  ComRef<IVeskPIMItem> other = OpenItem(messages, PimOpenNewFolder, u"Later");
  ComRef<IVeskPIMItem> filed = OpenItem(messages, PimOpenNewItem, nullptr);
  ASSERT_EQ(Update(other.Get(), PimItemCreateFolder, nullptr, PimDataNone, std::nullopt), S_OK);
  ASSERT_EQ(Update(filed.Get(), PimItemAdd, u"Later", PimDataMessageIntoFolder, "BEGIN:VMSG"), S_OK);
  ASSERT_EQ(Synchronize(messages, {other.Get(), filed.Get()}), S_OK);
  EXPECT_EQ(CommitResult(filed.Get()), S_OK);
  const sim::PimStoreContents stored = Store(PimServerSms).Contents();
  // "Work" stays although the message meant for it was refused, and the folders are kept in the
  // order they were made.
  EXPECT_EQ(stored.ownFolders, (std::vector<std::u16string>{u"Work", u"Later"}));
  ASSERT_EQ(stored.items.size(), 1u);
  EXPECT_EQ(stored.items[0].folder, u"Later");
}

TEST_F(PimServer, ANewFolderOpenedWithoutANameIsNamedByItsUpdate) {
  Connection bookmarks = Connect(PimServerBookmarks);
  ComRef<IVeskPIMItem> named = OpenItem(bookmarks, PimOpenNewFolder, nullptr);
  ComRef<IVeskPIMItem> unnamed = OpenItem(bookmarks, PimOpenNewFolder, nullptr);
  ASSERT_EQ(Update(named.Get(), PimItemCreateFolder, u"Travel", PimDataNone, std::nullopt), S_OK);
  ASSERT_EQ(Update(unnamed.Get(), PimItemCreateFolder, nullptr, PimDataNone, std::nullopt), S_OK);
  ASSERT_EQ(Synchronize(bookmarks, {named.Get(), unnamed.Get()}), S_OK);
  EXPECT_EQ(CommitResult(named.Get()), S_OK);
  // Neither the opening nor the update gave this folder a name. Update still answers S_OK, and the
  // refusal comes with the item's result.
  EXPECT_EQ(CommitResult(unnamed.Get()), E_INVALIDARG);
  EXPECT_EQ(Store(PimServerBookmarks).Contents().ownFolders, std::vector<std::u16string>{u"Travel"});
}

TEST_F(PimServer, ReplaceWithoutDataMarksAMessageRead) {
  const uint64_t received = Store(PimServerSms).Add(u"Inbox", "BEGIN:VMSG unread", false);
  Connection messages = Connect(PimServerSms);
  ComRef<IVeskPIMItem> item = OpenItem(messages, PimOpenExistingItem, IdText(received).c_str());
  ASSERT_EQ(Update(item.Get(), PimItemReplace, nullptr, PimDataNone, std::nullopt), S_OK);
  ASSERT_EQ(Synchronize(messages, {item.Get()}), S_OK);
  const std::optional<sim::PimStoredItem> stored = Store(PimServerSms).Find(received);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->read);
  // The replace carried no data, and that must not empty the message: only its read mark changes.
  EXPECT_EQ(stored->bytes, "BEGIN:VMSG unread");
}

TEST_F(PimServer, OutboxMessageIsQueuedAndNeverSent) {
  Connection messages = Connect(PimServerSms);
  const std::u16string id = AddItem(messages, "BEGIN:VMSG out", u"Outbox", PimDataMessageIntoFolder);
  const sim::PimStoreContents stored = Store(PimServerSms).Contents();
  ASSERT_EQ(stored.items.size(), 1u);
  EXPECT_EQ(stored.items[0].folder, u"Outbox");
  // The message stays in the Outbox with its queued mark set, which is how the test tells that it
  // was not sent on.
  EXPECT_TRUE(stored.items[0].queued);
  EXPECT_EQ(IdText(stored.items[0].id), id);
}

TEST_F(PimServer, UpdateMustFitWhatTheItemWasOpenedFor) {
  Connection contacts = Connect(PimServerContacts);
  ComRef<IVeskPIMItem> fresh = OpenItem(contacts, PimOpenNewItem, nullptr);
  // The operation is checked against the way the item was opened, already in Update: a new item
  // cannot be deleted. The next line announces item bytes and gives none.
  EXPECT_EQ(Update(fresh.Get(), PimItemDelete, nullptr, PimDataNone, std::nullopt), E_INVALIDARG);
  EXPECT_EQ(Update(fresh.Get(), PimItemAdd, nullptr, PimDataItemBytes, std::nullopt), E_INVALIDARG);
  // Not synchronised yet: the item has no result.
  EXPECT_EQ(CommitResult(fresh.Get()), static_cast<HRESULT>(0x8000000A));
  // Text that only begins with digits is no id, and is answered like an unknown id and not as a
  // bad argument. A mode that is not known is a bad argument.
  OpenItem(contacts, PimOpenExistingItem, u"12x", kNotFound);
  OpenItem(contacts, 3, nullptr, E_INVALIDARG);
}

TEST_F(PimServer, RefreshReportsProgressPerItemUntilCancelled) {
  for (const char* bytes : {"1", "2", "3", "4"}) Store(PimServerCalendar).Add(u"", bytes);
  Connection calendar = Connect(PimServerCalendar);
  ComRef<IConnectionPointContainer> container;
  ASSERT_EQ(calendar.store->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Put())),
            S_OK);
  ComRef<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_IVeskPIMDataStoreHandlerNotify, point.Put()), S_OK);
  RecordingSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  EXPECT_EQ(Synchronize(calendar, {}, cookie), S_OK);
  // The values count the items from 1, one call for each of the four.
  EXPECT_EQ(sink.progress, (std::vector<uint32_t>{1, 2, 3, 4}));
  sink.progress.clear();
  sink.stopAt = 2;
  // The sink's own answer comes back as the result, and the list below shows that items 3 and 4
  // were no longer reported.
  EXPECT_EQ(Synchronize(calendar, {}, cookie), kCancelled);
  EXPECT_EQ(sink.progress, (std::vector<uint32_t>{1, 2}));
  // Once unadvised the sink hears nothing more, and is released.
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  sink.progress.clear();
  // A cookie that is no longer advised is not an error: the refresh runs without a sink.
  EXPECT_EQ(Synchronize(calendar, {}, cookie), S_OK);
  EXPECT_TRUE(sink.progress.empty());
  EXPECT_EQ(sink.references_.load(), 1u);
}

TEST_F(PimServer, InjectedFailuresAnswerTheNextCalls) {
  Connection calendar = Connect(PimServerCalendar);
  // The last argument is the number of calls that fail: two are refused, and the third goes
  // through.
  control_->Inject("Synchronize", static_cast<HRESULT>(0x80200000), 2);
  EXPECT_EQ(Synchronize(calendar, {}), static_cast<HRESULT>(0x80200000));
  EXPECT_EQ(Synchronize(calendar, {}), static_cast<HRESULT>(0x80200000));
  EXPECT_EQ(Synchronize(calendar, {}), S_OK);

  // One item refused, the next carried out.
  control_->FailItems(static_cast<HRESULT>(0x80700506), 1);
  ComRef<IVeskPIMItem> refused = OpenItem(calendar, PimOpenNewItem, nullptr);
  ComRef<IVeskPIMItem> kept = OpenItem(calendar, PimOpenNewItem, nullptr);
  ASSERT_EQ(Update(refused.Get(), PimItemAdd, nullptr, PimDataItemBytes, "refused"), S_OK);
  ASSERT_EQ(Update(kept.Get(), PimItemAdd, nullptr, PimDataItemBytes, "kept"), S_OK);
  // The call succeeds as a whole although its first item was refused.
  EXPECT_EQ(Synchronize(calendar, {refused.Get(), kept.Get()}), S_OK);
  EXPECT_EQ(CommitResult(refused.Get()), static_cast<HRESULT>(0x80700506));
  EXPECT_EQ(CommitResult(kept.Get()), S_OK);
  const sim::PimStoreContents stored = Store(PimServerCalendar).Contents();
  ASSERT_EQ(stored.items.size(), 1u);
  EXPECT_EQ(stored.items[0].bytes, "kept");
  // A refused item may be synchronised again.
  EXPECT_EQ(Synchronize(calendar, {refused.Get()}), S_OK);
  // The same object is sent again without a new Update, so a refused item keeps its pending
  // change. The one injected failure was used up before.
  EXPECT_EQ(CommitResult(refused.Get()), S_OK);
}

TEST_F(PimServer, ServesSmartphonesOfTheWorldOnly) {
  sim::DeviceBuilder("QEL-0009", 0x1000001).Build();
  ComRef<IUnknown> server;
  EXPECT_EQ(CreateServer(u"NO-SUCH-PHONE", server), kNotFound);
  // This phone exists in the world but is of another type, and it gets the same answer as a serial
  // that does not exist.
  EXPECT_EQ(CreateServer(u"QEL-0009", server), kNotFound);
  EXPECT_EQ(CreateServer(u"VORT-0001", server, 5), E_INVALIDARG);
  // The serial is found whatever the case of its letters.
  EXPECT_EQ(CreateServer(u"vort-0001", server), S_OK);
  ComRef<IVeskServerSession> session;
  ASSERT_EQ(server->QueryInterface(IID_IVeskServerSession, reinterpret_cast<void**>(session.Put())), S_OK);
  EXPECT_EQ(session->Close(), S_OK);
  ComRef<IUnknown> accessObject;
  // The session object can still be called after Close, but it no longer gives out the access
  // object.
  EXPECT_EQ(session->GetAccessObject(accessObject.Put()), static_cast<HRESULT>(0x80010108));
}

// The point is handed back along with the cookie because Unadvise must be called on it with that
// cookie. The sink lives with the caller, who must unadvise it before it goes out of scope.
DWORD AdviseAt(Connection& connection, RecordingSink& sink, ComRef<IConnectionPoint>& point) {
  ComRef<IConnectionPointContainer> container;
  EXPECT_EQ(connection.store->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Put())),
            S_OK);
  EXPECT_EQ(container->FindConnectionPoint(IID_IVeskPIMDataStoreHandlerNotify, point.Put()), S_OK);
  DWORD cookie = 0;
  EXPECT_EQ(point->Advise(&sink, &cookie), S_OK);
  return cookie;
}

TEST_F(PimServer, SinksHearOfChangesMadeElsewhereFromTheServersThread) {
  // Both messages are in the store before the connection is made, so they are not reported as
  // added.
  const uint64_t kept = Store(PimServerSms).Add(u"Inbox", "old");
  const uint64_t removed = Store(PimServerSms).Add(u"Inbox", "gone");
  Connection listening = Connect(PimServerSms);
  RecordingSink sink;
  ComRef<IConnectionPoint> point;
  const DWORD cookie = AdviseAt(listening, sink, point);

  // The connection's own change is not told to its sinks.
  AddItem(listening, "own", u"Drafts");
  // Another connection's, and the phone's user's, are: in the order a look finds them.
  Connection other = Connect(PimServerSms);
  const std::u16string added = AddItem(other, "other", u"Sent");
  // Waiting after each change keeps two of them out of the same look, where the look would decide
  // their order and not the test.
  ASSERT_TRUE(sink.WaitFor(1));
  Store(PimServerSms).Replace(kept, "new");
  ASSERT_TRUE(sink.WaitFor(2));
  Store(PimServerSms).Delete(removed);
  ASSERT_TRUE(sink.WaitFor(3));
  Store(PimServerSms).Edit([](sim::PimStoreContents& contents) {
    contents.ownFolders.push_back(u"Trips");
    return true;
  });
  ASSERT_TRUE(sink.WaitFor(4));
  const std::vector<RecordingSink::Heard> heard = sink.Taken();
  // WaitFor accepts more than it asked for, so the exact number is checked here: a fifth entry
  // would be the connection's own draft.
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].slot, 4u);
  EXPECT_EQ(heard[0].name, added);
  EXPECT_EQ(heard[1].slot, 5u);
  EXPECT_EQ(heard[1].name, IdText(kept));
  EXPECT_EQ(heard[2].slot, 6u);
  EXPECT_EQ(heard[3].slot, 7u);
  EXPECT_EQ(heard[3].name, u"Trips");
  for (const RecordingSink::Heard& one : heard) EXPECT_NE(one.thread, GetCurrentThreadId());

  // After Unadvise the sink hears nothing: a second sink, advised later,
  // hears the next change, and the first one still has its four.
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  Connection later = Connect(PimServerSms);
  // Silence cannot be waited for. Once this sink has heard of the new message, the server has
  // noticed it, and the first sink would have been told as well if it were still advised. Its
  // connection is opened after the four earlier changes, so its count starts at zero.
  RecordingSink witness;
  ComRef<IConnectionPoint> witnessPoint;
  const DWORD witnessCookie = AdviseAt(later, witness, witnessPoint);
  Store(PimServerSms).Add(u"Inbox", "after");
  ASSERT_TRUE(witness.WaitFor(1));
  EXPECT_EQ(sink.Taken().size(), 4u);
  EXPECT_EQ(witnessPoint->Unadvise(witnessCookie), S_OK);
}

}  // namespace
}  // namespace simtest
