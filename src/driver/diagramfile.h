// The file of --svg: where the document of a run goes.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/svg.h"

namespace svg {

// The file of --svg. It is checked before the first record is aligned, so
// that one that cannot be written ends the run at once, and the document is
// written whole at the end, also when the run failed on the way: it then
// shows the records that the text output shows. The document goes to a
// temporary file beside the file, which replaces it once complete, so that
// a document already there stays whole until then, and a run that fails to
// write it or is stopped leaves neither a part of one nor the temporary file.
// A file that cannot be replaced (a device, a pipe, a file with other links
// or in a directory that takes no new file) is written in place, at the end.
class DiagramFile {
public:
    DiagramFile() = default;
    DiagramFile(const DiagramFile&) = delete;
    DiagramFile& operator=(const DiagramFile&) = delete;
    ~DiagramFile();

    // Checks that the document can be written to path, unless path is one
    // of the inputs or standard output (files it would destroy). Returns
    // why it cannot: the system's reason, or which file it is; nothing when
    // it can.
    std::optional<std::string> Open(const std::string& path, const std::vector<std::string>& inputs,
                                    std::string foldedBases, std::string foldedStructure);
    // The diagram being collected; null when the file is not open.
    ArcDiagram* Diagram();
    // Writes the document (nothing when the file is not open). Returns why
    // it could not be written whole (empty when the system gives no
    // reason); nothing when it was.
    std::optional<std::string> Close();
    // For a run that is being stopped (a signal), from any thread: waits
    // for a document being written into a file to be in place, and lets
    // none be written after it.
    void Abandon();

private:
    std::string m_path;      // the file the document replaces, links followed
    int m_inPlace = -1;      // the file opened to be written in place, or -1
    bool m_regular = false;  // written in place into a regular file
    std::mutex m_mutex;      // held while a document is written into a file
    std::atomic<bool> m_abandoned{false};
    std::optional<ArcDiagram> m_diagram;
};

}  // namespace svg
