// An item object: what it was opened for, the update it records, and that
// update carried out by Synchronize.
#include <algorithm>

#include "platform/Owners.h"
#include "sim/phone/PhonePath.h"
#include "sim/servers/pim/ServerObjects.h"

namespace sim::pimserver {

namespace {

// Ties each operation to the one kind of object it makes sense for; an unknown operation fits
// none. Commit builds on this when it treats all but add, replace and delete as folder changes.
bool FitsKind(ItemKind kind, uint32_t operation) {
  switch (operation) {
    case PimItemAdd: return kind == ItemKind::NewItem;
    case PimItemDelete:
    case PimItemReplace: return kind == ItemKind::ExistingItem;
    case PimItemCreateFolder: return kind == ItemKind::NewFolder;
    case PimItemDeleteFolder: return kind == ItemKind::ExistingFolder;
    default: return false;
  }
}

HRESULT CopyText(const std::u16string& text, BSTR* out) {
  // A null `out` means that the caller does not want the text, which is a success.
  if (out == nullptr) return S_OK;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

PimItem::PimItem(std::shared_ptr<ServerContext> context, uint32_t contentBit, ItemKind kind, uint64_t id,
                 std::u16string folderName)
    : life_("Item"), context_(std::move(context)), contentBit_(contentBit), kind_(kind), id_(id),
      folderName_(std::move(folderName)) {}

HRESULT PimItem::QueryInterface(const IID& interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(interfaceId == IID_IUnknown || interfaceId == IID_IVeskPIMItem || interfaceId == IID_SimPimItem)) {
    return E_NOINTERFACE;
  }
  // This answer points to the PimItem itself and not to an interface, so it must be read back as a
  // PimItem, as CarryOut does to reach Commit and KeepResult.
  if (interfaceId == IID_SimPimItem) {
    *object = this;
  } else {
    *object = static_cast<IVeskPIMItem*>(this);
  }
  AddRef();
  return S_OK;
}

// Folder objects answer their name alone, without asking the store. Items are read from the store
// at each call, so the caller sees the present state, and ServerNotFound once the item is gone.
HRESULT PimItem::GetData(BSTR* id, BSTR* folder, uint32_t* flags, VARIANT* bytes) {
  if (id != nullptr) *id = nullptr;
  if (folder != nullptr) *folder = nullptr;
  if (flags != nullptr) *flags = 0;
  if (bytes != nullptr) VariantInit(bytes);
  const HRESULT admitted = context_->Admit("GetData");
  if (FAILED(admitted)) return admitted;
  uint64_t itemId = 0;
  {
    // id_ is copied under the lock because KeepResult sets it when an added item is carried out,
    // perhaps on another thread.
    std::lock_guard lock(mutex_);
    itemId = id_;
  }
  try {
    if (kind_ == ItemKind::NewFolder || kind_ == ItemKind::ExistingFolder) {
      return CopyText(folderName_, folder);
    }
    // A new item before it is carried out has no id and nothing stored.
    if (itemId == 0) return S_OK;
    const std::optional<PimStoredItem> stored = PimStore(context_->device, contentBit_).Find(itemId);
    if (!stored) return ServerNotFound;
    platform::BstrOwner idText;
    if (id != nullptr) {
      const HRESULT copied = CopyText(IdText(itemId), id);
      if (FAILED(copied)) return copied;
      idText.reset(*id);
    }
    platform::BstrOwner folderText;
    if (folder != nullptr) {
      const HRESULT copied = CopyText(stored->folder, folder);
      if (FAILED(copied)) return copied;
      folderText.reset(*folder);
    }
    if (bytes != nullptr) {
      const HRESULT made = BytesToVariant(stored->bytes, bytes);
      if (FAILED(made)) return made;
    }
    if (flags != nullptr) *flags = (stored->read ? 1u : 0u) | (stored->queued ? 2u : 0u);
    idText.release();
    folderText.release();
    return S_OK;
  } catch (uint32_t code) {
    if (id != nullptr) *id = nullptr;
    if (folder != nullptr) *folder = nullptr;
    return static_cast<HRESULT>(code);
  }
}

// Only records the change; the store is written when Synchronize carries the item out. A second
// Update before that replaces the first.
HRESULT PimItem::Update(uint32_t operation, BSTR folderOrPath, uint32_t dataKind, VARIANT data) {
  const HRESULT admitted = context_->Admit("Update");
  if (FAILED(admitted)) return admitted;
  if (!FitsKind(kind_, operation)) return E_INVALIDARG;
  PendingUpdate update;
  update.operation = operation;
  // An empty folder name counts as none, so the update then falls back to the default folder or
  // leaves the item where it is.
  if (folderOrPath != nullptr && SysStringLen(folderOrPath) > 0) {
    update.folder.emplace(folderOrPath, SysStringLen(folderOrPath));
  }
  update.dataKind = dataKind;
  if (data.vt != VT_EMPTY) {
    update.data = BytesOfVariant(data);
    if (!update.data) return E_INVALIDARG;
  }
  const bool needsData = dataKind == PimDataItemBytes || dataKind == PimDataMessageIntoFolder;
  // Bytes must be present exactly when the data kind calls for them. A replace is exempt, because
  // there missing bytes have a meaning of their own: mark the item as read.
  if (needsData != update.data.has_value() && operation != PimItemReplace) return E_INVALIDARG;
  if (dataKind == PimDataMessageIntoFolder && !update.folder) return E_INVALIDARG;
  // Everything has been checked by now, so a refused update leaves the earlier one and its result
  // in place.
  std::lock_guard lock(mutex_);
  pending_ = std::move(update);
  result_ = ServerNotCommitted;
  return S_OK;
}

HRESULT PimItem::GetCommitResult(uint32_t* detail, BSTR* text) {
  if (detail != nullptr) *detail = 0;
  if (text != nullptr) *text = nullptr;
  std::lock_guard lock(mutex_);
  // The text is the item's id, which for an added item is the one KeepResult stored; it stays null
  // while there is none.
  if (text != nullptr && id_ != 0 && FAILED(CopyText(IdText(id_), text))) return E_OUTOFMEMORY;
  return result_;
}

void PimItem::KeepResult(HRESULT result, uint64_t newId) {
  std::lock_guard lock(mutex_);
  result_ = result;
  // A failed update stays pending, so a later Synchronize tries it again; a successful one is
  // dropped so that it is not done twice. Only an add brings a new id, and 0 leaves the present
  // one.
  if (SUCCEEDED(result)) {
    pending_.reset();
    if (newId != 0) id_ = newId;
  }
}

// Runs inside the store's edit and alters `contents` and newId but not the item, which learns the
// outcome through KeepResult after the write. Items carried out together share `contents`, so a
// folder created by one can be used by the next.
HRESULT PimItem::Commit(const PimStore& store, PimStoreContents& contents, uint64_t& newId) const {
  std::lock_guard lock(mutex_);
  // An item without a pending update counts as done, so passing it to Synchronize again is
  // harmless.
  if (!pending_) return S_OK;
  const PendingUpdate& update = *pending_;
  switch (update.operation) {
    case PimItemAdd: {
      const std::u16string folder = update.folder.value_or(store.DefaultFolder());
      // Only message and bookmark stores have their folder names checked; elsewhere the name is
      // taken as given.
      if ((store.IsMessageStore() || store.IsBookmarkStore()) && !store.HasFolder(folder, contents)) return ServerNotFound;
      newId = contents.Add(folder, *update.data, true);
      // A message put into the outbox waits there to be sent; this phone
      // has no network, so it waits for good.
      if (update.dataKind == PimDataMessageIntoFolder && SameNameNoCase(folder, PimFolderOutbox)) {
        contents.Find(newId)->queued = true;
      }
      return S_OK;
    }
    case PimItemReplace: {
      PimStoredItem* item = contents.Find(id_);
      if (item == nullptr) return ServerNotFound;
      // New bytes leave the read mark alone; without bytes the item is marked as read. A folder in
      // the update moves the item in either case.
      if (update.data) {
        item->bytes = *update.data;
      } else {
        item->read = true;
      }
      if (update.folder) {
        if (!store.HasFolder(*update.folder, contents)) return ServerNotFound;
        item->folder = *update.folder;
      }
      return S_OK;
    }
    case PimItemDelete:
      return contents.Erase(id_) ? S_OK : ServerNotFound;
    default:
      return CommitFolderChange(store, contents);
  }
}

// Commit calls this with mutex_ held and pending_ set, so it neither locks nor checks again.
HRESULT PimItem::CommitFolderChange(const PimStore& store, PimStoreContents& contents) const {
  if (!store.IsMessageStore() && !store.IsBookmarkStore()) return E_NOTIMPL;
  // A new folder may be opened without its name and named by its update.
  const std::u16string name = folderName_.empty() ? pending_->folder.value_or(u"") : folderName_;
  if (name.empty()) return E_INVALIDARG;
  // Case is ignored, so creating "work" beside "Work" answers ServerAlreadyExists.
  auto own = std::find_if(contents.ownFolders.begin(), contents.ownFolders.end(),
                          [&](const std::u16string& kept) { return SameNameNoCase(kept, name); });
  if (pending_->operation == PimItemCreateFolder) {
    if (store.IsFixedFolder(name) || own != contents.ownFolders.end()) return ServerAlreadyExists;
    contents.ownFolders.push_back(name);
    return S_OK;
  }
  // Asked before the search result is used, because a fixed folder need not be among ownFolders
  // and would otherwise be reported as not found.
  if (store.IsFixedFolder(name)) return ServerAccessDenied;
  if (own == contents.ownFolders.end()) return ServerNotFound;
  contents.ownFolders.erase(own);
  // The folder's items go with it, so none is left in a folder that no longer exists. Only items
  // with exactly this folder name, case aside, are removed; other folders in the list stay.
  contents.EraseIf([&](const PimStoredItem& item) { return SameNameNoCase(item.folder, name); });
  return S_OK;
}

}  // namespace sim::pimserver
