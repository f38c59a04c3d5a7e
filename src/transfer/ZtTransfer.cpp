#include "ZtTransfer.h"

namespace corvane::transfer {

void TTransfer::cfSetReceiveFolder(const std::string& Value) {
  const char* blanks = " \t\r\n";
  size_t first = Value.find_first_not_of(blanks);
  std::string folder = first == std::string::npos ? std::string() : Value.substr(first, Value.find_last_not_of(blanks) - first + 1);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  FReceiveFolder = folder;
}

void TTransfer::Assign(platform::vcl::TPersistent* Source) {
  auto* other = dynamic_cast<TTransfer*>(Source);
  if (!other) {
    TPersistent::Assign(Source);
    return;
  }
  FMaxRetries = other->FMaxRetries;
  FReceiveFolder = other->FReceiveFolder;
  FReceiveExistingFiles = other->FReceiveExistingFiles;
  FReceiveFileDateTime = other->FReceiveFileDateTime;
}

const char* TransferStateName(TTransferState value) {
  static const char* const names[] = {"tsIdleModeStart",        "tsListenModeStart",   "tsSendModeStart",
                                      "tsFileSendBegin",        "tsFileSendRemoteSkipped", "tsFileSendResumeAt",
                                      "tsFileSendDone",         "tsSendModeEnd",       "tsReceiveModeStart",
                                      "tsFileReceiveBegin",     "tsFileReceiveBadPacket", "tsFileReceiveDone",
                                      "tsReceiveModeEnd",       "tsError"};
  return value < sizeof names / sizeof names[0] ? names[value] : "?";
}

const char* InternalStateName(TInternalState value) {
  static const char* const names[] = {"isWaitSession",  "isWaitQInit",    "isWaitZFile",    "isWaitFileName",
                                      "isWaitZData",    "isWaitBinBlock", "isWaitFin",      "isWaitRInit",
                                      "isWaitRPos",     "isWaitInterrupt", "isWaitEOFRInit", "isWaitZACK",
                                      "isWaitEscapeData"};
  return value < sizeof names / sizeof names[0] ? names[value] : "?";
}

}  // namespace corvane::transfer
