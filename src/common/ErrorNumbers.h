// The library's error numbers by name. Every action of a component returns
// 0 or one of these, and every error event carries one; gfGetErrorMsg (in
// UnitZtCommon.h) gives the fixed text of each.
//
// Names are `err`, the area the number belongs to, and what went wrong:
// errFile... for the general file failures, errSound..., errLine... and
// errCall... for the telephone line and its call, errFax..., errImage...,
// errEditor..., errBmp..., errTiff..., errPrint..., errPort... for the
// serial port, errTransfer... and errCompress.... The few that belong to no
// area have none: errFailed, errInvalidArgument, errNoMemory, errDiskFull.
//
// The names live in namespace corvane itself, so that every component's
// code reads them unqualified.
#pragma once

#include <cstdint>

namespace corvane {

// General and file failures.
inline constexpr int32_t errFileProtected = -100;
inline constexpr int32_t errFileNetwork = -98;
inline constexpr int32_t errFileNotFound = -97;
inline constexpr int32_t errFileInUse = -96;
inline constexpr int32_t errFileTooManyOpen = -95;
inline constexpr int32_t errFileBadName = -94;
inline constexpr int32_t errFileReadWrite = -93;
inline constexpr int32_t errFileCannotWrite = -92;
inline constexpr int32_t errFileExclusive = -90;
inline constexpr int32_t errFileCannotOpen = -89;
inline constexpr int32_t errFileEmpty = -88;
inline constexpr int32_t errDiskFull = -51;
inline constexpr int32_t errNoMemory = -50;
inline constexpr int32_t errInvalidArgument = -10;
inline constexpr int32_t errFailed = -1;

// Sound (ZtVoice).
inline constexpr int32_t errSoundNotEnabled = 8;
inline constexpr int32_t errSoundClosed = 9;
inline constexpr int32_t errSoundAllocated = 10;
inline constexpr int32_t errSoundBadDevice = 11;
inline constexpr int32_t errSoundNoDriver = 12;
inline constexpr int32_t errSoundWaveFormat = 14;
inline constexpr int32_t errSoundSynchronous = 15;
inline constexpr int32_t errSoundNoDevice = 16;
inline constexpr int32_t errSoundNotWave = 37;
inline constexpr int32_t errSoundNoTimer = 50;

// Telephone line and call (ZtPhone).
inline constexpr int32_t errLineInitialize = 99;
inline constexpr int32_t errLineOpen = 100;
inline constexpr int32_t errLineNoDevice = 101;
inline constexpr int32_t errLineBadDeviceId = 102;
inline constexpr int32_t errLineVersion = 103;
inline constexpr int32_t errLineSetup = 105;
inline constexpr int32_t errLineAllocated = 106;
inline constexpr int32_t errLineUnavailable = 107;
inline constexpr int32_t errCallFailed = 108;
inline constexpr int32_t errCallAnswer = 109;
inline constexpr int32_t errCallNotOffered = 110;
inline constexpr int32_t errCallHangup = 111;
inline constexpr int32_t errLineClose = 112;
inline constexpr int32_t errLineTimeOut = 113;
inline constexpr int32_t errLineNoName = 150;
inline constexpr int32_t errLineNoAuxDevice = 151;
inline constexpr int32_t errLineNoHandset = 152;
inline constexpr int32_t errCallerIdUnavailable = 153;
inline constexpr int32_t errCallerIdUnsupported = 154;
inline constexpr int32_t errCallDialNumber = 155;
inline constexpr int32_t errLineMicSpeaker = 156;
inline constexpr int32_t errLineNotActive = 157;
inline constexpr int32_t errCallInProgress = 158;
inline constexpr int32_t errCallOffering = 159;
inline constexpr int32_t errLineRequestBusy = 160;
inline constexpr int32_t errCallNotConnected = 161;
inline constexpr int32_t errLineMediaMode = 162;
inline constexpr int32_t errLineConfigKey = 163;

// Fax (ZtFax).
inline constexpr int32_t errFaxTimeOut = 301;
inline constexpr int32_t errFaxBusy = 302;
inline constexpr int32_t errFaxInitString = 303;
inline constexpr int32_t errFaxUnsupportedDevice = 304;
inline constexpr int32_t errFaxBadResponse = 305;
inline constexpr int32_t errFaxTraining = 306;
inline constexpr int32_t errFaxPageWidth = 310;
inline constexpr int32_t errFaxRemoteAbort = 311;
inline constexpr int32_t errFaxProtocol = 312;
inline constexpr int32_t errFaxNotLinked = 313;
inline constexpr int32_t errFaxPageError = 314;

// Images, the fax editor, TIFF, BMP and printing.
inline constexpr int32_t errImageCompression = 400;
inline constexpr int32_t errImageNeedsTiff = 401;
inline constexpr int32_t errImageNeedsBmp = 402;
inline constexpr int32_t errImageExtension = 403;
inline constexpr int32_t errImageOpen = 404;
inline constexpr int32_t errEditorNoSelection = 410;
inline constexpr int32_t errEditorClipboardFormat = 411;
inline constexpr int32_t errEditorNoUndo = 412;
inline constexpr int32_t errEditorNoImage = 413;
inline constexpr int32_t errEditorZoom = 415;
inline constexpr int32_t errEditorPictureEmpty = 416;
inline constexpr int32_t errEditorPictureTooBig = 417;
inline constexpr int32_t errBmpFormat = 420;
inline constexpr int32_t errTiffRead = 429;
inline constexpr int32_t errTiffWrite = 430;
inline constexpr int32_t errTiffFormat = 431;
inline constexpr int32_t errTiffFaxWidth = 432;
inline constexpr int32_t errTiffFaxResolution = 433;
inline constexpr int32_t errTiffFaxBitsPerSample = 434;
inline constexpr int32_t errPrintBusy = 440;

// Serial port (ZtSerialPort).
inline constexpr int32_t errPortCallClosed = 500;
inline constexpr int32_t errPortSetup = 501;
inline constexpr int32_t errPortFlush = 502;
inline constexpr int32_t errPortOpen = 503;
inline constexpr int32_t errPortLost = 504;
inline constexpr int32_t errPortLineError = 505;
inline constexpr int32_t errPortWrite = 506;
inline constexpr int32_t errPortRead = 507;
inline constexpr int32_t errPortNotOpen = 508;
inline constexpr int32_t errPortAlreadyOpen = 509;
inline constexpr int32_t errPortBufferSize = 510;
inline constexpr int32_t errPortWaitTimeOut = 511;

// File transfer (ZtFile).
inline constexpr int32_t errTransferNoResponse = 600;
inline constexpr int32_t errTransferRetries = 601;
inline constexpr int32_t errTransferFileDate = 602;
inline constexpr int32_t errTransferNotLinked = 603;
inline constexpr int32_t errTransferPortSettings = 604;
inline constexpr int32_t errTransferBusy = 605;
inline constexpr int32_t errTransferNoFile = 606;
inline constexpr int32_t errTransferRemoteAbort = 607;

// File compression (ZtFile).
inline constexpr int32_t errCompressFormat = 650;
inline constexpr int32_t errCompressCorrupt = 651;
inline constexpr int32_t errCompressPassword = 652;
inline constexpr int32_t errCompressBusy = 653;
inline constexpr int32_t errCompressAborted = 654;

}  // namespace corvane
