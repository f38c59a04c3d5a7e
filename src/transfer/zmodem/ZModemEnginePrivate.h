// The ZModem session engine behind ZtFile's transfer side.
//
// The engine is fed from outside: received chunks (Process), timer expiries
// (TimeOut) and pacer steps (PacerStep). Everything it does to the world goes
// through a TTransferLink: writes to the line, the line's timer, the pacer
// thread, the port hook and the component's events. ZtFile is the link of
// the real component; tests can drive the engine with their own.
//
// The sender streams a file as ZCRCG subpackets. It reads the file in large
// blocks and cuts the subpackets from memory; each pacer step puts as many
// of them into one write as the room it is given holds (at least one), so
// the host's event loop handles received headers (a ZRPOS) between two
// steps. Each started pacer gets a new generation number; a step of an old
// generation, or one that arrives after the stream was interrupted, sends
// nothing.
#pragma once

#include "ZModemFramingPrivate.h"
#include <corvane/transfer/ZtTransfer.h>

#include <corvane/common/UnitZtCommon.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::transfer {

class TTransferLink {
 public:
  virtual ~TTransferLink() = default;

  // 0, or 603 without a linked port.
  virtual int32_t LinkCheckLinked() = 0;
  // Port checks of TransferSend: 508 (not open), 604 (buffers below 4048).
  virtual int32_t LinkCheckForSend() = 0;
  // True when the port suits listen mode (both buffer sizes exactly 5120).
  virtual bool LinkFitsListen() = 0;

  // 0 or the port's error number.
  virtual int32_t LinkSendString(const std::string& Text) = 0;
  virtual int32_t LinkSendData(const void* Data, uint32_t Count) = 0;
  virtual int32_t LinkFlushBuffers(bool Input, bool Output) = 0;

  virtual void LinkRestartTimer(uint32_t IntervalMs) = 0;
  virtual void LinkDisableTimer() = 0;
  virtual void LinkHook() = 0;
  virtual void LinkRelease() = 0;

  // Starts a pacer that calls PacerStep(Generation) until it returns false
  // or it is asked to stop.
  virtual void LinkStartPacer(uint32_t Generation) = 0;
  virtual void LinkStopPacer() = 0;

  virtual bool LinkDestroying() const = 0;
  // Data received outside a session, for the host's own handler.
  virtual void LinkPassOn(const uint8_t* Data, uint32_t Size, bool Shortened, uint32_t& DisplayHandle) = 0;

  virtual void LinkStateEvent(TTransferState State, const std::string& FileName, int32_t Param1) = 0;
  virtual void LinkProgress(TTransferOperation Operation, const std::string& FileName, uint32_t FileIndex,
                            uint32_t FileBytes, uint32_t FilePerc, uint32_t TotalBytes, uint32_t TotalPerc) = 0;
  virtual void LinkValidate(std::string& FileName, TDateTime& FileDateTime, uint32_t FileSize,
                            bool& SkipThisFile) = 0;
};

class TZModemEngine {
 public:
  static constexpr uint32_t TimerPeriod = 3500;
  static constexpr uint32_t MaxTimeouts = 3;
  static constexpr uint32_t MaxDataPerSubpacket = 1024;
  // The largest file the protocol's 32-bit (unsigned) positions carry.
  static constexpr int64_t MaxFileSize = 0xFFFFFFFF;
  // The sender reads its file in blocks of this size.
  static constexpr uint32_t ReadBlock = 64 * 1024;

  TZModemEngine(TTransfer& Settings, TTransferLink& Link);
  ~TZModemEngine();
  TZModemEngine(const TZModemEngine&) = delete;
  TZModemEngine& operator=(const TZModemEngine&) = delete;

  int32_t TransferSend(const std::string& FileNames);
  int32_t TransferListenMode(bool Value);
  int32_t TransferReceive();
  void TransferStop() { cfTransferStop(0); }
  void cfTransferStop(int32_t Error);

  // The port's receive event while hooked.
  void Process(const uint8_t* Data, uint32_t Size, uint32_t& DisplayHandle);
  // The port's timer event.
  void TimeOut();
  // One step of the pacer of the given generation: subpackets in one write
  // of at most Room bytes, at least one subpacket whatever Room says.
  // False: the pacer ends.
  bool PacerStep(uint32_t Generation, uint32_t Room = 0);
  // The bytes the last pacer step wrote.
  uint32_t PacerStepBytes() const { return pacerStepBytes_; }

  TInternalTransferState TransferState() const { return transferState_; }
  TInternalState State() const { return state_; }
  bool ListenMode() const { return listenMode_; }
  bool PacerWanted() const { return pacerActive_; }
  uint32_t PacerGeneration() const { return pacerGen_; }

 private:
  struct TSendEntry {
    std::string Path;
    uint32_t Size;
  };

  // --- shared control (ZModemEngine.cpp) ---
  void cfSetStage(TInternalState Next);
  void RestartTimer();
  void DispatchHeader(zmodem::THeader h);  // a copy: handlers reset the parser
  void FeedByte(uint8_t c);
  void IsBinBlock(const zmodem::TRxByte& b);
  void DoBadCRC();
  void DoAbort(int32_t Error);
  void AnswerAbort(int32_t Error);
  void EndMode(int32_t Error, bool Aborted);
  void IsZFin(const zmodem::THeader& h);
  void ReturnToRest();
  void ClearParsers();
  bool SendHexHeader(const zmodem::THeader& h);
  bool SendBinHeader(const zmodem::THeader& h);
  bool RepeatLastHeader();
  int32_t SendBinBlock(const uint8_t* Data, uint32_t Count, uint8_t EndMarker);
  // Subpackets already encoded (AppendSubpacket).
  int32_t SendBinBlock(const std::string& Encoded);
  void Event(TTransferState State, const std::string& FileName, int32_t Param1);
  void Progress(TTransferOperation Op, uint32_t FileBytes, bool EndOfFile, uint32_t TotalBytes, uint32_t TotalSize);
  // Close the current file, take Name as the current file name and open it
  // for reading or create it; 0 or the stream's error (then no stream).
  int32_t OpenStream(const std::string& Name, uint16_t Mode);
  int32_t OpenFile(const std::string& Name);
  // Starts a received file: its content goes beside Name and replaces it
  // whole at the end (FinishReceivedFile). A resumed receive first takes
  // the Length bytes of From.
  int32_t CreateFile(const std::string& Name, const std::string& From = "", uint32_t Length = 0);
  int32_t FinishReceivedFile();
  // Closes the current file. A received file that is not finished leaves
  // its data under the target's name with ".part" (KeepPartial), never
  // under the target's own name.
  void CloseFile();
  void KeepPartial();
  // Writes what DoReceivedBinBlock has collected; 0 or the file error.
  int32_t FlushWrites();
  void ResetCounters();

  // --- sending side (ZModemSender.cpp) ---
  int32_t BuildSendList(const std::string& FileNames);
  int32_t AnswerBeginSession();
  void IsChallenge(const zmodem::THeader& h);
  void IsRInit(const zmodem::THeader& h);
  void AnswerZFile();
  void IsRPos(const zmodem::THeader& h);
  bool AnswerZData(uint32_t Position, bool StartPacer);
  void IsInterrupt(uint32_t Position);
  void IsZACK(const zmodem::THeader& h);
  void AnswerEOF();
  void AnswerFin();
  void DoRemoteSkip();
  void FinishSentFile();
  void OfferNextOrFinish();
  int32_t FillReadBuffer(uint32_t Position, uint32_t Want);
  int32_t AppendNextSubpacket(uint32_t Position, uint8_t EndMarkerOverride, uint32_t& Count);
  void StartFileThread();
  void StopFileThread();

  // --- receiving side (ZModemReceiver.cpp) ---
  void IsSession();
  void AnswerRInit(bool AfterEndOfFile);
  void IsZSinit();
  void DoEscapeData();
  void IsZFile(const zmodem::THeader& h);
  void DoFileName(const uint8_t* Data, size_t Length);
  bool ChooseTarget(std::string& Target, TDateTime Date, bool& Skip);
  void AnswerSkip();
  void AnswerRPos(uint32_t Position);
  void AnswerZACK(uint32_t Value);
  void IsZData(const zmodem::THeader& h);
  void DoReceivedBinBlock();
  void DoEndOfFile(const zmodem::THeader& h);
  void PositionMismatch();
  void UpdateFileTime();

  TTransfer& settings_;
  TTransferLink& link_;

  TInternalTransferState transferState_ = zsIdle;
  TInternalState state_ = isWaitSession;
  bool listenMode_ = false;
  bool stopping_ = false;
  bool skipRest_ = false;
  bool expectOO_ = false;
  bool chunkAborted_ = false;
  bool chunkEndedSession_ = false;
  uint32_t badPackets_ = 0;
  uint32_t timeouts_ = 0;

  // framing state
  zmodem::TRxDecoder decoder_;
  zmodem::THeaderParser headerParser_;
  std::unique_ptr<zmodem::TSubpacketParser> blockParser_;
  zmodem::TSequenceMatcher sessionMatcher_{"rz\r"};
  zmodem::TSequenceMatcher abortMatcher_{std::string(5, char(zmodem::CAN))};
  zmodem::THeader txHeader_;
  bool escapeAll_ = false;
  // The receiver takes CRC-32 frames (CANFC32): our binary headers and
  // subpackets then carry CRC-32.
  bool crc32_ = false;
  int hexTail_ = 0;

  // file and session
  std::unique_ptr<platform::vcl::THandleStream> file_;
  common::TZtReplaceStream* received_ = nullptr;  // file_ while it is a received file
  std::string resumedFrom_;                        // the ".part" a resumed receive goes on from
  std::vector<uint8_t> writeBuf_;                  // received data not yet written
  uint32_t written_ = 0;                           // bytes of the received file written
  std::string fileName_;
  uint32_t fileSize_ = 0;
  uint32_t filePos_ = 0;
  uint32_t fileIndex_ = 0;
  uint32_t runningTotal_ = 0;
  uint32_t percentTotal_ = 0;
  TDateTime fileDate_ = 0;
  bool firstFile_ = false;
  uint8_t offerConversion_ = 0;  // ZF0 of the ZFILE being received

  // sending side
  std::vector<TSendEntry> sendList_;
  uint32_t listTotal_ = 0;
  uint32_t earlierSizes_ = 0;
  bool entryInList_ = false;  // the current file is still the list's first entry
  bool offerCounted_ = false;
  bool eofSent_ = false;  // ZEOF went out for the current file
  // File bytes [readAt_, readAt_ + readLen_) while readValid_; the
  // stream then stands at their end.
  std::vector<uint8_t> readBuf_;
  uint32_t readAt_ = 0;
  uint32_t readLen_ = 0;
  bool readValid_ = false;
  std::string txOut_;
  uint32_t pacerStepBytes_ = 0;
  bool pacerActive_ = false;
  bool pacerSentAny_ = false;
  uint32_t pacerGen_ = 0;
  uint32_t pacerPos_ = 0;
  uint32_t pacerSize_ = 0;
  int32_t pacerResult_ = 0;
};

}  // namespace corvane::transfer
