/*
 * Exercises the platform layer's versions of the Automation calls: arrays with their bounds, locks
 * and element ownership, variants, and string comparison. The array tests create an array, move
 * elements through it by index and destroy it, checking that strings are copied and objects are
 * reference counted on the way in and out. CountedObject makes the references visible as numbers,
 * while leaked strings and arrays surface only in a sanitizer build. The tests share no state, so
 * each one must free what it creates.
 */
#include "platform/Automation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/CountedObject.h"

namespace {

using platform_test::CountedObject;

// Five elements from -2 end at -2 + 5 - 1 = 2. Dimensions are numbered from 1, so for this
// one-dimensional array both 0 and 2 are bad dimension numbers.
TEST(SafeArray, VectorKeepsANonZeroLowerBound) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, -2, 5);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  LONG lower = 0;
  LONG upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, -2);
  EXPECT_EQ(upper, 2);
  EXPECT_EQ(SafeArrayGetLBound(array, 0, &lower), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);

  for (LONG index = -2; index <= 2; ++index) {
    LONG value = index * 100;
    EXPECT_EQ(SafeArrayPutElement(array, &index, &value), S_OK);
  }
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  // The data pointer addresses elements from zero whatever the lower bound is: index -2 lies at
  // offset 0 and index 2 at offset 4.
  EXPECT_EQ(static_cast<LONG*>(data)[0], -200);
  EXPECT_EQ(static_cast<LONG*>(data)[4], 200);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, RefusesIndicesOutOfBounds) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 1, 3);
  ASSERT_NE(array, nullptr);
  BYTE value = 7;
  // Valid indices are 1 to 3. Besides both neighbours, the list holds the largest and smallest
  // LONG, where subtracting the lower bound in 32 bits would overflow for the smallest and could
  // land inside the array.
  for (const LONG index : {LONG{0}, LONG{4}, LONG{-1}, LONG{0x7FFFFFFF}, LONG{-0x7FFFFFFF - 1}}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(SafeArrayPutElement(array, &index, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElement(array, &index, &value), DISP_E_BADINDEX);
  }
  const LONG last = 3;
  EXPECT_EQ(SafeArrayPutElement(array, &last, &value), S_OK);
  BYTE read = 0;
  EXPECT_EQ(SafeArrayGetElement(array, &last, &read), S_OK);
  EXPECT_EQ(read, 7);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

// With no elements the upper bound is 0 + 0 - 1 = -1, so a loop from lower to upper runs zero
// times. Creation still succeeds, and the array has to be destroyed like any other.
TEST(SafeArray, EmptyVectorHasUpperBoundBelowLower) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(array, nullptr);
  LONG upper = 0;
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(upper, -1);
  const LONG index = 0;
  BYTE value = 0;
  EXPECT_EQ(SafeArrayGetElement(array, &index, &value), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, DimensionsAreNumberedAsCreated) {
  // Each bound is an element count followed by a lower bound. Dimension 1 runs from 10 to 11 and
  // dimension 2 from -1 to 1.
  const SAFEARRAYBOUND bounds[] = {{2, 10}, {3, -1}};
  SAFEARRAY* array = SafeArrayCreate(VT_UI2, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  LONG bound = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &bound), S_OK);
  EXPECT_EQ(bound, 10);
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &bound), S_OK);
  EXPECT_EQ(bound, 1);

  // indices[0] indexes the last dimension and varies fastest.
  for (LONG first = 10; first <= 11; ++first) {
    for (LONG second = -1; second <= 1; ++second) {
      const LONG indices[] = {second, first};
      USHORT value = static_cast<USHORT>(first * 10 + second);
      ASSERT_EQ(SafeArrayPutElement(array, indices, &value), S_OK);
    }
  }
  const LONG outside[] = {2, 10};
  USHORT value = 0;
  EXPECT_EQ(SafeArrayGetElement(array, outside, &value), DISP_E_BADINDEX);
  // Offsets follow (first - 10) * 3 + (second + 1). Offset 0 is (10, -1) with 99, offset 1 is (10,
  // 0) with 100, offset 3 is (11, -1) with 109 and offset 5 is (11, 1) with 111.
  const auto* data = static_cast<const USHORT*>(array->pvData);
  EXPECT_EQ(data[0], 99);
  EXPECT_EQ(data[1], 100);
  EXPECT_EQ(data[3], 109);
  EXPECT_EQ(data[5], 111);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

// Creation answers null for zero dimensions, absent bounds, a type without an element size and a
// type that is itself an array.
TEST(SafeArray, CreateRefusesWhatItCannotHold) {
  const SAFEARRAYBOUND bound{4, 0};
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 0, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 1, nullptr), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(static_cast<VARTYPE>(VT_ARRAY | VT_UI1), 1, &bound), nullptr);
  // The product of these counts and the 8-byte element size is far beyond 64 bits. A size
  // calculation that wrapped around could yield a small allocation for a huge array.
  const SAFEARRAYBOUND huge[] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I8, 3, huge), nullptr);
}

TEST(SafeArray, StringElementsAreCopiedNotAliased) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(array, nullptr);
  BSTR original = SysAllocString(u"Inbox");
  const LONG index = 0;
  ASSERT_EQ(SafeArrayPutElement(array, &index, original), S_OK);
  // Changing and then freeing the source would spoil the stored element if the array had kept the
  // pointer instead of a copy.
  original[0] = u'X';
  SysFreeString(original);

  BSTR first = nullptr;
  BSTR second = nullptr;
  ASSERT_EQ(SafeArrayGetElement(array, &index, &first), S_OK);
  ASSERT_EQ(SafeArrayGetElement(array, &index, &second), S_OK);
  // Each read hands out a new string that the caller frees. Changing one copy below leaves the
  // other as it was.
  EXPECT_NE(first, second);
  EXPECT_EQ(std::u16string(first, SysStringLen(first)), u"Inbox");
  first[0] = u'Y';
  EXPECT_EQ(second[0], u'I');
  SysFreeString(first);
  SysFreeString(second);

  // Replacing frees the old element (the sanitizer build sees a leak otherwise).
  BSTR replacement = SysAllocString(u"Sent");
  ASSERT_EQ(SafeArrayPutElement(array, &index, replacement), S_OK);
  SysFreeString(replacement);

  const LONG unset = 1;
  // The output starts as a non-null pointer, so the null seen afterwards must have been written by
  // the call. An element never set reads as a null string with S_OK, not as an error.
  OLECHAR junk[] = u"junk";
  BSTR empty = junk;
  ASSERT_EQ(SafeArrayGetElement(array, &unset, &empty), S_OK);
  EXPECT_EQ(empty, nullptr);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

// An object starts with one reference. Storing it makes two, reading it back makes three, and the
// reader's Release returns it to two.
TEST(SafeArray, ObjectElementsHoldTheirOwnReferences) {
  CountedObject first;
  CountedObject second;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  ASSERT_NE(array, nullptr);
  const LONG index = 0;
  ASSERT_EQ(SafeArrayPutElement(array, &index, &first), S_OK);
  EXPECT_EQ(first.references, 2u);

  IUnknown* read = nullptr;
  ASSERT_EQ(SafeArrayGetElement(array, &index, &read), S_OK);
  EXPECT_EQ(read, &first);
  EXPECT_EQ(first.references, 3u);
  read->Release();

  // Overwriting the slot releases the first object and takes a reference on the second; destroying
  // the array then gives that one back.
  ASSERT_EQ(SafeArrayPutElement(array, &index, &second), S_OK);
  EXPECT_EQ(first.references, 1u);
  EXPECT_EQ(second.references, 2u);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  EXPECT_EQ(second.references, 1u);
}

// Locks are counted. Two accesses need two releases before the array can be destroyed, and a third
// release is refused with E_UNEXPECTED. A refused destroy leaves the array usable, and destroying
// null succeeds.
TEST(SafeArray, LockedArrayIsNotDestroyed) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(Variant, ClearFreesWhatItOwns) {
  CountedObject object;
  VARIANT variant;
  VariantInit(&variant);
  EXPECT_EQ(variant.vt, VT_EMPTY);

  variant.vt = VT_UNKNOWN;
  variant.punkVal = &object;
  // The variant needs a reference of its own, because VariantClear releases one. Without this the
  // count would drop from 1 to 0 on an object that lives on the stack.
  object.AddRef();
  EXPECT_EQ(VariantClear(&variant), S_OK);
  EXPECT_EQ(object.references, 1u);
  EXPECT_EQ(variant.vt, VT_EMPTY);

  // Leaks of the string, the array and its strings show in the sanitizer build.
  variant.vt = VT_BSTR;
  variant.bstrVal = SysAllocString(u"text");
  EXPECT_EQ(VariantClear(&variant), S_OK);

  variant.vt = VT_ARRAY | VT_BSTR;
  variant.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  const LONG index = 0;
  BSTR text = SysAllocString(u"element");
  // The array stores its own copy of the string, so the local one is freed on the next line, and
  // clearing the variant must free the array together with that copy.
  SafeArrayPutElement(variant.parray, &index, text);
  SysFreeString(text);
  EXPECT_EQ(VariantClear(&variant), S_OK);
  EXPECT_EQ(variant.vt, VT_EMPTY);

  variant.vt = VT_I4;
  variant.lVal = 5;
  EXPECT_EQ(VariantClear(&variant), S_OK);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

// A type the layer does not know is reported, and the variant keeps its type instead of being
// reset to VT_EMPTY.
TEST(Variant, ClearLeavesUnknownTypesAlone) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&variant), DISP_E_BADVARTYPE);
  EXPECT_EQ(variant.vt, 0x0FFF);
}

struct CompareCase {
  const char16_t* left;
  const char16_t* right;
  HRESULT answer;
};

// Code units are compared directly: 'a' (0x61) is above 'A' (0x41), and U+00E9 is above 'z'
// although a dictionary would sort it near 'e'. The first difference decides before length, so "b"
// is above "abc", while a prefix is below the longer string. Null equals the empty string.
const CompareCase kCompareCases[] = {
    {u"1.0", u"1.0", VARCMP_EQ}, {u"a", u"A", VARCMP_GT},   {u"A", u"a", VARCMP_LT},
    {u"ab", u"abc", VARCMP_LT},  {u"b", u"abc", VARCMP_GT}, {u"", nullptr, VARCMP_EQ},
    {nullptr, u"x", VARCMP_LT},  {u"\u00E9", u"z", VARCMP_GT},
};

TEST(VarBstrCmp, ComparesCaseSensitively) {
  for (const auto& c : kCompareCases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - kCompareCases));
    // A null source gives a null BSTR, which is how the table's nullptr rows reach the comparison.
    BSTR left = SysAllocString(c.left);
    BSTR right = SysAllocString(c.right);
    EXPECT_EQ(VarBstrCmp(left, right, LOCALE_USER_DEFAULT, 0), c.answer);
    SysFreeString(left);
    SysFreeString(right);
  }
}

// Lengths come from the BSTR itself and not from the first zero, so "a" is less than the three
// units a, 0, b. Nonzero flags are refused even when a string is compared with itself.
TEST(VarBstrCmp, EmbeddedZerosCountAndFlagsAreRefused) {
  const char16_t withZero[] = {u'a', 0, u'b'};
  BSTR longer = SysAllocStringLen(withZero, 3);
  BSTR shorter = SysAllocStringLen(withZero, 1);
  EXPECT_EQ(VarBstrCmp(shorter, longer, LOCALE_USER_DEFAULT, 0), VARCMP_LT);
  EXPECT_EQ(VarBstrCmp(longer, longer, LOCALE_USER_DEFAULT, 1), E_INVALIDARG);
  SysFreeString(longer);
  SysFreeString(shorter);
}

}  // namespace
