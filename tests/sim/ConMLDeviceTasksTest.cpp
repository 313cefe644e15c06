// The task-protocol smartphone's device tasks on its store: the owner listing
// as the phone writes it, and the modes SetBURMode switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "sim/phone/ConMLDeviceTasks.h"

namespace {

// Calls the phone's task functions directly, without codec or connection, on a DataOwnerContents
// built for each test. The listing is compared as exact text, since the order and presence of
// elements are part of what is checked. SetBURMode gets its request as a parsed XML node and
// changes the contents it is handed.
TEST(ConMLDeviceTasks, OwnersAreListedWithEveryChildTheyHave) {
  sim::DataOwnerContents contents;
  sim::PhoneDataOwner full{"0x101F8599", 3, {"C", "E"}, "M\xC3\xBAsica"};
  full.requiresBoot = true;
  full.hasFiles = 3;
  full.supportsInc = true;
  full.delayToPrepareData = true;
  // The second owner has nothing optional. Its "PackageInfo" disappears with the empty name, but
  // "Drives" and "BUROptions" are still written, as empty elements.
  contents.owners = {full, {"0x1", 0, {}, ""}};
  const sim::ConMLTaskAnswer answer = sim::AnswerListDataOwners(contents);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.taskXml,
            "<ListDataOwners><Results><DataOwners>"
            "<SID><Type>3</Type><UID>0x101F8599</UID><Drives><Drive><Name>C</Name></Drive><Drive><Name>E</Name>"
            "</Drive></Drives><PackageInfo><Name>M\xC3\xBAsica</Name></PackageInfo><BUROptions><RequiresBoot/>"
            "<HasFiles>3</HasFiles><SupportsInc/><DelayToPrepareData/></BUROptions></SID>"
            "<SID><Type>0</Type><UID>0x1</UID><Drives/><BUROptions/></SID>"
            "</DataOwners></Results></ListDataOwners>");
}

TEST(ConMLDeviceTasks, SetBURModeSwitchesTheModeAndKeepsTheDrives) {
  struct Case {
    const char* request;
    uint32_t status;
    std::string mode;
    std::vector<std::string> drives;
  };
  // The type picks the mode: 2 is backup, 4 restore, 1 normal. A type of 3 or none at all is
  // answered with 400. "IncType" may be missing.
  const Case cases[] = {
      {"<SetBURMode><Drives><Drive><Name>C</Name></Drive><Drive><Name>E</Name></Drive></Drives>"
       "<PartialType>2</PartialType><IncType>100</IncType></SetBURMode>",
       200, "backup", {"C", "E"}},
      {"<SetBURMode><PartialType>4</PartialType><IncType>100</IncType></SetBURMode>", 200, "restore", {}},
      {"<SetBURMode><Drives><Drive><Name>C</Name></Drive></Drives><PartialType>1</PartialType></SetBURMode>", 200,
       "normal", {"C"}},
      {"<SetBURMode><PartialType>3</PartialType></SetBURMode>", 400, "backup", {"Z"}},
      {"<SetBURMode/>", 400, "backup", {"Z"}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.request);
    sim::DataOwnerContents contents;
    // Drive Z is in no request, so it shows what happened: a refused request leaves it, and an
    // accepted one replaces the list, even with an empty one.
    contents.mode = {"backup", {"Z"}};
    pugi::xml_document request;
    ASSERT_TRUE(request.load_string(one.request));
    EXPECT_EQ(sim::AnswerSetBURMode(contents, request.first_child()).status, one.status);
    EXPECT_EQ(contents.mode.name, one.mode);
    EXPECT_EQ(contents.mode.drives, one.drives);
  }
}

}  // namespace
