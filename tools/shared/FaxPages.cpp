#include "FaxPages.h"

#include <corvane/platform/vcl/Streams.h>

#include <filesystem>

namespace corvane::shared {

std::vector<std::unique_ptr<tiff::TFaxGraphic>> ReadPages(const std::string& path) {
  std::vector<std::unique_ptr<tiff::TFaxGraphic>> pages;
  if (!std::filesystem::exists(path)) return pages;
  platform::vcl::TFileStream file(path, platform::core::fmOpenRead | platform::core::fmShareDenyWrite);
  tiff::TFaxGraphic probe;
  int32_t count = 0;
  if (probe.GetImageCount(&file, count) != 0) return pages;
  for (int32_t i = 1; i <= count; ++i) {
    auto g = std::make_unique<tiff::TFaxGraphic>();
    file.SetPosition(0);
    if (g->LoadPageFromStream(&file, i) != 0) break;
    pages.push_back(std::move(g));
  }
  return pages;
}

}  // namespace corvane::shared
