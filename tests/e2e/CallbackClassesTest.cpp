// The exported callback classes as a caller derives from them.
#include <gtest/gtest.h>

#include "RuvAPI64.h"

namespace {

// Checks the exported callback base classes from the side of a caller: their size, the answers of
// their default operations, and what copying does to an object's overrides. One derived class
// overrides an operation and the others add nothing, so calls through a base reference show which
// version runs. No phone or initialized library is involved.
class CountingNotify : public CIENotify {
 public:
  uint32_t OperationState(uint32_t code, uint32_t, const char16_t*) override { return code + 1; }
};

class PlainNotify : public CIENotify {};
class PlainPimNotify : public CPIMNotify {};
class PlainFileFilter : public CFolderSyncFileFilter {};

TEST(CallbackClasses, HoldNothingButTheirTable) {
  // One pointer is the whole object. A data member added to a base would move the members of
  // classes that callers derive from it.
  EXPECT_EQ(sizeof(CPIMNotify), sizeof(void*));
  EXPECT_EQ(sizeof(CDENotify), sizeof(void*));
  EXPECT_EQ(sizeof(CIENotify), sizeof(void*));
  EXPECT_EQ(sizeof(CIEFilter), sizeof(void*));
  EXPECT_EQ(sizeof(CFolderSyncNotify), sizeof(void*));
  EXPECT_EQ(sizeof(CFolderSyncFileFilter), sizeof(void*));
  EXPECT_EQ(sizeof(CFolderSyncConflictResolver), sizeof(void*));
  EXPECT_EQ(sizeof(CFolderSyncPreDeleteAction), sizeof(void*));
}

TEST(CallbackClasses, DefaultOperationsAnswerZero) {
  PlainNotify notify;
  CIENotify& asListener = notify;
  EXPECT_EQ(asListener.OperationState(7, 50, u"file.jpg"), 0u);
  PlainPimNotify pim;
  uint8_t itemId[255] = {1, 2, 3};
  // No answer is checked here: the calls show that the default takes a null item and leaves the
  // caller's bytes alone.
  static_cast<CPIMNotify&>(pim).PIMNotify(2, 1, itemId);
  static_cast<CPIMNotify&>(pim).PIMNotify(2, 1, nullptr);
  EXPECT_EQ(itemId[0], 1);
  PlainFileFilter filter;
  EXPECT_EQ(static_cast<CFolderSyncFileFilter&>(filter).FilterFile(nullptr), 0u);
  EXPECT_EQ(static_cast<CFolderSyncFileFilter&>(filter).FilterFolder(nullptr), 0u);
  // Created directly, which compiles only while the class has no pure virtual operation.
  CDENotify de;
  EXPECT_EQ(de.DENotify(1, 2, 3, 4, nullptr), 0u);
  CIEFilter ieFilter;
  EXPECT_EQ(ieFilter.Filter(nullptr, u"\\\\C:\\", nullptr, nullptr), 0u);
  CFolderSyncNotify syncNotify;
  EXPECT_EQ(syncNotify.OperationState(1, 2, nullptr), 0u);
  CFolderSyncConflictResolver resolver;
  EXPECT_EQ(resolver.ResolveConflict(nullptr, nullptr), 0u);
  CFolderSyncPreDeleteAction preDelete;
  EXPECT_EQ(preDelete.OnFilePreDelete(nullptr), 0u);
  EXPECT_EQ(preDelete.OnFolderPreDelete(nullptr), 0u);
}

TEST(CallbackClasses, AssignmentKeepsEachObjectsOwnOperations) {
  CountingNotify derived;
  PlainNotify plain;
  CIENotify& target = derived;
  // Assignment copies the base part but never the object's type, so the override still answers 1 +
  // 1 = 2 where the base would answer 0.
  CIENotify& returned = (target = plain);
  EXPECT_EQ(&returned, &target);
  EXPECT_EQ(target.OperationState(1, 0, nullptr), 2u) << "the override stays after assignment";
  // A copy of the base part is a plain listener of the base class.
  CIENotify copy(derived);
  EXPECT_EQ(copy.OperationState(1, 0, nullptr), 0u);
}

}  // namespace
