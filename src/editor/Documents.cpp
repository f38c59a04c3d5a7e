// The editor's documents: new, open and save through the graphic classes
// registered by extension, page counts, the page operations on multi-page
// TIFF files, and printing.
//
// Files on disk are never left half written: a file is written in full
// beside the old one and only then put in its place (TZtReplaceStream), so
// a failure at any step (a page that cannot be read, a full disk) leaves
// the old file as it was.
#include "UnitZtFaxEditor.h"

#include "FileNames.h"

#include <corvane/platform/core/Files.h>
#include <corvane/platform/core/WinTypes.h>
#include <corvane/platform/vcl/Exception.h>

#include <memory>

namespace corvane::editor {

namespace core = platform::core;
namespace vcl = platform::vcl;

namespace {

constexpr uint16_t CReadShared = 0x40;  // read access, no sharing restriction

bool IsTiffExtension(const std::string& Ext) { return Ext == ".TIF" || Ext == ".TIFF"; }

bool IsDocumentExtension(const std::string& Ext) {
  return IsTiffExtension(Ext) || Ext == ".BMP" || Ext == ".FAX";
}

// A new instance of the class registered for the file name's extension.
std::unique_ptr<TZtGraphic> CreateGraphicByExtension(const std::string& FileName) {
  graphics::TZtGraphicClass cls = graphics::gfCreateClass(FileName);
  if (!cls) throw vcl::Exception("Invalid file extesion.");
  return std::unique_ptr<TZtGraphic>(cls->Create());
}

// Replaces FileName by the whole of Data: 0, the error of a file that
// cannot be created, -51 when the disk is full or -92 when the new file
// cannot be written completely; the old file is then untouched. The file
// keeps its mode, owner and hard links, and a symbolic link keeps pointing
// at the file it names (TZtReplaceStream).
int32_t ReplaceFile(const std::string& FileName, vcl::TMemoryStream& Data) {
  int32_t error = 0;
  common::TZtReplaceStream out(FileName, error);
  if (error != 0) return error;
  const auto size = static_cast<int32_t>(Data.Size());
  if (size > 0 && out.Write(Data.Memory(), size) != size) return common::gfWriteError();
  error = out.Commit();
  return error == 0 || error == errDiskFull ? error : errFileCannotWrite;
}

}  // namespace

int32_t ZtFaxEditor::FileNew(uint32_t Width, uint32_t Height, bool LowResolution) {
  cfClearUndo();
  FSelection->Remove();
  FGraphic->NewImage(static_cast<int32_t>(Width), static_cast<int32_t>(Height), graphics::ccBW, nullptr, 200,
                     LowResolution ? 100 : 200);
  if (FGraphic->LastError != 0) return FGraphic->LastError;
  vcl::TCanvas& canvas = *FGraphic->Canvas;
  canvas.Pen().SetColor(0xFFFFFF);
  canvas.Pen().SetStyle(vcl::psSolid);
  canvas.Brush().SetColor(0xFFFFFF);
  canvas.Brush().SetStyle(vcl::bsSolid);
  canvas.Rectangle(0, 0, static_cast<int32_t>(Width), static_cast<int32_t>(Height));
  if (FZoom != 100.0f)
    SetZoom(100.0f);
  else
    Redraw(-1, -1);
  return cfRecordState(0, false);
}

int32_t ZtFaxEditor::FileOpen(const std::string& FileName, uint32_t PageNumber) {
  if (!IsDocumentExtension(UpperExtension(FileName))) return errImageExtension;
  int32_t error = 0;
  {
    common::TZtFileStream stream(FileName, CReadShared, error);
    if (error != 0) return error;
    std::unique_ptr<TZtGraphic> page;
    try {
      page = CreateGraphicByExtension(FileName);
      if (!page) return errFailed;
      error = page->LoadPageFromStream(&stream, static_cast<int32_t>(PageNumber));
    } catch (...) {
      return errFailed;
    }
    if (error != 0) return error;
    FSelection->Remove();
    FGraphic = std::move(page);
    if (FZoom != 100.0f)
      SetZoom(100.0f);
    else
      Redraw(-1, -1);
  }
  cfClearUndo();
  return cfRecordState(0, false);
}

int32_t ZtFaxEditor::FileSave(const std::string& FileName) {
  if (IsEmpty()) return errEditorNoImage;
  if (!IsDocumentExtension(UpperExtension(FileName))) return errImageExtension;
  vcl::TMemoryStream data;
  try {
    std::unique_ptr<TZtGraphic> file = CreateGraphicByExtension(FileName);
    file->Assign(FGraphic.get());
    if (file->LastError != 0) return file->LastError;
    file->SaveToStream(&data);
    if (file->LastError != 0) return file->LastError;
  } catch (...) {
    return errFailed;
  }
  const int32_t error = ReplaceFile(FileName, data);
  if (error != 0) return error;
  FPictureChanged = false;
  return 0;
}

int32_t ZtFaxEditor::ImageCountFromStream(vcl::TStream* Stream, const std::string& FileName, uint32_t& Count) {
  const std::string ext = UpperExtension(FileName);
  if (ext == ".BMP" || ext == ".FAX") {
    Count = 1;
    return 0;
  }
  if (!IsTiffExtension(ext)) {
    Count = 0;
    return errImageExtension;
  }
  try {
    std::unique_ptr<TZtGraphic> g = CreateGraphicByExtension(FileName);
    int32_t count = 0;
    const int32_t error = g->GetImageCount(Stream, count);
    Count = static_cast<uint32_t>(count);
    return error;
  } catch (...) {
    return errFailed;
  }
}

int32_t ZtFaxEditor::ImageCountFromFile(const std::string& FileName, uint32_t& Count) {
  int32_t error = 0;
  common::TZtFileStream stream(FileName, CReadShared, error);
  if (error != 0) return error;
  return ImageCountFromStream(&stream, FileName, Count);
}

int32_t ZtFaxEditor::cfTiffPageCheck(const std::string& FileName, int32_t& PageNumber, uint32_t& Count,
                                     bool NeedPage, bool Include) {
  if (NeedPage && IsEmpty()) return errEditorNoImage;
  if (!IsTiffExtension(UpperExtension(FileName))) return errImageNeedsTiff;
  const int32_t error = ImageCountFromFile(FileName, Count);
  if (error != 0) return error;
  const int64_t last = Include ? int64_t{Count} + 1 : int64_t{Count};
  if (PageNumber == -1) PageNumber = static_cast<int32_t>(last);
  if (PageNumber < 1 || PageNumber > last) return errInvalidArgument;
  return 0;
}

int32_t ZtFaxEditor::cfRebuildTiff(const std::string& FileName, uint32_t NewCount,
                                   const std::function<uint32_t(uint32_t)>& Page) {
  vcl::TMemoryStream rebuilt;
  {
    int32_t error = 0;
    common::TZtFileStream input(FileName, CReadShared, error);
    if (error != 0) return error;
    try {
      std::unique_ptr<TZtGraphic> page = CreateGraphicByExtension("tif");
      for (uint32_t i = 1; i <= NewCount; ++i) {
        const uint32_t old = Page(i);
        if (old == 0) {
          page->Assign(FGraphic.get());
          if (page->LastError != 0) return page->LastError;
        } else {
          input.SetPosition(0);
          error = page->LoadPageFromStream(&input, static_cast<int32_t>(old));
          if (error != 0) return error;
        }
        error = page->AppendToStream(&rebuilt);
        if (error != 0) return error;
      }
    } catch (...) {
      return errFailed;
    }
  }
  return ReplaceFile(FileName, rebuilt);
}

int32_t ZtFaxEditor::TIFFIncludePage(const std::string& FileName, int32_t PageNumber) {
  uint32_t count = 0;
  const int32_t error = cfTiffPageCheck(FileName, PageNumber, count, true, true);
  if (error != 0) return error;
  const auto at = static_cast<uint32_t>(PageNumber);
  return cfRebuildTiff(FileName, count + 1, [at](uint32_t i) { return i == at ? 0 : (i < at ? i : i - 1); });
}

int32_t ZtFaxEditor::TIFFExcludePage(const std::string& FileName, int32_t PageNumber) {
  uint32_t count = 0;
  int32_t error = cfTiffPageCheck(FileName, PageNumber, count, false, false);
  if (error != 0) return error;
  if (count == 1) {
    if (core::DeleteFile(FileName)) return 0;
    error = static_cast<int32_t>(core::GetLastError());
    common::gfWindowsErrorTreat(error);
    return error;
  }
  const auto at = static_cast<uint32_t>(PageNumber);
  return cfRebuildTiff(FileName, count - 1, [at](uint32_t i) { return i < at ? i : i + 1; });
}

int32_t ZtFaxEditor::TIFFReplacePage(const std::string& FileName, int32_t PageNumber) {
  uint32_t count = 0;
  const int32_t error = cfTiffPageCheck(FileName, PageNumber, count, true, false);
  if (error != 0) return error;
  if (count == 1) return FileSave(FileName);
  const auto at = static_cast<uint32_t>(PageNumber);
  return cfRebuildTiff(FileName, count, [at](uint32_t i) { return i == at ? 0 : i; });
}

int32_t ZtFaxEditor::Print(TPrintMode Mode, const std::string& Title) {
  if (IsEmpty()) return errEditorNoImage;
  graphics::TZtGraphicPrinter printer;
  printer.SetPrintMode(Mode);
  printer.Title = Title;
  return printer.Print(FGraphic.get());
}

}  // namespace corvane::editor
