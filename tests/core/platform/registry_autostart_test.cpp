// Start at sign-in through the real reg.exe: the value it stores for the command lines the store
// builds. It changes the signed-in user's Run key, so it runs only inside a Wine prefix.

#include <gtest/gtest.h>

#include <string>

#include "platform/autostart.h"
#include "platform/processes.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velorin::platform {
namespace {

#ifdef _WIN32
bool running_under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The stored data, read with the registry functions the program itself never uses.
std::wstring stored_value() {
  wchar_t data[1024] = {};
  DWORD size = sizeof(data);
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Velorin",
                     RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return L"(none)";
  }
  return data;
}

std::wstring as_wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
#endif

TEST(RegistryAutostart, AddQueryDeleteThroughRegExe) {
#ifndef _WIN32
  GTEST_SKIP() << "reg.exe and the Run key exist only on Windows; the Linux store is the XDG entry";
#else
  if (!running_under_wine()) GTEST_SKIP() << "changes the signed-in user's Run key; runs only in a Wine prefix";
  const auto store = system_autostart_store();
  (void)store.remove();
  EXPECT_EQ(*store.query(), false);

  // A path with blanks and quotes' neighbours: the value must come back exactly as built.
  const std::string path = "C:\\Program Files\\Velorin Test\\velorin.exe";
  ASSERT_TRUE(store.add(path).ok());
  EXPECT_EQ(*store.add(path), true);
  EXPECT_EQ(*store.query(), true);
  EXPECT_EQ(stored_value(), as_wide(autostart_value_data(path)));

  const auto running = store.executable_path();
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_EQ(*running, current_executable_path());

  EXPECT_EQ(*store.remove(), true);
  EXPECT_EQ(*store.query(), false);
  EXPECT_EQ(*store.remove(), false);  // the tool refuses to delete what is not there
#endif
}

}  // namespace
}  // namespace velorin::platform
