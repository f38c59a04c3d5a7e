// Code that the tool and the tests share and that is no part of the
// library's interface (the static library corvane_shared, not installed).
#pragma once

#include <corvane/tiff/UnitZtTiff.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::shared {

// Every page of a TIFF fax file, in order; none for a file that is not there
// or not readable, as many as load for one that breaks off.
std::vector<std::unique_ptr<tiff::TFaxGraphic>> ReadPages(const std::string& path);

}  // namespace corvane::shared
