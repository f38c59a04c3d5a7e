// The stages of playback and recording, their names, and the one place
// where each stage changes (traced under the logging category
// "corvane.voice", off by default).
#include "UnitZtVoice.h"

#include <QLoggingCategory>

namespace corvane::voice {

namespace {

Q_LOGGING_CATEGORY(lcVoice, "corvane.voice", QtWarningMsg)

constexpr const char* COutStageNames[] = {"dsoIdle",    "dsoFileOpened", "dsoDeviceOpened", "dsoHdrPrepared",
                                          "dsoPlaying", "dsoPlayPaused", "dsoPlayed"};
constexpr const char* CInStageNames[] = {"dsiIdle",        "dsiFileOpened", "dsiRecordPaused", "dsiDeviceOpened",
                                         "dsiHdrPrepared", "dsiRecording",  "dsiRecorded"};
static_assert(std::size(COutStageNames) == dsoPlayed + 1);
static_assert(std::size(CInStageNames) == dsiRecorded + 1);

}  // namespace

void ZtVoice::cfSetOutStage(TDeviceOutStage Stage) {
  if (Stage != FOutStage) qCDebug(lcVoice, "play: %s -> %s", COutStageNames[FOutStage], COutStageNames[Stage]);
  FOutStage = Stage;
}

void ZtVoice::cfSetInStage(TDeviceInStage Stage) {
  if (Stage != FInStage) qCDebug(lcVoice, "record: %s -> %s", CInStageNames[FInStage], CInStageNames[Stage]);
  FInStage = Stage;
}

}  // namespace corvane::voice
