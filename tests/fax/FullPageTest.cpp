// Two ZtFax components in one process with pages of real size: an A4 fine
// page dense with marks and an ITU test chart at fine resolution go from
// line 100 to line 200 and arrive identical row by row.
#include "FaxFixture.h"
#include "TestSupport.h"

#include <corvane/platform/vcl/Streams.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace std::chrono_literals;
using namespace corvane::test::fax;
using namespace corvane::fax;
using corvane::test::TempDir;
using corvane::test::WaitUntil;

namespace {

// Sends the file from line 100 to line 200 and compares every page.
void FaxAndCompare(const std::string& File, const std::string& Got, std::chrono::seconds Limit) {
  auto sent = ReadPages(File);
  ASSERT_FALSE(sent.empty());
  Station tx(0), rx(1);
  ASSERT_TRUE(Connect(tx, rx, "200"));
  ASSERT_EQ(rx.fax.FaxReceive(Got), 0);
  ASSERT_EQ(tx.fax.FaxSend(File, 1, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return tx.rec.Done() && rx.rec.Done(); }, Limit))
      << ToString(tx.rec.events) << "\n" << ToString(rx.rec.events);
  EXPECT_EQ(tx.rec.DoneParam(), 0) << ToString(tx.rec.events);
  EXPECT_EQ(rx.rec.DoneParam(), 0) << ToString(rx.rec.events);
  auto got = ReadPages(Got);
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i]->YDotsPerInch(), sent[i]->YDotsPerInch()) << "page " << i + 1;
    EXPECT_EQ(FirstDifferentRow(*sent[i], *got[i]), -1) << "page " << i + 1;
  }
}

}  // namespace

TEST(ZtFaxFullPages, DenseA4FinePageArrivesIdenticalInOneProcess) {
  TempDir dir;
  WriteFaxFile(dir.File("dense.tif"), {{2200, true, true}});
  FaxAndCompare(dir.File("dense.tif"), dir.File("got.tif"), 120s);
}

TEST(ZtFaxFullPages, ItuChartAtFineResolutionArrivesIdenticalInOneProcess) {
  const std::string chart = ChartFile(1);
  if (chart.empty()) return;  // failed (CI) or skipped by ChartFile
  TempDir dir;
  ASSERT_EQ(WriteChartAsFaxFile(chart, dir.File("chart.tif")), 0);
  FaxAndCompare(dir.File("chart.tif"), dir.File("got.tif"), 120s);
}
