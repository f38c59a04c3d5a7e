// TPrinter over QPrinter: the default printer, or a PDF file named by
// CORVANE_PRINT_TO_PDF.
#include "Printers.h"

#include <corvane/platform/gdi/Gdi.h>

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cstdlib>

namespace corvane::platform::vcl {

namespace g = corvane::platform::gdi;

TPrinter::TPrinter() = default;

TPrinter::~TPrinter() {
  if (FPrinting) Abort();
  ReleaseDC();
}

void TPrinter::Setup() {
  // The printer follows the environment: a changed CORVANE_PRINT_TO_PDF takes
  // effect with the next document.
  const char* pdf = std::getenv("CORVANE_PRINT_TO_PDF");
  std::string target = pdf ? pdf : "";
  if (FPrinter && (FPrinting || target == FTarget)) return;
  ReleaseDC();
  FPrinter.reset();
  FTarget = target;
  if (pdf && *pdf) {
    FPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    FPrinter->setOutputFormat(QPrinter::PdfFormat);
    FPrinter->setOutputFileName(QString::fromLocal8Bit(pdf));
    FPrinter->setResolution(600);
  } else {
    FPrinter = std::make_unique<QPrinter>(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
  }
}

void TPrinter::ReleaseDC() {
  FCanvas.SetHandle(0);
  if (FDC) g::DeleteDC(FDC);
  FDC = 0;
}

std::string TPrinter::PrinterName() const {
  if (!FPrinter) return std::string();
  if (FPrinter->outputFormat() == QPrinter::PdfFormat) return FPrinter->outputFileName().toStdString();
  return FPrinter->printerName().toStdString();
}

gdi::HDC TPrinter::Handle() {
  Setup();
  if (!FDC) FDC = g::CreateInfoDC(FPrinter.get());
  return FDC;
}

TCanvas& TPrinter::Canvas() {
  Handle();
  return FCanvas;
}

int32_t TPrinter::PageWidth() { return g::GetDeviceCaps(Handle(), g::HORZRES); }
int32_t TPrinter::PageHeight() { return g::GetDeviceCaps(Handle(), g::VERTRES); }

void TPrinter::BeginDoc() {
  if (FPrinting) throw EPrinter("Printing in progress");
  Setup();
  if (FPrinter->outputFormat() != QPrinter::PdfFormat && !FPrinter->isValid())
    throw EPrinter("There is no default printer currently selected");
  FPrinter->setDocName(QString::fromStdString(FTitle));
  FPrinter->setCreator(QStringLiteral("Corvane"));
  ReleaseDC();
  FPainter = std::make_unique<QPainter>();
  if (!FPainter->begin(FPrinter.get())) {
    FPainter.reset();
    throw EPrinter("Printer selected is not valid");
  }
  FDC = g::CreatePainterDC(FPainter.get());
  FCanvas.SetHandle(FDC);
  FPrinting = true;
  FAborted = false;
  FPageNumber = 1;
}

void TPrinter::EndDoc() {
  if (!FPrinting) throw EPrinter("Printing not in progress");
  ReleaseDC();
  FPainter->end();
  FPainter.reset();
  FPrinting = false;
  FAborted = false;
  FPageNumber = 0;
}

void TPrinter::Abort() {
  if (!FPrinting) throw EPrinter("Printing not in progress");
  ReleaseDC();
  FPrinter->abort();
  if (FPainter->isActive()) FPainter->end();
  FPainter.reset();
  FPrinting = false;
  FAborted = true;
  FPageNumber = 0;
}

void TPrinter::NewPage() {
  if (!FPrinting) throw EPrinter("Printing not in progress");
  FPrinter->newPage();
  ++FPageNumber;
}

namespace {
std::unique_ptr<TPrinter>& PrinterSlot() {
  static std::unique_ptr<TPrinter> printer;
  return printer;
}
}  // namespace

TPrinter* Printer() {
  auto& p = PrinterSlot();
  if (!p) p = std::make_unique<TPrinter>();
  return p.get();
}

void ResetPrinter() { PrinterSlot().reset(); }

}  // namespace corvane::platform::vcl
