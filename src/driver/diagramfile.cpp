// The file of --svg: where the document of a run goes.
#include "driver/diagramfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace svg {

DiagramFile::~DiagramFile()
{
    if (m_inPlace >= 0) ::close(m_inPlace);
}

namespace {

// The system's reason for a failure, if it gave one.
std::string reason_of(int error) { return error != 0 ? std::strerror(error) : std::string(); }

// Both name one regular file.
bool same_file(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           S_ISREG(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// path is where standard output goes, and writing there would mix the
// document into the text: a file or a pipe (a terminal or /dev/null would
// not lose anything).
bool is_standard_output(const std::string& path)
{
    struct stat out {}, file {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &file) == 0 &&
           out.st_dev == file.st_dev && out.st_ino == file.st_ino && !S_ISCHR(file.st_mode);
}

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file in the directory of path, for the document to replace path;
// -1 with errno set when the directory takes none.
int create_temporary(const std::string& path, std::string& name)
{
    const std::string stem = directory_of(path) + "/.varnolt-" + std::to_string(::getpid()) + "-";
    for (int n = 0;; ++n) {
        name = stem + std::to_string(n) + ".svg.tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

bool write_all(int fd, const std::string& text, int& error)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the document into fd; false with the reason in error when it did
// not go whole.
bool write_document(const ArcDiagram& diagram, int fd, int& error)
{
    bool written = true;
    diagram.Write([&](const std::string& part) {
        if (written) written = write_all(fd, part, error);
    });
    return written;
}

}  // namespace

std::optional<std::string> DiagramFile::Open(const std::string& path,
                                             const std::vector<std::string>& inputs,
                                             std::string foldedBases, std::string foldedStructure)
{
    for (const std::string& input : inputs)
        if (same_file(path, input)) return "it is an input of the run";
    if (is_standard_output(path)) return "it is the standard output of the run";
    if (path.empty()) return reason_of(ENOENT);

    struct stat link {}, file {};
    const bool exists = ::stat(path.c_str(), &file) == 0;
    if (exists && S_ISDIR(file.st_mode)) return reason_of(EISDIR);
    // A file that may not be written is not replaced either.
    errno = 0;
    if (exists && ::access(path.c_str(), W_OK) != 0) return reason_of(errno);
    m_path = path;
    if (exists && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The file the link names is replaced, and the link stays.
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) m_path = resolved;
    }
    // A dangling link is written through, in place.
    bool replace = (exists && S_ISREG(file.st_mode) && file.st_nlink == 1) ||
                   (!exists && ::lstat(path.c_str(), &link) != 0);
    if (replace) {
        std::string name;
        errno = 0;
        const int fd = create_temporary(m_path, name);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(name.c_str());
        } else if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            replace = false;  // the directory takes no new file, the file may be written
        } else {
            return reason_of(errno);
        }
    }
    if (!replace) {
        // Not emptied before the end: until then the file keeps what it holds.
        errno = 0;
        m_inPlace = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (m_inPlace < 0) return reason_of(errno);
        struct stat opened {};
        m_regular = ::fstat(m_inPlace, &opened) == 0 && S_ISREG(opened.st_mode);
    }
    m_diagram.emplace(std::move(foldedBases), std::move(foldedStructure));
    return std::nullopt;
}

ArcDiagram* DiagramFile::Diagram() { return m_diagram ? &*m_diagram : nullptr; }

std::optional<std::string> DiagramFile::Close()
{
    if (!m_diagram) return std::nullopt;
    int error = 0;
    if (m_inPlace >= 0) {
        // A device or a pipe may take its time, or never take the document:
        // a stop does not wait for it.
        std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
        if (m_regular) lock.lock();
        const int fd = m_inPlace;
        m_inPlace = -1;
        bool written = !m_abandoned;
        if (written && m_regular && ::ftruncate(fd, 0) != 0) {
            written = false;
            error = errno;
        }
        try {
            if (written) written = write_document(*m_diagram, fd, error);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0 && written) {
            written = false;
            error = errno;
        }
        m_diagram.reset();
        if (written || m_abandoned) return std::nullopt;
        return reason_of(error);
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_abandoned) return std::nullopt;
    std::string name;
    errno = 0;
    const int fd = create_temporary(m_path, name);
    if (fd < 0) return reason_of(errno);
    // The file replaced keeps its permissions and, where allowed, its owner
    // (else it is the writer's).
    struct stat old {};
    if (::stat(m_path.c_str(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);
        [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
    }
    bool written = false;
    try {
        written = write_document(*m_diagram, fd, error);
    } catch (...) {
        ::close(fd);
        ::unlink(name.c_str());
        throw;
    }
    m_diagram.reset();
    // On disk before it replaces a document there.
    if (written && ::fsync(fd) != 0) {
        written = false;
        error = errno;
    }
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(name.c_str(), m_path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (written) return std::nullopt;
    ::unlink(name.c_str());
    return reason_of(error);
}

void DiagramFile::Abandon()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_abandoned = true;
}

}  // namespace svg
