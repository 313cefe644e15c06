// Writes the ConML message decoder's fuzzing seeds: messages of every kind the
// codec and the phone make, and their truncations. Run with
// RUV_WRITE_CONML_SEEDS set to the corpus folder; without it the test only
// checks that the seeds still decode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/conml/ConMLMessages.h"

namespace {

using sim::conml::Bytes;

// Builds six valid messages with the sim::conml encoders and requires that the decoder accepts
// each. When the environment names a folder, every message is also written there whole, as its
// first half and without its last byte, which gives a fuzzer both good and broken starting points.
// Building comes first in either case, so an encoding error shows even when nothing is written.
struct Seed {
  const char* name;
  Bytes bytes;
};

std::vector<Seed> Seeds() {
  // Messages and names are matched by position alone. A new seed needs this count raised, its own
  // index and a name at the same place in the list below.
  std::vector<Seed> seeds(6);
  // Receives how many data bytes the supply request took; with a limit of 0 that is not of
  // interest here.
  size_t taken = 0;
  const Bytes data = {0x00, 0xFF, 0x10, 0x80};
  EXPECT_EQ(sim::conml::EncodeStatusQuery(300, seeds[0].bytes), S_OK);
  EXPECT_EQ(
      sim::conml::EncodeTaskRequest(u"<ID>4</ID>\n<RequestData><SID><Type>1</Type><UID>0x1</UID>"
                                    u"<Drives><Drive><Name>C</Name></Drive></Drives></SID></RequestData>",
                                    seeds[1].bytes),
      S_OK);
  EXPECT_EQ(
      sim::conml::EncodeReply(2, 200,
                              u"<ListDataOwners><Results><DataOwners><SID><Type>3</Type><UID>0x2</UID>"
                              u"<PackageInfo><Name>caf\u00e9</Name></PackageInfo><BUROptions><HasFiles>3"
                              u"</HasFiles></BUROptions></SID></DataOwners></Results></ListDataOwners>",
                              {}, seeds[2].bytes),
      S_OK);
  EXPECT_EQ(sim::conml::EncodeReply(7, 206, u"<RequestData><Results/></RequestData>", data, seeds[3].bytes),
            S_OK);
  EXPECT_EQ(sim::conml::EncodeSupplyRequest(u"<SID><Type>1</Type><UID>0x1</UID><Data/></SID>", 9, 0, data,
                                            taken, seeds[4].bytes),
            S_OK);
  EXPECT_EQ(sim::conml::EncodeWholeDocument(u"<ConML><Cancel><All/></Cancel></ConML>", seeds[5].bytes), S_OK);
  const char* names[] = {"status-query", "task", "owners-reply", "data-reply", "supply", "cancel"};
  for (size_t at = 0; at < seeds.size(); ++at) seeds[at].name = names[at];
  return seeds;
}

TEST(ConMLSeeds, SeedsDecodeAndCanBeWritten) {
  const char* folder = std::getenv("RUV_WRITE_CONML_SEEDS");
  for (const Seed& seed : Seeds()) {
    SCOPED_TRACE(seed.name);
    sim::conml::Message message;
    EXPECT_EQ(sim::conml::DecodeMessage(seed.bytes, message), S_OK);
    if (folder == nullptr) continue;
    auto write = [&](const std::string& name, size_t length) {
      // Binary mode keeps a byte 0x0A from being turned into two on Windows. The stream does not
      // create the folder, so it has to exist.
      std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(length));
    };
    write(seed.name, seed.bytes.size());
    write(std::string(seed.name) + "-half", seed.bytes.size() / 2);
    write(std::string(seed.name) + "-cut", seed.bytes.size() - 1);
  }
}

}  // namespace
