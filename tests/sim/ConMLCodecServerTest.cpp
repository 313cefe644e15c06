// The ConML codec server stand-in through its interface, created by class id:
// what it encodes is read back with the phone's decoder, and what the phone
// answers is decoded by the server; hostile replies are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/ConMLCodec.h"
#include "platform/Owners.h"
#include "sim/SimFixture.h"
#include "sim/conml/ConMLCodePage.h"
#include "sim/conml/ConMLMessages.h"

namespace simtest {
namespace {

using platform::BstrOwner;
using platform::ComRef;
using platform::VariantOwner;
using sim::conml::Bytes;

// Drives the codec through the interface CoCreateInstance returns and checks it against the
// sim::conml functions, which play the phone. Small helpers carry bytes between vectors and the
// SAFEARRAY in a VARIANT, and the fixture holds one interface pointer for the length of a test. In
// one direction task XML goes through an Encode call and its bytes through DecodeMessage. In the
// other, bytes from EncodeReply or written by hand go through DecodeReply, whose results are
// gathered in a Decoded. The refusal tests also check that a failed call hands out no result and
// leaves the caller's task id or data alone.
BstrOwner B(std::u16string_view text) { return BstrOwner(SysAllocStringLen(text.data(), text.size())); }

// A VARIANT of another type gives no bytes instead of a failure, so VT_EMPTY and an array of no
// elements look alike here. Tests that care about the difference look at vt themselves.
Bytes BytesOf(const VARIANT& value) {
  if (value.vt != (VT_ARRAY | VT_UI1)) return {};
  void* elements = nullptr;
  EXPECT_EQ(SafeArrayAccessData(value.parray, &elements), S_OK);
  const auto* first = static_cast<const uint8_t*>(elements);
  // The array is taken to have one dimension, so the first bound holds the whole count. The copy
  // is made while the array is locked, because the pointer is good only until the unaccess call.
  Bytes bytes(first, first + value.parray->rgsabound[0].cElements);
  SafeArrayUnaccessData(value.parray);
  return bytes;
}

// The VARIANT becomes the owner of the new array. Its former contents are overwritten and not
// freed, so it has to come in empty. Zero bytes still make an array, one without elements, and not
// VT_EMPTY.
void PutBytes(const Bytes& bytes, VARIANT* out) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* elements = nullptr;
  SafeArrayAccessData(array, &elements);
  std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(elements));
  SafeArrayUnaccessData(array);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = array;
}

// The quotient makes neighbouring blocks of 256 bytes differ: byte 0 is 0, while byte 256 is 1792
// + 1, which is 1 after the cast. Without it the pattern would repeat every 256 bytes, and a run
// cut or joined one block off would compare equal.
Bytes Sequence(size_t count) {
  Bytes bytes(count);
  for (size_t at = 0; at < count; ++at) bytes[at] = static_cast<uint8_t>(at * 7 + at / 256);
  return bytes;
}

// EXPECT is used because a gtest ASSERT cannot return from a function with a value. A failed
// decode is therefore recorded and the caller goes on with whatever the message holds.
sim::conml::Message PhoneReads(const Bytes& request) {
  sim::conml::Message message;
  EXPECT_EQ(sim::conml::DecodeMessage(request, message), S_OK);
  return message;
}

// With empty data the tests expect a reply without any "Data" element, and with empty taskXml
// nothing stands between the status and the data.
Bytes PhoneAnswers(uint32_t taskId, uint32_t status, std::u16string_view taskXml, const Bytes& data = {}) {
  Bytes reply;
  EXPECT_EQ(sim::conml::EncodeReply(taskId, status, taskXml, data, reply), S_OK);
  return reply;
}

class ConMLCodecServer : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    // S_OK is demanded, so a thread on which COM is already initialized, where the call gives
    // S_FALSE, stops the test here.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ConMLCodec, nullptr, 0x17, IID_IConMLCodec,
                               reinterpret_cast<void**>(codec_.Put())),
              S_OK);
  }
  void TearDown() override {
    // The interface has to be released while COM is still up; after CoUninitialize the server
    // behind the pointer may be unloaded. The steps undo SetUp in reverse order.
    codec_.Reset();
    CoUninitialize();
    SimFixture::TearDown();
  }

  Bytes EncodeTask(std::u16string_view taskXml) {
    // The VARIANT belongs to this owner, so the bytes are copied out before it goes away at the
    // end of the method.
    VariantOwner bytes;
    EXPECT_EQ(codec_->EncodeTask(B(taskXml).get(), bytes.Put()), S_OK);
    return BytesOf(bytes.Get());
  }

  // Everything one DecodeReply call gives back, copied out of the COM types so that a test can
  // compare it after the BSTR and the VARIANT are freed.
  struct Decoded {
    HRESULT answer;
    uint32_t taskId;
    uint32_t status;
    std::u16string resultXml;
    Bytes data;
  };
  // Wraps the bytes in a VARIANT of the expected type. Tests that need another type, or pass on an
  // encoder's VARIANT unchanged, call DecodeVariant directly.
  Decoded DecodeReply(const Bytes& reply, uint32_t taskId = 0) {
    VariantOwner bytes;
    PutBytes(reply, bytes.Put());
    return DecodeVariant(bytes.Get(), taskId);
  }
  Decoded DecodeVariant(const VARIANT& reply, uint32_t taskId = 0) {
    // The answer starts as a failure. The task id is both input and output: it starts as the
    // caller's value, which shows later whether the codec replaced it.
    Decoded decoded{E_FAIL, taskId, 0, {}, {}};
    BSTR text = nullptr;
    VariantOwner data;
    decoded.answer = codec_->DecodeReply(&reply, &decoded.taskId, &decoded.status, &text, data.Put());
    // The length comes from the BSTR itself, so a null character inside would not cut the text. A
    // null BSTR leaves resultXml empty, and SysFreeString accepts null as well.
    if (text != nullptr) decoded.resultXml.assign(text, SysStringLen(text));
    SysFreeString(text);
    decoded.data = BytesOf(data.Get());
    return decoded;
  }

  // Must be empty again before CoUninitialize, which is why TearDown resets it and does not leave
  // it to the destructor.
  ComRef<IConMLCodec> codec_;
};

// The codec adds the "ConML" and "Execute" elements around the task. An "ID" written before the
// task element moves into "Execute" with it, and the line break between the two is dropped.
TEST_F(ConMLCodecServer, EveryTaskReachesThePhoneInItsEnvelope) {
  struct Case {
    std::u16string task;
    // Empty when the task text has no "ID". The value 4294967295 in one case is the largest that
    // fits 32 bits.
    std::optional<uint32_t> taskId;
    std::u16string envelope;
  };
  const std::vector<Case> cases = {
      {u"<UpdateDeviceInfo><DeviceInfo><Version>2.0</Version><SupportedMethods><ListDataOwners/><SetBURMode/>"
       u"<GetDataSize/><RequestData/><SupplyData/></SupportedMethods><MaxObjectSize>1000000</MaxObjectSize>"
       u"</DeviceInfo></UpdateDeviceInfo>",
       std::nullopt,
       u"<ConML><Execute><UpdateDeviceInfo><DeviceInfo><Version>2.0</Version><SupportedMethods>"
       u"<ListDataOwners/><SetBURMode/><GetDataSize/><RequestData/><SupplyData/></SupportedMethods>"
       u"<MaxObjectSize>1000000</MaxObjectSize></DeviceInfo></UpdateDeviceInfo></Execute></ConML>"},
      {u"<ListDataOwners/>", std::nullopt, u"<ConML><Execute><ListDataOwners/></Execute></ConML>"},
      {u"<SetBURMode><Drives><Drive><Name>C</Name></Drive><Drive><Name>E</Name></Drive></Drives>"
       u"<PartialType>2</PartialType><IncType>100</IncType></SetBURMode>",
       std::nullopt,
       u"<ConML><Execute><SetBURMode><Drives><Drive><Name>C</Name></Drive><Drive><Name>E</Name></Drive>"
       u"</Drives><PartialType>2</PartialType><IncType>100</IncType></SetBURMode></Execute></ConML>"},
      {u"<GetDataOwnerStatus><DataOwners><SID><UID>0x10203</UID><Type>1</Type></SID></DataOwners>"
       u"</GetDataOwnerStatus>",
       std::nullopt,
       u"<ConML><Execute><GetDataOwnerStatus><DataOwners><SID><UID>0x10203</UID><Type>1</Type></SID>"
       u"</DataOwners></GetDataOwnerStatus></Execute></ConML>"},
      {u"<GetDataSize><DataOwners><SID><Type>2</Type><UID>0x1</UID><Drives><Drive><Name>C</Name></Drive>"
       u"</Drives><TransferDataType>3</TransferDataType></SID></DataOwners></GetDataSize>",
       std::nullopt,
       u"<ConML><Execute><GetDataSize><DataOwners><SID><Type>2</Type><UID>0x1</UID><Drives><Drive><Name>C"
       u"</Name></Drive></Drives><TransferDataType>3</TransferDataType></SID></DataOwners></GetDataSize>"
       u"</Execute></ConML>"},
      {u"<ID>4294967295</ID>\n<RequestData><SID><Type>1</Type><UID>0x1</UID><Drives><Drive><Name>C</Name>"
       u"</Drive></Drives><TransferDataType>8</TransferDataType></SID></RequestData>",
       4294967295u,
       u"<ConML><Execute><ID>4294967295</ID><RequestData><SID><Type>1</Type><UID>0x1</UID><Drives><Drive>"
       u"<Name>C</Name></Drive></Drives><TransferDataType>8</TransferDataType></SID></RequestData></Execute>"
       u"</ConML>"},
      {u"<ListPublicFiles><SID><Type>1</Type><UID>JAVA_a&amp;b</UID><Drives><Drive><Name>E</Name></Drive>"
       u"</Drives></SID></ListPublicFiles>",
       std::nullopt,
       u"<ConML><Execute><ListPublicFiles><SID><Type>1</Type><UID>JAVA_a&amp;b</UID><Drives><Drive><Name>E"
       u"</Name></Drive></Drives></SID></ListPublicFiles></Execute></ConML>"},
      {u"<ID>12</ID><Reboot/>", 12u, u"<ConML><Execute><ID>12</ID><Reboot/></Execute></ConML>"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(U(one.task.c_str()));
    const sim::conml::Message read = PhoneReads(EncodeTask(one.task));
    EXPECT_EQ(read.taskId, one.taskId);
    // A request carries no status; only a reply's "Task" does.
    EXPECT_FALSE(read.status);
    // The whole text is compared, so the order of the elements, the empty ones and the escaped
    // "&amp;" must all survive the way through the binary form.
    EXPECT_EQ(read.document, one.envelope);
  }
}

// Each result is put inside the reply's "Task", right after its status. The size 5000000000 does
// not fit 32 bits but passes, since the codec hands it on as text; the escaped file name must come
// back escaped.
TEST_F(ConMLCodecServer, EveryTaskResultReachesTheHandler) {
  const std::vector<std::u16string> results = {
      u"<UpdateDeviceInfo><Results><DeviceInfo><Version>1.0</Version><MaxObjectSize>65536</MaxObjectSize>"
      u"</DeviceInfo></Results></UpdateDeviceInfo>",
      u"<ListDataOwners><Results><DataOwners><SID><Type>3</Type><UID>0x10203</UID><Drives><Drive><Name>C"
      u"</Name></Drive></Drives><PackageInfo><Name>Notes</Name></PackageInfo><BUROptions><RequiresBoot/>"
      u"<HasFiles>3</HasFiles><SupportsInc/><DelayToPrepareData/></BUROptions></SID></DataOwners></Results>"
      u"</ListDataOwners>",
      u"<SetBURMode><Results/></SetBURMode>",
      u"<GetDataOwnerStatus><Results><DataOwners><SID><Type>1</Type><UID>0x1</UID><DataOwnerStatus>3"
      u"</DataOwnerStatus></SID></DataOwners></Results></GetDataOwnerStatus>",
      u"<GetDataSize><Results><DataOwners><SID><Type>2</Type><UID>0x1</UID><Drives><Drive><Name>C</Name>"
      u"</Drive></Drives><Size>5000000000</Size><TransferDataType>6</TransferDataType></SID></DataOwners>"
      u"</Results></GetDataSize>",
      u"<ListPublicFiles><Results><Files><File><Name>C:\\data\\a &lt;1&gt;.txt</Name><Modified>"
      u"20261227T101500Z</Modified><UserPerm>RW</UserPerm><Size>12</Size></File></Files></Results>"
      u"</ListPublicFiles>",
      u"<SupplyData><Results/></SupplyData>",
  };
  for (const std::u16string& result : results) {
    SCOPED_TRACE(U(result.c_str()));
    const Decoded decoded = DecodeReply(PhoneAnswers(9, 200, result));
    ASSERT_EQ(decoded.answer, S_OK);
    // No "Data" stands before the closing tags, because the phone was given no data to send.
    EXPECT_EQ(decoded.resultXml, u"<ConML><Status><Task><ID>9</ID><Status>200</Status>" + result +
                                     u"</Task></Status></ConML>");
  }
}

// Fixes the exact bytes, which a round trip cannot do: an encoder and a decoder with the same
// wrong token would still agree. The last three 0x01 close ID, GetStatus and ConML.
TEST_F(ConMLCodecServer, StatusQueryHasTheseBytes) {
  VariantOwner bytes;
  ASSERT_EQ(codec_->EncodeStatusQuery(5, bytes.Put()), S_OK);
  // The header (WBXML 1.3, the form's public id 0x0A20, UTF-8, no string
  // table), then ConML, GetStatus and ID with content, "5" inline.
  const Bytes expected = {0x03, 0x94, 0x20, 0x6A, 0x00, 0x45, 0x47, 0x4A, 0x03, '5', 0x00, 0x01, 0x01, 0x01};
  EXPECT_EQ(BytesOf(bytes.Get()), expected);
  // The decoder is given the expected bytes and not the codec's, so it is held to the same table
  // on its own.
  EXPECT_EQ(PhoneReads(expected).taskId, 5u);
}

TEST_F(ConMLCodecServer, ReplyOfThesePhoneBytesDecodes) {
  // ConML, Status, Task, ID "7", Status "206", and Data with an opaque run
  // of two bytes.
  const Bytes reply = {0x03, 0x94, 0x20, 0x6A, 0x00, 0x45, 0x48, 0x49, 0x4A, 0x03, '7',  0x00, 0x01, 0x48,
                       0x03, '2',  '0',  '6',  0x00, 0x01, 0x4B, 0xC3, 0x02, 0xAB, 0x00, 0x01, 0x01, 0x01,
                       0x01};
  // The encoder of the phone's side must produce the hand-written bytes before the server is asked
  // to read them. The second data byte is zero to show that an opaque run ends by its length, not
  // at a null.
  EXPECT_EQ(PhoneAnswers(7, 206, u"", {0xAB, 0x00}), reply);
  const Decoded decoded = DecodeReply(reply);
  ASSERT_EQ(decoded.answer, S_OK);
  EXPECT_EQ(decoded.taskId, 7u);
  EXPECT_EQ(decoded.status, 206u);
  // The document keeps an empty "Data" to mark the place of the bytes, which come back separately.
  EXPECT_EQ(decoded.resultXml,
            u"<ConML><Status><Task><ID>7</ID><Status>206</Status><Data/></Task></Status></ConML>");
  EXPECT_EQ(decoded.data, (Bytes{0xAB, 0x00}));
}

// The data is long enough for a run length of two bytes: 3000 is 23 * 128 + 56, written 0x97 0x38.
// The name has characters of two and three UTF-8 bytes, and 0x82 in the euro sign becomes U+201A,
// so bytes are not merely widened to the same code.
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

// The reply is made with EncodeDocument because PhoneAnswers always takes a task id. The caller's
// 99 must come through untouched while the status is still read.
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

// Unlike EncodeTask, EncodeDocument adds no envelope: the text already has its root.
TEST_F(ConMLCodecServer, CancelDocumentGoesAsItIs) {
  VariantOwner bytes;
  ASSERT_EQ(codec_->EncodeDocument(B(u"<ConML><Cancel><All/></Cancel></ConML>").get(), bytes.Put()), S_OK);
  const sim::conml::Message read = PhoneReads(BytesOf(bytes.Get()));
  EXPECT_EQ(read.document, u"<ConML><Cancel><All/></Cancel></ConML>");
  EXPECT_FALSE(read.taskId);
}

// The data VARIANT is input and output: the codec sends a piece from its front and leaves the
// unsent rest in it for the next call. The size limit counts the whole message, frame and run
// length included.
TEST_F(ConMLCodecServer, SupplyTakesWhatFitsAndLeavesTheRest) {
  constexpr std::u16string_view kOwner =
      u"<SID><Type>1</Type><UID>0x10203</UID><Drives><Drive><Name>C</Name></Drive></Drives>"
      u"<TransferDataType>8</TransferDataType><Data/></SID>";
  const Bytes all = Sequence(100000);
  struct Supplied {
    Bytes message;
    sim::conml::Message read;
    Bytes rest;
    VARTYPE restType;
  };
  const auto supply = [&](uint32_t maxObjectSize) {
    VariantOwner data;
    PutBytes(all, data.Put());
    VariantOwner request;
    EXPECT_EQ(codec_->EncodeSupplyData(B(kOwner).get(), 23, maxObjectSize, &data.Get(), request.Put()), S_OK);
    // Both VARIANTs are read after the call, so the data here is the rest and no longer the whole
    // input. The type is kept too, since BytesOf cannot tell an empty array from VT_EMPTY.
    Supplied supplied{BytesOf(request.Get()), {}, BytesOf(data.Get()), data.Get().vt};
    supplied.read = PhoneReads(supplied.message);
    return supplied;
  };
  // What the message holds besides the data bytes and the run's length.
  const size_t frame = supply(1).message.size() - 2;
  struct Case {
    uint32_t maxObjectSize;
    size_t taken;
  };
  // With a limit of frame + 129 there are 129 bytes for length and data. 127 bytes need 1 + 127 =
  // 128 and fit; 128 bytes need 2 + 128 = 130 and do not, so one byte stays unused. One more in
  // the limit lets them in.
  const Case cases[] = {
      {0, all.size()},                  // no limit
      {1, 1},                           // at least one byte
      {64 * 1024, 64 * 1024 - frame - 3},  // the message is full; the run's length takes three bytes
      // 128 bytes would need a two-byte length and one byte more than there is.
      {static_cast<uint32_t>(frame + 129), 127},
      {static_cast<uint32_t>(frame + 130), 128},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.maxObjectSize);
    const Supplied supplied = supply(one.maxObjectSize);
    EXPECT_EQ(supplied.read.taskId, 23u);
    EXPECT_EQ(supplied.read.data.size(), one.taken);
    const size_t runLength = sim::conml::MultiByteLength(static_cast<uint32_t>(one.taken));
    EXPECT_EQ(supplied.message.size(), frame + runLength + one.taken);
    // The limit 0 means none, and 1 is smaller than any message, as one byte is sent regardless.
    // Neither can bound the size.
    if (one.maxObjectSize > 1) {
      EXPECT_LE(supplied.message.size(), one.maxObjectSize);
    }
    // Sent bytes and rest must add up to the input; the two comparisons below then prove that the
    // cut is clean, with nothing lost, repeated or reordered.
    EXPECT_EQ(supplied.read.data.size() + supplied.rest.size(), all.size());
    EXPECT_TRUE(std::equal(supplied.read.data.begin(), supplied.read.data.end(), all.begin()));
    EXPECT_TRUE(std::equal(supplied.rest.begin(), supplied.rest.end(),
                           all.begin() + static_cast<ptrdiff_t>(supplied.read.data.size())));
    if (supplied.rest.empty()) {
      EXPECT_EQ(supplied.restType, VT_EMPTY);
    }
    EXPECT_NE(supplied.read.document.find(u"<SupplyData><SID><Type>1</Type><UID>0x10203</UID>"),
              std::u16string::npos);
    EXPECT_NE(supplied.read.document.find(u"<TransferDataType>8</TransferDataType><Data/></SID>"),
              std::u16string::npos);
  }
}

namespace hostile {

// Global tokens of WBXML: the end of an element, an inline string closed by a null byte, and an
// opaque run that gives its length first.
constexpr uint8_t kEnd = 0x01;
constexpr uint8_t kString = 0x03;
constexpr uint8_t kOpaque = 0xC3;

// The tag token of an element with content.
constexpr uint8_t Opening(std::string_view name) { return sim::conml::TagToken(name) | 0x40; }

// The same valid header as in the byte tests above, for replies that are to go wrong only after
// it.
const Bytes kHeader = {0x03, 0x94, 0x20, 0x6A, 0x00};

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// A reply of status 200 with `content` after its status.
Bytes Reply(const Bytes& content) {
  // The one kEnd closes the inner "Status". Task, outer Status and ConML stay open, so the content
  // lands inside the task, and the three kEnd that follow it close them.
  const Bytes status = {Opening("ConML"), Opening("Status"), Opening("Task"), Opening("Status"),
                        kString, '2', '0', '0', 0, kEnd};
  return Joined({kHeader, status, content, {kEnd, kEnd, kEnd}});
}

// A reply whose task holds `levels` nested "Results", the deepest empty.
Bytes Nested(size_t levels) {
  // Needs at least one level, as levels - 1 would wrap around at zero. Three levels give two
  // opening tokens, one empty element that needs no end, and two ends.
  Bytes content(levels - 1, Opening("Results"));
  content.push_back(sim::conml::TagToken("Results"));
  content.insert(content.end(), levels - 1, kEnd);
  return Reply(content);
}

}  // namespace hostile

TEST_F(ConMLCodecServer, HostileRepliesAreRefused) {
  using namespace hostile;
  // A whole reply with id, results and data, so that cutting it at each length stops the decoder
  // in every part of a message.
  const Bytes valid = PhoneAnswers(3, 206, u"<ListDataOwners><Results/></ListDataOwners>", {1, 2, 3});
  struct Case {
    const char* name;
    Bytes reply;
  };
  // Some cases are about numbers that a lenient reader would take. The length 0x90 0x80 0x80 0x80
  // 0x00 is 16 * 2^28 = 2^32, which becomes 0 in 32 bits, and 0x80 0x94 0x20 has the same value as
  // the right public id but is not its shortest form.
  std::vector<Case> cases = {
      {"no bytes", {}},
      {"header only", kHeader},
      {"another WBXML version", {0x02, 0x94, 0x20, 0x6A, 0x00, 0x05}},
      {"another public id", {0x03, 0x01, 0x6A, 0x00, 0x05}},
      {"another character set", {0x03, 0x94, 0x20, 0x04, 0x00, 0x05}},
      {"a string table", {0x03, 0x94, 0x20, 0x6A, 0x02, 'A', 0, 0x05}},
      {"a number in six bytes", {0x03, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x6A, 0x00, 0x05}},
      {"a number with a leading zero group", {0x03, 0x80, 0x94, 0x20, 0x6A, 0x00, 0x05}},
      {"a run length above 32 bits", Reply({Opening("Data"), kOpaque, 0x90, 0x80, 0x80, 0x80, 0x00, kEnd})},
      {"a run longer than the reply", Reply({Opening("Data"), kOpaque, 0x7F, 0xAA, kEnd})},
      {"a tag outside the code page", Reply({0x3F})},
      {"attributes", Reply({0x8B, kEnd})},
      {"a literal tag", Reply({0x04, 0x00})},
      {"a string table reference", Reply({0x83, 0x00})},
      {"an entity", Reply({0x02, 0x41})},
      {"an extension", Reply({0x40, 'x', 0})},
      {"a processing instruction", Reply({0x43, 0x05, kEnd})},
      {"a code page switch", Reply({0x00, 0x00})},
      {"a string without its end",
       Joined({kHeader, {Opening("ConML"), Opening("Status"), kString, '2', '0'}})},
      {"invalid UTF-8", Reply({kString, 0xC3, 0x28, 0})},
      {"overlong UTF-8", Reply({kString, 0xC0, 0xAF, 0})},
      {"a surrogate in UTF-8", Reply({kString, 0xED, 0xA0, 0x80, 0})},
      {"a control character", Reply({kString, 0x01, 0})},
      {"a run outside Data", Reply({kOpaque, 0x01, 0xAA})},
      {"text in Data", Reply({Opening("Data"), kString, 'A', 0, kEnd})},
      {"two runs in Data", Reply({Opening("Data"), kOpaque, 1, 0xAA, kOpaque, 1, 0xBB, kEnd})},
      {"an element in Data", Reply({Opening("Data"), sim::conml::TagToken("Name"), kEnd})},
      {"data inside the results",
       Reply({Opening("UpdateDeviceInfo"), Opening("Results"), Opening("Data"), kOpaque, 1, 0xAA, kEnd, kEnd,
              kEnd})},
      {"two Data",
       Reply({Opening("Data"), kOpaque, 1, 0xAA, kEnd, Opening("Data"), kOpaque, 1, 0xBB, kEnd})},
      {"nested one level too deep", Nested(sim::conml::kMostNesting - 2)},
      {"bytes after the root", Joined({Reply({}), {0x05}})},
      {"root not ConML",
       Joined({kHeader,
               {Opening("Status"), Opening("Task"), Opening("Status"), kString, '2', 0, kEnd, kEnd, kEnd}})},
  };
  // These replies are encoded without error, so it is their content that must be refused: a
  // missing, repeated or unreadable status or id. The value 4294967296 is one more than 32 bits
  // can hold.
  const auto document = [](std::u16string_view xml) {
    Bytes bytes;
    EXPECT_EQ(sim::conml::EncodeWholeDocument(xml, bytes), S_OK);
    return bytes;
  };
  cases.push_back({"no status", document(u"<ConML><Status><Task><ID>1</ID></Task></Status></ConML>")});
  cases.push_back({"status not a number",
                   document(u"<ConML><Status><Task><Status>2x</Status></Task></Status></ConML>")});
  cases.push_back({"status too large",
                   document(u"<ConML><Status><Task><Status>4294967296</Status></Task></Status></ConML>")});
  cases.push_back({"status holding an element",
                   document(u"<ConML><Status><Task><Status>200<All/></Status></Task></Status></ConML>")});
  cases.push_back({"two ids", document(u"<ConML><Status><Task><ID>1</ID><ID>2</ID><Status>200</Status></Task>"
                                       u"</Status></ConML>")});
  cases.push_back({"two statuses", document(u"<ConML><Status><Task><Status>200</Status><Status>200</Status>"
                                            u"</Task></Status></ConML>")});
  // Length 0 is already there as "no bytes", and the full length is left out because it must
  // decode.
  for (size_t length = 1; length < valid.size(); ++length) {
    cases.push_back({"cut short", Bytes(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(length))});
  }
  for (const Case& one : cases) {
    SCOPED_TRACE(std::string(one.name) + " (" + std::to_string(one.reply.size()) + " bytes)");
    const Decoded decoded = DecodeReply(one.reply, 5);
    EXPECT_EQ(decoded.answer, E_INVALIDARG);
    // A long enough piece of the valid reply contains its id 3 in full. The caller's 5 must still
    // stand, so the id may be handed over only once the whole reply has been accepted.
    EXPECT_EQ(decoded.taskId, 5u);
    EXPECT_TRUE(decoded.resultXml.empty());
    EXPECT_TRUE(decoded.data.empty());
  }
  VariantOwner empty;
  // An empty VARIANT is no byte array at all, unlike the "no bytes" case, which passes an array
  // without elements.
  EXPECT_EQ(DecodeVariant(empty.Get()).answer, E_INVALIDARG);
  const Decoded whole = DecodeReply(valid);
  EXPECT_EQ(whole.answer, S_OK);
  EXPECT_EQ(whole.data, (Bytes{1, 2, 3}));
  // The hand-made replies the cases above spoil are whole ones.
  EXPECT_EQ(DecodeReply(Reply({})).answer, S_OK);
  EXPECT_EQ(DecodeReply(Reply({Opening("Data"), kOpaque, 1, 0xAA, kEnd})).data, (Bytes{0xAA}));
  // Results sit below ConML, Status and Task, so kMostNesting - 3 of them reach exactly
  // kMostNesting levels. The refused case has one more, which pins the limit from both sides.
  const Decoded deepest = DecodeReply(Nested(sim::conml::kMostNesting - 3));
  EXPECT_EQ(deepest.answer, S_OK);
  EXPECT_EQ(deepest.status, 200u);
}

// The list covers text that is no single task, a bad or unclosed id, names and attributes without
// a token, text inside "Data", a control character and nesting beyond the limit.
TEST_F(ConMLCodecServer, TaskTextTheFormCannotCarryIsRefused) {
  std::u16string deep = u"<ListDataOwners>";
  for (size_t level = 0; level < sim::conml::kMostNesting; ++level) deep += u"<Results>";
  for (size_t level = 0; level < sim::conml::kMostNesting; ++level) deep += u"</Results>";
  deep += u"</ListDataOwners>";
  const std::vector<std::u16string> texts = {
      u"", u"not xml", u"<ListDataOwners/><Reboot/>", u"<ID>x</ID>\n<Reboot/>", u"<ID>1<Reboot/>",
      u"<ID>99999999999</ID>\n<Reboot/>", u"<Unknown/>", u"<ListDataOwners kind=\"all\"/>",
      u"text<ListDataOwners/>", u"<RequestData><Data>AB</Data></RequestData>", u"<Reboot>&#1;</Reboot>", deep,
  };
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(U(text.c_str()));
    VariantOwner bytes;
    EXPECT_EQ(codec_->EncodeTask(B(text).get(), bytes.Put()), E_INVALIDARG);
    // A refused task must leave the output without an array, so a caller cannot send half a
    // message.
    EXPECT_EQ(bytes.Get().vt, VT_EMPTY);
  }
  VariantOwner bytes;
  // A null BSTR is another input than the empty text in the list, for which B makes a BSTR of
  // length zero.
  EXPECT_EQ(codec_->EncodeTask(nullptr, bytes.Put()), E_INVALIDARG);
  VariantOwner notBytes;
  EXPECT_EQ(codec_->EncodeSupplyData(B(u"<SID><Data/></SID>").get(), 1, 0, notBytes.Put(), bytes.Put()),
            E_INVALIDARG);
  // The bytes go into the owner's one "Data".
  for (const std::u16string_view owner :
       {u"<RequestData><Data/></RequestData>", u"<SID><Data/><Data/></SID>"}) {
    SCOPED_TRACE(U(std::u16string(owner).c_str()));
    VariantOwner data;
    PutBytes({1, 2}, data.Put());
    EXPECT_EQ(codec_->EncodeSupplyData(B(owner).get(), 1, 0, &data.Get(), bytes.Put()), E_INVALIDARG);
    // The data is still whole after the refusal: bytes leave the VARIANT only when a message
    // carries them, so a caller can try again with the same data.
    EXPECT_EQ(BytesOf(data.Get()), (Bytes{1, 2}));
  }
}

}  // namespace
}  // namespace simtest
