/*
 * Keeps a phone's bookmark list in one XML file and answers bookmark messages from it. Read, Add
 * and Delete go through Use, where a pending fault may answer in their place and where a code
 * thrown by the store comes back as the status. Clear, SetLimit and AnswerNext go through Edit,
 * which is not counted as a message and lets such a code out to the caller. Both paths end in
 * CachedStore, which calls Parse and Serialize here and writes the whole file again for a change
 * that is kept.
 */
#include "sim/phone/BookmarkListStore.h"

#include <pugixml.hpp>

#include <algorithm>

#include "platform/Text.h"
#include "sim/phone/CachedStore.h"
#include "sim/phone/Faults.h"
#include "sim/phone/StoreFile.h"
#include "sim/phone/StoreValues.h"

namespace sim {

namespace {

constexpr uint32_t kDefaultLimit = 100;
// Ids are 16 bits wide, and 0xFFFF is not given out.
constexpr uint32_t kLastId = 0xFFFE;

}  // namespace

struct BookmarkListStore::Contents {
  uint32_t limit = kDefaultLimit;
  // Wider than an id so that it can pass kLastId: after id 0xFFFE is given it holds 0xFFFF, and
  // Add refuses from then on instead of wrapping.
  uint32_t nextId = 1;
  // CachedStore::AnswerMessage reaches this by name, so the member has to be called `fault`.
  AnswerFault fault;
  std::vector<ListBookmark> bookmarks;
};

namespace {

using Contents = BookmarkListStore::Contents;

uint32_t FileNumber(const pugi::xml_attribute& attribute, uint32_t most = UINT32_MAX) {
  return StoreNumber(attribute, BookmarkStatusStoreFailed, most);
}

struct BookmarkListFormat {
  using Contents = BookmarkListStore::Contents;
  static constexpr uint32_t kStoreFailure = BookmarkStatusStoreFailed;
  static Contents Missing() { return {}; }
  static Contents Parse(std::string_view bytes);
  static std::string Serialize(const Contents& contents);
};
using BookmarkLists = CachedStore<BookmarkListFormat>;

Contents BookmarkListFormat::Parse(std::string_view bytes) {
  pugi::xml_document document;
  // Only a missing file counts as an empty list; a file that is there but holds no readable list
  // fails the message.
  if (!document.load_buffer(bytes.data(), bytes.size())) throw uint32_t{BookmarkStatusStoreFailed};
  const pugi::xml_node list = document.child("bookmarks");
  if (!list) throw uint32_t{BookmarkStatusStoreFailed};
  Contents contents;
  // A file without these attributes gets the values of a new list: a limit of 100 and ids from 1.
  contents.limit = list.attribute("limit").as_uint(kDefaultLimit);
  contents.nextId = list.attribute("next-id").as_uint(1);
  contents.fault = ReadAnswerFault(list, BookmarkStatusStoreFailed);
  for (const pugi::xml_node node : list.children("bookmark")) {
    // The bounds given to FileNumber are those of the narrower fields the numbers are cast to.
    contents.bookmarks.push_back({static_cast<uint16_t>(FileNumber(node.attribute("id"), kLastId)),
                                  static_cast<uint8_t>(FileNumber(node.attribute("byte"), 0xFF)),
                                  static_cast<uint8_t>(FileNumber(node.attribute("flag"), 0xFF)),
                                  platform::Utf8ToUtf16(node.attribute("name").as_string()),
                                  platform::Utf8ToUtf16(node.attribute("url").as_string())});
  }
  return contents;
}

std::string BookmarkListFormat::Serialize(const Contents& contents) {
  pugi::xml_document document;
  pugi::xml_node list = document.append_child("bookmarks");
  list.append_attribute("limit") = contents.limit;
  list.append_attribute("next-id") = contents.nextId;
  WriteAnswerFault(list, contents.fault);
  // The elements' order is the list's order, which Read counts its index in.
  for (const ListBookmark& bookmark : contents.bookmarks) {
    pugi::xml_node node = list.append_child("bookmark");
    node.append_attribute("id") = bookmark.id;
    node.append_attribute("byte") = bookmark.byte;
    node.append_attribute("flag") = bookmark.flag;
    node.append_attribute("name") = platform::Utf16ToUtf8(bookmark.name).c_str();
    node.append_attribute("url") = platform::Utf16ToUtf8(bookmark.url).c_str();
  }
  return DocumentText(document);
}

}  // namespace

template <bool kChanges, class Answer>
uint32_t BookmarkListStore::Use(Answer&& answer) const {
  // Only 0 keeps a change; with any other status the contents that `answer` touched are dropped.
  return BookmarkLists::AnswerMessage<kChanges>(device_.World(), *file_, answer,
                                                [](uint32_t status) { return status == 0; });
}

template <class Change>
void BookmarkListStore::Edit(Change&& change) const {
  WorldLock lock(device_.World());
  BookmarkLists::Update(lock, *file_, [&](Contents& contents) {
    change(contents);
    return true;
  });
}

uint32_t BookmarkListStore::Read(uint32_t index, ListBookmark& bookmark) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    if (index >= contents.bookmarks.size()) return BookmarkStatusNoEntry;
    bookmark = contents.bookmarks[index];
    return 0;
  });
}

uint32_t BookmarkListStore::Add(const ListBookmark& bookmark, uint16_t& added) {
  const bool storageFull = device_.SharedDescription()->faults.storageFull;
  return Use<true>([&](Contents& contents) -> uint32_t {
    // The limit and the ids run out separately: once id 0xFFFE is given, even an emptied list
    // answers BookmarkStatusFull.
    if (storageFull || contents.bookmarks.size() >= contents.limit || contents.nextId > kLastId) {
      return BookmarkStatusFull;
    }
    ListBookmark kept = bookmark;
    kept.id = static_cast<uint16_t>(contents.nextId++);
    // Set before the file is written, so `added` means something only when Add answers 0.
    added = kept.id;
    contents.bookmarks.push_back(std::move(kept));
    return 0;
  });
}

uint32_t BookmarkListStore::Delete(uint16_t id) {
  return Use<true>([&](Contents& contents) -> uint32_t {
    // The size before and after tells whether the id was there; an unknown id answers
    // BookmarkStatusNoEntry and nothing is written.
    const size_t before = contents.bookmarks.size();
    std::erase_if(contents.bookmarks, [&](const ListBookmark& bookmark) { return bookmark.id == id; });
    return contents.bookmarks.size() == before ? BookmarkStatusNoEntry : 0;
  });
}

std::vector<ListBookmark> BookmarkListStore::Bookmarks() const { return BookmarkLists::Current(*file_)->bookmarks; }

void BookmarkListStore::Clear() {
  // The next id stays, so a cleared list does not give old ids again; the limit and a pending
  // fault stay too.
  Edit([](Contents& contents) { contents.bookmarks.clear(); });
}

void BookmarkListStore::SetLimit(uint32_t limit) {
  // Removes nothing: with 8 bookmarks and a limit of 5, Add refuses until deletions leave 4.
  Edit([&](Contents& contents) { contents.limit = limit; });
}

void BookmarkListStore::AnswerNext(uint32_t status, uint32_t count, uint32_t after) {
  Edit([&](Contents& contents) { contents.fault = AnswerFault{status, count, after}; });
}

std::string BookmarkListStore::FileText(const std::vector<ListBookmark>& bookmarks) {
  Contents contents;
  for (ListBookmark bookmark : bookmarks) {
    // The ids given are overwritten: three bookmarks get 1, 2 and 3, and the text carries next-id
    // 4 and the default limit.
    bookmark.id = static_cast<uint16_t>(contents.nextId++);
    contents.bookmarks.push_back(std::move(bookmark));
  }
  return BookmarkListFormat::Serialize(contents);
}

}  // namespace sim
