// The library comes in parts. libcorvane_core needs only Qt Core: the
// messages and files of this stand-in, serial ports, the telephony layer,
// and the components that draw no pictures (serial port, phone, file
// transfer). libcorvane_tiff adds the TIFF pages on libtiff. libcorvane
// stands on both and holds the rest:
// GDI and pictures, printing, dialogs and message boxes on Qt Widgets, sound
// devices, and the telephony providers with their media (spandsp). A host
// linked to Corvane::corvane has them all loaded. In a host linked to the core
// alone, the core loads the rest from beside itself the first time it needs
// a part of it (a dialog or message box of a widget application, or the
// telephony providers when the layer starts).
#pragma once

namespace corvane::platform::core {

// True when the rest of the library is loaded (now or before).
bool LoadFullLibrary();

}  // namespace corvane::platform::core
