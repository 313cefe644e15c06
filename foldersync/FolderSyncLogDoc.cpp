/*
 * Builds the transfer-log document that holds a synchronisation's new state, finding listings and
 * files by hash lookup instead of a walk. AddFolder and AddFile both go through
 * FindOrAddFolderListing, which needs the parent element that CreateSkeleton puts in place;
 * AddFile then updates or appends the file under that listing. The indexes fill on first use and
 * are extended with each listing and file appended here, so they and the document have to change
 * together.
 */
#include "foldersync/FolderSyncLogDoc.h"

#include <string>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "foldersync/SyncTree.h"
#include "platform/Text.h"

using foldersync::TextOf;

namespace {

// The path has to match the element names CreateSkeleton writes, or no new listing finds its
// parent.
constexpr char16_t kListingsPath[] = u"/transfer-log/folder-listings";

std::u16string ListingKey(std::u16string_view location, std::u16string_view name) {
  // Neither part holds a zero, so the pair cannot collide.
  return transfer::FoldedKey(location) + u'\0' + transfer::FoldedKey(name);
}

// The listing's address in four fixed units, then the name: no two pairs
// share a key.
std::u16string FileIndexKey(IXMLDOMNode* listing, std::u16string_view name) {
  // The lowest part goes first: 0x0000123456789ABC gives 9ABC, 5678, 1234, 0000. An address
  // identifies a listing only while its node lives, which the reference in listings_ ensures for
  // those FindOrAddFolderListing hands out.
  const auto bits = reinterpret_cast<uintptr_t>(listing);
  std::u16string key;
  key.reserve(4 + name.size());
  for (int part = 0; part < 4; ++part) key.push_back(static_cast<char16_t>((bits >> (16 * part)) & 0xFFFF));
  key += name;
  return key;
}

bool IsFileElement(CXMLParser& document, IXMLDOMNode* node) {
  BSTR name = nullptr;
  if (document.GetNodeName(&name, node) != ResultOk) return false;
  const platform::BstrOwner owned(name);
  return TextOf(name) == u"file";
}

}  // namespace

// When CheckDocument succeeds, the call leaves both the document and its indexes as they are.
uint32_t CFolderSyncLogDoc::CreateSkeleton() {
  return core::Guarded([&] {
    if (CheckDocument() == ResultOk) return;
    // The indexes refer to nodes of the former document; left filled, they would hand out elements
    // that are not in the new one.
    listingsIndexed_ = false;
    listings_.clear();
    listingsWithFileIndex_.clear();
    files_.clear();
    core::ThrowIfFailed(CreateDocument());
    core::ThrowIfFailed(AddXmlDeclaration());
    const transfer::NodeRef root(CreateElement(u"transfer-log"));
    core::ThrowIfFailed(AppendToDocument(root.get()));
    const transfer::NodeRef details(CreateElement(u"transfer-details"));
    core::ThrowIfFailed(AppendChild(nullptr, root.get(), details.get()));
    const transfer::NodeRef listings(CreateElement(u"folder-listings"));
    core::ThrowIfFailed(AppendChild(nullptr, root.get(), listings.get()));
  });
}

// The first listing of each key in document order, as a walk would find it.
void CFolderSyncLogDoc::IndexListings() {
  // One completed walk is enough, since FindOrAddFolderListing itself enters what it appends.
  if (listingsIndexed_) return;
  IXMLDOMNodeList* list = SelectNodes(transfer::kFolderListingPath);
  while (IXMLDOMNode* next = NextNode(list)) {
    transfer::NodeRef listing(next);
    const auto location = transfer::AttributeText(*this, listing.get(), u"folder-location");
    const auto name = transfer::AttributeText(*this, listing.get(), u"folder-name");
    // A listing that lacks either attribute gets no key and is never found. When the key is taken,
    // try_emplace does not move from its argument, so a later duplicate stays in the document and
    // its reference is released at the end of the turn.
    if (location && name) listings_.try_emplace(ListingKey(*location, *name), std::move(listing));
  }
  ReleaseList(&list);
  listingsIndexed_ = true;
}

void CFolderSyncLogDoc::IndexFiles(IXMLDOMNode* listing) {
  // Marked before the walk, so a listing is walked once at most; AddFile has to enter the files it
  // appends later.
  if (!listingsWithFileIndex_.insert(listing).second) return;
  IXMLDOMNodeList* children = GetChildNodes(listing);
  while (IXMLDOMNode* child = NextNode(children)) {
    transfer::NodeRef file(child);
    if (!IsFileElement(*this, file.get())) continue;
    const auto name = transfer::AttributeText(*this, file.get(), u"source-name");
    if (name) files_.try_emplace(FileIndexKey(listing, *name), std::move(file));
  }
  ReleaseList(&children);
}

uint32_t CFolderSyncLogDoc::FindOrAddFolderListing(const char16_t* location, const char16_t* name,
                                                   IXMLDOMNode** out) {
  // A null name counts as empty, in the key and in the attribute alike, but a null location is
  // refused.
  if (location == nullptr || out == nullptr) return ErrorBadArgument;
  return core::Guarded([&] {
    *out = nullptr;
    IndexListings();
    const std::u16string key = ListingKey(TextOf(location), TextOf(name));
    auto found = listings_.find(key);
    if (found == listings_.end()) {
      const transfer::NodeRef parent(FindNodeByAttribute(kListingsPath, nullptr, nullptr));
      if (!parent) throw uint32_t{ErrorUnexpected};
      transfer::NodeRef created(CreateElement(u"folder-listing"));
      if (!created) throw uint32_t{ErrorUnexpected};
      // Both attributes are set before the append, so a failure here leaves no half-described
      // listing in the document.
      core::ThrowIfFailed(SetAttribute(created.get(), u"folder-location", location));
      core::ThrowIfFailed(SetAttribute(created.get(), u"folder-name", name == nullptr ? u"" : name));
      core::ThrowIfFailed(AppendChild(nullptr, parent.get(), created.get()));
      // A listing made here has no files yet, so marking it as indexed spares FindFile a walk.
      listingsWithFileIndex_.insert(created.get());
      found = listings_.emplace(key, std::move(created)).first;
    }
    found->second.get()->AddRef();
    *out = found->second.get();
  });
}

uint32_t CFolderSyncLogDoc::FindFile(IXMLDOMNode* listing, const char16_t* name, IXMLDOMNode** out) {
  if (listing == nullptr || name == nullptr || out == nullptr) return ErrorBadArgument;
  return core::Guarded([&] {
    *out = nullptr;
    IndexFiles(listing);
    const auto found = files_.find(FileIndexKey(listing, TextOf(name)));
    if (found == files_.end()) return ErrorNotFound;
    found->second.get()->AddRef();
    *out = found->second.get();
    return ResultOk;
  });
}

// Adding a file twice leaves one element with the size and time of the last call, because a name
// found under the listing is updated, not appended.
uint32_t CFolderSyncLogDoc::AddFile(const SYNC_FILE_INFO* file) {
  if (file == nullptr) return ErrorBadPointer;
  if (file->parent == nullptr) return ErrorBadArgument;
  return core::Guarded([&] {
    IXMLDOMNode* listingNode = nullptr;
    core::ThrowIfFailed(FindOrAddFolderListing(file->parent->location == nullptr ? u"" : file->parent->location,
                                               file->parent->name, &listingNode));
    const transfer::NodeRef listing(listingNode);
    const char16_t* name = file->name == nullptr ? u"" : file->name;
    IXMLDOMNode* existing = nullptr;
    transfer::NodeRef element;
    if (FindFile(listing.get(), name, &existing) == ResultOk) {
      element = transfer::NodeRef(existing);
    } else {
      element = transfer::NodeRef(CreateElement(u"file"));
      if (!element) throw uint32_t{ErrorUnexpected};
      core::ThrowIfFailed(AppendChild(nullptr, listing.get(), element.get()));
      // Two NodeRefs hold the element from here on, the local one and the index's, and each
      // releases once, so a second reference is needed.
      element.get()->AddRef();
      files_.emplace(FileIndexKey(listing.get(), TextOf(name)), transfer::NodeRef(element.get()));
    }
    core::ThrowIfFailed(SetAttribute(element.get(), u"source-name", name));
    // Written as signed, as ParseSize64 in LogSyncItem.cpp reads it: 0xFFFFFFFFFFFFFFFF becomes
    // "-1" and casts back to the same value.
    const std::u16string size = platform::Utf8ToUtf16(std::to_string(static_cast<int64_t>(file->fileSize)));
    core::ThrowIfFailed(SetAttribute(element.get(), u"size", size.c_str()));
    core::ThrowIfFailed(SetAttribute(element.get(), u"modified", transfer::ModifiedText(file->modified).c_str()));
  });
}

uint32_t CFolderSyncLogDoc::AddFolder(const SYNC_FOLDER_INFO* folder) {
  if (folder == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    IXMLDOMNode* listing = nullptr;
    core::ThrowIfFailed(
        FindOrAddFolderListing(folder->location == nullptr ? u"" : folder->location, folder->name, &listing));
    // The listing alone records the folder, even one without files; the reference is taken over
    // just to be released.
    transfer::NodeRef released(listing);
  });
}
