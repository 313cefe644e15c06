// The device-information server stand-in as the library and the file-finding
// settings reach it: created by class id, answering from the descriptions of
// the world's phones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WorldFixture.h"
#include "outside/DeviceInfoServer.h"
#include "platform/Owners.h"
#include "sim/phone/Faults.h"

namespace {

// Creates the device-information server through COM and compares its answers with the description
// of one simulated phone. SetUp builds that phone, gets the capability interface from
// CoCreateInstance and asks it for the settings interface, so both references lead to one object.
// The Capability and Query helpers deal with BSTR and SAFEARRAY ownership and hand plain strings
// to the tests. The phone goes by a different name for each kind of call: the identity string for
// capabilities, the serial for settings, and the handle for selecting it.
platform::BstrOwner B(const char16_t* text) { return platform::BstrOwner(SysAllocString(text)); }

// Copies the texts out of a one-dimensional array, both bounds included. The bounds start at 0 and
// -1, so if they cannot be read the loop does not run and the result is empty. SafeArrayGetElement
// hands out a copy of each string, which must be freed here; the array itself stays with the
// caller.
std::vector<std::string> Strings(SAFEARRAY* array) {
  std::vector<std::string> values;
  LONG lower = 0;
  LONG upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    BSTR element = nullptr;
    EXPECT_EQ(SafeArrayGetElement(array, &i, &element), S_OK);
    values.push_back(platform::ToUtf8(element));
    SysFreeString(element);
  }
  return values;
}

class DeviceInfoServer : public e2e::World {
 protected:
  void SetUp() override {
    e2e::World::SetUp();
    // The XVal setting is given three times under one path, which makes one entry with three
    // values rather than the last replacing the others.
    sim::DeviceBuilder("QEL-42", 0x1000001)
        .Strings("maker", "model", "ID-QEL-42", "QEL-42-handle")
        .Capability("Zintra_CalendarServer", "B")
        .Setting("Yerl\\Version", "2")
        .Setting("Yerl\\Ext\\XNam\\Phone\\XVal", "Folder=C:\\Logs")
        .Setting("Yerl\\Ext\\XNam\\Phone\\XVal", "ExcludeFolder=C:\\System")
        .Setting("Yerl\\Ext\\XNam\\Phone\\XVal", "MemType=DEV")
        .Build();
    ASSERT_EQ(CoCreateInstance(CLSID_DeviceInfoServer, nullptr, CLSCTX_INPROC_SERVER, IID_IDeviceInfoServer,
                               reinterpret_cast<void**>(server_.Put())),
              S_OK);
    ASSERT_EQ(server_->QueryInterface(IID_IDeviceInfoSettings, reinterpret_cast<void**>(settings_.Put())), S_OK);
  }
  void TearDown() override {
    // Both interface references go before the base tears the world down, so that no release comes
    // after it.
    settings_.Reset();
    server_.Reset();
    e2e::World::TearDown();
  }

  // Gives a null text the value <null>, so that a test can tell it from an empty string. The
  // temporaries made by B live until the whole call expression ends, which keeps the names valid
  // during the call.
  HRESULT Capability(const char16_t* identity, const char16_t* name, std::string& value) {
    BSTR text = nullptr;
    const HRESULT answer = server_->GetCapability(B(identity).get(), B(name).get(), &text);
    value = text == nullptr ? "<null>" : platform::ToUtf8(text);
    SysFreeString(text);
    return answer;
  }

  HRESULT Query(const char16_t* serial, std::initializer_list<const char16_t*> path, const char16_t* valueName,
                std::vector<std::string>& values) {
    std::vector<platform::BstrOwner> parts;
    for (const char16_t* part : path) parts.push_back(part == nullptr ? nullptr : B(part));
    // QuerySetting takes four path names, so a shorter path is filled up with empty owners: Yerl
    // alone becomes one name and three empty ones. A fifth name would be cut off here.
    parts.resize(4);
    SAFEARRAY* array = nullptr;
    const HRESULT answer = settings_->QuerySetting(B(serial).get(), parts[0].get(), parts[1].get(), parts[2].get(),
                                                   parts[3].get(), nullptr, B(valueName).get(), &array);
    // The values are copied out first, because destroying the array also frees the strings in it.
    values = array == nullptr ? std::vector<std::string>{} : Strings(array);
    SafeArrayDestroy(array);
    return answer;
  }

  platform::ComRef<IDeviceInfoServer> server_;
  platform::ComRef<IDeviceInfoSettings> settings_;
};

TEST_F(DeviceInfoServer, AnswersCapabilitiesOfThePhoneNamedByItsIdentityString) {
  std::string value;
  // SetUp gives no value for this capability, so GSM is an answer that the phone has without being
  // told.
  EXPECT_EQ(Capability(u"ID-QEL-42", u"Zintra_CellularSystem", value), S_OK);
  EXPECT_EQ(value, "GSM");
  EXPECT_EQ(Capability(u"ID-QEL-42", u"Zintra_CalendarServer", value), S_OK);
  EXPECT_EQ(value, "B");
  EXPECT_EQ(Capability(u"ID-QEL-42", u"Morvane_BkMkSupported", value), DeviceInfoValueNotFound);
  EXPECT_EQ(value, "<null>");
  EXPECT_EQ(Capability(u"QEL-42", u"Zintra_CellularSystem", value), DeviceInfoUnknownDevice)
      << "the serial is not the identity string";
}

TEST_F(DeviceInfoServer, OpensOnlyForAConnectedPhone) {
  EXPECT_EQ(settings_->SelectDevice(B(u"QEL-42-handle").get()), S_OK);
  EXPECT_EQ(settings_->SelectDevice(B(u"other").get()), DeviceInfoUnknownDevice);
  EXPECT_EQ(settings_->SelectDevice(nullptr), E_INVALIDARG);
  // The handle is the same as in the first call; only the connection has gone, and the server then
  // answers as for an unknown device.
  sim::FaultControl(*sim::FindDevice(std::string_view("QEL-42"))).Unplug();
  EXPECT_EQ(settings_->SelectDevice(B(u"QEL-42-handle").get()), DeviceInfoUnknownDevice);
}

TEST_F(DeviceInfoServer, SettingsQueryAnswersEveryValueOfTheEntryInOrder) {
  std::vector<std::string> values;
  // The serial is in lower case here and still matches QEL-42.
  EXPECT_EQ(Query(u"qel-42", {u"Yerl"}, u"Version", values), S_OK);
  EXPECT_EQ(values, std::vector<std::string>{"2"});
  EXPECT_EQ(Query(u"QEL-42", {u"Yerl", u"Ext", u"XNam", u"Phone"}, u"XVal", values), S_OK);
  EXPECT_EQ(values, (std::vector<std::string>{"Folder=C:\\Logs", "ExcludeFolder=C:\\System", "MemType=DEV"}));
  // A known phone without the entry and an unknown phone give different errors, so a caller can
  // tell the two apart.
  EXPECT_EQ(Query(u"QEL-42", {u"Yerl", u"Ext", u"XNam", u"MemoryCard"}, u"XVal", values), DeviceInfoValueNotFound);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(Query(u"NOBODY", {u"Yerl"}, u"Version", values), DeviceInfoUnknownDevice);
}

TEST_F(DeviceInfoServer, BothInterfacesAreOneObject) {
  platform::ComRef<IUnknown> fromServer;
  platform::ComRef<IUnknown> fromSettings;
  ASSERT_EQ(server_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(fromServer.Put())), S_OK);
  ASSERT_EQ(settings_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(fromSettings.Put())), S_OK);
  // COM requires every interface of an object to give the same IUnknown pointer, so comparing
  // these two proves identity, where comparing the interface pointers themselves would not.
  EXPECT_EQ(fromServer.Get(), fromSettings.Get());
  platform::ComRef<IUnknown> other;
  EXPECT_EQ(server_->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(other.Put())), E_NOINTERFACE);
  EXPECT_EQ(settings_->Reserved12(), E_NOTIMPL);
}

}  // namespace
