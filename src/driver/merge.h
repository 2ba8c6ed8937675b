// --merge: the chunk forms of the runs over consecutive parts of an input,
// joined into exactly the output of one run over all of it.
#pragma once

#include <string>
#include <vector>

#include "driver/options.h"

// Reads the chunks in the files at paths, one after another (standard input
// when there are none; a file may hold several chunks, as "cat" joins them)
// and writes the output of one run: the opening of the first chunk, then
// every record in order, in the format of the run, with its --svg document.
// Every chunk must be of the same run and continue the numbering of the one
// before. A failure that ended a chunk's run ends the merged output there,
// with its message and status; so does a chunk that was cut short, after a
// failure block that names it (its status: that of its "exit" line, else
// 2). TERM, INT and HUP stop it after the record being written, with the
// output of a run that the signal stops there (no --svg document; in
// Stockholm the alignment so far, marked incomplete), and 128 + the
// signal's number. Returns the exit status.
int merge_chunks(const Settings& settings, const std::vector<std::string>& paths);
