// corvane demo as a user runs it: two ZtFax on the built-in exchange, one
// fine and one standard page, and the pages compared on arrival.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

TEST(CorvaneDemo, FaxesTwoPagesBetweenTwoLinesAndFindsThemIdentical) {
  std::string out;
  const int status = corvane::test::RunCommand(std::string(CORVANE_TOOL) + " demo 2>&1", &out);
  EXPECT_EQ(status, 0) << out;
  size_t at = 0;
  for (const char* line :
       {"line 100 faxes a two-page document to line 200", "100  lsConnected", "100  fsRemoteFaxID 0 CORVANE 200",
        "200  fsRemoteFaxID 0 CORVANE 100", "100  fsSendPageBegin 1", "200  fsReceivePageDone 1",
        "100  fsSendPageBegin 2", "200  fsReceivePageDone 2", "100  fsFaxDone 0", "200  fsFaxDone 0",
        "pages received: 2 of 2", "page 1: 1728 x 320, fine, identical to the page sent",
        "page 2: 1728 x 160, standard, identical to the page sent", "rate: 14400 bit/s", "time: ",
        "the received pages match the sent ones"}) {
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing \"" << line << "\" in:\n" << out;
    at = found;
  }
}
