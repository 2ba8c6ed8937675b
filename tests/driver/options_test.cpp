// The table of the options: what a new entry must give for the chunk form
// to stay readable by the binaries before it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "driver/options.h"

namespace {

// The chunk form's options keep their places 1, 2, ... (an entry added
// takes the next one), each with the text of its setting both ways; the
// other options have none, and every name is the key of one option.
TEST(OptionTable, ChunkPlacesFollowOneAnother)
{
    int place = 0;
    for (const OptionSpec* spec : chunk_options()) {
        EXPECT_EQ(spec->m_chunkPlace, ++place) << spec->Shown();
        EXPECT_TRUE(spec->m_write != nullptr && spec->m_read != nullptr) << spec->Shown();
    }
    EXPECT_EQ(place, 15);
    std::set<std::string> keys;
    for (const OptionSpec& spec : option_table()) {
        EXPECT_TRUE(keys.insert(spec.Key()).second) << spec.Shown();
        if (spec.m_chunk == OptionSpec::Chunk::KEY) continue;
        EXPECT_TRUE(spec.m_chunkPlace == 0 && spec.m_write == nullptr && spec.m_read == nullptr)
            << spec.Shown();
    }
}

// Each option either sets its setting or ends the run, and its usage
// begins with its name, followed by a word for its value when it takes one:
// the scripts read the options so from --help.
TEST(OptionTable, UsageNamesEachOption)
{
    for (const OptionSpec& spec : option_table()) {
        EXPECT_NE(spec.m_set == nullptr, spec.m_end == nullptr) << spec.Shown();
        const std::string usage = spec.m_usage;
        const std::string opening = "  " + spec.Shown();
        ASSERT_EQ(usage.compare(0, opening.size(), opening), 0) << usage;
        const char after = usage[opening.size()];
        const bool word = after == ' ' && usage[opening.size() + 1] != ' ';
        EXPECT_EQ(word, spec.m_value) << usage;
    }
}

}  // namespace
