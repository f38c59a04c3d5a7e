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
        {"-o, --output OUT.tif", "make: the fax TIFF file to write; one page for each picture (the same as tiff make)."},
        {"--fine", "make: 200 x 200 dpi pages (the default)."},
        {"--standard", "make: 200 x 100 dpi pages."},
        {"--halftone", "make: dither grey levels (photographs); without it each pixel is thresholded at mid-grey."},
        {"-f, --force", "make: replace OUT.tif when it is there."},
        {"--lines ID...", "serve: the line devices that answer fax calls and send queued jobs."},
        {"--receive-only ID...", "serve: line devices that answer fax calls but never send."},
        {"--spool DIR", "serve: the folder for received faxes (a TIFF and a .json record each)."},
        {"--db URL", "serve, queue, received, status: the queue's database, sqlite:FILE (default $CORVANE_FAX_DB, else"
                     " ~/.local/share/corvane/fax.db) or postgresql://... shared by several nodes."},
        {"--node NAME", "serve: this server's name in a shared queue (default the host name)."},
        {"--dial-rings N", "serve: give up a job's call after N rings of the far line."},
        {"--lease S", "serve: how long a node holds a job it sends without renewing it (default 60 s); a job of a"
                      " node gone for longer goes back to the queue."},
        {"--poll S", "serve: how often the queue is looked at for due jobs (default 1 s)."},
        {"--attempts N", "queue add: calls to make before the job fails (default 3)."},
        {"--retry-delay S", "queue add: the wait after the first failed call (default 60 s); it doubles after each further one."},
        {"--state STATE", "queue list: only jobs in STATE (queued, sending, done, failed, cancelled)."},
    },
    "corvane.fax"};

}  // namespace
}  // namespace corvane::tool
