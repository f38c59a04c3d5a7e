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
    {errFileProtected, "The file is protected and cannot be opened."},
    {errFileNetwork, "The network is not responding to the request to open a remote file."},
    {errFileNotFound, "The filename, directory name or volume label was not found."},
    {errFileInUse, "The file is being used by another application and is unavailable."},
    {errFileTooManyOpen, "Too many files already open."},
    {errFileBadName, "The filename, directory name or volume label syntax is incorrect."},
    {errFileReadWrite, "Read/write operations on the file failed."},
    {errFileCannotWrite, "Cannot write into the file."},
    {errFileExclusive, "File is exclusively allocated by another application."},
    {errFileCannotOpen, "File cannot be opened."},
    {errFileEmpty, "The file contains no data."},
    {errDiskFull, "The disk is full."},
    {errNoMemory, "Unable to allocate memory."},
    {errInvalidArgument, "One or more of the arguments is invalid."},
    {errFailed, "Operation failed to complete successfully."},
    {errSoundNotEnabled, "Sound device is not enabled."},
    {errSoundClosed, "Sound device was abruptly closed."},
    {errSoundAllocated, "Sound device is exclusively allocated by another application."},
    {errSoundBadDevice, "Invalid device identifier."},
    {errSoundNoDriver, "Device driver is not present or not accessible."},
    {errSoundWaveFormat,
     "The wave file is not in the correct format for this application which is PCM - 8Khz - 16 Bit - Mono."},
    {errSoundSynchronous, "The device is synchronous and it's not allowed."},
    {errSoundNoDevice, "There is no sound device installed."},
    {errSoundNotWave, "Not a wave file."},
    {errSoundNoTimer, "Unable to allocate system resources to create a timer."},
    {errLineInitialize, "Could not initialize the application under the TAPI."},
    {errLineOpen, "Could not open the line device."},
    {errLineNoDevice, "No TAPI-capable line device installed."},
    {errLineBadDeviceId, "Bad line device ID."},
    {errLineVersion, "Could not negotiate the version of TAPI."},
    {errLineSetup, "Could not setup the line device."},
    {errLineAllocated, "Line device is exclusively allocated by another application."},
    {errLineUnavailable, "Line device is unavailable."},
    {errCallFailed, "Error has occurred during call operation."},
    {errCallAnswer, "Error has occurred during answer operation."},
    {errCallNotOffered, "No call has been offered or the application is not an owner of the call."},
    {errCallHangup, "Error has occurred during hang up operation."},
    {errLineClose, "Error has occurred during line device close operation."},
    {errLineTimeOut,
     "Telephony Device Time out: telephony device response to the application request was not received in the "
     "expected time."},
    {errLineNoName, "Line device name is unavailable."},
    {errLineNoAuxDevice, "External Auxiliary Device is not supported by this line device."},
    {errLineNoHandset, "External Handset Device is not supported by this line device."},
    {errCallerIdUnavailable, "Caller ID is unavailable for this call."},
    {errCallerIdUnsupported, "This device does not support Caller ID."},
    {errCallDialNumber, "Invalid dial number."},
    {errLineMicSpeaker, "Set/Read mic and speaker state failed."},
    {errLineNotActive, "Line device is not active."},
    {errCallInProgress,
     "The requested action can not be done while a call is in progress. Wait until it is disconnect."},
    {errCallOffering,
     "The requested action can not be done while an offering call is in progress. Wait until it is dropped."},
    {errLineRequestBusy, "Another application request is in progress. Wait until it is complete."},
    {errCallNotConnected, "There is no call connected."},
    {errLineMediaMode, "The current MediaMode value is not compatible with the current telephony device."},
    {errLineConfigKey, "The LineConfigLoad method failed because the key specified could not be found."},
    {errFaxTimeOut, "Fax Time out: no response was received in the expected time."},
    {errFaxBusy, "Another fax operation is in progress. Wait until it is complete."},
    {errFaxInitString, "The property InitString has an invalid value."},
    {errFaxUnsupportedDevice, "Unsupported Fax Device."},
    {errFaxBadResponse, "An invalid response occurred during the fax negotiation protocol."},
    {errFaxTraining, "All attempts to train failed."},
    {errFaxPageWidth, "The width of the fax page received is not valid. The valid width is 1728 pixel (A4 size)."},
    {errFaxRemoteAbort, "Fax communication was aborted by the remote fax device."},
    {errFaxProtocol, "Fax protocol failed."},
    {errFaxNotLinked, "The property LinkedTo is unassigned."},
    {errFaxPageError, "Fax page received with error."},
    {errImageCompression, "Unsupported file compression."},
    {errImageNeedsTiff, "This operation requires a TIFF file."},
    {errImageNeedsBmp, "This operation requires a BMP file."},
    {errImageExtension, "Invalid file name extension."},
    {errImageOpen, "Error opening the file."},
    {errEditorNoSelection, "There is no selection area."},
    {errEditorClipboardFormat, "Unsupported clipboard format."},
    {errEditorNoUndo, "There is no 'undo' or 'redo' operation available."},
    {errEditorNoImage, "There is no image loaded."},
    {errEditorZoom, "The operation can only be done when the zoom is 100%."},
    {errEditorPictureEmpty, "The picture to be inserted is empty."},
    {errEditorPictureTooBig, "Insufficient area to insert the picture."},
    {errBmpFormat, "Invalid BMP format."},
    {errTiffRead, "Error has occurred while reading the TIFF file."},
    {errTiffWrite, "Error has occurred while writing the TIFF file."},
    {errTiffFormat, "Invalid TIFF format."},
    {errTiffFaxWidth,
     "TIFF file width is invalid for FAX transmission. The valid width value is 1728 pixels (A4 size)."},
    {errTiffFaxResolution,
     "TIFF file resolution is invalid for FAX transmission. The valid resolution value in dpi is 200x200 or "
     "200x100."},
    {errTiffFaxBitsPerSample,
     "TIFF file bits per sample (BPS) is invalid for FAX transmission.The valid BPS value is 1."},
    {errPrintBusy, "Cannot print while another printing is in being prepared. Wait until it is finished."},
    {errPortCallClosed, "The call connection was closed."},
    {errPortSetup, "Could not setup the serial port device."},
    {errPortFlush, "Could not flush the serial port buffer."},
    {errPortOpen, "The serial port number is invalid. Check if the serial port is already opened."},
    {errPortLost, "Serial port device was abruptly closed."},
    {errPortLineError, "A Communication error (frame, overrun or parity error) occurred."},
    {errPortWrite, "Unable to send data completely to the serial port device."},
    {errPortRead, "Unable to read data from the serial port device."},
    {errPortNotOpen, "Serial Port is not opened."},
    {errPortAlreadyOpen, "Serial Port is already opened."},
    {errPortBufferSize, "The buffer size can not be changed while the Serial Port is opened."},
    {errPortWaitTimeOut, "The method WaitResponse times out while waiting for response."},
    {errTransferNoResponse, "No response from the remote."},
    {errTransferRetries, "The maximum number of retries is exceeded."},
    {errTransferFileDate, "Could not read the date-time information from the file."},
    {errTransferNotLinked, "The property LinkedTo is unassigned."},
    {errTransferPortSettings,
     "The ZtSerialPort control which is linked to this control has invalid settings for file transmission."},
    {errTransferBusy, "Another sending or receiving operation is in progress. Wait until it is complete."},
    {errTransferNoFile, "There is no file for transmission."},
    {errTransferRemoteAbort, "The remote aborted the transmission while the file was being sent or received."},
    {errCompressFormat, "Unknown compression file format."},
    {errCompressCorrupt, "Compressed file is corrupted."},
    {errCompressPassword, "The password to decompress the file is invalid."},
    {errCompressBusy, "Another file compression or decompression operation is in progress. Wait until it is complete."},
    {errCompressAborted, "The file compression or decompression operation was aborted by the user."},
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
    case 2: case 3: case 53: case 67: Error = errFileNotFound; break;
    case 4: Error = errFileTooManyOpen; break;
    case 5: Error = errFileProtected; break;
    case 8: case 14: Error = errNoMemory; break;
    case 15: case 21: case 26: case 27: case 30: case 34: Error = errFileCannotOpen; break;
    case 19: case 29: case 82: Error = errFileCannotWrite; break;
    case 32: case 33: case 36: Error = errFileInUse; break;
    case 51: case 54: case 55: case 57: case 58: case 59: case 64: case 65: case 66: case 69: case 70: case 71:
    case 86: case 88: Error = errFileNetwork; break;
    case 62: case 112: Error = errDiskFull; break;
    case 123: case 161: case 206: Error = errFileBadName; break;
    default: Error = errFailed; break;
  }
}

}  // namespace corvane::common
