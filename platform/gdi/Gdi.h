// The GDI stand-in: bitmaps, device contexts, palettes, pens, brushes, fonts,
// drawing, text and blits, with the semantics of the Windows calls of the
// same names.
//
// How it works: every bitmap (DIB section or device-dependent bitmap) is a
// block of pixel memory of our own with the DIB layout (bottom-up rows padded
// to 4 bytes, 1/4/8/24/32 bits per pixel, a colour table for up to 8 bits).
// A memory DC draws straight into the bitmap selected into it, pixel by
// pixel, so results are exact and testable: lines leave out their end point,
// rectangles their right and bottom edge, colours go to a paletted bitmap as
// the nearest entry of its colour table (ties to the lower index). Text is
// rasterised by Qt with the Liberation fonts (standing in for Arial, Times
// New Roman and Courier New), without antialiasing on 1-bit targets. A
// device DC (a printer, or any QPaintDevice) forwards to a QPainter instead.
// The screen is a 32-bit true-colour device with 96 pixels per inch unless a
// real screen reports another logical resolution; it is not a palette device.
//
// Failures are reported the Windows way: 0/FALSE/CLR_INVALID with the
// thread's last error set. All objects belong to the GUI thread.
#pragma once

#include "GdiTypes.h"

class QPaintDevice;
class QPainter;
class QImage;

namespace corvane::platform::gdi {

// ---- objects ----
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);
DWORD GetObjectType(HGDIOBJ object);
// Fills a BITMAP, DIBSECTION, LOGPEN, LOGBRUSH, LOGFONT or the entry count
// of a palette (WORD); returns the bytes written, 0 on failure. With buffer
// nullptr returns the size needed.
int GetObject(HGDIOBJ object, int size, void* buffer);

// ---- bitmaps ----
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, core::HANDLE section, DWORD offset);
// A device-dependent bitmap; planes × bitsPerPixel of 1 gives a monochrome
// bitmap (0 = black, 1 = white), anything else the screen's format. bits, when
// given, holds rows top-down padded to 2 bytes (the DDB layout).
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// A bitmap of the format of the bitmap selected into dc (a fresh memory DC
// holds a 1 × 1 monochrome bitmap, so this gives a monochrome one there), or
// of the screen when dc is 0 or a screen or device DC.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Copies `lines` rows starting at row `start` (counted from the bottom) into
// bits in the format that info asks for; with bits nullptr only fills the
// header (and the colour table). Returns the rows copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
UINT GetDIBColorTable(HDC dc, UINT start, UINT entries, RGBQUAD* colors);
UINT SetDIBColorTable(HDC dc, UINT start, UINT entries, const RGBQUAD* colors);

// ---- device contexts ----
// A memory DC compatible with the screen (dc 0) or with dc.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// GetDC(0) is the screen DC; GetDC of a window gives a DC that draws nowhere
// unless a paint device was attached to the window with AttachPaintDevice.
HDC GetDC(core::HWND window);
int ReleaseDC(core::HWND window, HDC dc);
// Binds a window to a paint device (a widget's backing image, for example)
// so that GetDC(window) draws on it; nullptr detaches.
void AttachPaintDevice(core::HWND window, QPaintDevice* device);
// A DC that draws on a paint device through its own QPainter (begun now,
// ended by DeleteDC). `logicalDpi` 0 takes the device's own resolution.
HDC CreateDeviceDC(QPaintDevice* device, int logicalDpi = 0);
// A DC that draws through a painter owned by the caller (a printer's, a
// widget's during its paint event). DeleteDC releases only our side.
HDC CreatePainterDC(QPainter* painter);
// A DC that answers the metrics of a device (a printer before its document
// begins) and draws nowhere.
HDC CreateInfoDC(QPaintDevice* device);
// The painter of a device DC, or nullptr.
QPainter* GetDCPainter(HDC dc);

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
int GetDeviceCaps(HDC dc, int index);
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
int SetROP2(HDC dc, int mode);
int GetROP2(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous);
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
// One clip rectangle per DC (what the components need); nullptr removes it.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int SelectClipRect(HDC dc, const RECT* rect);
int GetClipBox(HDC dc, RECT* rect);

// ---- pens, brushes, fonts ----
HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* pen);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
HFONT CreateFontIndirect(const LOGFONT* font);
// The Liberation family that stands in for a face name.
const char* SubstituteFaceName(const char* faceName);

// ---- palettes ----
HPALETTE CreatePalette(const LOGPALETTE* palette);
HPALETTE CreateHalftonePalette(HDC dc);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
// Index of the nearest entry (squared distance; ties to the lower index).
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
UINT RealizePalette(HDC dc);

// ---- pixels, lines, rectangles ----
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
BOOL SetPixelV(HDC dc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC dc, int x, int y);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL GetCurrentPositionEx(HDC dc, POINT* position);
// Draws from the current position up to, not including, (x, y).
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
// Outline with the pen, inside with the brush; the right and bottom edge are
// outside the figure (a NULL pen makes the filled area one pixel smaller).
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL InvertRect(HDC dc, const RECT* rect);
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);

// ---- text ----
BOOL TextOut(HDC dc, int x, int y, const char* text, int length);
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text, UINT length, const int* dx);
BOOL GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics);

// ---- blits ----
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, DWORD rop);
BOOL StretchBlt(HDC dest, int xDest, int yDest, int wDest, int hDest, HDC source, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop);
// Copies a DIB from memory; for a bottom-up DIB ySrc counts from the bottom
// row, as on Windows. Returns the number of scan lines copied, 0 on failure.
int StretchDIBits(HDC dest, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
int SetDIBitsToDevice(HDC dest, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage);

// ---- printer escapes ----
// GETPRINTINGOFFSET and GETPHYSPAGESIZE fill a POINT at out; QUERYESCSUPPORT.
int Escape(HDC dc, int escape, int inCount, const void* in, void* out);

// ---- helpers for our own code (not Windows calls) ----
// A copy of a bitmap as a QImage (top-down; Mono, Indexed8 or RGB32).
QImage BitmapToImage(HBITMAP bitmap);
// A new DIB section (1, 8 or 32 bits) holding the image.
HBITMAP ImageToBitmap(const QImage& image);
// The pixel memory, row stride and depth of a bitmap (any kind).
bool GetBitmapBits(HBITMAP bitmap, void** bits, int* width, int* height, int* bitsPerPixel);
// Number of live GDI objects (for leak checks in tests).
int GdiObjectCount();

}  // namespace corvane::platform::gdi
