/*
 * Works out how each content of a phone is reached, from its device type and the server's answers
 * to named capabilities. DecideAccessMethods picks the feature-phone or the smartphone branch, and
 * each branch fills the output record while asking through one Queries object. That object
 * remembers the outcome of the latest query, which becomes the result of the decision, so the
 * order of the queries matters.
 */
#include "core/device/AccessMethods.h"

#include <string_view>

#include "RuvResultCodes.h"

namespace core {

namespace {

constexpr char16_t kCellularSystem[] = u"Zintra_CellularSystem";
constexpr char16_t kMessageServer[] = u"Zintra_MSGServer";
constexpr char16_t kCalendarServer[] = u"Zintra_CalendarServer";
constexpr char16_t kBookmarksSupported[] = u"Morvane_BkMkSupported";

// Only a to z change, whatever the locale: g (0x67) becomes 0x67 - 0x61 + 0x41 = 0x47, which is G.
char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

std::u16string_view TextOf(const platform::BstrOwner& value) {
  // The length comes from the BSTR itself, so a null character inside the value counts as text and
  // does not cut the comparison short.
  return value ? std::u16string_view(value.get(), SysStringLen(value.get())) : std::u16string_view();
}

// A null value equals no text.
bool EqualsNoCase(const platform::BstrOwner& value, std::u16string_view expected) {
  if (!value) return false;
  const std::u16string_view text = TextOf(value);
  if (text.size() != expected.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (FoldAscii(text[i]) != FoldAscii(expected[i])) return false;
  }
  return true;
}

bool EqualsExactly(const platform::BstrOwner& value, std::u16string_view expected) {
  // The null test is needed because TextOf turns a null value into an empty view, which would
  // equal an empty expected text.
  return value && TextOf(value) == expected;
}

// Asks the server and keeps what the decision's result needs: the last
// query's own result when it succeeded, 0 when it failed.
class Queries {
 public:
  explicit Queries(const CapabilityQuery& ask) : ask_(ask) {}

  CapabilityAnswer Ask(const char16_t* name) {
    CapabilityAnswer answer = ask_(name);
    // Each query overwrites the one before. A success code such as S_FALSE is kept as 1, and a
    // later failed query sets it back to 0.
    last_ = SUCCEEDED(answer.result) ? static_cast<uint32_t>(answer.result) : ResultOk;
    return answer;
  }
  uint32_t LastResult() const { return last_; }

 private:
  const CapabilityQuery& ask_;
  uint32_t last_ = ResultOk;
};

// Any success code will do here, unlike the cellular-system query, which insists on S_OK. A failed
// query counts the same as an answer other than "1".
bool AnswersOne(const CapabilityAnswer& answer) { return SUCCEEDED(answer.result) && EqualsNoCase(answer.value, u"1"); }

void DecideGsmFeaturePhone(Queries& queries, DEVICE_ACCESS_INFO& out) {
  // One answer settles three contents. With "1", text messages, multimedia messages and bookmarks
  // all get 2 (files); otherwise they get 1, 0 and 1.
  const bool messageServer = AnswersOne(queries.Ask(kMessageServer));
  out.textMessages = messageServer ? AccessMethodFiles : AccessMethodVesk;
  out.multimediaMessages = messageServer ? AccessMethodFiles : AccessMethodNone;
  out.bookmarks = messageServer ? AccessMethodFiles : AccessMethodVesk;
  out.contacts = AccessMethodVesk;
  out.notes = AccessMethodVesk;
  // Asked last, so its outcome is what LastResult gives for a GSM phone. Only an exact capital B
  // turns the calendar off; a failed query leaves it at AccessMethodVesk.
  const CapabilityAnswer calendarServer = queries.Ask(kCalendarServer);
  const bool calendarOnServer = SUCCEEDED(calendarServer.result) && EqualsExactly(calendarServer.value, u"B");
  out.calendar = calendarOnServer ? AccessMethodNone : AccessMethodVesk;
}

// The methods of the contents that the phone family alone decides.
struct FixedMethods {
  // Callers fill these by position, and the order differs from DEVICE_ACCESS_INFO, where bookmarks
  // stand between contacts and calendar.
  uint16_t textMessages;
  uint16_t multimediaMessages;
  uint16_t contacts;
  uint16_t calendar;
  uint16_t notes;
};

// Bookmarks are left alone, as they depend on a query; each caller sets them itself.
void SetFixedMethods(const FixedMethods& methods, DEVICE_ACCESS_INFO& out) {
  out.textMessages = methods.textMessages;
  out.multimediaMessages = methods.multimediaMessages;
  out.contacts = methods.contacts;
  out.calendar = methods.calendar;
  out.notes = methods.notes;
}

// Bookmarks are reached by `method` when the capability answers "1", else not at all.
uint16_t BookmarksIfOne(Queries& queries, const char16_t* capability, uint16_t method) {
  return AnswersOne(queries.Ask(capability)) ? method : AccessMethodNone;
}

void DecideOtherFeaturePhone(Queries& queries, DEVICE_ACCESS_INFO& out) {
  SetFixedMethods({AccessMethodNone, AccessMethodNone, AccessMethodVesk, AccessMethodVesk, AccessMethodVesk}, out);
  out.bookmarks = BookmarksIfOne(queries, kMessageServer, AccessMethodFiles);
}

uint32_t DecideFeaturePhone(Queries& queries, DEVICE_ACCESS_INFO& out) {
  const CapabilityAnswer cellularSystem = queries.Ask(kCellularSystem);
  // A warning counts as a failure here: without a sure cellular system the
  // phone's contents cannot be told apart.
  if (cellularSystem.result != S_OK) return ErrorNotSupported;
  // Any other value, a null one included, takes the second branch as long as the query gave S_OK.
  if (EqualsNoCase(cellularSystem.value, u"GSM")) {
    DecideGsmFeaturePhone(queries, out);
  } else {
    DecideOtherFeaturePhone(queries, out);
  }
  return queries.LastResult();
}

uint32_t DecideSmartphone(Queries& queries, DEVICE_ACCESS_INFO& out) {
  // All five contents get 3, so only the bookmarks depend on the server: 3 when it answers "1",
  // else 0.
  SetFixedMethods({AccessMethodPIMSync, AccessMethodPIMSync, AccessMethodPIMSync, AccessMethodPIMSync,
                   AccessMethodPIMSync},
                  out);
  out.bookmarks = BookmarksIfOne(queries, kBookmarksSupported, AccessMethodPIMSync);
  return queries.LastResult();
}

}  // namespace

uint32_t DecideAccessMethods(uint32_t deviceType, const CapabilityQuery& ask, DEVICE_ACCESS_INFO& out) {
  // Set before any check, so the record names the device type even when the answer is
  // ErrorNotSupported. The six methods then keep the caller's zeros, which read as
  // AccessMethodNone.
  out.deviceType = deviceType;
  Queries queries(ask);
  if (deviceType == DeviceTypeQel) return DecideFeaturePhone(queries, out);
  if (IsSmartphoneType(deviceType)) return DecideSmartphone(queries, out);
  return ErrorNotSupported;
}

}  // namespace core
