// The framework's printer object over QPrinter.
//
// The current printer is the system's default printer (CUPS), or, when the
// environment variable CORVANE_PRINT_TO_PDF names a file, a 600-dpi PDF
// printer that writes that file. BeginDoc opens a document with Title as its
// job name and gives Canvas a device context on the page; the DC answers
// GetDeviceCaps (HORZRES/VERTRES printable size, LOGPIXELSX/Y, PHYSICALWIDTH
// ...) and the GETPRINTINGOFFSET/GETPHYSPAGESIZE escapes; its origin is the
// corner of the printable area.
#pragma once

#include "Graphics.h"

#include <memory>
#include <string>

class QPrinter;
class QPainter;

namespace corvane::platform::vcl {

class EPrinter : public Exception { using Exception::Exception; };

class TPrinter : public TObject {
 public:
  TPrinter();
  ~TPrinter() override;

  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value) { FTitle = Value; }
  bool Printing() const { return FPrinting; }
  bool Aborted() const { return FAborted; }
  // Raise EPrinter when the printer cannot start or is already printing.
  void BeginDoc();
  void EndDoc();
  void Abort();
  void NewPage();
  int32_t PageNumber() const { return FPageNumber; }
  // Printable size in device pixels.
  int32_t PageWidth();
  int32_t PageHeight();
  // The printer's DC: an information DC before BeginDoc, the page DC while
  // printing.
  gdi::HDC Handle();
  TCanvas& Canvas();
  // The name of the output (the PDF file or the printer's name).
  std::string PrinterName() const;

 private:
  void Setup();
  void ReleaseDC();
  std::unique_ptr<QPrinter> FPrinter;
  std::unique_ptr<QPainter> FPainter;
  gdi::HDC FDC = 0;
  TCanvas FCanvas;
  std::string FTitle;
  std::string FTarget;  // the PDF file the printer was made for, or ""
  bool FPrinting = false;
  bool FAborted = false;
  int32_t FPageNumber = 0;
};

// The application's printer object, made on first use; ResetPrinter frees it.
TPrinter* Printer();
void ResetPrinter();

}  // namespace corvane::platform::vcl
