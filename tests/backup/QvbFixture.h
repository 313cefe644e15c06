// Old content files written from a table of items, for the reader, parser,
// converter and conversion tests: no file is made by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/ConvertFileNotify.h"
#include "tests/backup/ContainerTestSupport.h"
#include "platform/Text.h"

namespace qvbtest {

using backuptest::Bytes;
using backuptest::ByteBuilder;

struct QvbItem {
  uint32_t kind;
  std::u16string path;
  Bytes content;
  std::optional<uint32_t> time = 0;  // nullopt: the file ends before the time field
};

struct QvbFileContents {
  uint32_t version = 1;
  std::u16string firstDeviceString = u"004401/11/111111/1";
  std::u16string secondDeviceString = u"Model 6230";
  std::vector<QvbItem> items;
  std::optional<uint32_t> itemCount;  // the items' own count unless given
};

inline Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes Utf16Bytes(std::u16string_view text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

inline Bytes Concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A counted string: UTF-16LE units in version 3, UTF-8 bytes otherwise.
inline void AppendString(ByteBuilder& out, uint32_t version, std::u16string_view text) {
  const Bytes units = version == 3 ? Utf16Bytes(text) : BytesOf(platform::Utf16ToUtf8(text));
  out.U32(static_cast<uint32_t>(version == 3 ? text.size() : units.size())).Append(units);
}

inline Bytes EncodeQvb(const QvbFileContents& oldFile) {
  ByteBuilder out;
  out.U32(oldFile.version);
  AppendString(out, oldFile.version, oldFile.firstDeviceString);
  AppendString(out, oldFile.version, oldFile.secondDeviceString);
  out.U32(oldFile.itemCount.value_or(static_cast<uint32_t>(oldFile.items.size())));
  for (const QvbItem& item : oldFile.items) {
    out.U32(item.kind);
    if (item.kind != 1 && item.kind != 2) continue;
    AppendString(out, oldFile.version, item.path);
    if (item.kind == 2) continue;
    out.U32(static_cast<uint32_t>(item.content.size())).Append(item.content);
    if (item.time) out.U32(*item.time);
  }
  return out.Get();
}

inline QvbItem Folder(std::u16string path) { return {2, std::move(path), {}}; }
inline QvbItem File(std::u16string path, Bytes content, uint32_t time = 0) {
  return {1, std::move(path), std::move(content), time};
}
inline QvbItem TextFile(std::u16string path, std::string_view text, uint32_t time = 0) {
  return File(std::move(path), BytesOf(text), time);
}

// A phonebook item's content: two bytes that are not read, then the records;
// each field is {tag, value}, joined by TAB, each record closed by CR LF.
using PhonebookRecord = std::vector<std::pair<std::u16string, std::u16string>>;
inline Bytes PhonebookText(const std::vector<PhonebookRecord>& records, bool closeLast = true) {
  std::u16string text = u"\uFEFF";
  for (size_t r = 0; r < records.size(); ++r) {
    for (size_t f = 0; f < records[r].size(); ++f) {
      if (f != 0) text += u'\t';
      text += records[r][f].first + u"\t" + records[r][f].second;
    }
    if (closeLast || r + 1 < records.size()) text += u"\r\n";
  }
  return Utf16Bytes(text);
}

// An index item's content: 5 bytes that are not read, then UTF-16LE lines.
inline Bytes InfoIndexText(std::u16string_view lines) { return Concat(Bytes(5, 0x11), Utf16Bytes(lines)); }

// An index of one 10-line record per path, numbered from 0.
inline Bytes InfoIndexOf(const std::vector<std::u16string>& paths) {
  std::u16string text;
  for (const auto& path : paths) {
    text += path + u"\n";
    for (int line = 2; line <= 10; ++line) text += u"x\n";
  }
  return InfoIndexText(text);
}

inline const char kCard[] = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nTEL;CELL:+4912345\r\nEND:VCARD\r\n";
inline const char kEvent[] =
    "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:Dentist\r\nDTSTART:20240105T090000Z\r\n"
    "DTEND:20240105T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
inline const char kMessage[] =
    "BEGIN:VMSG\r\nVERSION:1.1\r\nX-IRMC-STATUS:READ\r\nX-IRMC-BOX:INBOX\r\nBEGIN:VCARD\r\nVERSION:2.1\r\n"
    "TEL:+4955555\r\nEND:VCARD\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nDate:05.01.2024 10:00:00\r\nHello there\r\n"
    "END:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";

// What a conversion told its client, as "operation:phase:value".
class RecordingClient : public CDEConvertFileNotify {
 public:
  uint32_t OnConvertProgress(uint32_t operation, uint32_t phase, uint32_t, uint32_t, uint32_t value,
                             const WCHAR*) override {
    seen.push_back(std::to_string(operation) + ":" + std::to_string(phase) + ":" + std::to_string(value));
    return 0;
  }
  std::vector<std::string> seen;
};

}  // namespace qvbtest
