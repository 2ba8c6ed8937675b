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
    for (const OptionEntry* entry : chunk_options()) {
        EXPECT_EQ(entry->m_chunkPlace, ++place) << entry->Shown();
        EXPECT_TRUE(entry->m_write != nullptr && entry->m_read != nullptr) << entry->Shown();
    }
    EXPECT_EQ(place, 19);
    std::set<std::string> keys;
    for (const OptionEntry& entry : option_table()) {
        EXPECT_TRUE(keys.insert(entry.Key()).second) << entry.Shown();
        if (entry.m_chunk == OptionEntry::Chunk::KEY) continue;
        EXPECT_TRUE(entry.m_chunkPlace == 0 && entry.m_write == nullptr && entry.m_read == nullptr)
            << entry.Shown();
    }
}

// Each option either sets its setting or ends the run, and its usage
// begins with its name, followed by a word for its value when it takes one:
// the scripts read the options so from --help.
TEST(OptionTable, UsageNamesEachOption)
{
    for (const OptionEntry& entry : option_table()) {
        EXPECT_NE(entry.m_set == nullptr, entry.m_end == nullptr) << entry.Shown();
        const std::string usage = entry.m_usage;
        const std::string opening = "  " + entry.Shown();
        ASSERT_EQ(usage.compare(0, opening.size(), opening), 0) << usage;
        const char after = usage[opening.size()];
        const bool word = after == ' ' && usage[opening.size() + 1] != ' ';
        EXPECT_EQ(word, entry.m_value) << usage;
    }
}

}  // namespace
