// The ConML codec server stand-in through its interface, created by class id:
// what it encodes is read back with the phone's decoder, and what the phone
// answers is decoded by the server; hostile replies are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/ConMLCodec.h"
#include "platform/Owners.h"
#include "sim/SimFixture.h"
#include "sim/conml/ConMLMessages.h"

namespace simtest {
namespace {

using platform::BstrOwner;
using platform::ComRef;
using platform::VariantOwner;
using sim::conml::Bytes;

BstrOwner B(std::u16string_view text) { return BstrOwner(SysAllocStringLen(text.data(), text.size())); }

Bytes BytesOf(const VARIANT& value) {
  if (value.vt != (VT_ARRAY | VT_UI1)) return {};
  void* elements = nullptr;
  EXPECT_EQ(SafeArrayAccessData(value.parray, &elements), S_OK);
  const auto* first = static_cast<const uint8_t*>(elements);
  Bytes bytes(first, first + value.parray->rgsabound[0].cElements);
  SafeArrayUnaccessData(value.parray);
  return bytes;
}

void PutBytes(const Bytes& bytes, VARIANT* out) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* elements = nullptr;
  SafeArrayAccessData(array, &elements);
  std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(elements));
  SafeArrayUnaccessData(array);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = array;
}

Bytes Sequence(size_t count) {
  Bytes bytes(count);
  for (size_t at = 0; at < count; ++at) bytes[at] = static_cast<uint8_t>(at * 7 + at / 256);
  return bytes;
}

sim::conml::Message PhoneReads(const Bytes& request) {
  sim::conml::Message message;
  EXPECT_EQ(sim::conml::DecodeMessage(request, message), S_OK);
  return message;
}

Bytes PhoneAnswers(uint32_t taskId, uint32_t status, std::u16string_view taskXml, const Bytes& data = {}) {
  Bytes reply;
  EXPECT_EQ(sim::conml::EncodeReply(taskId, status, taskXml, data, reply), S_OK);
  return reply;
}

class ConMLCodecServer : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ConMLCodec, nullptr, 0x17, IID_IConMLCodec,
                               reinterpret_cast<void**>(codec_.Put())),
              S_OK);
  }
  void TearDown() override {
    codec_.Reset();
    CoUninitialize();
    SimFixture::TearDown();
  }

  Bytes EncodeTask(std::u16string_view taskXml) {
    VariantOwner bytes;
    EXPECT_EQ(codec_->EncodeTask(B(taskXml).get(), bytes.Put()), S_OK);
    return BytesOf(bytes.Get());
  }

  struct Decoded {
    HRESULT answer;
    uint32_t taskId;
    uint32_t status;
    std::u16string resultXml;
    Bytes data;
  };
  Decoded DecodeReply(const Bytes& reply, uint32_t taskId = 0) {
    VariantOwner bytes;
    PutBytes(reply, bytes.Put());
    return DecodeVariant(bytes.Get(), taskId);
  }
  Decoded DecodeVariant(const VARIANT& reply, uint32_t taskId = 0) {
    Decoded decoded{E_FAIL, taskId, 0, {}, {}};
    BSTR text = nullptr;
    VariantOwner data;
    decoded.answer = codec_->DecodeReply(&reply, &decoded.taskId, &decoded.status, &text, data.Put());
    if (text != nullptr) decoded.resultXml.assign(text, SysStringLen(text));
    SysFreeString(text);
    decoded.data = BytesOf(data.Get());
    return decoded;
  }

  ComRef<IConMLCodec> codec_;
};

TEST_F(ConMLCodecServer, EveryTaskReachesThePhoneInItsEnvelope) {
  struct Case {
    std::u16string task;
    std::optional<uint32_t> taskId;
    std::u16string envelope;
  };
  const std::vector<Case> cases = {
      {u"<UpdateDeviceInfo><DeviceInfo><Version>2.0</Version><SupportedMethods><ListDataOwners/>"
       u"</SupportedMethods><MaxObjectSize>16777216</MaxObjectSize></DeviceInfo></UpdateDeviceInfo>",
       std::nullopt,
       u"<ConML><Execute><UpdateDeviceInfo><DeviceInfo><Version>2.0</Version><SupportedMethods>"
       u"<ListDataOwners/></SupportedMethods><MaxObjectSize>16777216</MaxObjectSize></DeviceInfo>"
       u"</UpdateDeviceInfo></Execute></ConML>"},
      {u"<ListDataOwners/>", std::nullopt, u"<ConML><Execute><ListDataOwners/></Execute></ConML>"},
      {u"<SetBURMode><PartialType>2</PartialType><Drives><Drive>C</Drive></Drives></SetBURMode>",
       std::nullopt,
       u"<ConML><Execute><SetBURMode><PartialType>2</PartialType><Drives><Drive>C</Drive></Drives>"
       u"</SetBURMode></Execute></ConML>"},
      {u"<ID>4294967295</ID>\n<RequestData><SID><UID>0x1</UID></SID></RequestData>", 4294967295u,
       u"<ConML><Execute><ID>4294967295</ID><RequestData><SID><UID>0x1</UID></SID></RequestData>"
       u"</Execute></ConML>"},
      {u"<ID>12</ID><Reboot/>", 12u, u"<ConML><Execute><ID>12</ID><Reboot/></Execute></ConML>"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(U(one.task.c_str()));
    const sim::conml::Message read = PhoneReads(EncodeTask(one.task));
    EXPECT_EQ(read.taskId, one.taskId);
    EXPECT_FALSE(read.status);
    EXPECT_EQ(read.document, one.envelope);
  }
}

TEST_F(ConMLCodecServer, StatusQueryHasTheseBytes) {
  VariantOwner bytes;
  ASSERT_EQ(codec_->EncodeStatusQuery(5, bytes.Put()), S_OK);
  const Bytes expected = {0x03, 0x01, 0x6A, 0x13, 'C', 'o', 'n', 'M', 'L', 0,    'G',  'e',  't', 'S', 't',
                          'a',  't',  'u',  's',  0,   'I', 'D', 0,   0x44, 0x00, 0x44, 0x06, 0x44, 0x10, 0x03,
                          '5',  0x00, 0x01, 0x01, 0x01};
  EXPECT_EQ(BytesOf(bytes.Get()), expected);
  EXPECT_EQ(PhoneReads(expected).taskId, 5u);
}

TEST_F(ConMLCodecServer, ReplyOfThesePhoneBytesDecodes) {
  const Bytes reply = {0x03, 0x01, 0x6A, 0x15, 'C',  'o',  'n',  'M',  'L', 0,    'S',  't',  'a',  't',
                       'u',  's',  0,    'T',  'a',  's',  'k',  0,    'I', 'D',  0,    0x44, 0x00, 0x44,
                       0x06, 0x44, 0x0D, 0x44, 0x12, 0x03, '7',  0x00, 0x01, 0x44, 0x06, 0x03, '2',  '0',
                       '0',  0x00, 0x01, 0x01, 0x01, 0x01};
  EXPECT_EQ(PhoneAnswers(7, 200, u""), reply);
  const Decoded decoded = DecodeReply(reply);
  ASSERT_EQ(decoded.answer, S_OK);
  EXPECT_EQ(decoded.taskId, 7u);
  EXPECT_EQ(decoded.status, 200u);
  EXPECT_EQ(decoded.resultXml, u"<ConML><Status><Task><ID>7</ID><Status>200</Status></Task></Status></ConML>");
  EXPECT_TRUE(decoded.data.empty());
}

TEST_F(ConMLCodecServer, ReplyGivesResultsDataAndTextOneBytePerCharacter) {
  const Bytes data = Sequence(3000);
  const Decoded decoded = DecodeReply(PhoneAnswers(
      41, 206, u"<RequestData><Results><Name>caf\u00e9 \u20ac</Name></Results></RequestData>", data));
  ASSERT_EQ(decoded.answer, S_OK);
  EXPECT_EQ(decoded.taskId, 41u);
  EXPECT_EQ(decoded.status, 206u);
  EXPECT_EQ(decoded.data, data);
  // "é" is C3 A9 and "€" E2 82 AC in UTF-8; each byte is one character of
  // the ANSI code page.
  EXPECT_EQ(decoded.resultXml,
            u"<ConML><Status><Task><ID>41</ID><Status>206</Status><RequestData><Results>"
            u"<Name>caf\u00c3\u00a9 \u00e2\u201a\u00ac</Name></Results></RequestData><Data/></Task></Status>"
            u"</ConML>");
}

TEST_F(ConMLCodecServer, ReplyWithoutIdKeepsTheCallersTaskId) {
  VariantOwner reply;
  ASSERT_EQ(codec_->EncodeDocument(B(u"<ConML><Status><Task><Status>300</Status></Task></Status></ConML>").get(),
                                   reply.Put()),
            S_OK);
  const Decoded decoded = DecodeVariant(reply.Get(), 99);
  ASSERT_EQ(decoded.answer, S_OK);
  EXPECT_EQ(decoded.taskId, 99u);
  EXPECT_EQ(decoded.status, 300u);
}

TEST_F(ConMLCodecServer, CancelDocumentGoesAsItIs) {
  VariantOwner bytes;
  ASSERT_EQ(codec_->EncodeDocument(B(u"<ConML><Cancel><All/></Cancel></ConML>").get(), bytes.Put()), S_OK);
  const sim::conml::Message read = PhoneReads(BytesOf(bytes.Get()));
  EXPECT_EQ(read.document, u"<ConML><Cancel><All/></Cancel></ConML>");
  EXPECT_FALSE(read.taskId);
}

TEST_F(ConMLCodecServer, SupplyTakesWhatFitsAndLeavesTheRest) {
  constexpr std::u16string_view kOwner =
      u"<SID><Type>1</Type><UID>0x10203</UID><Drives><Drive><Name>C</Name></Drive></Drives>"
      u"<TransferDataType>8</TransferDataType><Data/></SID>";
  const Bytes all = Sequence(100000);
  struct Case {
    uint32_t maxObjectSize;
    size_t expectTaken;  // 0: as many as fit, found below
  };
  for (const Case& one : {Case{0, all.size()}, Case{1, 1}, Case{64 * 1024, 0}}) {
    SCOPED_TRACE(one.maxObjectSize);
    VariantOwner data;
    PutBytes(all, data.Put());
    VariantOwner request;
    ASSERT_EQ(codec_->EncodeSupplyData(B(kOwner).get(), 23, one.maxObjectSize, &data.Get(), request.Put()), S_OK);
    const Bytes message = BytesOf(request.Get());
    const sim::conml::Message read = PhoneReads(message);
    EXPECT_EQ(read.taskId, 23u);
    const Bytes rest = BytesOf(data.Get());
    EXPECT_EQ(read.data.size() + rest.size(), all.size());
    EXPECT_TRUE(std::equal(read.data.begin(), read.data.end(), all.begin()));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + static_cast<ptrdiff_t>(read.data.size())));
    if (one.expectTaken != 0) {
      EXPECT_EQ(read.data.size(), one.expectTaken);
    } else {
      // Full: one byte more would not fit.
      EXPECT_LE(message.size(), one.maxObjectSize);
      EXPECT_GT(message.size() + 2, one.maxObjectSize);
    }
    if (rest.empty()) {
      EXPECT_EQ(data.Get().vt, VT_EMPTY);
    }
    EXPECT_NE(read.document.find(u"<SupplyData><SID><Type>1</Type><UID>0x10203</UID>"), std::u16string::npos);
  }
}

TEST_F(ConMLCodecServer, HostileRepliesAreRefused) {
  const Bytes valid = PhoneAnswers(3, 200, u"<ListDataOwners><Results/></ListDataOwners>");
  Bytes deep = {0x03, 0x01, 0x6A, 0x02, 'A', 0};
  for (int level = 0; level < 300; ++level) deep.insert(deep.end(), {0x44, 0x00});
  struct Case {
    const char* name;
    Bytes reply;
  };
  std::vector<Case> cases = {
      {"no bytes", {}},
      {"header only", {0x03, 0x01, 0x6A}},
      {"string table longer than the reply", {0x03, 0x01, 0x6A, 0x7F, 'C', 0}},
      {"nested too deep", deep},
      {"string table index out of range", {0x03, 0x01, 0x6A, 0x02, 'A', 0, 0x04, 0x7F}},
      {"garbage", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x80}},
  };
  const auto document = [](std::u16string_view xml) {
    Bytes bytes;
    EXPECT_EQ(sim::conml::EncodeWholeDocument(xml, bytes), S_OK);
    return bytes;
  };
  cases.push_back({"root not ConML", document(u"<Other><Status><Task><Status>200</Status></Task></Status></Other>")});
  cases.push_back({"no status", document(u"<ConML><Status><Task><ID>1</ID></Task></Status></ConML>")});
  cases.push_back({"status not a number", document(u"<ConML><Status><Task><Status>2x</Status></Task></Status></ConML>")});
  cases.push_back({"status too large", document(u"<ConML><Status><Task><Status>4294967296</Status></Task></Status></ConML>")});
  cases.push_back({"two ids", document(u"<ConML><Status><Task><ID>1</ID><ID>2</ID><Status>200</Status></Task>"
                                       u"</Status></ConML>")});
  cases.push_back({"odd data digits", document(u"<ConML><Status><Task><Status>200</Status><Data>ABC</Data></Task>"
                                               u"</Status></ConML>")});
  cases.push_back({"data not hexadecimal", document(u"<ConML><Status><Task><Status>200</Status><Data>GG</Data>"
                                                    u"</Task></Status></ConML>")});
  for (size_t length = 1; length < valid.size(); ++length) {
    cases.push_back({"cut short", Bytes(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(length))});
  }
  for (const Case& one : cases) {
    SCOPED_TRACE(std::string(one.name) + " (" + std::to_string(one.reply.size()) + " bytes)");
    const Decoded decoded = DecodeReply(one.reply, 5);
    EXPECT_EQ(decoded.answer, E_INVALIDARG);
    EXPECT_EQ(decoded.taskId, 5u);
    EXPECT_TRUE(decoded.resultXml.empty());
  }
  VariantOwner empty;
  EXPECT_EQ(DecodeVariant(empty.Get()).answer, E_INVALIDARG);
  EXPECT_EQ(DecodeReply(valid).answer, S_OK);
}

TEST_F(ConMLCodecServer, TaskTextThatIsNoTaskIsRefused) {
  for (const std::u16string_view text :
       {u"", u"not xml", u"<A/><B/>", u"<ID>x</ID>\n<A/>", u"<ID>1<A/>", u"<ID>99999999999</ID>\n<A/>"}) {
    SCOPED_TRACE(U(std::u16string(text).c_str()));
    VariantOwner bytes;
    EXPECT_EQ(codec_->EncodeTask(B(text).get(), bytes.Put()), E_INVALIDARG);
    EXPECT_EQ(bytes.Get().vt, VT_EMPTY);
  }
  VariantOwner bytes;
  EXPECT_EQ(codec_->EncodeTask(nullptr, bytes.Put()), E_INVALIDARG);
  VariantOwner notBytes;
  EXPECT_EQ(codec_->EncodeSupplyData(B(u"<SID><Data/></SID>").get(), 1, 0, notBytes.Put(), bytes.Put()),
            E_INVALIDARG);
}

}  // namespace
}  // namespace simtest
