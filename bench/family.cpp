// What a family's scores cost to make: reading a Stockholm seed as a family
// and turning its counts into a profile, timed apart.
//
//   varnolt-family-bench [--runs N] [--pk l] [--scoring s] SEED.sto
//       one markdown row: members, consensus columns, then the median over N
//       runs (default 5) of the processor seconds of read_family, of
//       family_profile and of both together
//
// The file is read into memory once, so the figures leave the disk out; the
// scheme is the one --recommended takes unless --scoring names another, with
// the ambiguity codes, as there.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "aligner/common/eval.h"
#include "aligner/common/familyscores.h"
#include "base/error.h"
#include "seq/family.h"

namespace {

double seconds_since(std::clock_t start)
{
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int usage()
{
    std::cerr << "usage: varnolt-family-bench [--runs N] [--pk l] [--scoring s] SEED.sto\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    wuss::Choice choice;
    std::string scheme = "ribosum85-60";
    std::string path;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--runs" && a + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--pk" && a + 1 < argc) {
            choice.m_pseudoknots.m_chosen = true;
            choice.m_pseudoknots.m_classes = argv[++a];
        } else if (arg == "--scoring" && a + 1 < argc) {
            scheme = argv[++a];
        } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
            path = arg;
        } else {
            return usage();
        }
    }
    if (path.empty()) return usage();
    std::ifstream file(path);
    if (!file) {
        std::cerr << "varnolt-family-bench: fail to open file " << path << '\n';
        return 2;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const std::string seed = text.str();

    try {
        const score::Scoring scoring = score::make_scoring(scheme, std::nullopt, std::nullopt, true);
        std::vector<double> reads, profiles, totals;
        std::size_t members = 0, consensus = 0;
        for (int r = 0; r < runs; ++r) {
            std::istringstream in(seed);
            const std::clock_t start = std::clock();
            const Family family = read_family(in, path, choice);
            const double read = seconds_since(start);
            const std::clock_t made = std::clock();
            const score::Profile profile = score::family_profile(family, scoring);
            const double scores = seconds_since(made);
            reads.push_back(read);
            profiles.push_back(scores);
            totals.push_back(read + scores);
            members = family.Members();
            consensus = family.Consensus();
            if (profile.m_length != static_cast<int>(consensus)) {
                std::cerr << "varnolt-family-bench: the profile has " << profile.m_length
                          << " positions, the family " << consensus << " consensus columns\n";
                return 1;
            }
        }
        std::printf("| %s | %zu | %zu | %.4f | %.4f | %.4f |\n", path.c_str(), members, consensus,
                    median(reads), median(profiles), median(totals));
    } catch (const Error& e) {
        std::cerr << "varnolt-family-bench: " << path << ": " << e.what() << '\n';
        return 2;
    }
    return 0;
}
