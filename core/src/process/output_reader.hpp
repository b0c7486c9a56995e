// The two readers of a started child: each takes one of its output pipes
// line by line, echoes every line on the shell's own stream of the same
// kind without waiting for it (see console_writer.hpp), appends it to the
// server output log, and (standard output only) records the boot milestones
// it reports.
#pragma once

#include <memory>

#include "os/native_handle.hpp"
#include "process/log_sink.hpp"
#include "process/output_capture.hpp"

namespace shell_core::process {

enum class OutputStream { standard_output, standard_error };

struct OutputReader {
  os::OwnedHandle pipe;
  OutputStream stream = OutputStream::standard_output;
  std::shared_ptr<SharedLogSink> log;
  std::shared_ptr<MilestoneList> milestones;  // null: no milestone recognition
};

// Reads until the pipe ends (every process holding its write end has gone)
// or fails, then closes it. Runs on the calling thread.
void read_child_output(OutputReader reader);

// Runs read_child_output on a detached thread of its own. False when the
// thread cannot be created; the pipe is closed then.
bool start_output_reader(OutputReader reader);

}  // namespace shell_core::process
