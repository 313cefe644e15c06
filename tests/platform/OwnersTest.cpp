/*
 * Checks ComRef, which owns an interface pointer, and VariantOwner, which owns a VARIANT, by
 * watching the reference count of a CountedObject on the stack. That object begins with one
 * reference of its own, so a count back at 1 shows that the owners gave up exactly what they held.
 */
#include "platform/Owners.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/CountedObject.h"

namespace {

using platform::ComRef;
using platform::VariantOwner;
using platform_test::CountedObject;

TEST(ComRef, CountsOneReferencePerOwner) {
  CountedObject object;
  {
    ComRef<IUnknown> shared(&object);
    EXPECT_EQ(object.references, 2u);
    ComRef<IUnknown> copy = shared;
    EXPECT_EQ(object.references, 3u);
    // A move hands the reference over: the count stays at 3 and the source is empty.
    ComRef<IUnknown> moved = std::move(copy);
    EXPECT_EQ(object.references, 3u);
    EXPECT_FALSE(copy);
    copy = moved;
    EXPECT_EQ(object.references, 4u);
    copy = ComRef<IUnknown>();
    EXPECT_EQ(object.references, 3u);
  }
  EXPECT_EQ(object.references, 1u);
}

TEST(ComRef, AdoptsAndHandsOutReferencesWithoutCounting) {
  CountedObject object;
  // Stands for a reference that a callee has already counted; Adopt takes it over without adding
  // another, and the owner's end releases it.
  object.AddRef();
  {
    auto adopted = ComRef<IUnknown>::Adopt(&object);
    EXPECT_EQ(object.references, 2u);
  }
  EXPECT_EQ(object.references, 1u);

  ComRef<IUnknown> ref(&object);
  // The reference now belongs to the caller, who must release it.
  IUnknown* detached = ref.Detach();
  EXPECT_FALSE(ref);
  EXPECT_EQ(object.references, 2u);
  detached->Release();
}

TEST(ComRef, PutReleasesTheOldObjectForAnOutArgument) {
  CountedObject old;
  CountedObject fresh;
  ComRef<IUnknown> ref(&old);
  // The old reference is given up first, so the callee's write into the slot cannot lose it.
  IUnknown** slot = ref.Put();
  EXPECT_EQ(old.references, 1u);
  EXPECT_EQ(*slot, nullptr);
  *slot = &fresh;  // as a callee hands out a reference it has counted
  fresh.AddRef();
  EXPECT_EQ(ref.Get(), &fresh);
  ref.Reset();
  EXPECT_EQ(fresh.references, 1u);
}

TEST(VariantOwner, ClearsOnPutAndOnDestruction) {
  CountedObject object;
  {
    VariantOwner owner;
    VARIANT* out = owner.Put();
    out->vt = VT_UNKNOWN;
    out->punkVal = &object;
    object.AddRef();
    // A second Put clears the variant, which releases the object inside.
    owner.Put();
    EXPECT_EQ(object.references, 1u);
    EXPECT_EQ(owner.Get().vt, VT_EMPTY);

    owner.Get().vt = VT_UNKNOWN;
    owner.Get().punkVal = &object;
    object.AddRef();
  }
  EXPECT_EQ(object.references, 1u);
}

TEST(VariantOwner, DetachLeavesTheContentsToTheCaller) {
  VariantOwner owner;
  owner.Get().vt = VT_BSTR;
  owner.Get().bstrVal = SysAllocString(u"kept");
  // Leaves the owner empty, so the string is freed once, by VariantClear on `taken`.
  VARIANT taken = owner.Detach();
  EXPECT_EQ(owner.Get().vt, VT_EMPTY);
  EXPECT_EQ(taken.vt, VT_BSTR);
  EXPECT_EQ(taken.bstrVal[0], u'k');
  VariantClear(&taken);
}

}  // namespace
