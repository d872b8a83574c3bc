// Two shared libraries that both use binder share one service manager and
// one domain table in a process.
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <torvane/binder_domain.h>

extern "C" {
bool Probe_a_Register(const char* instance);
bool Probe_a_Finds(const char* instance);
void* Probe_a_Enter(const char* name);
void Probe_a_Leave(void* entered);
const char* Probe_a_DomainName();
bool Probe_b_Register(const char* instance);
bool Probe_b_Finds(const char* instance);
void* Probe_b_Enter(const char* name);
void Probe_b_Leave(void* entered);
const char* Probe_b_DomainName();
}

namespace {

// Each step acts through one library and looks through the other. If either had its own copy of
// the service list or of the current domain, the crosswise checks would fail.
TEST(SharedLibraryTest, TwoLibrariesSeeOneServiceManagerAndOneDomainTable) {
  // Cleared here and again at the end, so registrations do not pass between tests in this process.
  torvane::binder::ResetServiceManager();
  ASSERT_TRUE(Probe_a_Register("torvane.test.IProbe/a"));
  ASSERT_TRUE(Probe_b_Register("torvane.test.IProbe/b"));
  EXPECT_TRUE(Probe_b_Finds("torvane.test.IProbe/a"));
  EXPECT_TRUE(Probe_a_Finds("torvane.test.IProbe/b"));
  // The test program itself is a third user of the same service manager.
  EXPECT_TRUE(AServiceManager_checkService("torvane.test.IProbe/a") != nullptr);

  // The returned pointer is opaque here and goes back to Probe_a_Leave, which ends the domain.
  void* entered = Probe_a_Enter("entered-in-a");
  EXPECT_STREQ("entered-in-a", Probe_b_DomainName());
  EXPECT_EQ("entered-in-a", torvane::binder::CurrentDomainName());
  Probe_a_Leave(entered);
  EXPECT_STREQ("default", Probe_b_DomainName());
  torvane::binder::ResetServiceManager();
}

}  // namespace
