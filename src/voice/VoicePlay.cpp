// ZtVoice playback: two rotating 32000-byte buffers fed from the file.
#include "UnitZtVoice.h"
#include "WaveConversion.h"

#include <corvane/platform/core/MessageBox.h>
#include <corvane/platform/vcl/Forms.h>

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cstdio>

namespace corvane::voice {

using namespace corvane::platform;
using namespace corvane::platform::wave;

// Starts playback and returns while it runs. The first buffer is written before ssPlayBegin and
// the second after it; from then on MMWomDone refills each buffer as it comes back. StartPos and
// EndPos are byte offsets into the sample data, and an EndPos of -1 means its end.
int32_t ZtVoice::Play(int32_t DeviceID, const std::string& FileName, int32_t StartPos, int32_t EndPos) {
  if (DeviceID < -1) return errSoundBadDevice;
  if (EndPos < -1) return errInvalidArgument;
  if (DeviceID == -1)
    if (int32_t e = cfGetDefaultSoundCard(1, DeviceID)) return e;
  // A running or a paused playback ends before the new one takes the buffers.
  if (FOutStage != dsoIdle) PlayStop();
  if (FOutStage != dsoIdle) return errFailed;  // called from a handler while that stop is under way
  uint32_t dataSize = 0;
  int32_t checked = cfCheckWaveFile(FileName, true, FPlayFile, dataSize);
  if (checked == 14 && FConvertFormats) checked = cfOpenConverted(FileName, dataSize);
  if (checked) return checked;
  // From here on a failure must go through PlayStop, which does nothing while the stage is dsoIdle
  // and would leave the file open.
  cfSetOutStage(dsoFileOpened);
  // PlayStop reports this position even if the device never starts, so the value of an earlier
  // playback must not remain.
  FOutPosition = 0;

  int64_t end = EndPos == -1 || static_cast<uint32_t>(EndPos) >= dataSize ? dataSize : EndPos;
  int64_t start = StartPos;
  if (start & 1) ++start;  // never start inside a sample
  // A start that is negative or not before the end falls back to the beginning: with StartPos 5001
  // and EndPos 5000, start is rounded to 5002 and then becomes 0.
  if (end <= start || start < 0) start = 0;
  FStartPos = FReadPos = static_cast<uint32_t>(start);
  FEndPos = static_cast<uint32_t>(end);
  // The seek is relative because cfCheckWaveFile left the file at the first sample, not at offset
  // 0 of the file.
  if (start > 0 && mmioSeek(FPlayFile, static_cast<LONG>(start), SEEK_CUR) == -1) {
    PlayStop();
    return errFileReadWrite;
  }
  if (int32_t e = cfOpenOutDevice(DeviceID)) {
    PlayStop();
    return e;
  }
  FOutIndex = 0;
  FEndOfData = false;
  cfSetOutStage(dsoPlaying);
  if (int32_t e = OutNextBuffer()) {
    PlayStop();
    return e;
  }
  if (FTimerPlay.Milliseconds() > 0 && OnTimerPlay) {
    if (FTimerPlay.Enabled()) OnTimerPlay(this, FStartPos);
    FTimerPlay.cfSetTimerCanStart(true);
  }
  cfRaiseSoundState(ssPlayBegin, 0, 0);
  // A range that fits in the first buffer is already read to its end, so there is no second one to
  // queue.
  if (FOutStage == dsoPlaying && FReadPos < FEndPos) {  // a handler may have stopped it
    FOutIndex = 1;
    if (int32_t e = OutNextBuffer()) {
      PlayStop();
      return e;
    }
  }
  // Buffer 0 was queued first and comes back first, so MMWomDone must begin with it.
  FOutIndex = 0;
  return 0;
}

// The file converted to the line's format in a temporary file, which is
// removed as soon as it is open: the open file keeps its data until
// PlayStop closes it, and nothing is left behind however playback ends.
int32_t ZtVoice::cfOpenConverted(const std::string& FileName, uint32_t& DataSize) {
  QTemporaryFile converted(QDir::tempPath() + "/corvane-play-XXXXXX.wav");
  if (!converted.open()) return -92;
  const std::string path = QFile::encodeName(converted.fileName()).toStdString();
  // Closed so that the conversion can write under this name; the file itself is removed when
  // converted goes out of scope at the return.
  converted.close();
  if (int32_t e = gfConvertWaveFile(FileName, path, CLineWaveFormat)) return e;
  // DataSize now describes the converted data, so the range given to Play is applied to that and
  // not to the original file.
  return cfCheckWaveFile(path, true, FPlayFile, DataSize);
}

int32_t ZtVoice::cfOpenOutDevice(int32_t DeviceID) {
  MMRESULT rc = waveOutOpen(&FhWaveOut, static_cast<UINT>(DeviceID), &FFormat, WindowHandle(), 0, CALLBACK_WINDOW);
  if (rc != MMSYSERR_NOERROR) {
    FhWaveOut = 0;
    return MMResultToZtResult(rc);
  }
  cfSetOutStage(dsoDeviceOpened);
  for (int i = 0; i < 2; ++i) {
    FOutBuffer[i].resize(COutBufferSize);
    // The cleared flags tell cfReleaseOutDevice which headers were really prepared. The buffer is
    // sized before its address is taken and must not be resized while the device uses it.
    FOutHdr[i] = WAVEHDR{};
    FOutHdr[i].lpData = FOutBuffer[i].data();
    FOutHdr[i].dwBufferLength = COutBufferSize;
    rc = waveOutPrepareHeader(FhWaveOut, &FOutHdr[i], sizeof(WAVEHDR));
    if (rc != MMSYSERR_NOERROR) return MMResultToZtResult(rc);  // PlayStop unprepares the first
  }
  cfSetOutStage(dsoHdrPrepared);
  return 0;
}

int32_t ZtVoice::ReadWaveBuffer() {
  if (FEndPos <= FReadPos) {
    core::ShowMessage("Abnormal error number 145");
    return errFileReadWrite;
  }
  WAVEHDR& h = FOutHdr[FOutIndex];
  // With 32000-byte buffers a range of 70000 bytes is read as 32000, 32000 and 6000.
  LONG want = static_cast<LONG>(std::min<uint32_t>(COutBufferSize, FEndPos - FReadPos));
  LONG got = mmioRead(FPlayFile, FOutBuffer[FOutIndex].data(), want);
  if (got != want) {
    PlayStop();
    return errFileReadWrite;
  }
  h.dwBufferLength = static_cast<DWORD>(got);
  // Drops the done mark left from the last round but keeps the header marked as prepared, as
  // waveOutWrite requires.
  h.dwFlags = WHDR_PREPARED;
  h.dwUser = 0;
  FReadPos += static_cast<uint32_t>(got);
  if (FReadPos >= FEndPos) {
    h.dwUser = 1;  // the last buffer of the range
    FEndOfData = true;
  }
  return 0;
}

int32_t ZtVoice::OutNextBuffer() {
  if (int32_t e = ReadWaveBuffer()) return e;
  MMRESULT rc = waveOutWrite(FhWaveOut, &FOutHdr[FOutIndex], sizeof(WAVEHDR));
  if (rc != MMSYSERR_NOERROR) {
    PlayStop();
    return MMResultToZtResult(rc);
  }
  return 0;
}

void ZtVoice::MMWomDone(TMessage& Message) {
  if (FOutStage != dsoPlaying || Message.WParam != FhWaveOut) return;
  // The end of the data is read while an earlier buffer still sounds, so playback stops only when
  // the marked buffer returns. With three pieces, buffer 0 returns and takes the last piece,
  // buffer 1 returns unmarked and only flips the index, then buffer 0 returns marked and PlayStop
  // runs.
  if (FEndOfData) {
    if (FOutHdr[FOutIndex].dwUser == 1)
      PlayStop();
    else
      FOutIndex ^= 1;
    return;
  }
  // A short read or refused write has already run PlayStop, so ssPlayDone reaches the handler
  // before this ssError.
  if (int32_t e = OutNextBuffer()) {
    cfRaiseSoundState(ssError, 0, e);
    return;
  }
  FOutIndex ^= 1;
}

void ZtVoice::MMWomClose(TMessage& Message) {
  // Acts only on a close that comes during playback; the one PlayStop causes arrives when the
  // stage has moved on.
  if (FOutStage == dsoPlaying && Message.WParam == FhWaveOut) PlayStop();
}

void ZtVoice::cfReleaseOutDevice() {
  if (!FhWaveOut) return;
  // Headers must be unprepared while the handle is still open, and PlayStop resets the device
  // first so that no buffer is still queued.
  for (auto& h : FOutHdr)
    if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(FhWaveOut, &h, sizeof(WAVEHDR));
  waveOutClose(FhWaveOut);
  FhWaveOut = 0;
}

void ZtVoice::PlayStop() {
  if (FOutStage == dsoIdle || FInPlayStop) return;  // a handler inside the stop calls it again
  FInPlayStop = true;
  FTimerPlay.cfSetTimerCanStart(false);
  // Relies on the order of the stages: dsoPlaying, dsoPlayPaused and dsoPlayed come last. The
  // position is read before waveOutReset, which sets it back to zero.
  if (FOutStage >= dsoPlaying) {
    FMMTime.wType = TIME_BYTES;
    if (waveOutGetPosition(FhWaveOut, &FMMTime, sizeof FMMTime) == MMSYSERR_NOERROR) FOutPosition = FMMTime.u.cb;
    cfSetOutStage(dsoPlayed);
    waveOutReset(FhWaveOut);
    vcl::Application.ProcessMessages();  // the returned buffers find the stage no longer playing
  }
  cfReleaseOutDevice();
  if (FPlayFile) {
    mmioClose(FPlayFile, 0);
    FPlayFile = 0;
  }
  cfSetOutStage(dsoIdle);
  vcl::Application.ProcessMessages();
  // Cleared before the events, so that a handler may start a new playback. The position is copied
  // to a local because such a Play overwrites FStartPos and FOutPosition.
  FInPlayStop = false;
  uint32_t position = FOutPosition + FStartPos;
  if (FTimerPlay.Milliseconds() > 0 && FTimerPlay.Enabled() && OnTimerPlay && !cfDestroying())
    OnTimerPlay(this, position);
  cfRaiseSoundState(ssPlayDone, position, 0);
}

int32_t ZtVoice::PlayPause() {
  if (FOutStage != dsoPlaying) return 0;
  FTimerPlay.cfSetTimerCanStart(false);
  if (MMRESULT rc = waveOutPause(FhWaveOut)) {
    PlayStop();
    return MMResultToZtResult(rc);
  }
  // Set before the events, so that a handler may call PlayContinue or PlayStop.
  cfSetOutStage(dsoPlayPaused);
  FMMTime.wType = TIME_BYTES;
  bool havePosition = waveOutGetPosition(FhWaveOut, &FMMTime, sizeof FMMTime) == MMSYSERR_NOERROR;
  if (havePosition) FOutPosition = FMMTime.u.cb;
  uint32_t position = FOutPosition + FStartPos;
  if (FTimerPlay.Milliseconds() > 0 && FTimerPlay.Enabled() && OnTimerPlay && havePosition)
    OnTimerPlay(this, position);
  cfRaiseSoundState(ssPlayPaused, position, 0);
  return 0;
}

int32_t ZtVoice::PlayContinue() {
  if (FOutStage != dsoPlayPaused) return 0;
  if (MMRESULT rc = waveOutRestart(FhWaveOut)) {
    PlayStop();
    return MMResultToZtResult(rc);
  }
  cfSetOutStage(dsoPlaying);
  if (FTimerPlay.Milliseconds() > 0 && OnTimerPlay) FTimerPlay.cfSetTimerCanStart(true);
  // Buffers that finished in the meantime are handled here, which can end the playback, so
  // ssPlayResumed is raised only if it is still running.
  vcl::Application.ProcessMessages();
  if (FOutStage == dsoPlaying) cfRaiseSoundState(ssPlayResumed, FOutPosition + FStartPos, 0);
  return 0;
}

}  // namespace corvane::voice
