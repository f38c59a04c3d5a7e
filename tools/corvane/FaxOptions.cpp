// What the options of `corvane fax` do, for --help and corvane-fax(1).
#include "Command.h"

namespace corvane::tool {
namespace {

OptionsRegistration faxOptions{
    "fax",
    {
        {"--to NUMBER", "send: the number to dial."},
        {"--first N, --last N", "send: the pages to send (from 1; default all)."},
        {"--id TEXT", "The own station identification (at most 20 characters)."},
        {"--line ID", "The line device to use (default: 1 (number 200) for send, 0 (number 100) for receive)."},
        {"--rings N", "send: give up after N rings (default a minute of ringing); receive: answer at the Nth ring."},
        {"--timeout S", "receive: how long to wait for a call (default: until Ctrl-C)."},
        {"--external NUMBER=PATH", "Put an external modem port on line NUMBER at PATH, for a fax program outside (efax)."},
        {"--dial-delay S", "send: wait S seconds before dialling (for the program on an external port to start)."},
        {"--ring-ms MS", "The exchange's time between rings."},
    },
    "corvane.fax"};

}  // namespace
}  // namespace corvane::tool
