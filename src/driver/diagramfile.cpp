// The file of --svg: where the document of a run goes.
#include "driver/diagramfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace svg {

DiagramFile::~DiagramFile()
{
    if (m_file != nullptr) std::fclose(m_file);
}

namespace {

// The system's reason for the last failure, if it gave one.
std::string reason_of(int error) { return error != 0 ? std::strerror(error) : std::string(); }

// Both name one regular file.
bool same_file(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           S_ISREG(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

std::optional<std::string> DiagramFile::Open(const std::string& path,
                                             const std::vector<std::string>& inputs,
                                             std::string foldedBases, std::string foldedStructure)
{
    for (const std::string& input : inputs)
        if (same_file(path, input)) return "it is an input of the run";
    errno = 0;
    m_file = std::fopen(path.c_str(), "wb");
    if (m_file == nullptr) return reason_of(errno);
    m_diagram.emplace(std::move(foldedBases), std::move(foldedStructure));
    return std::nullopt;
}

ArcDiagram* DiagramFile::Diagram() { return m_diagram ? &*m_diagram : nullptr; }

std::optional<std::string> DiagramFile::Close()
{
    if (m_file == nullptr) return std::nullopt;
    errno = 0;
    bool written = true;
    int error = 0;
    m_diagram->Write([this, &written, &error](const std::string& part) {
        if (written && std::fwrite(part.data(), 1, part.size(), m_file) != part.size()) {
            written = false;
            error = errno;
        }
    });
    if (written && std::fflush(m_file) != 0) {
        written = false;
        error = errno;
    }
    if (std::fclose(m_file) != 0 && written) {
        written = false;
        error = errno;
    }
    m_file = nullptr;
    if (written) return std::nullopt;
    return reason_of(error);
}

}  // namespace svg
