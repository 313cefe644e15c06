/*
 * Runs the registry calls against a registry kept in one text file under the folder Root() names.
 * Values are written through one handle and read back through another, sometimes in a child
 * process, so what the reader sees has to come from that stored file. The fixture's helpers cover
 * the common path of create, set and close, then open, query and close; tests that care about
 * handles, access rights or sizes call the API directly. Two tests also compare the file's text
 * after a refused call, so a refusal that still wrote something fails as well.
 */
#include "platform/Registry.h"

#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include "PlatformTestSupport.h"

namespace {

using platform_test::Wide;

// The path ends in a backslash. CreateReportsWhetherTheKeyIsNew opens the same key without it, so
// both spellings have to lead to one key.
const std::u16string kApiKey = u"SOFTWARE\\Tallisk\\API\\";

class Registry : public platform_test::FreshRoot {
 protected:
  // Creates the key or opens it if it exists. A failure is recorded without stopping the test, so
  // the handle returned may then be null. The caller closes the handle.
  static HKEY CreateKey(HKEY root, const std::u16string& path, REGSAM access = KEY_READ | KEY_WRITE) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }

  // The size is given in bytes and includes the terminator: u"old" has 3 characters, so (3 + 1) *
  // 2 = 8. The status is returned unchecked because some tests expect a refusal.
  static LSTATUS SetString(HKEY key, const std::u16string& name, const std::u16string& text) {
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
  }

  // Returns the status of the write alone. Since ERROR_SUCCESS is 0, a child process can hand this
  // result on as its exit code.
  static LSTATUS WriteApiValue(const std::u16string& name, const std::u16string& text) {
    HKEY key = CreateKey(HKEY_LOCAL_MACHINE, kApiKey);
    const LSTATUS status = SetString(key, name, text);
    RegCloseKey(key);
    return status;
  }

  // The value's text, or "<error N>".
  static std::u16string ReadApiValue(const std::u16string& name) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApiKey.c_str(), 0, KEY_READ, &key);
    // The error becomes part of the text, so a test can expect a failure with the same comparison
    // as a value: a missing key gives "<error 2>".
    if (status != ERROR_SUCCESS) return Wide("<error " + std::to_string(status) + ">");
    WCHAR text[260] = {};
    // In bytes, 260 * 2 = 520, which leaves room for 259 characters and the terminator. A longer
    // value comes back as an error text.
    DWORD size = sizeof text;
    DWORD type = 0;
    status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return Wide("<error " + std::to_string(status) + ">");
    return text;
  }

  std::string RegistryFile() const { return Path("registry.txt"); }
};

TEST_F(Registry, ValueWrittenByOneProcessIsReadByAnother) {
  // Both directions are tried: first the child writes and the parent reads, then the parent writes
  // and the child reads.
  ASSERT_EQ(platform_test::RunInChild([] { return WriteApiValue(u"CAAPI", u"/opt/ruv/libRuvAPI64.so"); }), 0);
  EXPECT_EQ(ReadApiValue(u"CAAPI"), u"/opt/ruv/libRuvAPI64.so");

  ASSERT_EQ(WriteApiValue(u"DEAPI", u"second"), ERROR_SUCCESS);
  EXPECT_EQ(platform_test::RunInChild([] { return ReadApiValue(u"DEAPI") == u"second" ? 0 : 1; }), 0);
}

TEST_F(Registry, WriterKilledBeforeReplacingLeavesTheOldFile) {
  ASSERT_EQ(WriteApiValue(u"VeskAPI64", u"old"), ERROR_SUCCESS);
  const int ending = platform_test::RunInChild([] {
    // The hook is set inside the child, so the parent's own writes further down run without it.
    // The kill strikes during the write, and neither 0 nor 1 is returned.
    platform::SetRegistryReplaceHook([] { ::raise(SIGKILL); });
    return WriteApiValue(u"VeskAPI64", u"new") == ERROR_SUCCESS ? 0 : 1;
  });
  // A child ended by a signal is reported as 128 plus the signal's number, here 128 + 9 = 137.
  EXPECT_EQ(ending, 128 + SIGKILL);
  EXPECT_EQ(ReadApiValue(u"VeskAPI64"), u"old");
  // The dead writer's lock went with it.
  EXPECT_EQ(WriteApiValue(u"VeskAPI64", u"newer"), ERROR_SUCCESS);
  EXPECT_EQ(ReadApiValue(u"VeskAPI64"), u"newer");
}

TEST_F(Registry, ReadOnlyRootRefusesWritesAndWritesNothing) {
  ASSERT_EQ(WriteApiValue(u"CAAPI", u"kept"), ERROR_SUCCESS);
  const std::string before = platform_test::ReadText(RegistryFile());
  // Without write permission on the folder, no file can be created, renamed or removed in it,
  // though the registry file can still be read.
  ASSERT_EQ(::chmod(Root().c_str(), 0555), 0);
  // Each check in the child has its own exit code from 1 to 5, so the result tells which one
  // failed.
  const int result = platform_test::RunInChild([] {
    // A privileged process passes over permission bits, so mode 0555 would refuse nothing until
    // these capabilities are dropped. The child does it, and the parent keeps its own.
    platform_test::DropFileCapabilities();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_ACCESS_DENIED) {
      return 1;
    }
    // An existing key opens without a write; setting and deleting do not.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kApiKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      return 2;
    }
    if (SetString(key, u"CAAPI", u"changed") != ERROR_ACCESS_DENIED) return 3;
    if (RegDeleteValueW(key, u"CAAPI") != ERROR_ACCESS_DENIED) return 4;
    RegCloseKey(key);
    return ReadApiValue(u"CAAPI") == u"kept" ? 0 : 5;
  });
  ::chmod(Root().c_str(), 0755);
  EXPECT_EQ(result, 0);
  // Comparing the whole file also catches changes that reading CAAPI would not show, such as a
  // stray SOFTWARE\Other key.
  EXPECT_EQ(platform_test::ReadText(RegistryFile()), before);
}

TEST_F(Registry, SizeQueriesAndTooSmallBuffers) {
  ASSERT_EQ(WriteApiValue(u"VeskAPI64", u"/lib/vesk\u00e9.dll"), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApiKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  const DWORD wideSize = 15 * 2;  // 14 characters and the terminator

  DWORD size = 0;
  // With no buffer the call succeeds and only reports the size needed.
  EXPECT_EQ(RegQueryValueExW(key, u"VeskAPI64", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, wideSize);
  BYTE small[8] = {};
  size = sizeof small;
  // A buffer of 8 bytes cannot take 30. The call fails, but size still receives the full amount,
  // so a caller can allocate and ask again.
  EXPECT_EQ(RegQueryValueExW(key, u"VeskAPI64", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, wideSize);

  // The 8-bit form counts the bytes of its own text: "é" takes two.
  char narrow[260] = {};
  size = sizeof narrow;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "VeskAPI64", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 16u);
  EXPECT_STREQ(narrow, "/lib/vesk\xc3\xa9.dll");
  // One byte short: the 15 bytes of text would fit, but not their terminator, and that counts as
  // too small.
  size = 15;
  EXPECT_EQ(RegQueryValueExA(key, "VeskAPI64", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 16u);
  RegCloseKey(key);
}

TEST_F(Registry, KeysAndValuesIgnoreCaseAndKeepEveryType) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Mixed Case\\Key With Spaces");
  const DWORD number = 0x12345678;
  // Zero, percent, space, newline and 0xFF are bytes that a text file would lose or misread if
  // they were stored as they are.
  const BYTE binary[] = {0, '%', ' ', '\n', 0xFF};
  ASSERT_EQ(RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
  // The name holds a literal "%20" and a newline. It must come back as written, with "%20" not
  // turned into a space.
  ASSERT_EQ(RegSetValueExW(key, u"odd name %20\n", 0, REG_BINARY, binary, sizeof binary), ERROR_SUCCESS);
  // An empty name addresses the key's default value. It is read back below with a null name, which
  // means the same value.
  ASSERT_EQ(SetString(key, u"", u"default"), ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\MIXED CASE\\key with spaces", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD readNumber = 0, type = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"NUMBER", nullptr, &type, reinterpret_cast<BYTE*>(&readNumber), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(readNumber, number);
  BYTE readBinary[16] = {};
  size = sizeof readBinary;
  EXPECT_EQ(RegQueryValueExW(key, u"ODD NAME %20\n", nullptr, &type, readBinary, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  ASSERT_EQ(size, sizeof binary);
  EXPECT_EQ(std::memcmp(readBinary, binary, sizeof binary), 0);
  WCHAR text[16] = {};
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"default");
  RegCloseKey(key);
}

TEST_F(Registry, MissingKeysAndValuesAndDeletedValues) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApiKey.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(WriteApiValue(u"CAAPI", u"x"), ERROR_SUCCESS);
  // The key exists now and only the value is missing, yet the code is the same 2,
  // ERROR_FILE_NOT_FOUND, as for the missing key above.
  EXPECT_EQ(ReadApiValue(u"DEAPI"), u"<error 2>");

  key = CreateKey(HKEY_LOCAL_MACHINE, kApiKey, KEY_ALL_ACCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"CAAPI"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"CAAPI"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  EXPECT_EQ(ReadApiValue(u"CAAPI"), u"<error 2>");
  // The key itself stays, and so do its parents.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\tallisk", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Registry, CreateReportsWhetherTheKeyIsNew) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kApiKey.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // Other letter case and no trailing backslash, but still the key created above, so it is opened
  // and not made anew.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\TALLISK\\api", 0, nullptr, 0, KEY_READ, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
}

TEST_F(Registry, HandleAccessRightsAreEnforced) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, kApiKey, KEY_READ);
  EXPECT_EQ(SetString(key, u"CAAPI", u"x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, u"CAAPI"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // The key already exists, and this handle gets rights of its own: the refusals above belong to
  // the KEY_READ handle, not to the key.
  key = CreateKey(HKEY_LOCAL_MACHINE, kApiKey, KEY_SET_VALUE);
  EXPECT_EQ(SetString(key, u"CAAPI", u"x"), ERROR_SUCCESS);
  DWORD size = 0;
  // Asking only for the size is a query too, and KEY_SET_VALUE does not include that right.
  EXPECT_EQ(RegQueryValueExW(key, u"CAAPI", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

TEST_F(Registry, ClassesRootIsTheMachineClassesKey) {
  HKEY key = CreateKey(HKEY_CLASSES_ROOT, u"CLSID\\{0}\\InprocServer32");
  ASSERT_EQ(SetString(key, u"", u"/bin/server.dll"), ERROR_SUCCESS);
  RegCloseKey(key);
  // HKEY_CLASSES_ROOT has no store of its own here: a key made under it must be found below
  // SOFTWARE\Classes of the local machine.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{0}\\InprocServer32", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Registry, DamagedFileIsNeitherReadNorOverwritten) {
  platform_test::WriteText(RegistryFile(), "not a registry\n");
  // 1012 is ERROR_CANTREAD. A damaged file must not look like an empty registry, which would give
  // "<error 2>".
  EXPECT_EQ(ReadApiValue(u"CAAPI"), u"<error 1012>");
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kApiKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_CANTREAD);
  // Creating a key has to write the file, so treating the damaged text as empty would have
  // replaced it here.
  EXPECT_EQ(platform_test::ReadText(RegistryFile()), "not a registry\n");
}

}  // namespace
