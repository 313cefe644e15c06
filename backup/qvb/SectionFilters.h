// The filters that class an old file's item by the first bytes of its
// content: versit texts by their BEGIN line, compared byte for byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "backup/XrbSections.h"

class ISectionFilter {
 public:
  // 0 when `content` begins with the filter's prefix (*section is then
  // written), 1 otherwise. `length` bounds the comparison: a shorter content
  // does not match.
  virtual uint32_t Match(const uint8_t* content, uint32_t length, GUID* section) = 0;

 protected:
  ~ISectionFilter() = default;
};

class CStringFilter : public ISectionFilter {
 public:
  uint32_t Match(const uint8_t* content, uint32_t length, GUID* section) override {
    const char* prefix = GetPrefix();
    const size_t prefixLength = std::strlen(prefix);
    if (content == nullptr || length < prefixLength || std::memcmp(content, prefix, prefixLength) != 0) return 1;
    GetSectionGuid(section);
    return 0;
  }
  virtual const char* GetPrefix() = 0;
  virtual GUID* GetSectionGuid(GUID* out) = 0;

 protected:
  ~CStringFilter() = default;
};

class CVCalendarFilter final : public CStringFilter {
 public:
  const char* GetPrefix() override { return "BEGIN:VCALENDAR"; }
  GUID* GetSectionGuid(GUID* out) override { return &(*out = backup::XrbSectionVCalendar); }
};

class CVCardFilter final : public CStringFilter {
 public:
  const char* GetPrefix() override { return "BEGIN:VCARD"; }
  GUID* GetSectionGuid(GUID* out) override { return &(*out = backup::XrbSectionVCard); }
};

class CVMsgFilter final : public CStringFilter {
 public:
  const char* GetPrefix() override { return "BEGIN:VMSG"; }
  GUID* GetSectionGuid(GUID* out) override { return &(*out = backup::XrbSectionVMsg); }
};
