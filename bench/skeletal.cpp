// The skeletal-tree stage before and after: the full four-index fill and the
// sparse fill side by side on folded files, each in a process of its own.
//
//   varnolt-skeletal-bench [--sparse-only] FOLD...
//       one markdown row per file: length, processor seconds and peak resident
//       memory of each fill, the sparse fill's cells and table bytes, and
//       whether the two trees are the same node for node
//   varnolt-skeletal-bench --tree dense|sparse FOLD
//       the tree: "size branch" and one line of nodes (how the recorded trees
//       of tests/skeletal/data/long were made)
//
// A folded file holds the structure line, then the bases line. Each fill runs
// in a child process that this program starts again with --run, so that the
// peak resident memory (wait4's ru_maxrss) is that fill's alone; the child
// measures processor time around the construction only, as the driver does.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "skeletal/skeletal.h"

namespace {

struct Folded {
    std::string m_structure;
    std::string m_bases;
};

bool read_fold(const char* path, Folded& folded)
{
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, folded.m_structure)) &&
           static_cast<bool>(std::getline(in, folded.m_bases));
}

std::string render(const SkeletalTree& tree)
{
    static const char* const NAMES[] = {"STEM", "SINGLE", "END", "ROOT", "BRANCH", "START"};
    std::ostringstream out;
    out << tree.m_nodes.size() << ' ' << tree.m_branch << '\n';
    for (std::size_t x = 0; x < tree.m_nodes.size(); ++x) {
        const SkeletalTreeNode& n = tree.m_nodes[x];
        if (x > 0) out << " | ";
        out << NAMES[n.m_type];
        if (n.m_AT != nullptr) out << ' ' << n.m_AT->m_id;
        if (n.m_child >= 0) out << " <" << n.m_child;
        if (n.m_child2 >= 0) out << ',' << n.m_child2;
    }
    out << '\n';
    return out.str();
}

SkeletalTree::Fill fill_named(const std::string& name)
{
    return name == "dense" ? SkeletalTree::Fill::DENSE : SkeletalTree::Fill::SPARSE;
}

// The child: builds the tree and writes "seconds cells bytes" and the tree.
int run(const std::string& fillName, const char* path)
{
    Folded folded;
    if (!read_fold(path, folded)) return 2;
    const std::clock_t start = std::clock();
    try {
        const SkeletalTree tree(folded.m_bases.c_str(), folded.m_structure.c_str(),
                                fill_named(fillName));
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        if (tree.m_nodes.empty()) {
            std::cout << seconds << " 0 0\nout of memory\n";
            return 0;
        }
        std::cout << seconds << ' ' << tree.m_parseCells << ' ' << tree.m_parseBytes << '\n'
                  << render(tree);
    } catch (const SkeletalTree::Error& e) {
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        std::cout << seconds << " 0 0\n" << e.what() << '\n';
    }
    return 0;
}

struct Measure {
    bool m_ok = false;
    double m_seconds = 0;
    long long m_cells = 0;
    long long m_bytes = 0;
    long m_peakKib = 0;
    std::string m_tree;  // or the failure
};

Measure measure(const char* self, const char* fillName, const char* path)
{
    Measure m;
    int ends[2];
    if (pipe(ends) != 0) return m;
    const pid_t child = fork();
    if (child < 0) return m;
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        execl(self, self, "--run", fillName, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    std::istringstream in(text);
    if (!(in >> m.m_seconds >> m.m_cells >> m.m_bytes)) return m;
    in.ignore();
    m.m_tree.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    m.m_peakKib = usage.ru_maxrss;
    m.m_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

std::string mib(long kib)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", kib / 1024.0);
    return text;
}

std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", s);
    return text;
}

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0) return run(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--tree") == 0) {
        Folded folded;
        if (!read_fold(argv[3], folded)) return 2;
        const SkeletalTree tree(folded.m_bases.c_str(), folded.m_structure.c_str(),
                                fill_named(argv[2]));
        std::cout << render(tree);
        return 0;
    }
    int first = 1;
    bool dense = true;
    if (argc > 1 && std::strcmp(argv[1], "--sparse-only") == 0) {
        dense = false;
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr,
                     "usage: %s [--sparse-only] FOLD...\n       %s --tree dense|sparse FOLD\n",
                     argv[0], argv[0]);
        return 2;
    }
    // The child is this program again; /proc/self/exe finds it wherever it is.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 2;
    self[length] = '\0';

    std::cout << "| folded RNA | bases | full fill s | full fill peak MiB | sparse s | sparse peak "
                 "MiB | sparse cells | sparse tables MiB | size | branch | same tree |\n"
                 "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
    int status = 0;
    for (int a = first; a < argc; ++a) {
        Folded folded;
        if (!read_fold(argv[a], folded)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[a]);
            status = 2;
            continue;
        }
        const Measure sparse = measure(self, "sparse", argv[a]);
        const Measure full = dense ? measure(self, "dense", argv[a]) : Measure{};
        std::string name = argv[a];
        // ".../cases/NAME/A.fold" is named NAME.
        const std::size_t slash = name.rfind('/');
        if (slash != std::string::npos && slash > 0 && name.substr(slash + 1) == "A.fold") {
            name.erase(slash);
        } else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".fold") == 0) {
            name.erase(name.size() - 5);
        }
        name.erase(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
        std::string size = "-", branch = "-";
        std::istringstream head(first_line(sparse.m_tree));
        head >> size >> branch;
        // A child that made no tree wrote its failure instead.
        const auto cell = [](const Measure& m, const std::string& figure) {
            if (!m.m_ok) return std::string("-");
            const bool tree = !m.m_tree.empty() && m.m_tree[0] >= '0' && m.m_tree[0] <= '9';
            return tree ? figure : first_line(m.m_tree);
        };
        const bool same = full.m_ok && sparse.m_ok && full.m_tree == sparse.m_tree;
        if (dense && !same) status = 1;
        std::cout << "| " << name << " | " << folded.m_bases.size() << " | "
                  << cell(full, seconds(full.m_seconds)) << " | " << cell(full, mib(full.m_peakKib))
                  << " | " << cell(sparse, seconds(sparse.m_seconds)) << " | "
                  << cell(sparse, mib(sparse.m_peakKib)) << " | " << sparse.m_cells
                  << " | " << mib(static_cast<long>(sparse.m_bytes / 1024)) << " | " << size
                  << " | " << branch << " | "
                  << (dense ? (same ? "yes" : "NO") : "not checked") << " |\n";
        std::cout.flush();
    }
    return status;
}
