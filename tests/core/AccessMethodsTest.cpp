/*
 * Checks how capability answers turn into access methods, with a fake server in place of the
 * phone's. One table fixes the methods and the result for each mix of device type and answers; a
 * second fixes which capabilities are asked for and in what order. Both run through
 * DecideAccessMethods, which gets the fake as a callback, so no device or COM server is needed.
 * Each row has its own FakeServer, which keeps the recorded queries of one row out of the next.
 */
#include "core/device/AccessMethods.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ExpectAccessMethods.h"
#include "RuvResultCodes.h"

namespace {

// What a fake server answers for one capability: its result and its value,
// null when it sends none. Capabilities not listed fail.
struct Answer {
  // Result and value are set separately so that a row can pair a failure with a value, or a
  // success with none.
  HRESULT result = S_OK;
  std::optional<std::u16string> value;
};
using Capabilities = std::map<std::u16string, Answer>;

using coretest::Methods;

// Of the six expected methods, the fourth is bookmarks and the fifth the calendar, as the rows
// that differ only in those capabilities show.
struct DecisionCase {
  const char* name;
  uint32_t deviceType;
  Capabilities capabilities;
  Methods expected;
  uint32_t result;
};

const Answer kGsm{S_OK, u"GSM"};
const Answer kOne{S_OK, u"1"};

// For a feature phone the cellular system is compared without regard to case, but calendar server
// "B" must match exactly. With GSM, message server "1" gives {2, 2, 1, 2} for the first four and
// anything else, even "1" sent with E_FAIL, gives {1, 0, 1, 1}. On another system only the fourth
// depends on it: 2 or 0. S_FALSE for the cellular system ends in ErrorNotSupported, while S_FALSE
// for the smartphone's bookmarks is accepted and returned as 1. A calendar query that fails still
// leaves the result 0.
const DecisionCase kCases[] = {
    {"gsm, message server 1", DeviceTypeQel,
     {{u"Zintra_CellularSystem", kGsm}, {u"Zintra_MSGServer", kOne}}, {2, 2, 1, 2, 1, 1}, 0},
    {"gsm in lower case, calendar server B", DeviceTypeQel,
     {{u"Zintra_CellularSystem", {S_OK, u"gsm"}}, {u"Zintra_MSGServer", kOne}, {u"Zintra_CalendarServer", {S_OK, u"B"}}},
     {2, 2, 1, 2, 0, 1}, 0},
    {"calendar server b in lower case is not B", DeviceTypeQel,
     {{u"Zintra_CellularSystem", kGsm}, {u"Zintra_MSGServer", kOne}, {u"Zintra_CalendarServer", {S_OK, u"b"}}},
     {2, 2, 1, 2, 1, 1}, 0},
    {"calendar server B with more text is not B", DeviceTypeQel,
     {{u"Zintra_CellularSystem", kGsm}, {u"Zintra_MSGServer", kOne}, {u"Zintra_CalendarServer", {S_OK, u"B2"}}},
     {2, 2, 1, 2, 1, 1}, 0},
    {"gsm, other message server", DeviceTypeQel,
     {{u"Zintra_CellularSystem", kGsm}, {u"Zintra_MSGServer", {S_OK, u"0"}}}, {1, 0, 1, 1, 1, 1}, 0},
    {"gsm, unreadable message server", DeviceTypeQel, {{u"Zintra_CellularSystem", kGsm}}, {1, 0, 1, 1, 1, 1}, 0},
    {"gsm, message server without a value", DeviceTypeQel,
     {{u"Zintra_CellularSystem", kGsm}, {u"Zintra_MSGServer", {S_OK, std::nullopt}}}, {1, 0, 1, 1, 1, 1}, 0},
    {"gsm, message server 1 sent as a failure", DeviceTypeQel,
     {{u"Zintra_CellularSystem", kGsm}, {u"Zintra_MSGServer", {E_FAIL, u"1"}}}, {1, 0, 1, 1, 1, 1}, 0},
    {"longer cellular system text is another system", DeviceTypeQel,
     {{u"Zintra_CellularSystem", {S_OK, u"GSMX"}}, {u"Zintra_MSGServer", kOne}}, {0, 0, 1, 2, 1, 1}, 0},
    {"other cellular system, message server 1", DeviceTypeQel,
     {{u"Zintra_CellularSystem", {S_OK, u"CDMA"}}, {u"Zintra_MSGServer", kOne}}, {0, 0, 1, 2, 1, 1}, 0},
    {"other cellular system, other message server", DeviceTypeQel,
     {{u"Zintra_CellularSystem", {S_OK, u"CDMA"}}, {u"Zintra_MSGServer", {S_OK, u"2"}}}, {0, 0, 1, 0, 1, 1}, 0},
    {"cellular system without a value counts as another system", DeviceTypeQel,
     {{u"Zintra_CellularSystem", {S_OK, std::nullopt}}}, {0, 0, 1, 0, 1, 1}, 0},
    {"unreadable cellular system", DeviceTypeQel, {{u"Zintra_MSGServer", kOne}}, {0, 0, 0, 0, 0, 0}, ErrorNotSupported},
    {"cellular system answered with a warning", DeviceTypeQel,
     {{u"Zintra_CellularSystem", {S_FALSE, u"GSM"}}, {u"Zintra_MSGServer", kOne}}, {0, 0, 0, 0, 0, 0},
     ErrorNotSupported},
    {"smartphone A with bookmarks", DeviceTypeVorA, {{u"Morvane_BkMkSupported", kOne}}, {3, 3, 3, 3, 3, 3}, 0},
    {"smartphone B with bookmarks", DeviceTypeVorB, {{u"Morvane_BkMkSupported", kOne}}, {3, 3, 3, 3, 3, 3}, 0},
    {"smartphone C, bookmarks 0", DeviceTypeVorC, {{u"Morvane_BkMkSupported", {S_OK, u"0"}}}, {3, 3, 3, 0, 3, 3}, 0},
    {"smartphone D without bookmark capability", DeviceTypeVorD, {}, {3, 3, 3, 0, 3, 3}, 0},
    {"unknown device type", 0x3000000, {{u"Morvane_BkMkSupported", kOne}, {u"Zintra_CellularSystem", kGsm}},
     {0, 0, 0, 0, 0, 0}, ErrorNotSupported},
    // The result is the last query's own result when it succeeded.
    {"last query answered with a warning", DeviceTypeVorA, {{u"Morvane_BkMkSupported", {S_FALSE, u"1"}}},
     {3, 3, 3, 3, 3, 3}, 1},
};

// Keeps a reference to the row's capabilities and hands out a callback that points back at itself,
// so both the row and the server must outlive the query.
class FakeServer {
 public:
  explicit FakeServer(const Capabilities& capabilities) : capabilities_(capabilities) {}

  core::CapabilityQuery Query() {
    return [this](const char16_t* name) {
      // Recorded before the lookup, so that queries which fail are listed too.
      asked_.emplace_back(name);
      core::CapabilityAnswer answer;
      const auto found = capabilities_.find(name);
      // A default answer stands for a failed query.
      if (found == capabilities_.end()) return answer;
      answer.result = found->second.result;
      // The BSTR passes to answer.value, which frees it. Without a value the pointer stays null,
      // which is the case of a success that carries no text.
      if (found->second.value) answer.value.reset(SysAllocString(found->second.value->c_str()));
      return answer;
    };
  }
  const std::vector<std::u16string>& Asked() const { return asked_; }

 private:
  const Capabilities& capabilities_;
  std::vector<std::u16string> asked_;
};

TEST(AccessMethods, FollowTheDecisionTable) {
  for (const DecisionCase& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.capabilities);
    DEVICE_ACCESS_INFO out{};
    EXPECT_EQ(core::DecideAccessMethods(c.deviceType, server.Query(), out), c.result);
    // The device type is compared in the refused rows as well: it is filled in even when no method
    // is.
    coretest::ExpectAccess(out, c.deviceType, c.expected);
  }
}

struct QueryOrderCase {
  const char* name;
  uint32_t deviceType;
  Capabilities capabilities;
  std::vector<std::u16string> asked;
};

// In the first row the message server query fails and the calendar is still asked for. Another
// cellular system skips the calendar query, so its calendar method cannot be switched off by a
// "B". Without a cellular system the queries stop after the first.
const QueryOrderCase kQueryOrders[] = {
    {"gsm", DeviceTypeQel,
     {{u"Zintra_CellularSystem", kGsm}},
     {u"Zintra_CellularSystem", u"Zintra_MSGServer", u"Zintra_CalendarServer"}},
    {"other cellular system", DeviceTypeQel,
     {{u"Zintra_CellularSystem", {S_OK, u"CDMA"}}},
     {u"Zintra_CellularSystem", u"Zintra_MSGServer"}},
    {"no cellular system", DeviceTypeQel, {}, {u"Zintra_CellularSystem"}},
    {"smartphone", DeviceTypeVorB, {}, {u"Morvane_BkMkSupported"}},
    {"unknown type", 0x1000002, {}, {}},
};

TEST(AccessMethods, AskOnlyWhatTheDeviceFamilyNeeds) {
  for (const QueryOrderCase& c : kQueryOrders) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.capabilities);
    DEVICE_ACCESS_INFO out{};
    // The result is left aside on purpose: two rows end in ErrorNotSupported, and only the queries
    // count here.
    core::DecideAccessMethods(c.deviceType, server.Query(), out);
    EXPECT_EQ(server.Asked(), c.asked);
  }
}

}  // namespace
