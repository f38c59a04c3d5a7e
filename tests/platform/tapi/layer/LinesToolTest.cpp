// corvane lines, run as a user runs it, on lines set up in the registry.
#include "TapiFixture.h"
#include "TestSupport.h"

#include <corvane/platform/core/Registry.h>

namespace corvane::test {
namespace {

using platform::core::HKEY_LOCAL_MACHINE;
using platform::core::RegWriteDword;
using platform::core::RegWriteString;

TEST_F(TapiTest, LinesToolListsEveryLineWithItsCapabilities) {
  const std::string key = "SOFTWARE\\Corvane\\Exchange\\";
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "a", "Number", "300"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "a", "Name", "Fax line"));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key + "a", "MediaModes", LINEMEDIAMODE_G3FAX));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key + "a", "DigitModes", LINEDIGITMODE_DTMF));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key + "a", "CallerID", 0));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key + "a", "Speaker", 0));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key + "a", "Gain", 0));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key + "a", "UnicodeName", 1));  // read back as text all the same
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "b", "Number", "4711"));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key + "b", "Handset", 0));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key + "b", "Speaker", 0));
  std::string out;
  ASSERT_EQ(RunCommand(std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane lines 2>/dev/null", &out), 0);
  EXPECT_EQ(out,
            "ID  NAME                NUMBER  PROVIDER                  CAPABILITIES\n"
            "0   Fax line            300     Corvane virtual exchange  fax,dtmf,modem,wave,handset,volume\n"
            "1   Exchange line 4711  4711    Corvane virtual exchange  voice,data,fax,dtmf,pulse,callerid,modem,wave\n");
}

}  // namespace
}  // namespace corvane::test
