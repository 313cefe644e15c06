// The maker's smartphone PIM server: a COM server created by class id through
// its factory, one server object per device, an access handler that opens one
// store per content, and item objects whose updates Synchronize carries out.
// Slots not named here hold operations of the server that the system does not
// call; they keep their places so that the called slots stay where the peer
// has them, and answer E_NOTIMPL.
#pragma once

#include <cstdint>

#include "platform/Automation.h"
#include "platform/Com.h"

// {60F64813-321C-408F-8391-4B4C81E992C5}
inline constexpr CLSID CLSID_VeskServerFactory = {
    0x60F64813, 0x321C, 0x408F, {0x83, 0x91, 0x4B, 0x4C, 0x81, 0xE9, 0x92, 0xC5}};
// {BB508E5E-4BF5-491E-AEA7-C96109A67C1D}
inline constexpr IID IID_IVeskServerFactory = {
    0xBB508E5E, 0x4BF5, 0x491E, {0xAE, 0xA7, 0xC9, 0x61, 0x09, 0xA6, 0x7C, 0x1D}};
// {D9765202-9699-4B14-816C-2AB994DABE9B}
inline constexpr IID IID_IVeskServerSession = {
    0xD9765202, 0x9699, 0x4B14, {0x81, 0x6C, 0x2A, 0xB9, 0x94, 0xDA, 0xBE, 0x9B}};
// {9F672F83-9A2D-4E87-883A-993762AE9260}
inline constexpr IID IID_IVeskServerLink = {
    0x9F672F83, 0x9A2D, 0x4E87, {0x88, 0x3A, 0x99, 0x37, 0x62, 0xAE, 0x92, 0x60}};
// {0ADA15FF-C272-464D-BC04-17D6AA13E1D6}
inline constexpr IID IID_IVeskPIMAccessHandler = {
    0x0ADA15FF, 0xC272, 0x464D, {0xBC, 0x04, 0x17, 0xD6, 0xAA, 0x13, 0xE1, 0xD6}};
// {66B90A36-2225-4CFA-B92F-954879F0468B}
inline constexpr IID IID_IVeskPIMDataStoreHandler = {
    0x66B90A36, 0x2225, 0x4CFA, {0xB9, 0x2F, 0x95, 0x48, 0x79, 0xF0, 0x46, 0x8B}};
// {54F20E01-0FAD-4FB4-B7E4-45E3FCB1D9C9}
inline constexpr IID IID_IVeskPIMItem = {
    0x54F20E01, 0x0FAD, 0x4FB4, {0xB7, 0xE4, 0x45, 0xE3, 0xFC, 0xB1, 0xD9, 0xC9}};
// {B6AC80A0-1AC1-4100-9D26-3B925B428AB8}
inline constexpr IID IID_IVeskPIMDataStoreHandlerNotify = {
    0xB6AC80A0, 0x1AC1, 0x4100, {0x9D, 0x26, 0x3B, 0x92, 0x5B, 0x42, 0x8A, 0xB8}};

inline constexpr uint32_t PimServerServiceId = 6;

// PimServerContentMask: content type n is bit 1 << (n - 1).
inline constexpr uint32_t PimServerContacts = 1;
inline constexpr uint32_t PimServerCalendar = 2;
inline constexpr uint32_t PimServerNotes = 4;
inline constexpr uint32_t PimServerSms = 8;
inline constexpr uint32_t PimServerMms = 16;
inline constexpr uint32_t PimServerBookmarks = 32;
inline constexpr uint32_t PimServerAllContents = 63;

// PimOpenItemMode.
inline constexpr uint32_t PimOpenNewItem = 1;
inline constexpr uint32_t PimOpenExistingItem = 2;
inline constexpr uint32_t PimOpenNewFolder = 4;
inline constexpr uint32_t PimOpenExistingFolder = 8;

// PimItemOperation.
inline constexpr uint32_t PimItemAdd = 1;
inline constexpr uint32_t PimItemDelete = 2;
inline constexpr uint32_t PimItemReplace = 4;
inline constexpr uint32_t PimItemCreateFolder = 0x10000;
inline constexpr uint32_t PimItemDeleteFolder = 0x20000;

// The data kinds of Update.
inline constexpr uint32_t PimDataNone = 0;
inline constexpr uint32_t PimDataItemBytes = 5;
inline constexpr uint32_t PimDataMessageIntoFolder = 7;

// The message folders; "" names them all.
inline constexpr const char16_t* PimFolderInbox = u"Inbox";
inline constexpr const char16_t* PimFolderOutbox = u"Outbox";
inline constexpr const char16_t* PimFolderSent = u"Sent";
inline constexpr const char16_t* PimFolderDrafts = u"Drafts";

struct IVeskServerFactory : IUnknown {
  virtual HRESULT Reserved3() = 0;
  // Slot 4. The server without a device.
  virtual HRESULT CreateServer(uint32_t service, IUnknown** server) = 0;
  // Slot 5. The server of the device with this serial.
  virtual HRESULT CreateServerForDevice(uint32_t service, BSTR serial, IUnknown** server) = 0;

 protected:
  ~IVeskServerFactory() = default;
};

struct IVeskServerSession : IUnknown {
  // Slot 3.
  virtual HRESULT GetAccessObject(IUnknown** accessObject) = 0;
  virtual HRESULT Reserved4() = 0;
  // Slot 5. Ends the session; its objects answer failures afterwards.
  virtual HRESULT Close() = 0;

 protected:
  ~IVeskServerSession() = default;
};

// Held by the client for as long as it uses the server; it calls nothing.
struct IVeskServerLink : IUnknown {
 protected:
  ~IVeskServerLink() = default;
};

struct IVeskPIMAccessHandler : IUnknown {
  // Slot 3. The PimServerContentMask of the device.
  virtual HRESULT GetSupportedContent(uint32_t reserved, uint32_t* mask) = 0;
  // Slot 4. The store of one content bit.
  virtual HRESULT OpenDataStore(uint32_t contentBit, uint32_t reserved, IUnknown** store) = 0;
  // Slot 5. With a VT_ARRAY|VT_UNKNOWN of item objects, carries out their
  // updates in order; with anything else, refreshes the store, reporting
  // progress to the sink advised under `adviseCookie`.
  virtual HRESULT Synchronize(uint32_t contentBit, uint32_t reserved, uint32_t media, uint32_t adviseCookie,
                              VARIANT* items) = 0;

 protected:
  ~IVeskPIMAccessHandler() = default;
};

struct IVeskPIMDataStoreHandler : IUnknown {
  // Slot 3. The folder names, VT_ARRAY|VT_BSTR.
  virtual HRESULT GetFolders(uint32_t reserved, VARIANT* names) = 0;
  // Slot 4. The decimal ids of a folder's items (null or "" for all),
  // VT_ARRAY|VT_BSTR.
  virtual HRESULT GetItemIds(uint32_t kind, BSTR folder, VARIANT* ids) = 0;
  // Slot 5. A new or existing item or folder; `idOrPath` is the item's id, a
  // folder's path, or null.
  virtual HRESULT OpenItem(uint32_t mode, BSTR idOrPath, IUnknown** item) = 0;
  // Slot 6. The item's folder (in/out) and bytes (VT_ARRAY|VT_UI1).
  virtual HRESULT ReadItem(BSTR id, BSTR* folder, uint32_t* flags, VARIANT* bytes) = 0;

 protected:
  ~IVeskPIMDataStoreHandler() = default;
};

struct IVeskPIMItem : IUnknown {
  virtual HRESULT Reserved3() = 0;
  // Slot 4. The item's id, its own folder, flags and bytes.
  virtual HRESULT GetData(BSTR* id, BSTR* folder, uint32_t* flags, VARIANT* bytes) = 0;
  // Slot 5. Records an operation for the next Synchronize: a folder or path
  // (or null), the data kind and the data (VT_ARRAY|VT_UI1 or empty).
  virtual HRESULT Update(uint32_t operation, BSTR folderOrPath, uint32_t dataKind, VARIANT data) = 0;
  // Slot 6. Answers the item's result after Synchronize.
  virtual HRESULT GetCommitResult(uint32_t* detail, BSTR* text) = 0;

 protected:
  ~IVeskPIMItem() = default;
};

// The client's sink, advised at the store's connection point. Slot 3
// reports progress (an answer of 0x80100020 asks the server to stop); slots
// 4 to 7 report changes made elsewhere: 4 added, 5 changed, 6 deleted, each
// with the store and the item, 7 a folder change with the store, the item
// and the folder.
struct IVeskPIMDataStoreHandlerNotify : IUnknown {
  virtual HRESULT OnProgress(IUnknown* store, uint32_t value) = 0;
  virtual HRESULT OnItemAdded(IUnknown* store, IUnknown* item, uint32_t value) = 0;
  virtual HRESULT OnItemChanged(IUnknown* store, IUnknown* item, uint32_t value) = 0;
  virtual HRESULT OnItemDeleted(IUnknown* store, IUnknown* item, uint32_t value) = 0;
  virtual HRESULT OnFolderChanged(IUnknown* store, IUnknown* item, IUnknown* folder, uint32_t value) = 0;

 protected:
  ~IVeskPIMDataStoreHandlerNotify() = default;
};
