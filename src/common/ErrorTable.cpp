// The error texts and the translation of Windows error codes.
#include "UnitZtCommon.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace corvane::common {

namespace {

struct ErrorText {
  int32_t number;
  const char* text;
};

// Sorted by number. Texts are fixed, character for character (434 really has
// no blank after "transmission.").
constexpr ErrorText kErrors[] = {
    {-100, "The file is protected and cannot be opened."},
    {-98, "The network is not responding to the request to open a remote file."},
    {-97, "The filename, directory name or volume label was not found."},
    {-96, "The file is being used by another application and is unavailable."},
    {-95, "Too many files already open."},
    {-94, "The filename, directory name or volume label syntax is incorrect."},
    {-93, "Read/write operations on the file failed."},
    {-92, "Cannot write into the file."},
    {-90, "File is exclusively allocated by another application."},
    {-89, "File cannot be opened."},
    {-88, "The file contains no data."},
    {-51, "The disk is full."},
    {-50, "Unable to allocate memory."},
    {-10, "One or more of the arguments is invalid."},
    {-1, "Operation failed to complete successfully."},
    {8, "Sound device is not enabled."},
    {9, "Sound device was abruptly closed."},
    {10, "Sound device is exclusively allocated by another application."},
    {11, "Invalid device identifier."},
    {12, "Device driver is not present or not accessible."},
    {14, "The wave file is not in the correct format for this application which is PCM - 8Khz - 16 Bit - Mono."},
    {15, "The device is synchronous and it's not allowed."},
    {16, "There is no sound device installed."},
    {37, "Not a wave file."},
    {50, "Unable to allocate system resources to create a timer."},
    {99, "Could not initialize the application under the TAPI."},
    {100, "Could not open the line device."},
    {101, "No TAPI-capable line device installed."},
    {102, "Bad line device ID."},
    {103, "Could not negotiate the version of TAPI."},
    {105, "Could not setup the line device."},
    {106, "Line device is exclusively allocated by another application."},
    {107, "Line device is unavailable."},
    {108, "Error has occurred during call operation."},
    {109, "Error has occurred during answer operation."},
    {110, "No call has been offered or the application is not an owner of the call."},
    {111, "Error has occurred during hang up operation."},
    {112, "Error has occurred during line device close operation."},
    {113, "Telephony Device Time out: telephony device response to the application request was not received in the "
          "expected time."},
    {150, "Line device name is unavailable."},
    {151, "External Auxiliary Device is not supported by this line device."},
    {152, "External Handset Device is not supported by this line device."},
    {153, "Caller ID is unavailable for this call."},
    {154, "This device does not support Caller ID."},
    {155, "Invalid dial number."},
    {156, "Set/Read mic and speaker state failed."},
    {157, "Line device is not active."},
    {158, "The requested action can not be done while a call is in progress. Wait until it is disconnect."},
    {159, "The requested action can not be done while an offering call is in progress. Wait until it is dropped."},
    {160, "Another application request is in progress. Wait until it is complete."},
    {161, "There is no call connected."},
    {162, "The current MediaMode value is not compatible with the current telephony device."},
    {163, "The LineConfigLoad method failed because the key specified could not be found."},
    {301, "Fax Time out: no response was received in the expected time."},
    {302, "Another fax operation is in progress. Wait until it is complete."},
    {303, "The property InitString has an invalid value."},
    {304, "Unsupported Fax Device."},
    {305, "An invalid response occurred during the fax negotiation protocol."},
    {306, "All attempts to train failed."},
    {310, "The width of the fax page received is not valid. The valid width is 1728 pixel (A4 size)."},
    {311, "Fax communication was aborted by the remote fax device."},
    {312, "Fax protocol failed."},
    {313, "The property LinkedTo is unassigned."},
    {314, "Fax page received with error."},
    {400, "Unsupported file compression."},
    {401, "This operation requires a TIFF file."},
    {402, "This operation requires a BMP file."},
    {403, "Invalid file name extension."},
    {404, "Error opening the file."},
    {410, "There is no selection area."},
    {411, "Unsupported clipboard format."},
    {412, "There is no 'undo' or 'redo' operation available."},
    {413, "There is no image loaded."},
    {415, "The operation can only be done when the zoom is 100%."},
    {416, "The picture to be inserted is empty."},
    {417, "Insufficient area to insert the picture."},
    {420, "Invalid BMP format."},
    {429, "Error has occurred while reading the TIFF file."},
    {430, "Error has occurred while writing the TIFF file."},
    {431, "Invalid TIFF format."},
    {432, "TIFF file width is invalid for FAX transmission. The valid width value is 1728 pixels (A4 size)."},
    {433, "TIFF file resolution is invalid for FAX transmission. The valid resolution value in dpi is 200x200 or "
          "200x100."},
    {434, "TIFF file bits per sample (BPS) is invalid for FAX transmission.The valid BPS value is 1."},
    {440, "Cannot print while another printing is in being prepared. Wait until it is finished."},
    {500, "The call connection was closed."},
    {501, "Could not setup the serial port device."},
    {502, "Could not flush the serial port buffer."},
    {503, "The serial port number is invalid. Check if the serial port is already opened."},
    {504, "Serial port device was abruptly closed."},
    {505, "A Communication error (frame, overrun or parity error) occurred."},
    {506, "Unable to send data completely to the serial port device."},
    {507, "Unable to read data from the serial port device."},
    {508, "Serial Port is not opened."},
    {509, "Serial Port is already opened."},
    {510, "The buffer size can not be changed while the Serial Port is opened."},
    {511, "The method WaitResponse times out while waiting for response."},
    {600, "No response from the remote."},
    {601, "The maximum number of retries is exceeded."},
    {602, "Could not read the date-time information from the file."},
    {603, "The property LinkedTo is unassigned."},
    {604, "The ZtSerialPort control which is linked to this control has invalid settings for file transmission."},
    {605, "Another sending or receiving operation is in progress. Wait until it is complete."},
    {606, "There is no file for transmission."},
    {607, "The remote aborted the transmission while the file was being sent or received."},
    {650, "Unknown compression file format."},
    {651, "Compressed file is corrupted."},
    {652, "The password to decompress the file is invalid."},
    {653, "Another file compression or decompression operation is in progress. Wait until it is complete."},
    {654, "The file compression or decompression operation was aborted by the user."},
};

static_assert(std::is_sorted(std::begin(kErrors), std::end(kErrors),
                             [](const ErrorText& a, const ErrorText& b) { return a.number < b.number; }));

}  // namespace

std::string gfGetErrorMsg(int32_t ErrorNumber) {
  auto it = std::lower_bound(std::begin(kErrors), std::end(kErrors), ErrorNumber,
                             [](const ErrorText& e, int32_t n) { return e.number < n; });
  if (it == std::end(kErrors) || it->number != ErrorNumber) return {};
  return it->text;
}

void gfWindowsErrorTreat(int32_t& Error) {
  switch (Error) {
    case 2: case 3: case 53: case 67: Error = -97; break;
    case 4: Error = -95; break;
    case 5: Error = -100; break;
    case 8: case 14: Error = -50; break;
    case 15: case 21: case 26: case 27: case 30: case 34: Error = -89; break;
    case 19: case 29: case 82: Error = -92; break;
    case 32: case 33: case 36: Error = -96; break;
    case 51: case 54: case 55: case 57: case 58: case 59: case 64: case 65: case 66: case 69: case 70: case 71:
    case 86: case 88: Error = -98; break;
    case 62: case 112: Error = -51; break;
    case 123: case 161: case 206: Error = -94; break;
    default: Error = -1; break;
  }
}

}  // namespace corvane::common
