// The access handler: the device's contents, their stores, and Synchronize,
// which refreshes a store or carries out the updates of item objects.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "platform/Owners.h"
#include "sim/servers/pim/ServerObjects.h"

namespace sim::pimserver {

namespace {

// The device's PIM contents, as its description's capability of this name
// gives them (decimal); every content when it has none.
constexpr char kContentMaskCapability[] = "PimServer_ContentMask";

bool IsSingleContentBit(uint32_t bit) {
  for (const uint32_t known : PimStoreContentBits) {
    if (bit == known) return true;
  }
  return false;
}

}  // namespace

HRESULT AccessHandler::QueryInterface(const IID& interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(interfaceId == IID_IUnknown || interfaceId == IID_IVeskPIMAccessHandler)) return E_NOINTERFACE;
  *object = static_cast<IVeskPIMAccessHandler*>(this);
  AddRef();
  return S_OK;
}

HRESULT AccessHandler::ContentMask(uint32_t& mask) const {
  try {
    const DeviceDescription description = context_->device.Description();
    const std::string* value = description.Capability(kContentMaskCapability);
    mask = value == nullptr ? PimServerAllContents : static_cast<uint32_t>(std::stoul(*value)) & PimServerAllContents;
    return S_OK;
  } catch (uint32_t code) {
    return static_cast<HRESULT>(code);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT AccessHandler::AdmitContent(const char* operation, uint32_t contentBit) const {
  const HRESULT admitted = context_->Admit(operation);
  if (FAILED(admitted)) return admitted;
  uint32_t mask = 0;
  const HRESULT known = ContentMask(mask);
  if (FAILED(known)) return known;
  return IsSingleContentBit(contentBit) && (mask & contentBit) != 0 ? S_OK : E_INVALIDARG;
}

HRESULT AccessHandler::GetSupportedContent(uint32_t, uint32_t* mask) {
  if (mask == nullptr) return E_POINTER;
  *mask = 0;
  const HRESULT admitted = context_->Admit("GetSupportedContent");
  if (FAILED(admitted)) return admitted;
  return ContentMask(*mask);
}

HRESULT AccessHandler::OpenDataStore(uint32_t contentBit, uint32_t, IUnknown** store) {
  if (store == nullptr) return E_POINTER;
  *store = nullptr;
  const HRESULT admitted = AdmitContent("OpenDataStore", contentBit);
  if (FAILED(admitted)) return admitted;
  auto* made = new (std::nothrow) DataStore(context_, contentBit);
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT answer = made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(store));
  made->Release();
  return answer;
}

HRESULT AccessHandler::Synchronize(uint32_t contentBit, uint32_t, uint32_t, uint32_t adviseCookie, VARIANT* items) {
  const HRESULT admitted = AdmitContent("Synchronize", contentBit);
  if (FAILED(admitted)) return admitted;
  try {
    const PimStore store(context_->device, contentBit);
    const bool withItems = items != nullptr && items->vt == (VT_ARRAY | VT_UNKNOWN) && items->parray != nullptr &&
                           items->parray->rgsabound[0].cElements > 0;
    return withItems ? CarryOut(store, items->parray) : Refresh(store, adviseCookie);
  } catch (uint32_t code) {
    return static_cast<HRESULT>(code);
  }
}

HRESULT AccessHandler::Refresh(const PimStore& store, DWORD adviseCookie) {
  const PimStoreContents contents = store.Contents();
  const std::string storeKey = StoreKey(context_->device, store.ContentBit());
  for (uint32_t done = 1; done <= contents.items.size(); ++done) {
    const HRESULT answer = CallSink(storeKey, adviseCookie, [&](IVeskPIMDataStoreHandlerNotify* sink) {
      return sink->OnProgress(nullptr, done);
    });
    if (answer == static_cast<HRESULT>(0x80100020)) return answer;
  }
  return S_OK;
}

HRESULT AccessHandler::CarryOut(const PimStore& store, SAFEARRAY* items) {
  // The items of this store, in the array's order, each held while it is carried out.
  std::vector<platform::ComRef<PimItem>> changes;
  LONG lower = 0;
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(items, 1, &lower)) || FAILED(SafeArrayGetUBound(items, 1, &upper))) return E_INVALIDARG;
  for (LONG index = lower; index <= upper; ++index) {
    platform::ComRef<IUnknown> element;
    if (FAILED(SafeArrayGetElement(items, &index, element.Put())) || !element) return E_INVALIDARG;
    platform::ComRef<PimItem> item;
    if (FAILED(element->QueryInterface(IID_SimPimItem, reinterpret_cast<void**>(item.Put())))) return E_INVALIDARG;
    changes.push_back(std::move(item));
  }
  // Results are kept only once the store is written, so that an item never
  // tells of a change the phone does not hold.
  std::vector<std::pair<HRESULT, uint64_t>> results;
  // This connection's watchers take the change as their own, in the same step.
  std::lock_guard watchers(context_->watchersMutex);
  // A copy of the whole store is made only for a watcher that takes it.
  const bool watched = std::any_of(context_->watchers.begin(), context_->watchers.end(), [&](const ChangeWatcher* watcher) {
    return watcher->ContentBit() == store.ContentBit();
  });
  PimStoreContents written;
  store.Edit([&](PimStoreContents& contents) {
    results.clear();
    bool changed = false;
    for (const platform::ComRef<PimItem>& item : changes) {
      uint64_t newId = 0;
      HRESULT result = E_INVALIDARG;
      if (item->Context()->device.Folder() == context_->device.Folder() && item->ContentBit() == store.ContentBit()) {
        result = TakeItemFailure();
        if (SUCCEEDED(result)) result = item->Commit(store, contents, newId);
      }
      results.emplace_back(result, newId);
      changed = changed || SUCCEEDED(result);
    }
    if (watched) written = contents;
    return changed;
  });
  for (size_t i = 0; i < changes.size(); ++i) changes[i]->KeepResult(results[i].first, results[i].second);
  for (ChangeWatcher* watcher : context_->watchers) {
    if (watcher->ContentBit() == store.ContentBit()) watcher->Accept(written);
  }
  return S_OK;
}

}  // namespace sim::pimserver
