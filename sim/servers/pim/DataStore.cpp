// The store of one content: folders, ids, items opened and read, and the
// connection point at which the client advises its sink.
#include <charconv>
#include <cstring>
#include <new>

#include "platform/Owners.h"
#include "sim/phone/PhonePath.h"
#include "sim/servers/pim/ServerObjects.h"

namespace sim::pimserver {

namespace {

// The length comes from the BSTR and not from a terminator, so zero characters inside the text are
// kept. A null BSTR counts as empty text.
std::u16string TextOf(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)); }

// A VT_ARRAY|VT_BSTR variant of `texts`.
HRESULT TextsToVariant(const std::vector<std::u16string>& texts, VARIANT* out) {
  // The owner frees the half-filled array on an early return; `out` is written only when every
  // text is in place.
  platform::SafeArrayOwner array(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size())));
  if (!array) return E_OUTOFMEMORY;
  for (LONG index = 0; index < static_cast<LONG>(texts.size()); ++index) {
    platform::BstrOwner text(SysAllocStringLen(texts[index].data(), static_cast<UINT>(texts[index].size())));
    if (!text) return E_OUTOFMEMORY;
    // SafeArrayPutElement stores its own copy of a BSTR, so `text` still frees the one made here.
    const HRESULT put = SafeArrayPutElement(array.get(), &index, text.get());
    if (FAILED(put)) return put;
  }
  out->vt = VT_ARRAY | VT_BSTR;
  out->parray = array.release();
  return S_OK;
}

// An empty folder name stands for no restriction and matches items of every folder.
bool InFolder(const PimStoredItem& item, const std::u16string& folder) {
  return folder.empty() || SameNameNoCase(item.folder, folder);
}

}  // namespace

std::u16string IdText(uint64_t id) {
  const std::string digits = std::to_string(id);
  return std::u16string(digits.begin(), digits.end());
}

// Answers 0 for whatever is not a decimal number: null, empty text, a sign, a blank or a letter,
// as in "12a". Callers therefore take 0 as "no such id". Leading zeros are accepted, so "007" is
// 7.
uint64_t ParseId(const OLECHAR* text) {
  if (text == nullptr) return 0;
  std::string digits;
  for (const OLECHAR* at = text; *at != 0; ++at) {
    // The largest 64-bit number, 18446744073709551615, has 20 digits, so a 21st is refused here.
    // Twenty digits can still be too large, as twenty nines are; from_chars reports that below and
    // the answer is 0.
    if (*at < u'0' || *at > u'9' || digits.size() >= 20) return 0;
    digits.push_back(static_cast<char>(*at));
  }
  uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  return error == std::errc() && end == digits.data() + digits.size() ? id : 0;
}

// No value means a variant of the wrong type or an array that cannot be read; an empty string is a
// valid answer. Update relies on the difference to refuse the first and keep the second.
std::optional<std::string> BytesOfVariant(const VARIANT& data) {
  if (data.vt != (VT_ARRAY | VT_UI1)) return std::nullopt;
  // A byte array without an array is an item without bytes (a note of no text).
  if (data.parray == nullptr) return std::string();
  void* elements = nullptr;
  if (FAILED(SafeArrayAccessData(data.parray, &elements))) return std::nullopt;
  std::string bytes(static_cast<const char*>(elements), data.parray->rgsabound[0].cElements);
  SafeArrayUnaccessData(data.parray);
  return bytes;
}

HRESULT BytesToVariant(const std::string& bytes, VARIANT* out) {
  platform::SafeArrayOwner array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size())));
  if (!array) return E_OUTOFMEMORY;
  void* elements = nullptr;
  if (FAILED(SafeArrayAccessData(array.get(), &elements))) return E_UNEXPECTED;
  // An empty array is still made and handed out, but there is nothing to copy into it.
  if (!bytes.empty()) std::memcpy(elements, bytes.data(), bytes.size());
  SafeArrayUnaccessData(array.get());
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = array.release();
  return S_OK;
}

// store_ is built from the member context_, since the parameter of nearly the same name has been
// moved from by then. This needs context_ to be declared before store_.
DataStore::DataStore(std::shared_ptr<ServerContext> context, uint32_t contentBit)
    : life_("Store"), context_(std::move(context)), store_(context_->device, contentBit) {}

DataStore::~DataStore() {
  // The watcher goes first: its destructor joins the thread, which uses this object through an
  // uncounted pointer and may be calling the sinks that are forgotten next.
  watcher_.reset();
  ForgetSinks(this);
}

HRESULT DataStore::QueryInterface(const IID& interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Each interface has its own base within the object, hence the casts. IUnknown is answered
  // through the same base every time, as COM compares objects by that pointer.
  if (interfaceId == IID_IUnknown || interfaceId == IID_IVeskPIMDataStoreHandler) {
    *object = static_cast<IVeskPIMDataStoreHandler*>(this);
  } else if (interfaceId == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer*>(this);
  } else if (interfaceId == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT DataStore::GetFolders(uint32_t, VARIANT* names) {
  if (names == nullptr) return E_POINTER;
  VariantInit(names);
  const HRESULT admitted = context_->Admit("GetFolders");
  if (FAILED(admitted)) return admitted;
  try {
    return TextsToVariant(store_.Folders(), names);
  } catch (uint32_t code) {
    return static_cast<HRESULT>(code);
  }
}

HRESULT DataStore::GetItemIds(uint32_t, BSTR folder, VARIANT* ids) {
  if (ids == nullptr) return E_POINTER;
  // The variant is set empty before admission is asked, so a refused caller can clear it without
  // harm. What it held before is not freed.
  VariantInit(ids);
  const HRESULT admitted = context_->Admit("GetItemIds");
  if (FAILED(admitted)) return admitted;
  try {
    const std::u16string wanted = TextOf(folder);
    std::vector<std::u16string> texts;
    for (const PimStoredItem& item : store_.Contents().items) {
      if (InFolder(item, wanted)) texts.push_back(IdText(item.id));
    }
    return TextsToVariant(texts, ids);
  } catch (uint32_t code) {
    return static_cast<HRESULT>(code);
  }
}

// Existing items and folders must be in the store now, while new ones are taken unchecked, since
// folder names are judged when the update is committed. An existing item may also vanish after
// this, so Commit looks it up again.
HRESULT DataStore::OpenItem(uint32_t mode, BSTR idOrPath, IUnknown** item) {
  if (item == nullptr) return E_POINTER;
  *item = nullptr;
  const HRESULT admitted = context_->Admit("OpenItem");
  if (FAILED(admitted)) return admitted;
  try {
    ItemKind kind{};
    uint64_t id = 0;
    const std::u16string path = TextOf(idOrPath);
    switch (mode) {
      case PimOpenNewItem:
        kind = ItemKind::NewItem;
        break;
      case PimOpenExistingItem:
        kind = ItemKind::ExistingItem;
        id = ParseId(idOrPath);
        if (id == 0 || !store_.Find(id)) return ServerNotFound;
        break;
      case PimOpenNewFolder:
        kind = ItemKind::NewFolder;
        break;
      case PimOpenExistingFolder:
        kind = ItemKind::ExistingFolder;
        if (!store_.HasFolder(path)) return ServerNotFound;
        break;
      default:
        return E_INVALIDARG;
    }
    auto* made = new (std::nothrow) PimItem(context_, store_.ContentBit(), kind, id, path);
    if (made == nullptr) return E_OUTOFMEMORY;
    // QueryInterface takes the caller's reference and Release gives back the one from creation, so
    // a failed query leaves no item behind.
    const HRESULT answer = made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(item));
    made->Release();
    return answer;
  } catch (uint32_t code) {
    return static_cast<HRESULT>(code);
  }
}

// `folder` is both input and output: a name given there must match the item's folder, a null or
// empty one matches any, and on success it is replaced by the item's own. On failure the caller's
// string stays as it was.
HRESULT DataStore::ReadItem(BSTR id, BSTR* folder, uint32_t* flags, VARIANT* bytes) {
  if (folder == nullptr || flags == nullptr || bytes == nullptr) return E_POINTER;
  *flags = 0;
  VariantInit(bytes);
  const HRESULT admitted = context_->Admit("ReadItem");
  if (FAILED(admitted)) return admitted;
  try {
    const uint64_t wanted = ParseId(id);
    const std::optional<PimStoredItem> found = wanted == 0 ? std::nullopt : store_.Find(wanted);
    // A folder named in the call must be the item's own.
    if (!found || !InFolder(*found, TextOf(*folder))) return ServerNotFound;
    platform::BstrOwner ownFolder(SysAllocStringLen(found->folder.data(), static_cast<UINT>(found->folder.size())));
    if (!ownFolder) return E_OUTOFMEMORY;
    // Both results are made before the caller's string is freed, so running out of memory costs
    // the caller nothing. The flags then add 1 for read and 2 for queued, so an item that is both
    // gives 3.
    const HRESULT made = BytesToVariant(found->bytes, bytes);
    if (FAILED(made)) return made;
    SysFreeString(*folder);
    *folder = ownFolder.release();
    *flags = (found->read ? 1u : 0u) | (found->queued ? 2u : 0u);
    return S_OK;
  } catch (uint32_t code) {
    return static_cast<HRESULT>(code);
  }
}

HRESULT DataStore::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points != nullptr) *points = nullptr;
  return E_NOTIMPL;
}

HRESULT DataStore::FindConnectionPoint(REFIID interfaceId, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  // The store is its own connection point and offers just this one sink interface; the reference
  // taken below counts on the store itself.
  if (!(interfaceId == IID_IVeskPIMDataStoreHandlerNotify)) return CONNECT_E_NOCONNECTION;
  *point = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

HRESULT DataStore::GetConnectionInterface(IID* interfaceId) {
  if (interfaceId == nullptr) return E_POINTER;
  *interfaceId = IID_IVeskPIMDataStoreHandlerNotify;
  return S_OK;
}

HRESULT DataStore::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = static_cast<IConnectionPointContainer*>(this);
  AddRef();
  return S_OK;
}

// The sink is entered under the store's key, the same key Refresh uses with the cookie to report
// progress. The watcher starts only after that, so its first news already has a listener.
HRESULT DataStore::Advise(IUnknown* sink, DWORD* cookie) {
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  *cookie = 0;
  platform::ComRef<IVeskPIMDataStoreHandlerNotify> notify;
  if (FAILED(sink->QueryInterface(IID_IVeskPIMDataStoreHandlerNotify, reinterpret_cast<void**>(notify.Put())))) {
    return E_NOINTERFACE;
  }
  *cookie = AdviseSink(this, StoreKey(context_->device, store_.ContentBit()), notify.Get());
  // Only the first sink starts a watcher, and later ones share it. The lock keeps two clients
  // advising at once from starting two threads.
  std::lock_guard lock(watcherMutex_);
  if (!watcher_) {
    watcher_ = std::make_unique<ChangeWatcher>(context_, store_.ContentBit(),
                                               static_cast<IVeskPIMDataStoreHandler*>(this));
  }
  return S_OK;
}

// The watcher is left alone here even when the last sink goes; its thread runs until the store
// object is destroyed.
HRESULT DataStore::Unadvise(DWORD cookie) { return UnadviseSink(this, cookie); }

HRESULT DataStore::EnumConnections(IEnumConnections** connections) {
  if (connections != nullptr) *connections = nullptr;
  return E_NOTIMPL;
}

}  // namespace sim::pimserver
