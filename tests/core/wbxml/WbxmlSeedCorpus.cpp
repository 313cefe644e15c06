// Writes the decoder's fuzzing seeds: documents the encoder makes, and their
// truncations. Run with RUV_WRITE_WBXML_SEEDS set to the corpus folder; without
// it the test only checks that the seeds still decode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "core/MemoryHelpers.h"
#include "core/wbxml/WbxmlDecoder.h"
#include "core/wbxml/WbxmlEncoder.h"
#include "core/xml/XMLParser.h"
#include "testsupport/WbxmlTestCodec.h"

namespace {

// The name becomes the file name, and page is used both to encode and to decode, with 0 for none.
struct Seed {
  const char* name;
  const char16_t* xml;
  uint32_t page;
};
const Seed kSeeds[] = {
    {"bookmark", u"<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"BOOKMARK\"><PARM NAME=\"NAME\" VALUE=\"News\"/>"
                 u"<PARM NAME=\"URL\" VALUE=\"http://example.org/\"/></CHARACTERISTIC></CHARACTERISTIC-LIST>", 2},
    {"literal", u"<list><item kind=\"a\">text<b/></item><item kind=\"b\"/></list>", 0},
    {"assembly", u"<ASSEMBLY NAME=\"n\"><TYPE SIG=\"s\"><METHOD FLAGS=\"f\"/></TYPE>"
                 u"<IPERMISSION PathDiscovery=\"*AllFiles*\" UnresTRICted=\"True\"/></ASSEMBLY>", 3},
    {"unicode", u"<CHARACTERISTIC-LIST><PARM NAME=\"NAME\" VALUE=\"Grüße 日本\"/></CHARACTERISTIC-LIST>", 2},
};

TEST(WbxmlSeeds, EncodedSeedsDecodeAndCanBeWritten) {
  const char* folder = std::getenv("RUV_WRITE_WBXML_SEEDS");
  for (const Seed& seed : kSeeds) {
    SCOPED_TRACE(seed.name);
    const std::vector<uint8_t> bytes = wbxmltest::EncodeXml(seed.xml, seed.page);
    // This also protects the "-cut" seed below, where size() - 1 would wrap round for an empty
    // vector.
    ASSERT_FALSE(bytes.empty());
    WbxmlDecoder* decoder = nullptr;
    ASSERT_EQ(WbxmlDecoderCreate(&decoder), ResultOk);
    WbxmlDecoderSetInput(decoder, bytes.data(), bytes.size());
    if (seed.page) WbxmlDecoderSetCodePage(decoder, seed.page);
    EXPECT_EQ(WbxmlDecoderDecode(decoder), ResultOk);
    WbxmlDecoderDestroy(decoder);
    if (!folder) continue;
    // The fuzz target's first byte selects the page: bit 0 page 2, bit 1 page 3.
    const uint8_t selector = seed.page == 2 ? 1 : seed.page == 3 ? 2 : 0;
    // Writes the selector byte and then the first length bytes of the document, so a file is one
    // byte longer than length. Binary mode keeps 0x0A bytes from being translated on Windows. The
    // folder must already exist, because ofstream creates only the file.
    auto write = [&](const std::string& name, size_t length) {
      std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
      out.put(static_cast<char>(selector));
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
    };
    write(seed.name, bytes.size());
    // Each seed gives three files, for example bookmark, bookmark-half and bookmark-cut. The half
    // ends somewhere inside the document, while the cut lacks just its last byte.
    write(std::string(seed.name) + "-half", bytes.size() / 2);
    write(std::string(seed.name) + "-cut", bytes.size() - 1);
  }
}

}  // namespace
