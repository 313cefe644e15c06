// The simulated PIM server's objects: the factory, the server object of one
// device (session and link), its access handler, the store of one content
// (a connection-point container for the client's sink) and the item objects
// whose recorded updates Synchronize carries out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/PimServer.h"
#include "sim/phone/PimStore.h"
#include "sim/servers/pim/ChangeWatcher.h"
#include "sim/servers/pim/ServerState.h"

namespace sim::pimserver {

class ServerFactory final : public IVeskServerFactory {
 public:
  ServerFactory() : life_("Factory") {}
  HRESULT QueryInterface(const IID& interfaceId, void** object) override;
  ULONG AddRef() override { return life_.AddRef(); }
  ULONG Release() override { return life_.Release([this] { delete this; }); }

  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT CreateServer(uint32_t service, IUnknown** server) override;
  HRESULT CreateServerForDevice(uint32_t service, BSTR serial, IUnknown** server) override;

 private:
  ~ServerFactory() = default;
  ObjectLife life_;
};

class ServerObject final : public IVeskServerSession, public IVeskServerLink {
 public:
  explicit ServerObject(Device device);
  HRESULT QueryInterface(const IID& interfaceId, void** object) override;
  ULONG AddRef() override { return life_.AddRef(); }
  ULONG Release() override { return life_.Release([this] { delete this; }); }

  HRESULT GetAccessObject(IUnknown** accessObject) override;
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Close() override;

 private:
  ~ServerObject() = default;
  ObjectLife life_;
  std::shared_ptr<ServerContext> context_;
};

class AccessHandler final : public IVeskPIMAccessHandler {
 public:
  explicit AccessHandler(std::shared_ptr<ServerContext> context) : life_("AccessHandler"), context_(std::move(context)) {}
  HRESULT QueryInterface(const IID& interfaceId, void** object) override;
  ULONG AddRef() override { return life_.AddRef(); }
  ULONG Release() override { return life_.Release([this] { delete this; }); }

  HRESULT GetSupportedContent(uint32_t reserved, uint32_t* mask) override;
  HRESULT OpenDataStore(uint32_t contentBit, uint32_t reserved, IUnknown** store) override;
  HRESULT Synchronize(uint32_t contentBit, uint32_t reserved, uint32_t media, uint32_t adviseCookie,
                      VARIANT* items) override;

 private:
  ~AccessHandler() = default;
  HRESULT ContentMask(uint32_t& mask) const;
  // The call admitted, for one content bit the device offers (else E_INVALIDARG).
  HRESULT AdmitContent(const char* operation, uint32_t contentBit) const;
  HRESULT Refresh(const PimStore& store, DWORD adviseCookie);
  HRESULT CarryOut(const PimStore& store, SAFEARRAY* items);

  ObjectLife life_;
  std::shared_ptr<ServerContext> context_;
};

// What an item object is opened for; Update must fit it.
enum class ItemKind { NewItem, ExistingItem, NewFolder, ExistingFolder };

// The update an item records for the next Synchronize.
struct PendingUpdate {
  uint32_t operation = 0;
  std::optional<std::u16string> folder;
  uint32_t dataKind = PimDataNone;
  std::optional<std::string> data;
};

// {7D4B8B51-6E10-4C7C-9A61-2F5E0C3A9B12}: the server's own view of its items.
inline constexpr IID IID_SimPimItem = {0x7D4B8B51, 0x6E10, 0x4C7C, {0x9A, 0x61, 0x2F, 0x5E, 0x0C, 0x3A, 0x9B, 0x12}};

class PimItem final : public IVeskPIMItem {
 public:
  PimItem(std::shared_ptr<ServerContext> context, uint32_t contentBit, ItemKind kind, uint64_t id,
          std::u16string folderName);
  HRESULT QueryInterface(const IID& interfaceId, void** object) override;
  ULONG AddRef() override { return life_.AddRef(); }
  ULONG Release() override { return life_.Release([this] { delete this; }); }

  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT GetData(BSTR* id, BSTR* folder, uint32_t* flags, VARIANT* bytes) override;
  HRESULT Update(uint32_t operation, BSTR folderOrPath, uint32_t dataKind, VARIANT data) override;
  HRESULT GetCommitResult(uint32_t* detail, BSTR* text) override;

  // Carries the recorded update out on `contents` of `store` (an added item's
  // id into `newId`); called by Synchronize under the world's lock.
  HRESULT Commit(const PimStore& store, PimStoreContents& contents, uint64_t& newId) const;
  // The result of the update once the store holds it; the update is done.
  void KeepResult(HRESULT result, uint64_t newId);
  const ServerContext* Context() const { return context_.get(); }
  uint32_t ContentBit() const { return contentBit_; }

 private:
  ~PimItem() = default;
  HRESULT CommitFolderChange(const PimStore& store, PimStoreContents& contents) const;

  ObjectLife life_;
  std::shared_ptr<ServerContext> context_;
  uint32_t contentBit_;
  ItemKind kind_;
  uint64_t id_;                 // 0 until an added item is carried out
  std::u16string folderName_;   // folder items: the folder's name
  // Guards the three above and below: a client may look at an item while
  // another thread synchronises it.
  mutable std::mutex mutex_;
  std::optional<PendingUpdate> pending_;
  HRESULT result_ = ServerNotCommitted;
};

class DataStore final : public IVeskPIMDataStoreHandler, public IConnectionPointContainer, public IConnectionPoint {
 public:
  DataStore(std::shared_ptr<ServerContext> context, uint32_t contentBit);
  HRESULT QueryInterface(const IID& interfaceId, void** object) override;
  ULONG AddRef() override { return life_.AddRef(); }
  ULONG Release() override { return life_.Release([this] { delete this; }); }

  HRESULT GetFolders(uint32_t reserved, VARIANT* names) override;
  HRESULT GetItemIds(uint32_t kind, BSTR folder, VARIANT* ids) override;
  HRESULT OpenItem(uint32_t mode, BSTR idOrPath, IUnknown** item) override;
  HRESULT ReadItem(BSTR id, BSTR* folder, uint32_t* flags, VARIANT* bytes) override;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID interfaceId, IConnectionPoint** point) override;

  HRESULT GetConnectionInterface(IID* interfaceId) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override;

 private:
  ~DataStore();
  ObjectLife life_;
  std::shared_ptr<ServerContext> context_;
  PimStore store_;
  // Made with the first sink, so that a store nobody listens to costs no thread.
  std::mutex watcherMutex_;
  std::unique_ptr<ChangeWatcher> watcher_;
};

// A decimal id as the server hands it out, and back; 0 for a text that is
// no id.
std::u16string IdText(uint64_t id);
uint64_t ParseId(const OLECHAR* text);
// The bytes of a VT_ARRAY|VT_UI1 variant (none when it has no array); nullopt
// for any other variant.
std::optional<std::string> BytesOfVariant(const VARIANT& data);
// A VT_ARRAY|VT_UI1 variant of `bytes`; E_OUTOFMEMORY when it cannot be made.
HRESULT BytesToVariant(const std::string& bytes, VARIANT* out);

}  // namespace sim::pimserver
