// The file of --svg: where the document of a run goes.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/svg.h"

namespace svg {

// The file of --svg. It is created before the first record is aligned, so
// that one that cannot be written ends the run at once, and the document is
// written whole at the end, also when the run failed on the way: it then
// shows the records that the text output shows.
class DiagramFile {
public:
    DiagramFile() = default;
    DiagramFile(const DiagramFile&) = delete;
    DiagramFile& operator=(const DiagramFile&) = delete;
    ~DiagramFile();

    // Creates or empties the file, unless it is one of the inputs (a file
    // that it would destroy). Returns why it cannot: the system's reason, or
    // that it is an input; nothing when it is open.
    std::optional<std::string> Open(const std::string& path, const std::vector<std::string>& inputs,
                                    std::string foldedBases, std::string foldedStructure);
    // The diagram being collected; null when the file is not open.
    ArcDiagram* Diagram();
    // Writes the document and closes the file (nothing when it is not open).
    // Returns why the document could not be written whole (empty when the
    // system gives no reason); nothing when it was.
    std::optional<std::string> Close();

private:
    std::FILE* m_file = nullptr;
    std::optional<ArcDiagram> m_diagram;
};

}  // namespace svg
