// The bookmark list of a feature phone that keeps no bookmark folder: each
// bookmark an id the phone gives, a one-byte field, a flag and two strings
// (its name and its address). Kept as "bookmarks.xml" in the device's folder
// and held as the other stores are (sim/phone/CachedStore.h).
//
// Every operation answers a status of the bookmark message group: 0, or one
// of the BookmarkStatus values below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "outside/VeskBookmarks.h"
#include "sim/phone/World.h"

namespace sim {

inline constexpr uint32_t BookmarkStatusNotOpen = 0x3F00;
inline constexpr uint32_t BookmarkStatusFull = 0x3F09;
inline constexpr uint32_t BookmarkStatusBadRecord = 0x3F0A;
inline constexpr uint32_t BookmarkStatusStoreFailed = 0x3F0B;

struct ListBookmark {
  uint16_t id = 0;
  uint8_t byte = 0;
  uint8_t flag = 0;
  std::u16string name;
  std::u16string url;

  bool operator==(const ListBookmark&) const = default;
};

class BookmarkListStore {
 public:
  explicit BookmarkListStore(Device device)
      : device_(std::move(device)), file_(&device_.StoreFile("bookmarks.xml")) {}

  // The bookmark at `index` in the list's order.
  uint32_t Read(uint32_t index, ListBookmark& bookmark) const;
  // Adds a bookmark under a new id (the one given is not kept): `added` is it.
  uint32_t Add(const ListBookmark& bookmark, uint16_t& added);
  uint32_t Delete(uint16_t id);

  // What the phone holds, for those who look at it.
  std::vector<ListBookmark> Bookmarks() const;
  // These change the file under the world's lock.
  void Clear();
  void SetLimit(uint32_t limit);
  // A fault: once `after` more bookmark messages have been answered, the
  // next `count` answer `status`.
  void AnswerNext(uint32_t status, uint32_t count, uint32_t after = 0);

  // The text of a store file that holds `bookmarks` under ids 1, 2, ...
  static std::string FileText(const std::vector<ListBookmark>& bookmarks);

  struct Contents;

 private:
  template <bool kChanges, class Answer>
  uint32_t Use(Answer&& answer) const;
  template <class Change>
  void Edit(Change&& change) const;

  Device device_;
  const std::filesystem::path* file_;
};

}  // namespace sim
