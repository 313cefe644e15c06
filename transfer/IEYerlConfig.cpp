/*
 * Reads a phone's transfer-log settings from a COM server by serial number and then answers from
 * memory. CreateServer has to come first and Load after it; Load asks whether the phone has such
 * settings at all, then queries each memory and appends one record for each that answers.
 * GetMemorySetting and Filter use just those records and need no server, so before a Load they
 * find nothing.
 */
#include "transfer/IEYerlConfig.h"

#include <initializer_list>
#include <string_view>

#include "RuvResultCodes.h"
#include "platform/Text.h"
#include "transfer/FindFilters.h"

namespace {

std::u16string_view TextOf(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, platform::WideLength(text));
}

// Takes the length from the view, since a part cut out of a larger text need not have a zero at
// its end; the caller owns the result.
BSTR CopyOf(std::u16string_view text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

}  // namespace

CIEYerlConfig::CIEYerlConfig(const char16_t* serial) : serial_(serial == nullptr ? nullptr : SysAllocString(serial)) {}

uint32_t CIEYerlConfig::CreateServer() {
  if (server_) return ResultOk;
  const HRESULT made = CoCreateInstance(CLSID_DeviceInfoServer, nullptr, CLSCTX_INPROC_SERVER, IID_IDeviceInfoSettings,
                                        reinterpret_cast<void**>(server_.Put()));
  if (FAILED(made) || !server_) {
    server_.Reset();
    return ErrorInitFailed;
  }
  return ResultOk;
}

uint32_t CIEYerlConfig::QueryDeviceSetting(SAFEARRAY** values, IDeviceInfoSettings* server, const char16_t* s1,
                                           const char16_t* s2, const char16_t* s3, const char16_t* s4,
                                           const char16_t* s5, const char16_t* s7) {
  std::vector<platform::BstrOwner> texts;
  for (const char16_t* text : {s1, s2, s3, s4, s5, s7}) {
    texts.emplace_back(text == nullptr ? nullptr : SysAllocString(text));
    if (text != nullptr && texts.back() == nullptr) return ErrorUnexpected;
  }
  // The sixth text is always null, which is why the parameters skip from s5 to s7 and s7 sits at
  // texts[5]. The copies live in the vector until the call has returned.
  const HRESULT answer = server->QuerySetting(texts[0].get(), texts[1].get(), texts[2].get(), texts[3].get(),
                                              texts[4].get(), nullptr, texts[5].get(), values);
  return FAILED(answer) ? ErrorNotFound : ResultOk;
}

// Before a load, any successful answer to the Version query counts and its value is not looked at;
// afterwards the records decide. A phone that answers Version but neither memory is thus supported
// before Load and unsupported after it.
bool CIEYerlConfig::IsSupported() {
  if (loaded_) return !memories_.empty();
  if (!server_) throw uint32_t{ErrorNotInitialized};
  SAFEARRAY* answer = nullptr;
  const uint32_t queried = QueryDeviceSetting(&answer, server_.Get(), serial_.get(), u"Yerl", nullptr, nullptr,
                                              nullptr, u"Version");
  const platform::SafeArrayOwner owned(answer);
  return queried == ResultOk;
}

uint32_t CIEYerlConfig::Load() {
  if (loaded_) return ResultOk;
  if (!server_) throw uint32_t{ErrorNotInitialized};
  if (!IsSupported()) throw uint32_t{ErrorNotFound};
  // The results are ignored, so a phone that answers for one memory simply has one record. Phone
  // is index 0 when it answered; otherwise MemoryCard takes that index.
  LoadMemorySetting(u"Phone");
  LoadMemorySetting(u"MemoryCard");
  loaded_ = true;
  return ResultOk;
}

uint32_t CIEYerlConfig::LoadMemorySetting(const char16_t* memoryName) {
  SAFEARRAY* answer = nullptr;
  const uint32_t queried = QueryDeviceSetting(&answer, server_.Get(), serial_.get(), u"Yerl", u"Ext", u"XNam",
                                              memoryName, u"XVal");
  const platform::SafeArrayOwner owned(answer);
  if (queried != ResultOk) return ErrorNotFound;
  AddMemorySetting(memoryName, answer);
  return ResultOk;
}

void CIEYerlConfig::AddMemorySetting(const char16_t* memoryName, SAFEARRAY* values) {
  auto setting = std::make_unique<YerlMemorySetting>();
  setting->memoryName.reset(CopyOf(TextOf(memoryName)));
  // Parsed before it joins the list, so a throw leaves no half-read record behind. A null array
  // gives a record with just its memory name.
  ParseMemorySetting(*setting, values);
  memories_.push_back(std::move(setting));
}

void CIEYerlConfig::ParseMemorySetting(YerlMemorySetting& setting, SAFEARRAY* values) {
  LONG lower = 0;
  LONG upper = -1;
  if (values == nullptr || FAILED(SafeArrayGetLBound(values, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(values, 1, &upper)))
    return;
  for (LONG index = lower; index <= upper; ++index) {
    BSTR element = nullptr;
    if (FAILED(SafeArrayGetElement(values, &index, &element)) || element == nullptr) continue;
    const platform::BstrOwner owned(element);
    const std::u16string_view text = TextOf(element);
    // Split at the first sign only: "ExcludeFolder=A=B" gives the key ExcludeFolder and the value
    // A=B. A repeated Folder or MemType replaces the earlier one, while each ExcludeFolder is
    // added.
    const size_t equals = text.find(u'=');
    if (equals == std::u16string_view::npos) continue;
    const std::u16string_view key = text.substr(0, equals);
    const std::u16string_view value = text.substr(equals + 1);
    if (transfer::SameTextNoCase(key, u"Folder")) {
      setting.folder.reset(CopyOf(value));
    } else if (transfer::SameTextNoCase(key, u"MemType")) {
      setting.memoryType.reset(CopyOf(value));
    } else if (transfer::SameTextNoCase(key, u"ExcludeFolder")) {
      setting.excludedFolders.emplace_back(CopyOf(value));
    }
  }
}

const YerlMemorySetting* CIEYerlConfig::GetMemorySetting(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= memories_.size()) return nullptr;
  return memories_[static_cast<size_t>(index)].get();
}

// Only the folder path counts, so files in one folder get the same answer; without records the
// answer is 0.
uint32_t CIEYerlConfig::Filter(void*, const char16_t* deviceFolderPath, const OSTRUM_FILE_INFO*, const IE_OPTIONS*) {
  const std::u16string_view path = TextOf(deviceFolderPath);
  for (const auto& memory : memories_) {
    for (const auto& excluded : memory->excludedFolders) {
      if (transfer::StartsWithNoCase(path, TextOf(excluded.get()))) return 1;
    }
  }
  return 0;
}
