// What the options of the commands do, for --help and the man pages (fax's
// are in FaxOptions.cpp, tiff's and the compressor's beside their code).
#include "Command.h"

namespace corvane::tool {
namespace {

const Option kPort{"--port PORT", "COM1 ... COM16 (mapped as the library maps them) or a device path such as /dev/ttyUSB0."};
const Option kBaud{"--baud N", "The bit rate (default 115200)."};

OptionsRegistration term{
    "term",
    {kPort,
     kBaud,
     {"--data 5-8", "Data bits (default 8)."},
     {"--parity none|odd|even|mark|space", "Parity (default none)."},
     {"--stop 1|1.5|2", "Stop bits (default 1)."},
     {"--flow none|rts|rtscts|xonxoff", "Flow control (default rtscts)."},
     {"--send TEXT", "Send TEXT once (escapes \\r \\n \\t \\\\ \\xHH) instead of being a terminal."},
     {"--expect TEXT", "Exit 0 when TEXT arrives, 1 when it has not within --timeout."},
     {"--timeout MS", "How long --expect waits (default 5000)."}},
    "corvane"};

OptionsRegistration nullmodem{
    "nullmodem",
    {{"--rate BPS", "Carry the bytes at the pace of a BPS bit/s line (default: as fast as the ends take them)."},
     {"--link-a PATH, --link-b PATH", "Symbolic links to the two ends, for programs that want a fixed name."},
     {"--drop SHARE", "Lose this share (0 to 1) of the bytes, to test error recovery."},
     {"--alter SHARE", "Change this share (0 to 1) of the bytes."},
     {"--seed N", "The seed of the damage, so that a run can be repeated (default 1)."}}};

OptionsRegistration zmodem{
    "zmodem",
    {kPort,
     kBaud,
     {"--stdio", "The line is the standard input and output (as sz and rz are run by a terminal program)."},
     {"--dir DIR", "receive: the folder the files go into (default the current one)."},
     {"--existing rename|overwrite|newer|skip",
      "receive: what to do with a file that is there (default rename: a0.txt, a1.txt ...)."},
     {"--keep-dates", "receive: give the files the sender's dates."},
     {"--wait SECONDS", "receive: end when no session began in this time."}},
    "corvane.zmodem"};

OptionsRegistration play{
    "play",
    {{"--device ID", "The wave device (see corvane voice devices; default the preferred one)."},
     {"--start BYTES, --end BYTES", "Play only this part of the samples."}},
    "corvane.voice"};

OptionsRegistration record{
    "record",
    {{"--device ID", "The wave device (see corvane voice devices; default the preferred one)."},
     {"--seconds N", "Stop after N seconds."},
     {"--silence SECONDS", "Stop after this many seconds in which no sample is louder than --level."},
     {"--level N", "The loudness that counts as sound for --silence (default 6500)."},
     {"--rate HZ", "Write the file at this sample rate (1000 to 768000; the line's 8000 by default)."},
     {"--channels N", "Write this many channels, each with the line's sound (1 to 32; default 1)."},
     {"OUT.raw", "A name ending in .raw gets the bare 16-bit little-endian samples, without a WAV header."}},
    "corvane.voice"};

OptionsRegistration voice{"voice", {}, "corvane.voice"};

OptionsRegistration print{
    "print",
    {{"--mode full|original|stretch",
      "full: as large as the page allows in proportion (default); original: at its own size; stretch: fill the page."},
     {"--title TEXT", "The document's title in the print queue (default the file name)."},
     {"--margins LEFT,TOP", "Margins in inches."},
     {"--pdf OUT.pdf", "Print into this PDF file instead of onto the default printer."}}};

const std::vector<Option> kPhoneOptions{
    {"--line ID", "The line device to use (see corvane lines; default 0)."},
    {"--media voice|data", "The call's media mode (default voice; data for modem ports)."},
    {"--digits DIGITS", "dial: send these DTMF digits once connected."},
    {"--rings N", "answer: answer at the Nth ring (default 1)."},
    {"--hangup-after S", "Hang up S seconds after the connection."},
    {"--ring-ms MS", "The exchange's time between rings."},
    {"--port NUMBER=PATH", "Put an external modem port on exchange line NUMBER at PATH, for a program outside."},
};
OptionsRegistration phone{"phone", kPhoneOptions, "corvane.telephony"};

OptionsRegistration exchange{
    "exchange",
    {{"--line NUMBER=PATH", "A line NUMBER with a soft Class 1 modem on a pseudo-terminal linked at PATH."},
     {"--terminal NUMBER=receive:FILE.tif", "A reference fax machine on line NUMBER that receives into FILE."},
     {"--terminal NUMBER=send:FILE.tif@CALLED", "A reference fax machine on line NUMBER that calls CALLED and sends FILE."},
     {"--dial-delay S", "When the sending terminals call (default 1 s after the start)."},
     {"--ring-ms MS", "The time between rings."},
     {"--noise DBM0", "White noise of this level on what every line hears (0: none)."},
     {"--loss DB", "Weaken what every line hears by DB first."}},
    "corvane.tapi"};

OptionsRegistration lines{"lines", {}, "corvane.tapi"};
OptionsRegistration demo{"demo", {}, "corvane.fax"};

}  // namespace
}  // namespace corvane::tool
