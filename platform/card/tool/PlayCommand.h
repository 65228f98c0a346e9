// qm_simcard play: plays a media file to a simulated card as a play-out
// application does, through the exported functions of the card library.
#pragma once

namespace qmcard::tool {

// The words after "play": <card> <media file> [--seconds N] [--pictures DIR].
// Exit status 0 after a clean close (time limit, SIGINT, SIGTERM, SIGHUP),
// 1 when the file, the card or the playback fails (the card is closed
// again), 2 for bad arguments.
int Play(int argc, char** argv);

// The usage lines of the command.
const char* PlayUsage();

}  // namespace qmcard::tool
