// Random profiles for the differential tests: every term by position drawn,
// gap-opens from free (or rewarded) to dear, so that a term read at the
// wrong position or boundary changes the best score.
#pragma once

#include <random>

#include "aligner/common/eval.h"
#include "aligner/common/profile.h"
#include "skeletal/skeletal.h"

inline score::Profile random_profile(std::mt19937& rng, const SkeletalTree& tree, const score::Scoring& scoring)
{
    score::Profile profile = score::plain_profile(tree, scoring);
    auto draw = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    auto gap = [&] {
        const unsigned roll = rng() % 4;
        return roll == 0 ? draw(-1, 1) : roll == 1 ? draw(-16, -8) : draw(-6, -2) * scoring.m_scale;
    };
    for (auto& row : profile.m_single)
        for (int& term : row) term = draw(-6, 4) * scoring.m_scale;
    for (auto& row : profile.m_pair)
        for (int& term : row) term = draw(-8, 8) * scoring.m_scale;
    for (int& term : profile.m_delete) term = gap();
    for (int& term : profile.m_insert) term = gap();
    return profile;
}
